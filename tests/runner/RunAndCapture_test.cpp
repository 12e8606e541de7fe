/*
 * Runs a small console program through RunAndCapture and compares the text handed back with what
 * the program was told to write. The command line carries the program's steps, so a case states
 * its input and its expected text side by side. ModalAnswerer records the message boxes shown
 * meanwhile: the table's runs may show none, and a tool that cannot start must give exactly one.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QTimer>
#include <filesystem>
#include <fstream>
#include <string>

#include "certjob/RunAndCapture.h"
#include "platform/kernel/text.h"
#include "platform/vcl/Application.h"
#include "tests/runner/standin_pattern.h"
#include "tests/support/modal.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kTool = kernel::FromUtf8(PELLIVOR_STANDIN_TOOL);

std::string Printable(const std::u16string& text) { return kernel::ToUtf8(text); }

// What the stand-in's "bulk:<count>" step writes.
std::u16string Pattern(std::size_t count) {
  std::u16string text;
  // The pattern is plain ASCII, so one byte is one character and needs no decoding. Position 0
  // gives 'a' and 63 the line end; 64 gives (448 + 1) % 26 = 7, 'h', so the second line starts
  // differently from the first.
  for (std::size_t k = 0; k < count; ++k) text += static_cast<char16_t>(standin::PatternByte(k));
  return text;
}

struct RunCase {
  const char* what;
  std::u16string commandLine;
  std::u16string expected;
};

TEST(RunAndCapture, ReturnsWhatTheToolWroteAsItWroteIt) {
  // Each command line starts with a blank; the argv row shows that the tool then gets an empty
  // argv[0], and its steps count from argv[1]. The split character is E2 82, a pause, then AC:
  // decoding each read by itself could not give the one expected U+20AC. The byte FF is never
  // valid in UTF-8 and comes back as U+FFFD.
  const RunCase table[] = {
      {"prints nothing", u" ", u""},
      {"output and error in the order written", u" out:a err:b out:c err:d%0A out:e", u"abcd\ne"},
      {"line ends unchanged", u" out:Succeeded%0D%0A err:x%0A out:%0D%0D%0Ay", u"Succeeded\r\nx\n\r\r\ny"},
      {"bytes above 127 in the locale's set", u" out:caf%C3%A9%20%FF", u"caf\u00e9 \uFFFD"},
      {"a character split across two reads", u" out:%E2%82 sleep:100 out:%AC", u"\u20ac"},
      {"more than one read", u" bulk:200000", Pattern(200000)},
      {"standard input is at its end", u" stdin out:%20done", u"stdin:0 done"},
      {"output across a pause", u" out:a sleep:200 out:b", u"ab"},
      {"the exit code is not looked at", u" out:Succeeded%0D%0A exit:3", u"Succeeded\r\n"},
      {"a tool killed by a signal has ended", u" out:partial kill:9", u"partial"},
      {"the arguments as the tool sees them", u" argv -n \"CN=ROVava Root Certificate\" -ss My",
       u"[][argv][-n][CN=ROVava Root Certificate][-ss][My]"},
  };
  testsupport::ModalAnswerer person;
  for (const auto& [what, commandLine, expected] : table) {
    // Old text in the output shows that a call replaces it, even when the tool prints nothing.
    std::u16string output = u"left from before";
    RunAndCapture(kTool, commandLine, output);
    EXPECT_EQ(Printable(output), Printable(expected)) << what;
  }
  EXPECT_TRUE(person.Seen().empty());
}

TEST(RunAndCapture, OutputFarBeyondThePipesBufferComesBackWhole) {
  constexpr std::size_t size = 6 * 1024 * 1024 + 123;
  std::u16string output;
  // The tool blocks in write once the pipe is full, so waiting for its exit before reading would
  // never end. The closing "end" shows that the last bytes arrive too, and in order.
  RunAndCapture(kTool, u" bulk:" + kernel::FromUtf8(std::to_string(size)) + u" err:end", output);
  ASSERT_EQ(output.size(), size + 3);
  EXPECT_TRUE(output == Pattern(size) + u"end");  // not printed: megabytes
}

TEST(RunAndCapture, TheToolInheritsOnlyItsThreeStandardStreams) {
  // Descriptors of ours without close-on-exec, as a library might leave them open.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // F_DUPFD takes the lowest free descriptor from 200 up, so a descriptor far above the usual ones
  // is tested as well.
  int strayHigh = ::fcntl(stray, F_DUPFD, 200);
  std::u16string output;
  RunAndCapture(kTool, u" fds", output);
  ::close(stray);
  ::close(strayHigh);
  EXPECT_EQ(Printable(output), "0 1 2");
}

TEST(RunAndCapture, TwoCallsInARowShareNothing) {
  std::u16string output;
  RunAndCapture(kTool, u" out:first%0D%0A", output);
  EXPECT_EQ(Printable(output), "first\r\n");
  RunAndCapture(kTool, u" out:second", output);
  EXPECT_EQ(Printable(output), "second");
  RunAndCapture(kTool, u" ", output);
  EXPECT_EQ(output, u"");
}

TEST(RunAndCapture, ACallFromInsideAnotherCallsPumpLeavesTheOuterIntact) {
  bool outerRunning = false;
  bool innerRanInsideOuter = false;
  std::u16string inner = u"left from before";
  // Fires at the outer call's first pump, while its tool is still running.
  QTimer::singleShot(0, [&] {
    // Copies the flag at the moment the timer fires: it is true only if the outer call itself ran
    // the event loop.
    innerRanInsideOuter = outerRunning;
    RunAndCapture(kTool, u" out:inner: fds", inner);
  });
  std::u16string outer;
  outerRunning = true;
  RunAndCapture(kTool, u" out:first sleep:300 out:second", outer);
  outerRunning = false;
  EXPECT_TRUE(innerRanInsideOuter);
  EXPECT_EQ(Printable(outer), "firstsecond");
  // The outer call's pipes are open while the inner tool runs; it must see none of them.
  EXPECT_EQ(Printable(inner), "inner:0 1 2");
}

TEST(RunAndCapture, AToolThatCannotStartGivesTheMessageAndAnEmptyText) {
  testsupport::TempDir dir;
  std::ofstream(dir / "readme.txt") << "not a program\n";
  fs::permissions(dir / "readme.txt", fs::perms(0644));
  std::ofstream(dir / "makecert.exe") << "MZ\x90\x00 not for this system";
  // With the execute permission set, only the file's content can be the reason it does not start.
  fs::permissions(dir / "makecert.exe", fs::perms(0755));
  auto in = [&](const char* name) { return kernel::FromUtf8((dir / name).string()); };
  const std::u16string paths[] = {
      in("missing.exe"),      // names no file
      in("readme.txt"),       // a file that may not be run
      in("makecert.exe"),     // a file that is no program here
      kernel::FromUtf8(dir.path().string()) + u"/",  // a folder
      u"no-such-tool",        // relative, kept exactly as passed
      u"",
  };
  for (const auto& path : paths) {
    // A new answerer for each path, so the count of one box below belongs to this path alone.
    testsupport::ModalAnswerer person;
    std::u16string output = u"left from before";
    RunAndCapture(path, u" out:x", output);
    EXPECT_EQ(output, u"") << Printable(path);
    ASSERT_EQ(person.Seen().size(), 1u) << Printable(path);
    const testsupport::SeenModal& box = person.Seen().front();
    EXPECT_EQ(box.text, QString::fromStdU16String(u"Unable to run " + path));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.title, QString::fromStdU16String(Application->Title()));
  }
}

}  // namespace
