// The text form: reading it, and building a form from it. The same on every platform: the
// controls it makes are the platform's through the neutral faces.
#include "platform/vcl/Layout.h"

#include <cstddef>
#include <functional>
#include <optional>

#include "platform/kernel/resources.h"
#include "platform/kernel/text.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Exceptions.h"

namespace vcl {
namespace {

// Turns the bytes of a text form into a tree of LayoutObject records, then creates the controls
// that the tree describes. ReadLayout drives both halves: ReadTextForm runs a recursive Reader
// over the text, and Build walks the finished tree, making each control, applying its properties
// and then descending into its children. One Builder serves the whole walk and holds the geometry
// and font of the control in hand, so Finish has to apply and clear them before the next control
// is begun. A mistake in the text, found in either half, goes through Fail, which throws an
// Exception that names the line.
std::u16string LineText(int line) { return kernel::FromUtf8(std::to_string(line)); }

// Being noreturn, it lets functions with a result, such as Boolean and AlignOf, end in a call to
// it without a return after it.
[[noreturn]] void Fail(int line, const std::u16string& what) {
  throw Exception(u"The window's layout, line " + LineText(line) + u": " + what);
}

// ASCII and the underscore only: a byte of a multi-byte UTF-8 character cannot start or continue a
// name, but may stand inside a quoted string.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the text form's words one at a time.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  int Line() const noexcept { return line_; }

  // Skips blanks and line ends; true when something follows.
  bool More() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      // No other place counts lines, so code that moves at_ past a line end has to do it through
      // More, or later errors name the wrong line.
      if (c == '\n') ++line_;
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return true;
      ++at_;
    }
    return false;
  }

  // Looks at the next character after blanks without consuming it. At the end of the text the zero
  // character matches none of the symbols that callers test for, so they take their error or
  // finishing branch. Otherwise at_ now stands on the character returned, and callers may index
  // text_ directly.
  char Peek() { return More() ? text_[at_] : '\0'; }

  void Expect(char symbol) {
    if (Peek() != symbol) Fail(line_, u"\"" + std::u16string(1, static_cast<char16_t>(symbol)) + u"\" expected");
    ++at_;
  }

  // A name, dotted for a part's property (Font.Name).
  std::u16string Name() {
    if (!IsLetter(Peek())) Fail(line_, u"a name expected");
    // Taken after Peek has skipped the blanks, so the name starts at its first letter. Font.Name
    // comes back as one word, dot included.
    const std::size_t start = at_;
    while (at_ < text_.size() && (IsLetter(text_[at_]) || IsDigit(text_[at_]) || text_[at_] == '.')) ++at_;
    return kernel::FromUtf8(text_.substr(start, at_ - start));
  }

  long long Integer() {
    // Taken before any blanks are skipped, and the sign is read back from here at the end. The
    // caller must therefore already stand on the sign or first digit, as Value does after its Peek
    // and String after its digit test.
    const std::size_t start = at_;
    if (Peek() == '-' || text_[at_] == '+') ++at_;
    if (at_ >= text_.size() || !IsDigit(text_[at_])) Fail(line_, u"a number expected");
    long long value = 0;
    while (at_ < text_.size() && IsDigit(text_[at_])) {
      value = value * 10 + (text_[at_] - '0');
      // Tested after each digit, so value can reach at most 10,000,000,009 before it is refused
      // and cannot overflow. Accepted numbers also fit an int, which IntegerOf relies on.
      if (value > 1'000'000'000) Fail(line_, u"a number out of range");
      ++at_;
    }
    return text_[start] == '-' ? -value : value;
  }

  // Quoted pieces ('' is a quote) and character codes (#39), joined directly or with +.
  std::u16string String() {
    std::u16string text;
    // A piece is read after blanks at first and after a +; otherwise only when it follows the
    // one before directly.
    bool pieceDue = true;
    // Each round takes one piece or one +. 'A title'#39's text' is three touching pieces and gives
    // A title's text. A blank between two pieces without a + ends the string, which is how a list
    // tells its items apart.
    for (;;) {
      char c = '\0';
      if (pieceDue) c = Peek();
      else if (at_ < text_.size() && (text_[at_] == '\'' || text_[at_] == '#')) c = text_[at_];
      else if (Peek() == '+') c = '+';
      pieceDue = false;
      if (c == '\'') {
        ++at_;
        // Collected as bytes and converted once whole, so a multi-byte character is not split.
        std::string piece;
        for (;;) {
          if (at_ >= text_.size() || text_[at_] == '\n') Fail(line_, u"a string without its closing quote");
          if (text_[at_] == '\'') {
            // Two quotes in a row stand for one and the string goes on; a single one closes it. So
            // '' is empty and '''' is one quote.
            if (at_ + 1 < text_.size() && text_[at_ + 1] == '\'') {
              piece += '\'';
              at_ += 2;
              continue;
            }
            ++at_;
            break;
          }
          piece += text_[at_++];
        }
        text += kernel::FromUtf8(piece);
      } else if (c == '#') {
        ++at_;
        // Checked here because Integer would also accept a sign.
        if (at_ >= text_.size() || !IsDigit(text_[at_])) Fail(line_, u"a character code expected after #");
        const long long code = Integer();
        // A code fills one UTF-16 unit. A character above U+FFFF takes two codes, its surrogate
        // pair, such as #55357#56832.
        if (code > 0xFFFF) Fail(line_, u"a character code above 65535");
        text += static_cast<char16_t>(code);
      } else if (c == '+') {
        ++at_;
        if (Peek() != '\'' && Peek() != '#') Fail(line_, u"a string expected after +");
        pieceDue = true;
      } else {
        return text;
      }
    }
  }

  // The first character alone decides the kind. Sets and lists may be empty, but a comma in a set
  // must be followed by another name.
  LayoutValue Value() {
    LayoutValue value;
    const char c = Peek();
    if (c == '\'' || c == '#') {
      value.kind = LayoutValue::Kind::String;
      value.text = String();
    } else if (c == '-' || c == '+' || IsDigit(c)) {
      value.kind = LayoutValue::Kind::Integer;
      value.integer = Integer();
    } else if (IsLetter(c)) {
      value.kind = LayoutValue::Kind::Identifier;
      value.text = Name();
    } else if (c == '[') {
      ++at_;
      value.kind = LayoutValue::Kind::Set;
      if (Peek() != ']') {
        value.items.push_back(Name());
        while (Peek() == ',') {
          ++at_;
          value.items.push_back(Name());
        }
      }
      Expect(']');
    } else if (c == '(') {
      ++at_;
      value.kind = LayoutValue::Kind::List;
      while (Peek() == '\'' || Peek() == '#') value.items.push_back(String());
      Expect(')');
    } else {
      Fail(line_, u"a value expected");
    }
    return value;
  }

  LayoutObject Object() {
    if (Name() != u"object") Fail(line_, u"\"object\" expected");
    return ObjectAfterKeyword();
  }

 private:
  LayoutObject ObjectAfterKeyword() {
    LayoutObject object;
    // Still the line of the word "object", since Name has not yet skipped what follows it.
    object.line = line_;
    object.name = Name();
    Expect(':');
    object.className = Name();
    for (;;) {
      if (!More()) Fail(line_, u"\"end\" of " + object.name + u" expected");
      // Kept before the value is read: a list may run over many lines, and errors about the
      // property should name the line it starts on.
      const int line = line_;
      const std::u16string word = Name();
      // "end" and "object" are tested before the =, so neither can be a property's name.
      if (word == u"end") return object;
      if (word == u"object") {
        object.children.push_back(ObjectAfterKeyword());
        continue;
      }
      Expect('=');
      object.properties.push_back({word, Value(), line});
    }
  }

  // Only a view: the text must outlive the Reader. The objects it returns hold their own strings.
  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
};

// ---- building ----

const LayoutValue& Of(const LayoutProperty& p, LayoutValue::Kind kind, const char16_t* what) {
  // The kind is checked here, once for all the typed getters below, before the matching field is
  // read. The reference returned points into the property.
  if (p.value.kind != kind) Fail(p.line, p.name + u" takes " + what);
  return p.value;
}
int IntegerOf(const LayoutProperty& p) { return static_cast<int>(Of(p, LayoutValue::Kind::Integer, u"a number").integer); }
const std::u16string& StringOf(const LayoutProperty& p) { return Of(p, LayoutValue::Kind::String, u"a string").text; }
const std::u16string& IdentifierOf(const LayoutProperty& p) { return Of(p, LayoutValue::Kind::Identifier, u"a name").text; }

[[noreturn]] void Unknown(const LayoutProperty& p, const LayoutObject& object) {
  Fail(p.line, object.className + u" has no property " + p.name);
}

// What building a form needs throughout: the handlers and the text filter, and the properties
// every control has (geometry and font gathered, then set at once).
class Builder {
 public:
  Builder(const std::map<std::u16string, TNotifyEvent, std::less<>>& handlers,
          const std::function<std::u16string(std::u16string)>& texts)
      : handlers_(handlers), texts_(texts) {}

  // For text already put together, such as a memo's lines; without a filter it comes back
  // unchanged.
  std::u16string Filtered(std::u16string text) const { return texts_ ? texts_(std::move(text)) : text; }

  // A text for a control: the layout's string, through the form's filter.
  std::u16string Text(const LayoutProperty& p) const {
    const std::u16string& text = StringOf(p);
    return texts_ ? texts_(text) : text;
  }

  TNotifyEvent Handler(const LayoutProperty& p) {
    const std::u16string& name = IdentifierOf(p);
    const auto found = handlers_.find(name);
    // An unknown name stops the building rather than leaving an event silently unconnected.
    if (found == handlers_.end())
      Fail(p.line, u"the handler " + name + u" is not one the window has");
    return found->second;
  }

  // The properties every control takes. Geometry and font are gathered and set once, after the
  // others; true when `p` was one of them.
  bool Common(TControl& control, const LayoutProperty& p) {
    if (p.name == u"Left") left_ = IntegerOf(p);
    else if (p.name == u"Top") top_ = IntegerOf(p);
    else if (p.name == u"Width") width_ = IntegerOf(p);
    else if (p.name == u"Height") height_ = IntegerOf(p);
    else if (p.name == u"TabOrder") control.SetTabOrder(IntegerOf(p));
    else if (p.name == u"Enabled") control.SetEnabled(Boolean(p));
    else if (p.name == u"Align") control.SetAlign(AlignOf(p));
    else if (p.name == u"Anchors") control.SetAnchors(AnchorsOf(p));
    else return Font(p);
    return true;
  }

  // Font.Name, Font.Height, Font.Pitch.
  bool Font(const LayoutProperty& p) {
    if (p.name == u"Font.Name") Fonted().Name = StringOf(p);
    else if (p.name == u"Font.Height") Fonted().Height = IntegerOf(p);
    else if (p.name == u"Font.Pitch") {
      const std::u16string& pitch = IdentifierOf(p);
      if (pitch == u"fpDefault") Fonted().Pitch = TFontPitch::Default;
      else if (pitch == u"fpVariable") Fonted().Pitch = TFontPitch::Variable;
      else if (pitch == u"fpFixed") Fonted().Pitch = TFontPitch::Fixed;
      else Fail(p.line, u"Font.Pitch takes fpDefault, fpVariable or fpFixed");
    } else return false;
    return true;
  }

  void Finish(TControl& control) {
    // A part the layout does not give keeps the control's present value. Being optional, a given 0
    // still counts as given.
    if (left_ || top_ || width_ || height_)
      control.SetBounds(left_.value_or(control.Left()), top_.value_or(control.Top()), width_.value_or(control.Width()),
                        height_.value_or(control.Height()));
    if (font_) control.SetFont(*font_);
    // The same Builder goes on to the next control, which would otherwise inherit whatever is left
    // here.
    left_.reset();
    top_.reset();
    width_.reset();
    height_.reset();
    font_.reset();
  }

  static bool Boolean(const LayoutProperty& p) {
    const std::u16string& value = IdentifierOf(p);
    if (value == u"True") return true;
    if (value == u"False") return false;
    Fail(p.line, p.name + u" takes True or False");
  }

 private:
  TFont& Fonted() {
    // Created by the first Font property, so a control without one keeps the font it has.
    if (!font_) font_.emplace();
    return *font_;
  }

  static TAlign AlignOf(const LayoutProperty& p) {
    const std::u16string& align = IdentifierOf(p);
    if (align == u"alNone") return TAlign::None;
    if (align == u"alTop") return TAlign::Top;
    if (align == u"alClient") return TAlign::Client;
    Fail(p.line, u"Align takes alNone, alTop or alClient");
  }

  static TAnchors AnchorsOf(const LayoutProperty& p) {
    TAnchors anchors = 0;
    // An empty set gives no anchors at all, and naming an edge twice changes nothing.
    for (const std::u16string& kind : Of(p, LayoutValue::Kind::Set, u"a set").items) {
      if (kind == u"akLeft") anchors |= akLeft;
      else if (kind == u"akTop") anchors |= akTop;
      else if (kind == u"akRight") anchors |= akRight;
      else if (kind == u"akBottom") anchors |= akBottom;
      else Fail(p.line, u"Anchors takes akLeft, akTop, akRight and akBottom");
    }
    return anchors;
  }

  // Both are references to the caller's objects, which must outlive the Builder.
  const std::map<std::u16string, TNotifyEvent, std::less<>>& handlers_;
  const std::function<std::u16string(std::u16string)>& texts_;
  std::optional<int> left_, top_, width_, height_;
  std::optional<TFont> font_;
};

// Makes `object`'s control in `parent`, sets its properties, then makes its children.
void Build(const LayoutObject& object, TWinControl& parent, Builder& builder) {
  TControl* control = nullptr;
  const std::u16string& kind = object.className;
  if (kind == u"TGroupBox") control = new TGroupBox(&parent);
  else if (kind == u"TButton") control = new TButton(&parent);
  else if (kind == u"TLabeledEdit") control = new TLabeledEdit(&parent);
  else if (kind == u"TLabel") control = new TLabel(&parent);
  else if (kind == u"TMemo") control = new TMemo(&parent);
  else Fail(object.line, u"no control of the class " + kind);
  control->SetName(object.name);

  // Geometry and font first, so that texts are laid out once, in the font and at the width they
  // keep.
  std::vector<const LayoutProperty*> own;
  // The pointers refer to object.properties, which stays unchanged during the build.
  for (const LayoutProperty& p : object.properties)
    if (!builder.Common(*control, p)) own.push_back(&p);
  builder.Finish(*control);

  for (const LayoutProperty* property : own) {
    const LayoutProperty& p = *property;
    // A group box property other than Caption fails this test and every later cast, so it ends in
    // the last branch as unknown. A memo's does the same.
    if (auto* box = dynamic_cast<TGroupBox*>(control); box && p.name == u"Caption") {
      box->SetCaption(builder.Text(p));
    } else if (auto* button = dynamic_cast<TButton*>(control)) {
      if (p.name == u"Caption") button->SetCaption(builder.Text(p));
      else if (p.name == u"OnClick") button->OnClick = builder.Handler(p);
      else Unknown(p, object);
    } else if (auto* edit = dynamic_cast<TLabeledEdit*>(control)) {
      if (p.name == u"EditLabel.Caption") edit->SetLabelCaption(builder.Text(p));
      else if (p.name == u"Text") edit->SetText(builder.Text(p));
      else Unknown(p, object);
    } else if (auto* label = dynamic_cast<TLabel*>(control)) {
      if (p.name == u"Caption") {
        label->SetCaption(builder.Text(p));
      } else if (p.name == u"Layout") {
        const std::u16string& layout = IdentifierOf(p);
        if (layout == u"tlTop") label->SetLayout(TTextLayout::Top);
        else if (layout == u"tlCenter") label->SetLayout(TTextLayout::Center);
        else if (layout == u"tlBottom") label->SetLayout(TTextLayout::Bottom);
        else Fail(p.line, u"Layout takes tlTop, tlCenter or tlBottom");
      } else {
        Unknown(p, object);
      }
    } else if (auto* memo = dynamic_cast<TMemo*>(control); memo && p.name == u"Lines.Strings") {
      TStringList lines;
      for (const std::u16string& line : Of(p, LayoutValue::Kind::List, u"a list of strings").items) lines.Add(line);
      // The filter sees the whole text with its line ends, not one line at a time.
      memo->Lines->SetText(builder.Filtered(lines.Text()));
    } else {
      Unknown(p, object);
    }
  }

  if (!object.children.empty()) {
    // A TLabel is a TControl but not a TWinControl, so a child inside one is refused here.
    auto* holder = dynamic_cast<TWinControl*>(control);
    if (!holder) Fail(object.children.front().line, kind + u" holds no controls");
    for (const LayoutObject& child : object.children) Build(child, *holder, builder);
  }
}

}  // namespace

LayoutObject ReadTextForm(std::string_view text) {
  // A byte order mark, as editors may write, is not part of the text.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Reader reader(text);
  if (!reader.More()) Fail(reader.Line(), u"the layout is empty");
  LayoutObject root = reader.Object();
  // The root's "end" must close the text, so a second object is an error.
  if (reader.More()) Fail(reader.Line(), u"text after the last \"end\"");
  return root;
}

}  // namespace vcl

// The whole text is read before the form is touched, so a syntax error leaves it as it was. An
// unknown property or class is found later, when some settings and controls may already be in
// place. The OnCreate handler is only stored here, not called.
void TForm::ReadLayout(std::u16string_view resourceName, const THandlers& handlers, const TTextFilter& texts) {
  const TResourceStream resource(resourceName, kernel::ResourceType::RCData);
  const auto bytes = resource.Memory();
  const vcl::LayoutObject root =
      vcl::ReadTextForm(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  SetName(root.name);

  vcl::Builder builder(handlers, texts);
  // Starts from the present size, so a layout that gives one dimension keeps the other.
  int clientWidth = ClientWidth(), clientHeight = ClientHeight();
  for (const vcl::LayoutProperty& p : root.properties) {
    if (builder.Font(p)) continue;
    if (p.name == u"Caption") SetCaption(builder.Text(p));
    else if (p.name == u"ClientWidth") clientWidth = vcl::IntegerOf(p);
    else if (p.name == u"ClientHeight") clientHeight = vcl::IntegerOf(p);
    else if (p.name == u"OnCreate") OnCreate = builder.Handler(p);
    else vcl::Unknown(p, root);
  }
  SetClientSize(clientWidth, clientHeight);
  // Only Font was offered the form's properties, so no geometry is pending and this sets the font
  // at most.
  builder.Finish(*this);
  for (const vcl::LayoutObject& child : root.children) vcl::Build(child, *this, builder);
  // Must come last: over Qt it takes the sizes and positions of this moment as the design that
  // anchors and the minimum size are worked out from.
  Loaded();
}
