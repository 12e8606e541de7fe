// A Windows console program that stands in for the certificate tool in the Windows tests. Each
// argument after the first is one step, done in order; output goes straight to the handles, so
// what reaches the pipe is exactly what the steps wrote, in their order.
//
//   out:TEXT     write TEXT to standard output; %HH writes the byte with hex value HH
//   err:TEXT     the same to standard error
//   bulk:N       write N bytes of the known pattern (tests/runner/standin_pattern.h)
//   nothing      write zero bytes to standard output (one WriteFile of no bytes)
//   stdin        read standard input to its end, then write "stdin:<bytes read>"
//   argv         write every argument as the C runtime split them, argv[0] included, each as [arg]
//   line         write the command line as the system gave it, as [line]
//   leak:H       write "leak" into the handle numbered H (one this process was not given fails)
//   env:NAME     write the variable's value as [value], or - when it is not set
//   window       write "hidden" when the console window is not visible (or there is none)
//   sleep:MS     sleep MS milliseconds
//   exit:CODE    exit with CODE
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/runner/standin_pattern.h"

namespace {

void WriteAll(HANDLE to, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD wrote = 0;
    if (!::WriteFile(to, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr)) std::_Exit(120);
    bytes.remove_prefix(wrote);
  }
}

std::string Unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

std::string Utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  for (int i = 1; i < argc; ++i) {
    const std::string step = Utf8(argv[i]);
    auto value = [&](std::string_view prefix) { return std::string_view(step).substr(prefix.size()); };
    if (step.starts_with("out:")) {
      WriteAll(out, Unescape(value("out:")));
    } else if (step.starts_with("err:")) {
      WriteAll(err, Unescape(value("err:")));
    } else if (step.starts_with("bulk:")) {
      const std::size_t count = std::stoull(std::string(value("bulk:")));
      std::string chunk;
      for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min<std::size_t>(65536, count - done);
        chunk.resize(n);
        for (std::size_t k = 0; k < n; ++k) chunk[k] = standin::PatternByte(done + k);
        WriteAll(out, chunk);
        done += n;
      }
    } else if (step == "nothing") {
      DWORD wrote = 0;
      ::WriteFile(out, "", 0, &wrote, nullptr);
    } else if (step == "stdin") {
      char buffer[4096];
      std::size_t total = 0;
      DWORD got = 0;
      while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) total += got;
      WriteAll(out, "stdin:" + std::to_string(total));
    } else if (step == "argv") {
      for (int k = 0; k < argc; ++k) WriteAll(out, "[" + Utf8(argv[k]) + "]");
    } else if (step == "line") {
      WriteAll(out, "[" + Utf8(::GetCommandLineW()) + "]");
    } else if (step.starts_with("leak:")) {
      const auto number = static_cast<std::uintptr_t>(std::stoull(std::string(value("leak:"))));
      DWORD wrote = 0;
      ::WriteFile(reinterpret_cast<HANDLE>(number), "leak", 4, &wrote, nullptr);
    } else if (step.starts_with("env:")) {
      wchar_t found[32768];
      const std::wstring name(argv[i] + 4);
      const DWORD n = ::GetEnvironmentVariableW(name.c_str(), found, 32768);
      WriteAll(out, n > 0 ? "[" + Utf8(found) + "]" : std::string("-"));
    } else if (step == "window") {
      const HWND console = ::GetConsoleWindow();
      WriteAll(out, console && ::IsWindowVisible(console) ? "visible" : "hidden");
    } else if (step.starts_with("sleep:")) {
      ::Sleep(static_cast<DWORD>(std::stoul(std::string(value("sleep:")))));
    } else if (step.starts_with("exit:")) {
      return std::stoi(std::string(value("exit:")));
    }
  }
  return 0;
}
