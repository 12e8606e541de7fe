# The Windows build's own glue: GoogleTest built from Debian's sources with the cross compiler,
# and tests that run under wine.
#
# Every CTest run under wine has a wine prefix of its own: the test wine_prefix_setup makes one
# with HOME in a new temporary folder (never ~/.wine), wine_prefix_cleanup takes it away, and
# every test that runs a Windows program requires that fixture (pellivor_wine_test does it).

find_program(PELLIVOR_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PELLIVOR_WINE NAMES wine64 wine)
find_program(PELLIVOR_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(PELLIVOR_WINESERVER NAMES wineserver)
set(PELLIVOR_WINE_RUN ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh)
set(PELLIVOR_WINE_ENVIRONMENT PELLIVOR_WINE=${PELLIVOR_WINE} PELLIVOR_WINESERVER=${PELLIVOR_WINESERVER})

if(PELLIVOR_TESTS)
  if(NOT PELLIVOR_WINE OR NOT PELLIVOR_WINESERVER)
    message(FATAL_ERROR "The Windows tests run under wine, which is not installed; run scripts/bootstrap, "
                        "or configure with -DPELLIVOR_TESTS=OFF")
  endif()
  # Test programs are started through wine in the run's prefix, by CTest and by anything that
  # runs a target (the emulator goes with every executable target made after this).
  set(CMAKE_CROSSCOMPILING_EMULATOR sh;${PELLIVOR_WINE_RUN};${CMAKE_BINARY_DIR})

  set(PELLIVOR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for Windows")
  if(NOT EXISTS ${PELLIVOR_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources are not in ${PELLIVOR_GOOGLETEST_SOURCE}; run scripts/bootstrap "
                        "(Debian's package googletest puts them there)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(${PELLIVOR_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's own build names its targets GTest::gtest, GTest::gtest_main and GTest::gmock.

  enable_testing()
  add_test(NAME wine_prefix_setup COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh create ${CMAKE_BINARY_DIR})
  add_test(NAME wine_prefix_cleanup COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/wine-prefix.sh remove ${CMAKE_BINARY_DIR})
  set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${PELLIVOR_WINE_ENVIRONMENT}")
  set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${PELLIVOR_WINE_ENVIRONMENT}")
endif()

# pellivor_wine_test(<test name> COMMAND <target or program> [args...] [PROPERTIES ...])
# A CTest test that runs under wine in the run's prefix. A COMMAND that is one of our targets
# goes through the emulator; a Linux script gets PELLIVOR_WINE_RUN and PELLIVOR_BUILD_DIR to
# start Windows programs itself.
function(pellivor_wine_test name)
  cmake_parse_arguments(ARG "" "" "COMMAND;PROPERTIES" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine
    ENVIRONMENT "${PELLIVOR_WINE_ENVIRONMENT};PELLIVOR_WINE_RUN=${PELLIVOR_WINE_RUN};PELLIVOR_BUILD_DIR=${CMAKE_BINARY_DIR}"
    SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    ${ARG_PROPERTIES})
endfunction()

# pellivor_add_wine_gtest(<target> SOURCES ... LIBS ...): a GoogleTest program for Windows, each
# of its tests a CTest test under wine (found in the sources, since listing them would need
# wine at build time).
function(pellivor_add_wine_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main pellivor_version pellivor_warnings)
  gtest_add_tests(TARGET ${target} SOURCES ${ARG_SOURCES} TEST_LIST tests)
  foreach(test IN LISTS tests)
    set_tests_properties(${test} PROPERTIES
      FIXTURES_REQUIRED wine
      ENVIRONMENT "${PELLIVOR_WINE_ENVIRONMENT}"
      SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endforeach()
endfunction()
