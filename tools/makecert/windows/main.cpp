// makecert.exe: makes test certificates with MakeCert's options, on CryptoAPI. The command line
// is split by the same rules the program writes it by (platform/kernel/cmdline.h); its first
// word is the tool's own name (empty when the program starts it).
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/cmdline.h"
#include "platform/kernel/text.h"
#include "tools/makecert/makecert.h"

namespace {

// What the tool prints goes out in the system's ANSI code page, as a console program's output
// does and as the program that runs it reads it; a character the code page lacks becomes its
// default character.
std::string InAnsiCodePage(const std::string& utf8) {
  const std::u16string text = kernel::FromUtf8(utf8);
  if (text.empty()) return {};
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int size = ::WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return utf8;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace

int wmain(int, wchar_t**) {
  const wchar_t* line = ::GetCommandLineW();
  const std::u16string_view text(reinterpret_cast<const char16_t*>(line), std::wcslen(line));
  const std::vector<std::u16string> words = kernel::SplitCommandLine(text);
  std::vector<std::string> args;
  for (std::size_t i = 1; i < words.size(); ++i) args.push_back(kernel::ToUtf8(words[i]));
  makecert::RunResult result = makecert::Run(args);
  result.output = InAnsiCodePage(result.output);
  return makecert::Finish(result, [](int e) { return std::string(std::strerror(e)); });
}
