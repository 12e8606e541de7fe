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

int wmain(int, wchar_t**) {
  const wchar_t* line = ::GetCommandLineW();
  const std::u16string_view text(reinterpret_cast<const char16_t*>(line), std::wcslen(line));
  const std::vector<std::u16string> words = kernel::SplitCommandLine(text);
  std::vector<std::string> args;
  for (std::size_t i = 1; i < words.size(); ++i) args.push_back(kernel::ToUtf8(words[i]));
  return makecert::Finish(makecert::Run(args), [](int e) { return std::string(std::strerror(e)); });
}
