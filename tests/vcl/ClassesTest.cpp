// String lists: splitting a text into lines and joining them again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/Classes.h"

namespace {

using Lines = std::vector<std::u16string>;

// Each text runs through both SplitLines and TStringList::SetText, which must agree; the later
// tests cover joining, reads out of range and appending. CR, LF and CRLF each count as one line
// end, and a final one closes its line without opening another. Joining writes CRLF after every
// line, so a round trip keeps the lines but not the original line ends.
TEST(StringList, SplitsAtEveryKindOfLineEnd) {
  const struct {
    std::u16string text;
    Lines lines;
  } cases[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\r\n", {u"a"}},
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\rb\nc\r\nd", {u"a", u"b", u"c", u"d"}},
      {u"a\n\rb", {u"a", u"", u"b"}},  // LF then a lone CR: two line ends
      {u"\r\n", {u""}},
      {u"\r\n\r\n", {u"", u""}},
      {u"a\n\n", {u"a", u""}},
      {u"\n", {u""}},
      {u"\r", {u""}},
      {u"a\r", {u"a"}},
      {u" a \t", {u" a \t"}},
      {u"x\r\r\ny", {u"x", u"", u"y"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitLines(c.text), c.lines) << "text of " << c.text.size() << " units";
    TStringList list;
    // SetText has to replace this line; if it appended, the count below would be one too high.
    list.Add(u"old");
    list.SetText(c.text);
    ASSERT_EQ(list.Count(), static_cast<int>(c.lines.size()));
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(list.Get(static_cast<int>(i)), c.lines[i]);
  }
}

TEST(StringList, JoinsWithCrLfAfterEveryLine) {
  const struct {
    Lines lines;
    std::u16string text;
  } cases[] = {
      {{}, u""},
      {{u""}, u"\r\n"},
      {{u"a"}, u"a\r\n"},
      {{u"a", u"", u"b"}, u"a\r\n\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    TStringList list;
    for (const auto& line : c.lines) list.Add(line);
    EXPECT_EQ(list.Text(), c.text);
    // Setting the joined text gives the same lines back.
    TStringList again;
    again.SetText(list.Text());
    EXPECT_EQ(again.Text(), c.text);
  }
}

TEST(StringList, MissingLinesReadEmptyAndAddStringsAppends) {
  TStringList list;
  list.SetText(u"one\ntwo");
  EXPECT_EQ(list.Get(-1), u"");
  EXPECT_EQ(list.Get(2), u"");
  TStringList more;
  more.SetText(u"three\r\nfour\r\n");
  list.AddStrings(more);
  EXPECT_EQ(list.Text(), u"one\r\ntwo\r\nthree\r\nfour\r\n");
  // The source grows while it is being read here, so the append must stop at the original four
  // lines, giving eight.
  list.AddStrings(list);  // a list appended to itself doubles once
  EXPECT_EQ(list.Count(), 8);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
