// The run's files on Windows: read through a handle, staged under a name of our own beside the
// file asked for and moved into place when the run has succeeded.
#include "tools/makecert/files.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/makecert/text.h"
#include "tools/makecert/windows/win32.h"

#include <sddl.h>

namespace makecert {

using win::ErrorText;
using win::UniqueHandle;
using win::Wide;

std::optional<std::vector<std::uint8_t>> ReadGivenFile(const std::string& path, const std::string& what,
                                                      std::size_t limit) {
  const std::string failure = "Cannot read " + what + " " + Quoted(path) + ": ";
  UniqueHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw Failure{failure + ErrorText(e)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) throw Failure{failure + ErrorText(::GetLastError())};
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(file.get()) != FILE_TYPE_DISK)
    throw Failure{failure + "it is not a regular file"};
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  if (size > limit) throw Failure{failure + "it is too large to be one"};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr))
      throw Failure{failure + ErrorText(::GetLastError())};
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

namespace {

std::optional<FileIdentity> IdentityOfExisting(const std::wstring& path, DWORD& error) {
  UniqueHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    error = ::GetLastError();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) {
    error = ::GetLastError();
    return std::nullopt;
  }
  return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, {}};
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  DWORD error = 0;
  if (auto identity = IdentityOfExisting(Wide(path), error)) return identity;
  if (error != ERROR_FILE_NOT_FOUND) return std::nullopt;
  const std::filesystem::path name(Wide(path));
  // Names differ on Windows only by case where the file system says so; the new name is compared
  // as written, as on POSIX.
  const std::string last = win::Utf8(name.filename().wstring());
  const std::wstring folder = name.parent_path().empty() ? std::wstring(L".") : name.parent_path().wstring();
  if (last.empty()) return std::nullopt;
  auto identity = IdentityOfExisting(folder, error);
  if (!identity) return std::nullopt;
  identity->newName = last;
  return identity;
}

struct StagedFiles::Impl {
  struct Entry {
    std::wstring path;     // the name asked for
    std::wstring staged;   // our own name beside it, empty once moved into place
    FileKind kind;
    std::string what;
    std::string shown;     // the path as given, for messages
    bool committed = false;
  };
  std::vector<Entry> entries;

  ~Impl() {
    for (const Entry& entry : entries)
      if (!entry.staged.empty()) ::DeleteFileW(entry.staged.c_str());
  }
};

StagedFiles::StagedFiles() : impl_(std::make_unique<Impl>()) {}
StagedFiles::~StagedFiles() = default;

namespace {

std::wstring RandomSuffix() {
  unsigned char bytes[8];
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw Failure{"Cannot make a name for a new file: the system gives no random numbers"};
  std::wstring text;
  for (const unsigned char b : bytes) {
    text += L"0123456789abcdef"[b >> 4];
    text += L"0123456789abcdef"[b & 15];
  }
  return text;
}

struct LocalFreer {
  void operator()(void* p) const noexcept { ::LocalFree(p); }
};
template <typename T>
using LocalMemory = std::unique_ptr<T, LocalFreer>;

// A security descriptor for a new private key file: owned by the user this process runs as, and
// a protected DACL (nothing inherited from the folder) that lets that user alone at the file.
// It is the file's own from its creation, and moving the file within its volume keeps it.
LocalMemory<void> OwnerOnlyDescriptor(const std::string& failure) {
  const auto fail = [&](const char* step) {
    const DWORD error = ::GetLastError();
    return Failure{failure + "cannot make it private to you (" + step + "): " + ErrorText(error)};
  };
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) throw fail("the process's token");
  const UniqueHandle tokenHandle(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) throw fail("the process's user");
  wchar_t* sidText = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid, &sidText))
    throw fail("the user's SID");
  const LocalMemory<wchar_t> sid(sidText);
  const std::wstring sddl = L"O:" + std::wstring(sid.get()) + L"D:P(A;;FA;;;" + sid.get() + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    throw fail("its security descriptor");
  return LocalMemory<void>(descriptor);
}

}  // namespace

void StagedFiles::Stage(const std::string& path, const std::vector<std::uint8_t>& bytes, FileKind kind,
                        const std::string& what) {
  const std::wstring wide = Wide(path);
  const std::string failure = "Cannot write " + what + " " + Quoted(path) + ": ";
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw Failure{failure + "it is a folder"};
  // Staged beside the name asked for, so that moving it into place never crosses volumes; made
  // with CREATE_NEW, so the name is ours alone and taking it away removes only what we made. A
  // private key file is private to its user from that moment.
  const LocalMemory<void> descriptor = kind == FileKind::PrivateKey ? OwnerOnlyDescriptor(failure) : nullptr;
  SECURITY_ATTRIBUTES security{sizeof security, descriptor.get(), FALSE};
  const std::filesystem::path target(wide);
  Impl::Entry entry{wide, {}, kind, what, path};
  UniqueHandle file;
  for (int attempt = 0; attempt < 8 && !file; ++attempt) {
    const std::wstring staged =
        (target.parent_path() / (L"." + target.filename().wstring() + L".pellivor-" + RandomSuffix())).wstring();
    HANDLE h = ::CreateFileW(staged.c_str(), GENERIC_WRITE, 0, descriptor ? &security : nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      throw Failure{failure + ErrorText(::GetLastError())};
    }
    file.reset(h);
    entry.staged = staged;
  }
  if (!file) throw Failure{failure + "no new name for it could be made beside it"};
  impl_->entries.push_back(entry);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (!::WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &wrote, nullptr) ||
        wrote == 0)
      throw Failure{failure + ErrorText(::GetLastError())};
    done += wrote;
  }
  if (!::FlushFileBuffers(file.get())) throw Failure{failure + ErrorText(::GetLastError())};
}

void StagedFiles::Commit() {
  for (Impl::Entry& entry : impl_->entries) {
    // A key file never replaces a file: one that appeared since the tool looked is someone's key.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (entry.kind == FileKind::Public ? MOVEFILE_REPLACE_EXISTING : 0);
    if (::MoveFileExW(entry.staged.c_str(), entry.path.c_str(), flags)) {
      entry.staged.clear();
      entry.committed = true;
      continue;
    }
    const DWORD e = ::GetLastError();
    for (Impl::Entry& done : impl_->entries)
      if (done.committed && done.kind == FileKind::PrivateKey && ::DeleteFileW(done.path.c_str())) done.committed = false;
    throw Failure{"Cannot write " + entry.what + " " + Quoted(entry.shown) + ": " +
                  (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? std::string("a file of that name appeared meanwhile")
                                                                       : ErrorText(e))};
  }
}

}  // namespace makecert
