#pragma once
// The Windows error codes that users of this program see, and their mapping from errno.
// Header and source use the standard library only, so every layer (the tool included) can share it.
#include <cstdint>
#include <string>
#include <string_view>

namespace kernel {

using WinError = std::uint32_t;

inline constexpr WinError ERROR_SUCCESS = 0;
inline constexpr WinError ERROR_FILE_NOT_FOUND = 2;
inline constexpr WinError ERROR_PATH_NOT_FOUND = 3;
inline constexpr WinError ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr WinError ERROR_ACCESS_DENIED = 5;
inline constexpr WinError ERROR_INVALID_HANDLE = 6;
inline constexpr WinError ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr WinError ERROR_NOT_SAME_DEVICE = 17;
inline constexpr WinError ERROR_WRITE_PROTECT = 19;
inline constexpr WinError ERROR_GEN_FAILURE = 31;
inline constexpr WinError ERROR_SHARING_VIOLATION = 32;
inline constexpr WinError ERROR_NOT_SUPPORTED = 50;
inline constexpr WinError ERROR_FILE_EXISTS = 80;
inline constexpr WinError ERROR_INVALID_PARAMETER = 87;
inline constexpr WinError ERROR_BROKEN_PIPE = 109;
inline constexpr WinError ERROR_DISK_FULL = 112;
inline constexpr WinError ERROR_INVALID_NAME = 123;
inline constexpr WinError ERROR_DIR_NOT_EMPTY = 145;
inline constexpr WinError ERROR_ALREADY_EXISTS = 183;
inline constexpr WinError ERROR_BAD_EXE_FORMAT = 193;
inline constexpr WinError ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr WinError ERROR_DIRECTORY = 267;
inline constexpr WinError ERROR_CANT_RESOLVE_FILENAME = 1921;

// CryptoAPI's codes.
inline constexpr WinError NTE_BAD_DATA = 0x80090005;
inline constexpr WinError NTE_BAD_KEY = 0x80090003;
inline constexpr WinError NTE_BAD_KEY_STATE = 0x8009000B;
inline constexpr WinError NTE_EXISTS = 0x8009000F;
inline constexpr WinError NTE_BAD_FLAGS = 0x80090009;
inline constexpr WinError NTE_BAD_PROV_TYPE = 0x80090014;
inline constexpr WinError NTE_BAD_KEYSET = 0x80090016;
inline constexpr WinError NTE_NO_KEY = 0x8009000D;
inline constexpr WinError NTE_FAIL = 0x80090020;

// Maps an errno value to the Windows code that stands for it (EACCES and EPERM give 5);
// a value with no counterpart gives ERROR_GEN_FAILURE.
WinError WinErrorFromErrno(int errnoValue);

// The system's own words for an errno value ("No such file or directory"), for messages that
// name a file and why it failed.
std::string ErrnoText(int errnoValue);

// A few words that say what a code means, for messages that name the reason ("access is
// denied"); a code without words of its own gives "the system refused".
std::string_view WinErrorText(WinError code);

}  // namespace kernel
