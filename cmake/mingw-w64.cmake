# Cross-building PELLIVOR for 64-bit Windows with Debian's mingw-w64, the posix thread model (for
# std::thread and std::mutex). Used by scripts/build-windows:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELLIVOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELLIVOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELLIVOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${PELLIVOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${PELLIVOR_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw-w64 sysroot only; programs run on this machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PELLIVOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC and C++ runtimes go into each program, so that a program runs on its own, on Windows
# as under wine, without mingw's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
