#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/cmdline.h"
#include "platform/kernel/text.h"

namespace {

struct SplitCase {
  std::u16string line;
  std::vector<std::u16string> words;
};

TEST(KernelCommandLine, SplitsAsTheWindowsRuntimeDoes) {
  const SplitCase table[] = {
      // The first word: ends at a blank outside quotes, so a leading blank makes it empty.
      SplitCase{u"", {u""}},
      SplitCase{u" ", {u""}},
      SplitCase{u"\t-r", {u"", u"-r"}},
      SplitCase{u"prog a b", {u"prog", u"a", u"b"}},
      SplitCase{u"\"/opt/my tools/prog\" a", {u"/opt/my tools/prog", u"a"}},
      // ... and backslashes in it are plain characters, even before a quote.
      SplitCase{u"C:\\x\\\"a b\" c", {u"C:\\x\\a b", u"c"}},
      // The words after it.
      SplitCase{u"  a   b\t\tc  ", {u"", u"a", u"b", u"c"}},
      SplitCase{u" -n \"CN=ROVava Root Certificate\" -a sha1",
                {u"", u"-n", u"CN=ROVava Root Certificate", u"-a", u"sha1"}},
      SplitCase{u" -sv \"/work/My Keys/ROVava.pvk\" \"/work/My Keys/ROVava.cer\"",
                {u"", u"-sv", u"/work/My Keys/ROVava.pvk", u"/work/My Keys/ROVava.cer"}},
      SplitCase{u" -ss My Store", {u"", u"-ss", u"My", u"Store"}},
      SplitCase{u" a\"b c\"d", {u"", u"ab cd"}},
      SplitCase{u" \"\" x", {u"", u"", u"x"}},
      SplitCase{u" \"open", {u"", u"open"}},
      SplitCase{u" \"a\"\"b\"", {u"", u"a\"b"}},
      SplitCase{u" a\"\"b", {u"", u"ab"}},
      // Backslashes: literal unless they come before a quote.
      SplitCase{u" a\\b a\\\\b", {u"", u"a\\b", u"a\\\\b"}},
      SplitCase{u" C:\\Work\\", {u"", u"C:\\Work\\"}},
      SplitCase{u" a\\\"b", {u"", u"a\"b"}},              // 1 before a quote: a literal quote
      SplitCase{u" a\\\\\"b c\"", {u"", u"a\\b c"}},      // 2: one backslash, the quote groups
      SplitCase{u" a\\\\\\\"b", {u"", u"a\\\"b"}},        // 3: one backslash, a literal quote
      SplitCase{u" \"C:\\Work\\\\\" x", {u"", u"C:\\Work\\", u"x"}},
      SplitCase{u" \"C:\\Work\\\" x", {u"", u"C:\\Work\" x"}},
      SplitCase{u" \u00e9t\u00e9 \u20ac", {u"", u"\u00e9t\u00e9", u"\u20ac"}},
  };
  for (const auto& [line, words] : table)
    EXPECT_EQ(kernel::SplitCommandLine(line), words) << kernel::ToUtf8(line);
}

// Writing a word into a command line: what it becomes, and that it splits back as itself.
TEST(KernelCommandLine, WordsAreWrittenSoThatTheySplitBack) {
  const struct {
    std::u16string word, quoted, asNeeded;
  } table[] = {
      {u"My", u"\"My\"", u"My"},
      {u"", u"\"\"", u"\"\""},
      {u"My Store", u"\"My Store\"", u"\"My Store\""},
      {u"a\tb", u"\"a\tb\"", u"\"a\tb\""},
      {u"a\"b", u"\"a\\\"b\"", u"\"a\\\"b\""},
      {u"C:\\Work\\", u"\"C:\\Work\\\\\"", u"C:\\Work\\"},
      {u"a\\\"b", u"\"a\\\\\\\"b\"", u"\"a\\\\\\\"b\""},
      {u"\\\\", u"\"\\\\\\\\\"", u"\\\\"},
      {u"\"\"", u"\"\\\"\\\"\"", u"\"\\\"\\\"\""},
      {u"\u00e9 \u20ac", u"\"\u00e9 \u20ac\"", u"\"\u00e9 \u20ac\""},
  };
  for (const auto& c : table) {
    EXPECT_EQ(kernel::QuoteArgument(c.word), c.quoted) << kernel::ToUtf8(c.word);
    EXPECT_EQ(kernel::ArgumentAsNeeded(c.word), c.asNeeded) << kernel::ToUtf8(c.word);
    for (const auto& written : {c.quoted, c.asNeeded})
      EXPECT_EQ(kernel::SplitCommandLine(u" -x " + written + u" y"),
                (std::vector<std::u16string>{u"", u"-x", c.word, u"y"}))
          << kernel::ToUtf8(written);
  }
}

}  // namespace
