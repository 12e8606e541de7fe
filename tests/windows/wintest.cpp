#include "wintest.h"

#include <bcrypt.h>

#include <stdexcept>
#include <vector>

namespace wintest {

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }
std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::filesystem::path BuildFolder(const char* target) { return std::filesystem::path(target).parent_path(); }

TempFolder::TempFolder() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  unsigned char bytes[8];
  ::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::wstring name = L"pellivor-test-";
  for (const unsigned char b : bytes) name += L"0123456789abcdef"[b & 15];
  path_ = std::filesystem::path(std::wstring(temp, n)) / name;
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Ran RunProgram(const std::wstring& program, const std::wstring& commandLine, const std::wstring& folder) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write;
  startup.hStdError = write;
  PROCESS_INFORMATION process{};
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process);
  ::CloseHandle(write);
  if (!started) {
    ::CloseHandle(read);
    throw std::runtime_error("CreateProcessW failed: " + std::to_string(::GetLastError()));
  }
  Ran ran;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) ran.output.append(buffer, got);
  ::CloseHandle(read);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &ran.exitCode);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return ran;
}

Store OpenSystemStore(bool localMachine, const std::wstring& name) {
  return Store(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                               localMachine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER,
                               name.c_str()));
}

std::wstring CommonNameOf(PCCERT_CONTEXT cert) {
  wchar_t name[1024];
  const DWORD n = ::CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), name, 1024);
  return n > 1 ? std::wstring(name, n - 1) : std::wstring();
}

CertContext FindByCommonName(HCERTSTORE store, const std::wstring& commonName) {
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr)
    if (CommonNameOf(cert) == commonName) return CertContext(cert);  // the enumeration's reference, ours now
  return nullptr;
}

}  // namespace wintest
