#pragma once
// The text form: a window's layout as data that every platform builds the same window from, in
// the VCL's text form format:
//
//   object Form1: TForm1
//     ClientWidth = 741
//     Caption = 'A title'#39's text'
//     Anchors = [akLeft, akTop, akRight]
//     OnCreate = FormCreate
//     object Memo1: TMemo
//       Lines.Strings = (
//         'first line'
//         '')
//     end
//   end
//
// Values: integers, strings ('...' with '' for a quote, #N for the character of code N, pieces
// joined directly or with +), identifiers (enumerations, True/False, handler names), sets
// ([a, b]) and string lists (( '...' '...' )). Comments do not exist in the format. The text is
// UTF-8.
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

struct LayoutValue {
  enum class Kind { Integer, String, Identifier, Set, List };
  Kind kind = Kind::Integer;
  long long integer = 0;             // Integer
  std::u16string text;               // String, Identifier
  std::vector<std::u16string> items; // Set: its identifiers; List: its strings
};

struct LayoutProperty {
  std::u16string name;  // dotted for a part's property: Font.Name, Lines.Strings
  LayoutValue value;
  int line = 0;
};

struct LayoutObject {
  std::u16string name;
  std::u16string className;
  std::vector<LayoutProperty> properties;  // in the order of the text
  std::vector<LayoutObject> children;      // in the order of the text: the order of creation
  int line = 0;
};

// Reads a text form that holds one object. Raises an Exception "The window's layout, line N:
// <what is wrong>" when it does not read.
LayoutObject ReadTextForm(std::string_view text);

}  // namespace vcl
