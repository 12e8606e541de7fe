// The window layer on Win32 controls, under wine: the form built from the program's own layout,
// at its size, in its Tab order, placed on resize by Align and Anchors; the memo's lines and keys;
// Enter on a button; errors of a handler shown in the error box with the application's title,
// and the window usable after them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/win32/win32.h"
#include "platform/vcl/Application.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/win32/Native.h"

namespace {

// A form built from the program's layout, its handlers counted.
class LayoutForm : public TForm {
 public:
  LayoutForm() {
    ReadLayout(u"TFORM1", {
                              {u"Button1Click", [this](TObject*) { ++clicks[u"Button1Click"]; OnButton1(); }},
                              {u"FormCreate", [this](TObject*) { ++clicks[u"FormCreate"]; }},
                              {u"Button2Click", [this](TObject*) { ++clicks[u"Button2Click"]; }},
                              {u"detailsClick", [this](TObject*) { ++clicks[u"detailsClick"]; }},
                          });
  }
  template <class Control>
  Control* Get(std::u16string_view name) const {
    return Field<Control>(name);
  }
  std::map<std::u16string, int> clicks;
  std::function<void()> OnButton1 = [] {};
};

struct Environment {
  int argc = 1;
  char name[16] = "window_test.exe";
  char* argv[2] = {name, nullptr};
  TApplication application{argc, argv};
};

Environment& App() {
  static Environment environment;
  return environment;
}

RECT RectIn(HWND window, HWND parent) {
  RECT r{};
  ::GetWindowRect(window, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int S(int pixels) { return static_cast<int>(pixels * vcl::Win32Scale() + 0.5); }

// What a message box said, read while it is open and then closed with OK, as a person would.
struct Box {
  std::u16string title, text;
};
std::vector<Box> answered;

BOOL CALLBACK AnswerBox(HWND window, LPARAM) {
  wchar_t className[32]{};
  ::GetClassNameW(window, className, 32);
  if (std::wstring(className) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
  wchar_t title[256]{}, text[1024]{};
  ::GetWindowTextW(window, title, 256);
  ::GetDlgItemTextW(window, 0xFFFF, text, 1024);
  answered.push_back({kernel::win32::FromWide(title), kernel::win32::FromWide(text)});
  ::PostMessageW(window, WM_COMMAND, IDOK, 0);
  return FALSE;
}

void CALLBACK LookForBox(HWND, UINT, UINT_PTR, DWORD) { ::EnumThreadWindows(::GetCurrentThreadId(), AnswerBox, 0); }

// Answers every box that opens while it exists.
struct BoxAnswerer {
  UINT_PTR timer = ::SetTimer(nullptr, 0, 50, LookForBox);
  BoxAnswerer() { answered.clear(); }
  ~BoxAnswerer() { ::KillTimer(nullptr, timer); }
};

void Pump(int milliseconds) {
  const DWORD until = ::GetTickCount() + static_cast<DWORD>(milliseconds);
  while (static_cast<int>(until - ::GetTickCount()) > 0) {
    App().application.ProcessMessages();
    ::Sleep(5);
  }
}

TEST(Win32Window, BuiltFromTheLayoutAtItsSizeWithItsTexts) {
  App();
  // Run at another resolution, the screen's scale is what the test run asked for.
  if (const char* dpi = std::getenv("PELLIVOR_WINE_DPI")) {
    EXPECT_DOUBLE_EQ(vcl::Win32Scale(), std::atoi(dpi) / 96.0);
  }
  LayoutForm form;
  form.Show();
  EXPECT_EQ(form.ClientWidth(), 741);
  EXPECT_EQ(form.ClientHeight(), 412);
  RECT client{};
  ::GetClientRect(vcl::Win32Window(&form), &client);
  EXPECT_EQ(client.right, S(741));
  EXPECT_EQ(client.bottom, S(412));
  EXPECT_EQ(form.Caption(), u"PELLIVOR - v@VERSION@ create and install test document signing certificate");

  auto* box = form.Get<TGroupBox>(u"GroupBox1");
  auto* button1 = form.Get<TButton>(u"Button1");
  auto* cn = form.Get<TLabeledEdit>(u"Cn");
  auto* memo = form.Get<TMemo>(u"Memo1");
  EXPECT_EQ(box->Caption(), u"Certifificate information");
  EXPECT_EQ(button1->Caption(), u"Create certificates");
  EXPECT_EQ(cn->Text(), u"ROVava");
  EXPECT_EQ(cn->LabelCaption(), u"Common name");
  EXPECT_EQ(form.Get<TLabeledEdit>(u"Personalstore")->Text(), u"My");
  EXPECT_EQ(form.Get<TLabeledEdit>(u"rootstore")->Text(), u"Root");
  EXPECT_EQ(memo->Lines->Count(), 3);
  EXPECT_EQ(memo->Lines->Get(2), u"");

  const RECT b1 = RectIn(vcl::Win32Window(button1), vcl::Win32Window(box));
  EXPECT_EQ(b1.left, S(16));
  EXPECT_EQ(b1.top, S(161));
  EXPECT_EQ(b1.right - b1.left, S(16 + 129) - S(16));
  const RECT edit = RectIn(vcl::Win32Window(cn), vcl::Win32Window(box));
  const RECT label = RectIn(vcl::Win32EditLabel(cn), vcl::Win32Window(box));
  EXPECT_EQ(label.left, edit.left) << "the label is left-aligned with its edit";
  EXPECT_EQ(edit.top - label.bottom, S(3)) << "3 pixels between the label and the edit";
  const RECT m = RectIn(vcl::Win32Window(memo), vcl::Win32Window(&form));
  EXPECT_EQ(m.top, S(201));
  EXPECT_EQ(m.bottom, S(412));

  // The memo: no border, a vertical scroll bar and no horizontal one, long lines wrap.
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(vcl::Win32Window(memo), GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(::GetWindowLongPtrW(vcl::Win32Window(memo), GWL_EXSTYLE));
  EXPECT_FALSE(style & WS_BORDER);
  EXPECT_FALSE(exStyle & WS_EX_CLIENTEDGE);
  EXPECT_TRUE(style & WS_VSCROLL);
  EXPECT_FALSE(style & WS_HSCROLL);
  EXPECT_FALSE(style & ES_AUTOHSCROLL);
  // No button is the default button.
  for (const char16_t* name : {u"Button1", u"Button2", u"details"}) {
    const auto buttonStyle = ::GetWindowLongPtrW(vcl::Win32Window(form.Get<TButton>(name)), GWL_STYLE);
    EXPECT_EQ(buttonStyle & BS_TYPEMASK, BS_PUSHBUTTON);
  }
}

TEST(Win32Window, TabOrderAsTheLayoutGivesIt) {
  App();
  LayoutForm form;
  form.Show();
  HWND window = vcl::Win32Window(&form);
  std::vector<std::u16string> order;
  HWND first = ::GetNextDlgTabItem(window, nullptr, FALSE);
  for (HWND at = first; at && order.size() < 12;) {
    const TControl* control = vcl::ControlOf(at);
    order.push_back(control ? control->Name() : u"?");
    at = ::GetNextDlgTabItem(window, at, FALSE);
    if (at == first) break;
  }
  EXPECT_EQ(order, (std::vector<std::u16string>{u"Button1", u"Button2", u"Personalstore", u"rootstore", u"Cn",
                                                u"Folder", u"details", u"Memo1"}));
}

TEST(Win32Window, WideningWidensTheBoxTheFolderAndTheMemoAndAllHeightGoesToTheMemo) {
  App();
  LayoutForm form;
  form.Show();
  form.SetClientSize(841, 512);
  Pump(50);
  EXPECT_EQ(form.Get<TGroupBox>(u"GroupBox1")->Width(), 841);
  EXPECT_EQ(form.Get<TGroupBox>(u"GroupBox1")->Height(), 201);
  EXPECT_EQ(form.Get<TLabeledEdit>(u"Folder")->Width(), 749);
  EXPECT_EQ(form.Get<TButton>(u"Button2")->Left(), 788);
  EXPECT_EQ(form.Get<TButton>(u"Button1")->Left(), 16);
  EXPECT_EQ(form.Get<TMemo>(u"Memo1")->Width(), 841);
  EXPECT_EQ(form.Get<TMemo>(u"Memo1")->Height(), 311);
  // The label follows its edit.
  auto* folder = form.Get<TLabeledEdit>(u"Folder");
  const RECT edit = RectIn(vcl::Win32Window(folder), vcl::Win32Window(form.Get<TGroupBox>(u"GroupBox1")));
  const RECT label = RectIn(vcl::Win32EditLabel(folder), vcl::Win32Window(form.Get<TGroupBox>(u"GroupBox1")));
  EXPECT_EQ(edit.top - label.bottom, S(3));
}

TEST(Win32Window, TheMemosLinesAsThePaneHoldsThem) {
  App();
  LayoutForm form;
  TStrings& lines = *form.Get<TMemo>(u"Memo1")->Lines;
  lines.Clear();
  EXPECT_EQ(lines.Count(), 0);
  EXPECT_EQ(lines.Get(0), u"") << "a line that is not there reads as empty";
  lines.SetText(u"Succeeded\nSucceeded\r\nthird\rfourth");
  EXPECT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines.Get(1), u"Succeeded");
  EXPECT_EQ(lines.Get(3), u"fourth");
  lines.Add(u"fifth");
  EXPECT_EQ(lines.Count(), 5);
  EXPECT_EQ(lines.Text(), u"Succeeded\r\nSucceeded\r\nthird\r\nfourth\r\nfifth\r\n");
  lines.Clear();
  lines.Add(u"Created private key file C:\\Work\\ROVava.pvk");
  lines.Add(u"caf\u00e9 \u65e5\u672c");
  EXPECT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines.Get(1), u"caf\u00e9 \u65e5\u672c") << "the pane holds UTF-16 text";
}

TEST(Win32Window, TabLeavesTheMemoAndEnterPressesTheFocusedButton) {
  App();
  LayoutForm form;
  form.Show();
  HWND memo = vcl::Win32Window(form.Get<TMemo>(u"Memo1"));
  ::SetFocus(memo);
  MSG tab{};
  tab.hwnd = memo;
  tab.message = WM_KEYDOWN;
  tab.wParam = VK_TAB;
  const auto code = ::SendMessageW(memo, WM_GETDLGCODE, VK_TAB, reinterpret_cast<LPARAM>(&tab));
  EXPECT_FALSE(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) << "Tab is the dialog manager's, not the memo's";
  const auto enter = ::SendMessageW(memo, WM_GETDLGCODE, 0, 0);
  EXPECT_TRUE(enter & DLGC_WANTMESSAGE || enter & DLGC_WANTALLKEYS) << "Enter types a line end in the memo";

  HWND button = vcl::Win32Window(form.Get<TButton>(u"details"));
  ::SetFocus(button);
  ::PostMessageW(button, WM_KEYDOWN, VK_RETURN, 0);
  Pump(100);
  EXPECT_EQ(form.clicks[u"detailsClick"], 1);
  EXPECT_EQ(form.clicks[u"Button1Click"], 0);
  // Enter in an edit presses nothing: no button is the default.
  ::SetFocus(vcl::Win32Window(form.Get<TLabeledEdit>(u"Cn")));
  ::PostMessageW(vcl::Win32Window(form.Get<TLabeledEdit>(u"Cn")), WM_KEYDOWN, VK_RETURN, 0);
  Pump(100);
  EXPECT_EQ(form.clicks[u"Button1Click"] + form.clicks[u"Button2Click"], 0);
}

TEST(Win32Window, AnErrorOfAHandlerIsShownWithTheTitleAndTheWindowGoesOn) {
  App();
  LayoutForm form;
  form.Show();
  int calls = 0;
  form.OnButton1 = [&] {
    if (++calls == 1) throw Exception(u"Cannot create KEYSET - code 00000005");
    if (calls == 2) throw Exception(u"It ends in a stop.");
    Abort();
  };
  BoxAnswerer answerer;
  ::PostMessageW(vcl::Win32Window(form.Get<TButton>(u"Button1")), BM_CLICK, 0, 0);
  Pump(600);
  ::PostMessageW(vcl::Win32Window(form.Get<TButton>(u"Button1")), BM_CLICK, 0, 0);
  Pump(600);
  ::PostMessageW(vcl::Win32Window(form.Get<TButton>(u"Button1")), BM_CLICK, 0, 0);
  Pump(300);
  EXPECT_EQ(calls, 3) << "each click after an error runs again";
  ASSERT_EQ(answered.size(), 2u) << "the silent abort shows nothing";
  EXPECT_EQ(answered[0].title, App().application.Title());
  EXPECT_EQ(answered[0].text, u"Cannot create KEYSET - code 00000005.");
  EXPECT_EQ(answered[1].text, u"It ends in a stop.");
}

TEST(Win32Window, TheApplicationsTitleFromItsFileName) {
  EXPECT_EQ(ApplicationTitleFromPath(u"C:\\Program Files\\PELLIVOR\\PELLIVOR.EXE"), u"Pellivor");
  EXPECT_EQ(ApplicationTitleFromPath(u"ABC.EXE"), u"Abc");
  EXPECT_EQ(ApplicationTitleFromPath(u"Z:\\x\\pellivor.v2.exe"), u"pellivor");
  EXPECT_EQ(ApplicationTitleFromPath(u"C:\\\u00c9T\u00c9.exe"), u"\u00c9t\u00e9");
}

}  // namespace
