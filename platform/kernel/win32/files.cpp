// Files on Win32. Paths are UTF-16 and go to the W functions exactly as given.
#include "platform/kernel/win32/win32.h"

#include <cstring>
#include <random>
#include <vector>

#include "platform/kernel/files.h"

namespace kernel {

namespace win32 {

bool WidePath(std::u16string_view path, std::wstring& wide, std::error_code& error) {
  if (path.find(u'\0') != std::u16string_view::npos) {
    error = std::error_code(ERROR_INVALID_NAME, std::system_category());
    return false;
  }
  error.clear();
  wide = WideString(path);
  return true;
}

}  // namespace win32

namespace {

// The file a name holds, opened without following a link there; none when it cannot be opened.
UniqueHandle OpenNamed(const std::wstring& path, DWORD access) {
  HANDLE file = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return UniqueHandle(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

bool InformationOf(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
  return ::GetFileInformationByHandle(file, &info) != 0;
}

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// A plain file: no folder, no link, no device.
bool IsPlainFile(const BY_HANDLE_FILE_INFORMATION& info) {
  return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

std::error_code SystemError(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }

// The folder part of a path, with its delimiter; empty when it has none.
std::wstring FolderOf(const std::wstring& path) {
  const auto at = path.find_last_of(L"\\/:");
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
}

}  // namespace

std::filesystem::path NativePath(std::u16string_view path, std::error_code& error) {
  std::wstring wide;
  if (!win32::WidePath(path, wide, error)) return {};
  return std::filesystem::path(wide);
}

bool FileExists(std::u16string_view path) {
  std::wstring wide;
  std::error_code error;
  if (!win32::WidePath(path, wide, error)) return false;
  // Opened through a link, so that a link counts when its target is a file.
  UniqueHandle file(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  return InformationOf(file.get(), info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DeleteFile(std::u16string_view path) {
  std::wstring wide;
  std::error_code error;
  return win32::WidePath(path, wide, error) && ::DeleteFileW(wide.c_str());
}

bool DeleteFileIfSame(const std::filesystem::path& path, FileId id) {
  // Opened by its name (never through a link), checked, and deleted through the handle: the
  // file deleted is the one checked.
  UniqueHandle file = OpenNamed(path.wstring(), DELETE | FILE_READ_ATTRIBUTES);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !InformationOf(file.get(), info) || IdOf(info) != id) return false;
  FILE_DISPOSITION_INFO disposition{TRUE};
  return ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool DeleteFileIfSame(std::u16string_view path, FileId id) {
  std::error_code error;
  const std::filesystem::path native = NativePath(path, error);
  return !error && DeleteFileIfSame(native, id);
}

FileContent CompareFile(std::u16string_view path, std::span<const std::byte> bytes, FileId* id) {
  std::wstring wide;
  std::error_code error;
  if (!win32::WidePath(path, wide, error)) return FileContent::Other;
  UniqueHandle file = OpenNamed(wide, GENERIC_READ);
  if (!file) {
    const DWORD code = ::GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? FileContent::Missing : FileContent::Other;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!InformationOf(file.get(), info) || !IsPlainFile(info)) return FileContent::Other;
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size != bytes.size()) return FileContent::Other;
  std::vector<char> buffer(65536);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min(buffer.size(), bytes.size() - done));
    if (!::ReadFile(file.get(), buffer.data(), wanted, &got, nullptr) || got == 0) return FileContent::Other;
    if (std::memcmp(buffer.data(), bytes.data() + done, got) != 0) return FileContent::Other;
    done += got;
  }
  if (id) *id = IdOf(info);
  return FileContent::Same;
}

namespace {

bool Rename(std::u16string_view from, std::u16string_view to, DWORD flags, std::error_code& error) {
  std::wstring source, target;
  if (!win32::WidePath(from, source, error) || !win32::WidePath(to, target, error)) return false;
  const DWORD attributes = ::GetFileAttributesW(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = win32::LastError();
    return false;
  }
  // Files and links only, never a folder.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    error = SystemError(ERROR_DIRECTORY);
    return false;
  }
  if (!::MoveFileExW(source.c_str(), target.c_str(), flags)) {
    error = win32::LastError();
    return false;
  }
  error.clear();
  return true;
}

}  // namespace

bool RenameFileNoReplace(std::u16string_view from, std::u16string_view to, std::error_code& error) {
  // Without MOVEFILE_REPLACE_EXISTING nothing at `to` is replaced (ERROR_ALREADY_EXISTS), and
  // without MOVEFILE_COPY_ALLOWED the file stays on its volume.
  return Rename(from, to, 0, error);
}

bool RenameFile(std::u16string_view from, std::u16string_view to, std::error_code& error) {
  return Rename(from, to, MOVEFILE_REPLACE_EXISTING, error);
}

std::u16string CurrentDirectory() {
  // As the system reports it: no trailing delimiter except for the root of a drive.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (got == 0) return {};
    if (got < buffer.size()) return win32::FromWide(buffer.data(), got);
    buffer.resize(got);
  }
}

FileId WriteFileWhole(std::u16string_view path, std::span<const std::byte> bytes, unsigned /*mode*/, Replace replace,
                      WriteError& error) {
  error = {};
  std::wstring target;
  if (!win32::WidePath(path, target, error.code)) {
    error.step = WriteError::Step::Create;
    return {};
  }
  // A folder, link or device of that name is refused, never followed or replaced.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (replace == Replace::Never) {
      error = {WriteError::Step::Create, SystemError(ERROR_FILE_EXISTS)};
      return {};
    }
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
      error = {WriteError::Step::Create,
               SystemError(attributes & FILE_ATTRIBUTE_DIRECTORY ? ERROR_DIRECTORY : ERROR_ACCESS_DENIED)};
      return {};
    }
  }
  // Written in full under a name of its own beside the target, then renamed over it: a reader
  // finds the old file or the whole new one.
  static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kLetters) - 2);
  const std::wstring folder = FolderOf(target);
  std::wstring temporary;
  UniqueHandle file;
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temporary = folder + L".pellivor-";
    for (int i = 0; i < 8; ++i) temporary += kLetters[pick(random)];
    temporary += L".tmp";
    HANDLE made = ::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made != INVALID_HANDLE_VALUE) {
      file.reset(made);
    } else if (::GetLastError() != ERROR_FILE_EXISTS) {
      error = {WriteError::Step::Create, win32::LastError()};
      return {};
    }
  }
  if (!file) {
    error = {WriteError::Step::Create, SystemError(ERROR_FILE_EXISTS)};
    return {};
  }
  auto discard = [&](WriteError::Step step, std::error_code code) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition);
    file.reset();
    error = {step, code};
    return FileId{};
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    if (!::WriteFile(file.get(), bytes.data() + done, piece, &wrote, nullptr)) return discard(WriteError::Step::Write, win32::LastError());
    if (wrote == 0) return discard(WriteError::Step::Write, SystemError(ERROR_DISK_FULL));
    done += wrote;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!InformationOf(file.get(), info)) return discard(WriteError::Step::Write, win32::LastError());
  file.reset();
  const DWORD flags = replace == Replace::Allowed ? MOVEFILE_REPLACE_EXISTING : 0;
  if (!::MoveFileExW(temporary.c_str(), target.c_str(), flags)) {
    const std::error_code code = win32::LastError();
    ::DeleteFileW(temporary.c_str());
    error = {WriteError::Step::Write, code};
    return {};
  }
  return IdOf(info);
}

DeleteOnCloseFile::DeleteOnCloseFile(DeleteOnCloseFile&& other) noexcept
    : handle_(std::move(other.handle_)), path_(std::move(other.path_)) {}

DeleteOnCloseFile& DeleteOnCloseFile::operator=(DeleteOnCloseFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::move(other.handle_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void DeleteOnCloseFile::Close() noexcept {
  // The system deletes the file as its one handle closes.
  handle_.reset();
  path_.clear();
}

DeleteOnCloseFile CreateDeleteOnCloseFile(std::u16string_view path, std::error_code& error) {
  DeleteOnCloseFile file;
  std::wstring wide;
  if (!win32::WidePath(path, wide, error)) return file;
  // Created new, shared with nobody while it exists, and gone when closed.
  HANDLE made = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (made == INVALID_HANDLE_VALUE) {
    error = win32::LastError();
    return file;
  }
  error.clear();
  file.handle_.reset(made);
  file.path_ = std::filesystem::path(wide);
  return file;
}

}  // namespace kernel
