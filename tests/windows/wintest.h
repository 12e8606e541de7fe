#pragma once
// What the Windows tests share: a temporary folder of their own, starting a program the way the
// window starts the tool (CreateProcessW with the tool's path and a command line that begins
// with a blank, its output read from one pipe), and CryptoAPI handles held by RAII.
#include <windows.h>
#include <wincrypt.h>

#include <filesystem>
#include <memory>
#include <string>

namespace wintest {

std::wstring Wide(const std::u16string& text);
std::u16string U16(const std::wstring& text);
std::string Utf8(const std::wstring& text);

// The folder the test programs were built in: the tool and storeread.exe are beside them.
std::filesystem::path BuildFolder(const char* target);

// A new empty folder in the temporary folder, taken away with what it holds.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Ran {
  DWORD exitCode = 0;
  std::string output;  // standard output and standard error, as they came
};

// Starts `program` with `commandLine` as its whole command line (not prefixed with the program's
// name), in `folder` (empty: this process's), and waits for it.
Ran RunProgram(const std::wstring& program, const std::wstring& commandLine, const std::wstring& folder = {});

struct CertContextFree {
  void operator()(PCCERT_CONTEXT c) const noexcept { ::CertFreeCertificateContext(c); }
};
using CertContext = std::unique_ptr<const CERT_CONTEXT, CertContextFree>;
struct StoreClose {
  void operator()(HCERTSTORE s) const noexcept { ::CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

// The system store, opened for reading and writing; null when it cannot be opened.
Store OpenSystemStore(bool localMachine, const std::wstring& name);

// The certificate of the store whose subject's common name is exactly `commonName`, or null.
CertContext FindByCommonName(HCERTSTORE store, const std::wstring& commonName);

std::wstring CommonNameOf(PCCERT_CONTEXT cert);

}  // namespace wintest
