// The text form: what it reads, and where it stops with the line that is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/text.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/Layout.h"

namespace {

using vcl::LayoutObject;
using vcl::LayoutValue;
using Kind = LayoutValue::Kind;
using Items = std::vector<std::u16string>;

TEST(TextForm, ReadsObjectsInOrderWithEveryKindOfValue) {
  const LayoutObject form = vcl::ReadTextForm(
      "\xEF\xBB\xBF"
      "object Form1: TForm1\n"
      "  ClientWidth = 741\n"
      "  Font.Height = -13\n"
      "  Caption = 'It'#39's ''quoted'''#32 + \n"
      "    'and joined'\n"
      "  Anchors = [akLeft, akTop,akRight]\n"
      "  Empty = []\n"
      "  OnCreate = FormCreate\n"
      "  object Box: TGroupBox\n"
      "    object Inner: TButton\n"
      "    end\n"
      "  end\n"
      "  object Memo1: TMemo\n"
      "    Lines.Strings = (\n"
      "      'first'\n"
      "      'Gr\xC3\xB6\xC3\x9F" "e'#13'x'\n"
      "      '')\n"
      "  end\n"
      "end\n");
  EXPECT_EQ(form.name, u"Form1");
  EXPECT_EQ(form.className, u"TForm1");
  ASSERT_EQ(form.properties.size(), 6u);
  const struct {
    std::u16string name;
    Kind kind;
    long long integer;
    std::u16string text;
    Items items;
    int line;
  } expected[] = {
      {u"ClientWidth", Kind::Integer, 741, {}, {}, 2},
      {u"Font.Height", Kind::Integer, -13, {}, {}, 3},
      {u"Caption", Kind::String, 0, u"It's 'quoted' and joined", {}, 4},
      {u"Anchors", Kind::Set, 0, {}, {u"akLeft", u"akTop", u"akRight"}, 6},
      {u"Empty", Kind::Set, 0, {}, {}, 7},
      {u"OnCreate", Kind::Identifier, 0, u"FormCreate", {}, 8},
  };
  for (std::size_t i = 0; i < form.properties.size(); ++i) {
    const auto& p = form.properties[i];
    const auto& e = expected[i];
    SCOPED_TRACE(kernel::ToUtf8(e.name));
    EXPECT_EQ(p.name, e.name);
    EXPECT_EQ(p.value.kind, e.kind);
    EXPECT_EQ(p.value.integer, e.integer);
    EXPECT_EQ(p.value.text, e.text);
    EXPECT_EQ(p.value.items, e.items);
    EXPECT_EQ(p.line, e.line);
  }
  ASSERT_EQ(form.children.size(), 2u);
  EXPECT_EQ(form.children[0].name, u"Box");
  ASSERT_EQ(form.children[0].children.size(), 1u);
  EXPECT_EQ(form.children[0].children[0].className, u"TButton");
  const LayoutObject& memo = form.children[1];
  EXPECT_EQ(memo.line, 13);
  ASSERT_EQ(memo.properties.size(), 1u);
  EXPECT_EQ(memo.properties[0].value.kind, Kind::List);
  // Strings on lines of their own are items of their own; #13 joins the piece before and after.
  EXPECT_EQ(memo.properties[0].value.items, (Items{u"first", u"Größe\rx", u""}));
}

TEST(TextForm, ATextThatDoesNotReadNamesItsLine) {
  const struct {
    const char* text;
    const char16_t* message;
  } cases[] = {
      {"", u"The window's layout, line 1: the layout is empty"},
      {"object A: TForm\n  X = 1\n", u"The window's layout, line 3: \"end\" of A expected"},
      {"object A TForm\nend\n", u"The window's layout, line 1: \":\" expected"},
      {"object A: TForm\n  Caption = 'open\nend\n", u"The window's layout, line 2: a string without its closing quote"},
      {"object A: TForm\n  Caption = 'a' +\nend\n", u"The window's layout, line 3: a string expected after +"},
      {"object A: TForm\n  X = #70000\nend\n", u"The window's layout, line 2: a character code above 65535"},
      {"object A: TForm\n  X = 99999999999\nend\n", u"The window's layout, line 2: a number out of range"},
      {"object A: TForm\n  X = {00}\nend\n", u"The window's layout, line 2: a value expected"},
      {"object A: TForm\n  X = [a b]\nend\n", u"The window's layout, line 2: \"]\" expected"},
      {"object A: TForm\nend\nend\n", u"The window's layout, line 3: text after the last \"end\""},
      {"thing A: TForm\nend\n", u"The window's layout, line 1: \"object\" expected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      vcl::ReadTextForm(c.text);
      ADD_FAILURE() << "read without an error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
