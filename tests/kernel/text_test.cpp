/*
 * Checks the conversions between bytes and UTF-16 text and the escaping of bytes for display.
 * Whole-input decoding is held to literal tables; the piecewise decoder is then compared with the
 * whole-input result, and a large gathered buffer with FromUtf8. The tests share no variables, but
 * the ANSI ones depend on the locale of the process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel/bytebuffer.h"
#include "platform/kernel/text.h"

namespace {

// The bytes come from plain literals, so a row ends at its first NUL. The text counts UTF-16
// units: U+1F600 takes two.
struct DecodeCase {
  const char* codeSet;
  std::string bytes;
  std::u16string text;
};

TEST(KernelDecode, GivesTheCharactersOfTheSet) {
  // Some literals are split because a hex escape takes in each hex digit that follows: "\xff" "b"
  // is two bytes, while "\xffb" would be one escape too large for a char.
  const DecodeCase table[] = {
      DecodeCase{"UTF-8", "", u""},
      DecodeCase{"UTF-8", "Succeeded\r\nok\n", u"Succeeded\r\nok\n"},
      DecodeCase{"UTF-8", "\xc3\xa9\xe2\x82\xac", u"\u00e9\u20ac"},
      DecodeCase{"utf8", "\xf0\x9f\x98\x80", u"\U0001F600"},
      // Ill-formed: each maximal part of a broken sequence is one U+FFFD, nothing is dropped.
      DecodeCase{"UTF-8", "a\xff" "b", u"a\uFFFDb"},
      DecodeCase{"UTF-8", "\x80", u"\uFFFD"},
      DecodeCase{"UTF-8", "\xc0\xaf", u"\uFFFD\uFFFD"},              // overlong
      DecodeCase{"UTF-8", "\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},    // a surrogate
      DecodeCase{"UTF-8", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      DecodeCase{"UTF-8", "\xe2\x82" "a", u"\uFFFDa"},
      DecodeCase{"UTF-8", "a\xe2\x82", u"a\uFFFD"},                  // cut off at the end
      // Single-byte sets: one character per byte.
      DecodeCase{"ISO-8859-1", "a\xe9\xff", u"a\u00e9\u00ff"},
      DecodeCase{"CP1252", "\x80\xe9", u"\u20ac\u00e9"},
      DecodeCase{"ANSI_X3.4-1968", "a\xe9", u"a\uFFFD"},
      DecodeCase{"NO-SUCH-SET", "a\xe9", u"a\uFFFD"},
      // Double-byte and longer sets.
      DecodeCase{"SHIFT_JIS", "a\x82\xa0" "b", u"a\u3042b"},
      DecodeCase{"SHIFT_JIS", "a\x82", u"a\uFFFD"},
      DecodeCase{"GBK", "\x9d\x68\xd7\xd6", u"\u6f22\u5b57"},
      DecodeCase{"GB18030", "\x94\x39\xfc\x36", u"\U0001F600"},
  };
  for (const auto& [codeSet, bytes, text] : table)
    EXPECT_EQ(kernel::Decode(bytes, codeSet), text) << codeSet << " " << ::testing::PrintToString(bytes);
}

// Output reaches the decoder in pieces whose borders fall anywhere, also inside a character.
TEST(KernelTextDecoder, PiecesSplitAnywhereGiveTheTextOfTheWhole) {
  const std::pair<const char*, std::string> streams[] = {
      {"UTF-8", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z\xff\xe2\x82" "b"},
      {"SHIFT_JIS", "a\x82\xa0\x82\xa2" "b"},
      {"GB18030", "x\x94\x39\xfc\x36\x9d\x68y"},
  };
  for (const auto& [codeSet, bytes] : streams) {
    const std::u16string whole = kernel::Decode(bytes, codeSet);
    // Both ends are included, so an empty first piece and an empty last piece are tried too.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      kernel::TextDecoder decoder(codeSet);
      std::u16string text;
      std::string rest = bytes.substr(0, cut);
      // False says that more bytes follow, so an unfinished character may be left unread. If
      // "a\xc3" yields a count of 1, the \xc3 is put in front of the next piece, where it meets
      // its \xa9.
      std::size_t used = decoder.Decode(rest, false, text);
      rest = rest.substr(used) + bytes.substr(cut);
      // The last call must use up everything, as no later piece could complete a character. It has
      // to append to text, which still holds the first piece's characters.
      EXPECT_EQ(decoder.Decode(rest, true, text), rest.size());
      EXPECT_EQ(text, whole) << codeSet << " cut at " << cut;
    }
  }
}

TEST(KernelText, AnsiIsTheLocalesCharacterSet) {
  // The tests run under LC_ALL=C.UTF-8.
  EXPECT_EQ(kernel::AnsiCodeSet(), "UTF-8");
  EXPECT_EQ(kernel::DecodeAnsi("\xe2\x82\xac"), u"\u20ac");
}

TEST(KernelText, GatheredBytesDecodeWholeAcrossSliceBorders) {
  // Several MiB, with multi-byte characters falling on every kind of border.
  std::string bytes;
  // The pattern repeats every 10 bytes (3 + 4 + 3). A border at 1 MiB, for example, lies 6 bytes
  // into it, inside the four-byte character.
  for (int i = 0; bytes.size() < 3 * 1024 * 1024 + 7; ++i)
    bytes += (i % 3 == 0) ? "\xe2\x82\xac" : (i % 3 == 1) ? "\xf0\x9f\x98\x80" : "a\r\n";
  kernel::ByteBuffer buffer;
  for (std::size_t at = 0; at < bytes.size(); at += 2000) {
    std::size_t n = std::min<std::size_t>(2000, bytes.size() - at);
    // Room may offer more than was asked for; only Commit tells the buffer how many bytes were
    // really filled in.
    auto room = buffer.Room(n);
    ASSERT_GE(room.size(), n);
    std::memcpy(room.data(), bytes.data() + at, n);
    buffer.Commit(n);
  }
  // Compared before the move below gives the buffer away, so a gathering error is not taken for a
  // decoding error.
  ASSERT_EQ(buffer.View(), bytes);
  EXPECT_EQ(kernel::DecodeAnsi(std::move(buffer)), kernel::FromUtf8(bytes));
}

TEST(KernelText, Utf8BothWays) {
  const std::u16string text = u"a\u00e9\u20ac\U0001F600/";
  // The surrogate pair of U+1F600 must become one four-byte sequence, not two of three bytes.
  EXPECT_EQ(kernel::ToUtf8(text), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80/");
  EXPECT_EQ(kernel::FromUtf8(kernel::ToUtf8(text)), text);
  // An unpaired surrogate has no UTF-8 form.
  EXPECT_EQ(kernel::ToUtf8(std::u16string{u'x', char16_t(0xD800), u'y', char16_t(0xDC00)}),
            "x\xef\xbf\xbdy\xef\xbf\xbd");
}

TEST(KernelEscaping, KeepsOutputLinesWholeAndReadable) {
  struct Case {
    std::string bytes;
    // Validity is separate from escaping: NEL is valid UTF-8 and is still escaped, byte by byte.
    bool utf8;
    std::string quoted;
  };
  const Case table[] = {
      {"plain \u2713", true, "\"plain \u2713\""},
      {"a\nb\r\x1b\x7f", true, "\"a\\x0Ab\\x0D\\x1B\\x7F\""},
      {"\x1b]0;title\x07", true, "\"\\x1B]0;title\\x07\""},  // a terminal's title sequence
      {"\xc3", false, "\"\\xC3\""},                            // cut sequence
      {"\xff", false, "\"\\xFF\""},                            // no UTF-8 at all
      {"\xed\xa0\x80", false, "\"\\xED\\xA0\\x80\""},          // a surrogate
      {"\xc2\x85", true, "\"\\xC2\\x85\""},                    // NEL ends lines too
      {"\xe2\x80\xa8", true, "\"\\xE2\\x80\\xA8\""},           // and the line separator
  };
  for (const auto& c : table) {
    EXPECT_EQ(kernel::Quoted(c.bytes), c.quoted);
    EXPECT_EQ("\"" + kernel::Printable(c.bytes) + "\"", c.quoted);
    EXPECT_EQ(kernel::IsValidUtf8(c.bytes), c.utf8) << c.quoted;
  }
  const std::string shown = kernel::Quoted(std::string(100000, 'x'));
  EXPECT_LT(shown.size(), 300u);
  // The dots that mark the shortening stand inside the closing quote.
  EXPECT_EQ(shown.substr(shown.size() - 4), "...\"");
}

}  // namespace
