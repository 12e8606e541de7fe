// Handles, pipes and processes on Win32: anonymous pipes whose ends no program inherits unless it
// is handed one as a standard stream, and programs started by CreateProcessW with the command
// line exactly as given.
#include "platform/kernel/win32/win32.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <thread>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/kernel/pipe.h"
#include "platform/kernel/process.h"

namespace kernel {

void UniqueHandle::reset(Handle handle) noexcept {
  if (valid() && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  handle_ = handle;
}

// ---- pipes ----

Pipe CreatePipe(std::error_code& error) {
  // Neither end is inheritable: a program started later gets an end only as one of the
  // standard streams that CreateProcess hands it.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &attributes, 0)) {
    error = win32::LastError();
    return {};
  }
  error.clear();
  Pipe pipe;
  pipe.readEnd.reset(readEnd);
  pipe.writeEnd.reset(writeEnd);
  return pipe;
}

ReadResult ReadPipe(Handle readEnd, std::span<char> buffer) {
  ReadResult result;
  DWORD got = 0;
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  BOOL ok;
  // A write of no bytes reaches the reader as a read of none: that is not the end, which only
  // ERROR_BROKEN_PIPE tells.
  while ((ok = ::ReadFile(readEnd, buffer.data(), wanted, &got, nullptr)) && got == 0 && wanted > 0) {
  }
  if (ok) {
    result.bytes = got;
    return result;
  }
  // Every write end is closed and nothing is left: the end of the pipe, not a fault.
  const DWORD code = ::GetLastError();
  if (code != ERROR_BROKEN_PIPE) result.error = std::error_code(static_cast<int>(code), std::system_category());
  return result;
}

bool WaitForInput(Handle readEnd, std::chrono::milliseconds timeout) {
  // An anonymous pipe cannot be waited on: it is looked at until it has bytes, its end or a
  // fault, or the time is up.
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    ::Sleep(1);
  }
}

std::string ReadToEnd(Handle readEnd, std::error_code& error) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ReadResult read = ReadPipe(readEnd, buffer);
    if (read.error) {
      error = read.error;
      return bytes;
    }
    if (read.AtEnd()) break;
    bytes.append(buffer, read.bytes);
  }
  error.clear();
  return bytes;
}

// ---- processes ----

struct Process::State {
  UniqueHandle process;
};

Process::Process() noexcept = default;

Process::Process(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

Process::~Process() {
  if (valid()) Wait();
}

Process::Process(Process&& other) noexcept : state_(std::move(other.state_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (valid()) Wait();
    state_ = std::move(other.state_);
  }
  return *this;
}

ExitStatus Process::Wait() {
  ExitStatus status;
  if (!valid()) return status;
  ::WaitForSingleObject(state_->process.get(), INFINITE);
  DWORD code = 0;
  if (::GetExitCodeProcess(state_->process.get(), &code)) {
    status.exited = true;
    status.code = static_cast<int>(code);
  }
  state_.reset();
  return status;
}

namespace {

// An inheritable copy of a handle of ours, for the program being started; closed once it has
// started (it holds its own copy then).
UniqueHandle InheritableCopy(Handle handle, std::error_code& error) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    error = win32::LastError();
    return {};
  }
  return UniqueHandle(copy);
}

}  // namespace

namespace {

// This process's environment with `added` set besides (or in place of) the variables of the same
// names, as CreateProcessW takes it: sorted, each "NAME=value" followed by a zero, one more zero
// at the end. Empty when nothing is added: the program then gets the process's own.
std::wstring EnvironmentBlock(const std::vector<std::u16string>& added) {
  if (added.empty()) return {};
  auto nameOf = [](std::wstring_view entry) {
    // A name may begin with '=' (the current directories of the drives).
    const auto equals = entry.find(L'=', 1);
    return std::wstring(entry.substr(0, equals));
  };
  auto less = [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
  };
  std::map<std::wstring, std::wstring, decltype(less)> entries(less);
  if (wchar_t* own = ::GetEnvironmentStringsW()) {
    for (const wchar_t* at = own; *at; at += std::wcslen(at) + 1) entries[nameOf(at)] = at;
    ::FreeEnvironmentStringsW(own);
  }
  for (const std::u16string& entry : added) {
    const std::wstring wide = win32::WideString(entry);
    entries[nameOf(wide)] = wide;
  }
  std::wstring block;
  for (const auto& [name, entry] : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

}  // namespace

Process CreateProcess(std::u16string_view path, std::u16string_view commandLine, const StandardStreams& streams,
                      std::error_code& error, const std::vector<std::u16string>& environmentAdded) {
  std::wstring application;
  if (!win32::WidePath(path, application, error)) return {};
  // The program gets exactly its three standard streams, as inheritable copies made for it alone:
  // the handle list names them, so no other inheritable handle of this process reaches it.
  UniqueHandle input = InheritableCopy(streams.input, error);
  if (error) return {};
  UniqueHandle output = InheritableCopy(streams.output, error);
  if (error) return {};
  UniqueHandle errors = InheritableCopy(streams.error, error);
  if (error) return {};
  HANDLE inherited[] = {input.get(), output.get(), errors.get()};

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  const bool haveList = size > 0 && ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                        ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                    sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // No console window shows: the program is started hidden.
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = errors.get();
  if (haveList) startup.lpAttributeList = list;

  // The command line exactly as given (a leading blank gives the program an empty first word),
  // in writable memory as CreateProcessW requires; the program's path is not put in front.
  std::wstring line = win32::WideString(commandLine);
  line.push_back(L'\0');
  std::wstring environment = EnvironmentBlock(environmentAdded);
  DWORD flags = haveList ? EXTENDED_STARTUPINFO_PRESENT : 0;
  if (!environment.empty()) flags |= CREATE_UNICODE_ENVIRONMENT;
  PROCESS_INFORMATION started{};
  const BOOL ok = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                   environment.empty() ? nullptr : environment.data(), nullptr,
                                   &startup.StartupInfo, &started);
  if (!ok) error = win32::LastError();
  if (haveList) ::DeleteProcThreadAttributeList(list);
  if (!ok) return {};
  ::CloseHandle(started.hThread);
  error.clear();
  auto state = std::make_unique<Process::State>();
  state->process.reset(started.hProcess);
  return Process(std::move(state));
}

ProgramImage ProgramImage::Seal(std::span<const std::byte> /*bytes*/, const char* /*name*/, std::error_code& error) {
  // Windows starts programs from files only.
  error = std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
  return {};
}

Process CreateProcess(const ProgramImage& /*image*/, std::u16string_view /*commandLine*/,
                      const StandardStreams& /*streams*/, std::error_code& error,
                      const std::vector<std::u16string>& /*environmentAdded*/) {
  error = std::error_code(ERROR_NOT_SUPPORTED, std::system_category());
  return {};
}

}  // namespace kernel
