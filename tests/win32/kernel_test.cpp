// The kernel layer on Win32, under wine: programs started with the command line exactly as given
// and split back by the C runtime as our own splitter splits it; one pipe for standard output and
// error; an input that is closed at once; no handle of ours reaching the program; files written
// whole; the folder probe's file; the ANSI code page; resources; the system's error texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/cmdline.h"
#include "platform/kernel/files.h"
#include "platform/kernel/pipe.h"
#include "platform/kernel/process.h"
#include "platform/kernel/resources.h"
#include "platform/kernel/text.h"
#include "platform/kernel/win32/win32.h"
#include "tests/runner/standin_pattern.h"

namespace {

// A path of the build folder as wine names it: the machine's root is drive Z:.
std::u16string WindowsPath(std::string_view built) {
  std::u16string path = kernel::FromUtf8(built);
  if (path.starts_with(u'/')) path = u"Z:" + path;
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  return path;
}

const std::u16string Tool = WindowsPath(PELLIVOR_WIN32_STANDIN);

struct ToolRun {
  bool started = false;
  std::error_code error;
  std::string output;
  int exitCode = -1;
};

// Starts the tool as the console tool runner does and gathers everything it writes.
ToolRun RunTool(const std::u16string& path, const std::u16string& commandLine,
                const std::vector<std::u16string>& environmentAdded = {}) {
  ToolRun run;
  kernel::Pipe output = kernel::CreatePipe(run.error);
  EXPECT_FALSE(run.error);
  kernel::Pipe input = kernel::CreatePipe(run.error);
  EXPECT_FALSE(run.error);
  input.writeEnd.reset();  // nothing is ever written: the tool reads the end at once
  kernel::Process tool = kernel::CreateProcess(
      path, commandLine, {input.readEnd.get(), output.writeEnd.get(), output.writeEnd.get()}, run.error,
      environmentAdded);
  output.writeEnd.reset();
  input.readEnd.reset();
  run.started = tool.valid();
  if (!run.started) return run;
  std::error_code readError;
  run.output = kernel::ReadToEnd(output.readEnd.get(), readError);
  EXPECT_FALSE(readError) << readError.message();
  run.exitCode = tool.Wait().code;
  return run;
}

std::string Bracketed(const std::vector<std::u16string>& words) {
  std::string text;
  for (const auto& word : words) text += "[" + kernel::ToUtf8(word) + "]";
  return text;
}

TEST(Win32Process, TheCommandLineReachesTheProgramExactlyAndSplitsAsOurSplitterSplitsIt) {
  // The tool's own C runtime splits its command line; it must give the words that
  // SplitCommandLine gives, so that what the program builds is what the tool reads.
  const std::u16string cases[] = {
      u" argv",                                     // the empty first word, as the program's lines begin
      u"tool argv",
      u" argv -n \"CN=ROVava Root Certificate\"",
      u" argv \"a b\"c \"\" d",
      u" argv a\\\\\"b c\" d\\e",                   // 2n backslashes before a quote
      u" argv a\\\\\\\"b c",                        // 2n+1 backslashes before a quote
      u" argv \"a \"\"quoted\"\" word\"",           // "" inside quotes
      u" argv \t tabbed\twords ",
      u" argv caf\u00e9 \u65e5\u672c \U0001F511",   // beyond ASCII, and beyond the BMP
      u" argv " + kernel::QuoteArgument(u"-n \"CN=x\" \\ \\\"y\\"),
  };
  for (const auto& line : cases) {
    SCOPED_TRACE(kernel::ToUtf8(line));
    const ToolRun run = RunTool(Tool, line);
    ASSERT_TRUE(run.started) << run.error.message();
    EXPECT_EQ(run.output, Bracketed(kernel::SplitCommandLine(line)));
  }
  const ToolRun raw = RunTool(Tool, u" line  \"x\"  ");
  EXPECT_EQ(raw.output, "[ line  \"x\"  ]") << "the command line is passed unchanged, without the path in front";
}

TEST(Win32Process, StandardOutputAndErrorShareOnePipeInTheOrderWritten) {
  const ToolRun run = RunTool(Tool, u" out:one%0D%0A err:two%0A out:three err:%E9");
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.output, "one\r\ntwo\nthree\xE9");
  EXPECT_EQ(RunTool(Tool, u" exit:3").output, "") << "a tool that prints nothing gives nothing";
  EXPECT_EQ(RunTool(Tool, u" out:a nothing sleep:50 out:b").output, "ab") << "a write of no bytes is not the end";
  EXPECT_EQ(RunTool(Tool, u" exit:3").exitCode, 3);
}

TEST(Win32Process, OutputFarBeyondThePipesBufferComesBackWhole) {
  const std::size_t size = 3 * 1024 * 1024 + 17;
  const ToolRun run = RunTool(Tool, u" bulk:" + kernel::FromUtf8(std::to_string(size)));
  ASSERT_EQ(run.output.size(), size);
  for (std::size_t k = 0; k < size; ++k)
    if (run.output[k] != standin::PatternByte(k)) FAIL() << "byte " << k << " differs";
}

TEST(Win32Process, InputIsAtItsEndAtOnceAndNoHandleOfOursReachesTheTool) {
  EXPECT_EQ(RunTool(Tool, u" stdin").output, "stdin:0");
  // An inheritable pipe of this process, made before the tool starts: the tool gets its three
  // standard streams and nothing else, so its write into that pipe's handle reaches nothing.
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
  const kernel::UniqueHandle keepRead(readEnd), keepWrite(writeEnd);
  const auto number = std::to_string(reinterpret_cast<std::uintptr_t>(writeEnd));
  RunTool(Tool, u" leak:" + kernel::FromUtf8(number));
  DWORD waiting = 0;
  ASSERT_TRUE(::PeekNamedPipe(readEnd, nullptr, 0, nullptr, &waiting, nullptr));
  EXPECT_EQ(waiting, 0u) << "the tool inherited a handle it was not given";
  EXPECT_EQ(RunTool(Tool, u" window").output, "hidden");
}

TEST(Win32Process, VariablesAddedForTheToolAreSetBesidesTheProcesssOwn) {
  ::SetEnvironmentVariableW(L"PELLIVOR_OWN", L"mine");
  ::SetEnvironmentVariableW(L"PELLIVOR_REPLACED", L"old");
  const ToolRun run = RunTool(Tool, u" env:PELLIVOR_REPLACED env:PELLIVOR_OWN env:PELLIVOR_NEW",
                              {u"PELLIVOR_REPLACED=ABCDEF 01", u"PELLIVOR_NEW=caf\u00e9"});
  EXPECT_EQ(run.output, "[ABCDEF 01][mine][caf\xC3\xA9]");
  EXPECT_EQ(RunTool(Tool, u" env:PELLIVOR_NEW").output, "-") << "added for that program alone";
}

TEST(Win32Process, AProgramThatCannotStartSaysWhy) {
  const ToolRun missing = RunTool(u"C:\\no such folder\\makecert.exe", u" -h");
  EXPECT_FALSE(missing.started);
  EXPECT_TRUE(missing.error == std::errc::no_such_file_or_directory ||
              missing.error.value() == ERROR_PATH_NOT_FOUND || missing.error.value() == ERROR_FILE_NOT_FOUND)
      << missing.error.value();
  const ToolRun withNul = RunTool(Tool + u'\0' + u"x", u" argv");
  EXPECT_FALSE(withNul.started) << "a path holding U+0000 would name another file";
}

// A folder of its own in the system's temporary folder, removed with what is in it.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    path_ = kernel::win32::FromWide(base) + u"pellivor-test-" +
            kernel::FromUtf8(std::to_string(::GetCurrentProcessId())) + u"-" +
            kernel::FromUtf8(std::to_string(counter_++));
    ::CreateDirectoryW(kernel::win32::Wide(path_), nullptr);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(kernel::win32::WideString(path_)), ignored);
  }
  std::u16string operator/(std::u16string_view name) const { return path_ + u"\\" + std::u16string(name); }
  const std::u16string& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::u16string path_;
};

std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span(text.data(), text.size())); }

TEST(Win32Files, WrittenWholeComparedRenamedAndDeletedOnlyWhileTheSame) {
  TempFolder folder;
  const std::u16string file = folder / u"makecert.exe";
  kernel::WriteError error;
  const kernel::FileId id = kernel::WriteFileWhole(file, Bytes("tool bytes"), 0700, kernel::Replace::Never, error);
  ASSERT_FALSE(error) << error.code.message();
  EXPECT_TRUE(kernel::FileExists(file));
  kernel::FileId compared;
  EXPECT_EQ(kernel::CompareFile(file, Bytes("tool bytes"), &compared), kernel::FileContent::Same);
  EXPECT_EQ(compared, id);
  EXPECT_EQ(kernel::CompareFile(file, Bytes("other"), nullptr), kernel::FileContent::Other);
  EXPECT_EQ(kernel::CompareFile(folder / u"none", Bytes("x"), nullptr), kernel::FileContent::Missing);

  kernel::WriteFileWhole(file, Bytes("again"), 0700, kernel::Replace::Never, error);
  EXPECT_EQ(error.step, kernel::WriteError::Step::Create);
  EXPECT_TRUE(error.code == std::errc::file_exists);
  const kernel::FileId replaced = kernel::WriteFileWhole(file, Bytes("again"), 0700, kernel::Replace::Allowed, error);
  ASSERT_FALSE(error);
  EXPECT_EQ(kernel::CompareFile(file, Bytes("again"), nullptr), kernel::FileContent::Same);
  EXPECT_FALSE(kernel::DeleteFileIfSame(std::u16string_view(file), id)) << "another file has the name now";
  EXPECT_TRUE(kernel::FileExists(file));

  std::error_code renameError;
  kernel::WriteFileWhole(folder / u"b", Bytes("b"), 0600, kernel::Replace::Never, error);
  EXPECT_FALSE(kernel::RenameFileNoReplace(file, folder / u"b", renameError));
  EXPECT_TRUE(renameError == std::errc::file_exists) << renameError.value();
  EXPECT_TRUE(kernel::RenameFile(file, folder / u"b", renameError));
  EXPECT_FALSE(kernel::FileExists(file));
  EXPECT_TRUE(kernel::DeleteFileIfSame(std::u16string_view(folder / u"b"), replaced));
  EXPECT_FALSE(kernel::FileExists(folder / u"b"));
  EXPECT_FALSE(kernel::FileExists(folder.path())) << "a folder is no file";
  // Nothing is left behind: no temporary of the writes.
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(kernel::win32::WideString(folder.path()))));
}

TEST(Win32Files, TheProbeFileExistsOnlyWhileOpenAndNeverTwice) {
  TempFolder folder;
  const std::u16string probe = folder / u"tmp1234.tmp";
  std::error_code error;
  {
    kernel::DeleteOnCloseFile first = kernel::CreateDeleteOnCloseFile(probe, error);
    ASSERT_TRUE(first.IsOpen()) << error.message();
    const kernel::DeleteOnCloseFile second = kernel::CreateDeleteOnCloseFile(probe, error);
    EXPECT_FALSE(second.IsOpen()) << "while one probe holds the file, another fails";
  }
  EXPECT_FALSE(kernel::FileExists(probe));
  kernel::WriteError written;
  kernel::WriteFileWhole(probe, Bytes("mine"), 0600, kernel::Replace::Never, written);
  EXPECT_FALSE(kernel::CreateDeleteOnCloseFile(probe, error).IsOpen());
  EXPECT_EQ(kernel::CompareFile(probe, Bytes("mine"), nullptr), kernel::FileContent::Same) << "left as it was";
  EXPECT_FALSE(kernel::CreateDeleteOnCloseFile(folder / u"missing\\tmp1234.tmp", error).IsOpen());
}

TEST(Win32Files, TheCurrentDirectoryAsTheSystemReportsIt) {
  TempFolder folder;
  wchar_t saved[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(::SetCurrentDirectoryW(kernel::win32::Wide(folder.path())));
  EXPECT_EQ(kernel::CurrentDirectory(), folder.path());
  ASSERT_TRUE(::SetCurrentDirectoryW(L"C:\\"));
  EXPECT_EQ(kernel::CurrentDirectory(), u"C:\\") << "the root of a drive keeps its backslash";
  ::SetCurrentDirectoryW(saved);
}

TEST(Win32Text, TheAnsiCodePageAndUtf8) {
  ASSERT_EQ(::GetACP(), 1252u) << "wine's default prefix speaks code page 1252";
  EXPECT_EQ(kernel::DecodeAnsi(std::string_view("caf\xE9 \x80")), u"caf\u00e9 \u20ac");
  EXPECT_EQ(kernel::AnsiCodeSet(), "CP1252");
  EXPECT_EQ(kernel::ToUtf8(u"\u65e5\U0001F511"), "\xE6\x97\xA5\xF0\x9F\x94\x91");
  EXPECT_EQ(kernel::FromUtf8("\xE6\x97\xA5"), u"\u65e5");
}

TEST(Win32Resources, FoundInTheProgramsOwnModuleInPlace) {
  const auto found = kernel::FindResource(u"TESTDOC", kernel::ResourceType::RCData);
  ASSERT_TRUE(found.has_value()) << "the test program carries a TESTDOC of its own";
  const std::string_view bytes(reinterpret_cast<const char*>(found->data()), found->size());
  EXPECT_EQ(bytes, "test resource\n");
  EXPECT_FALSE(kernel::FindResource(u"MISSING", kernel::ResourceType::RCData).has_value());
}

TEST(Win32Errors, TheSystemsOwnWords) {
  EXPECT_EQ(kernel::win32::SystemErrorText(ERROR_ACCESS_DENIED), u"Access denied");
  EXPECT_EQ(kernel::win32::SystemErrorText(0x7FFF0000u), u"Error 0x7FFF0000");
}

}  // namespace
