// The form and its controls on Win32 controls: a top-level window of our own class, the system's
// BUTTON, EDIT and STATIC classes inside it. Geometry is kept at 96 dots per inch, as the layout
// gives it, and every window is placed at that geometry times the screen's scale.
#include "platform/kernel/win32/win32.h"

#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <tuple>

#include "platform/vcl/Application.h"
#include "platform/vcl/Events.h"
#include "platform/vcl/Exceptions.h"
#include "platform/vcl/win32/Internal.h"
#include "platform/vcl/win32/Native.h"

using kernel::win32::FromWide;
using kernel::win32::Wide;

namespace vcl {

namespace {

const wchar_t NativeProperty[] = L"PellivorNative";

// Control identifiers start above those the dialog manager sends of its own (IDOK, IDCANCEL...),
// so that Enter or Escape in an edit never reads as a click of one of our buttons.
int NextControlId() {
  static int next = 1000;
  return next++;
}

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

std::u16string WindowText(HWND window) {
  if (!window) return {};
  const int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(window, text.data(), length + 1);
  return FromWide(text.data(), static_cast<std::size_t>(std::max(got, 0)));
}

// Edit controls break lines only at CR LF: every line end of the text becomes one.
std::u16string WithCrLf(std::u16string_view text) {
  std::u16string result;
  const auto lines = SplitLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) result += u"\r\n";
    result += lines[i];
  }
  if (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) result += u"\r\n";
  return result;
}

void SetWindowTextOf(HWND window, const std::u16string& text) {
  if (window) ::SetWindowTextW(window, Wide(text));
}

// ---- fonts ----

HFONT FontHandle(const TFont& font) {
  static std::map<std::tuple<std::u16string, int, int>, HFONT> made;
  const auto key = std::make_tuple(font.Name, font.Height, static_cast<int>(font.Pitch));
  if (const auto found = made.find(key); found != made.end()) return found->second;
  LOGFONTW log{};
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) log = metrics.lfMessageFont;
  if (font.Height < 0) log.lfHeight = -Scaled(-font.Height);
  else if (font.Height > 0) log.lfHeight = Scaled(font.Height);
  log.lfWidth = 0;
  log.lfWeight = FW_NORMAL;
  log.lfItalic = log.lfUnderline = log.lfStrikeOut = FALSE;
  log.lfCharSet = DEFAULT_CHARSET;
  log.lfOutPrecision = OUT_DEFAULT_PRECIS;
  log.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  log.lfQuality = DEFAULT_QUALITY;
  // The pitch says which family the system falls back to when the named one is not there.
  switch (font.Pitch) {
    case TFontPitch::Fixed: log.lfPitchAndFamily = FIXED_PITCH | FF_MODERN; break;
    case TFontPitch::Variable: log.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS; break;
    case TFontPitch::Default: log.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE; break;
  }
  if (!font.Name.empty()) {
    const std::size_t n = std::min<std::size_t>(font.Name.size(), LF_FACESIZE - 1);
    std::copy_n(reinterpret_cast<const wchar_t*>(font.Name.data()), n, log.lfFaceName);
    log.lfFaceName[n] = L'\0';
  }
  HFONT handle = ::CreateFontIndirectW(&log);
  if (!handle) handle = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  made.emplace(key, handle);
  return handle;
}

// The font a control shows: its own, else its nearest parent's, else the system's.
HFONT EffectiveFont(const TControl* control) {
  for (const TControl* c = control; c; c = c->Parent())
    if (const NativeControl* native = NativeOf(c); native && native->font) return FontHandle(*native->font);
  return FontHandle(TFont{});
}

SIZE TextExtent(HWND window, HFONT font, const std::u16string& text) {
  HDC dc = ::GetDC(window);
  HGDIOBJ old = ::SelectObject(dc, font);
  SIZE size{0, 0};
  if (!text.empty()) ::GetTextExtentPoint32W(dc, Wide(text), static_cast<int>(text.size()), &size);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  size.cy = metrics.tmHeight;
  ::SelectObject(dc, old);
  ::ReleaseDC(window, dc);
  return size;
}

// ---- placing windows ----

// A 96-dpi rectangle on the screen: its edges are scaled, so that neighbours stay neighbours.
void MoveScaled(HWND window, int left, int top, int width, int height) {
  if (!window) return;
  const int x0 = Scaled(left), y0 = Scaled(top);
  const int x1 = Scaled(left + width), y1 = Scaled(top + height);
  ::SetWindowPos(window, nullptr, x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The label of a labelled edit: above the edit, left-aligned with it, 3 pixels between them.
void PlaceEditLabel(const NativeControl& native) {
  if (!native.label) return;
  const std::u16string caption = WindowText(native.label);
  const SIZE size = TextExtent(native.label, EffectiveFont(native.control), caption);
  const int x = Scaled(native.left);
  const int y = Scaled(native.top) - Scaled(3) - size.cy;
  ::SetWindowPos(native.label, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// A label's text stands at the top, centre or bottom of its height: the window that shows it is
// as high as the text (at most the label's height) and placed so.
void PlaceLabelText(const NativeControl& native) {
  const int x0 = Scaled(native.left), x1 = Scaled(native.left + native.width);
  const int y0 = Scaled(native.top), y1 = Scaled(native.top + native.height);
  const int room = std::max(0, y1 - y0);
  int textHeight = room;
  if (native.layout != TTextLayout::Top) {
    const std::u16string text = WindowText(native.window);
    HDC dc = ::GetDC(native.window);
    HGDIOBJ old = ::SelectObject(dc, EffectiveFont(native.control));
    RECT measure{0, 0, std::max(1, x1 - x0), 0};
    ::DrawTextW(dc, text.empty() ? L" " : Wide(text), -1, &measure,
                DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(native.window, dc);
    textHeight = std::min(room, static_cast<int>(measure.bottom - measure.top));
  }
  int y = y0;
  if (native.layout == TTextLayout::Center) y = y0 + (room - textHeight) / 2;
  if (native.layout == TTextLayout::Bottom) y = y1 - textHeight;
  ::SetWindowPos(native.window, nullptr, x0, y, std::max(0, x1 - x0), textHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

void PlaceWindow(NativeControl& native) {
  switch (native.kind) {
    case NativeControl::Kind::Form:
      return;  // placed by the system; its size is set with its client size
    case NativeControl::Kind::Label:
      PlaceLabelText(native);
      return;
    default:
      MoveScaled(native.window, native.left, native.top, native.width, native.height);
      PlaceEditLabel(native);
      return;
  }
}

// The client size of a parent at 96 dots per inch: a form's inside its frame, a group box's its
// whole size (its children are placed from its top left corner, as the VCL places them).
std::pair<int, int> ClientSizeOf(const NativeControl& parent) {
  if (parent.kind == NativeControl::Kind::Form) {
    RECT client{};
    ::GetClientRect(parent.window, &client);
    return {Unscaled(client.right), Unscaled(client.bottom)};
  }
  return {parent.width, parent.height};
}

void Relayout(TWinControl* parent);

void SetGeometry(TControl* control, int left, int top, int width, int height) {
  NativeControl& native = control->Native();
  native.left = left;
  native.top = top;
  native.width = width;
  native.height = height;
  PlaceWindow(native);
  if (auto* container = dynamic_cast<TWinControl*>(control)) Relayout(container);
}

// Places the children of one parent by their Align and Anchors from their design geometry, the
// way the VCL does: top-aligned controls first, in their order, then the client control fills
// the rest, then the anchored ones keep their distances.
void Relayout(TWinControl* parent) {
  const auto [width, height] = ClientSizeOf(parent->Native());
  int top = 0;
  for (TControl* child : parent->Controls()) {
    const NativeControl& n = child->Native();
    if (!n.placement || child->Align() != TAlign::Top) continue;
    SetGeometry(child, 0, top, width, n.placement->height);
    top += n.placement->height;
  }
  for (TControl* child : parent->Controls()) {
    const NativeControl& n = child->Native();
    if (!n.placement) continue;
    const auto& design = *n.placement;
    if (child->Align() == TAlign::Client) {
      SetGeometry(child, 0, top, width, std::max(0, height - top));
    } else if (child->Align() == TAlign::None) {
      const int dx = width - design.parentWidth;
      const int dy = height - design.parentHeight;
      int l = design.left, t = design.top, w = design.width, h = design.height;
      const TAnchors anchors = child->Anchors();
      if (anchors & akRight) {
        if (anchors & akLeft) w = std::max(0, design.width + dx);
        else l = design.left + dx;
      }
      if (anchors & akBottom) {
        if (anchors & akTop) h = std::max(0, design.height + dy);
        else t = design.top + dy;
      }
      SetGeometry(child, l, t, w, h);
    }
  }
}

// The smallest size a control keeps when its parent shrinks: an edit shows a few characters, the
// memo a few lines; the others keep their design size by their anchors.
std::pair<int, int> OwnMinimum(const TControl* control) {
  switch (control->Native().kind) {
    case NativeControl::Kind::LabeledEdit: return {40, 0};
    case NativeControl::Kind::Memo: return {80, 48};
    default: return {0, 0};
  }
}

// The smallest size of `parent` at which each of its children, placed by its Align and Anchors
// from the design geometry it has now, stays whole and keeps the margin that the design gives the
// parent's controls (their smallest distance from its left edge).
std::pair<int, int> SmallestSize(const TWinControl* parent) {
  int margin = INT_MAX;
  for (const TControl* child : parent->Controls())
    if (child->Align() == TAlign::None && (child->Anchors() & akLeft) && child->Left() > 0)
      margin = std::min(margin, child->Left());
  if (margin == INT_MAX) margin = 0;
  const int designWidth = ClientSizeOf(parent->Native()).first;
  int width = 0, height = 0, stacked = 0, client = 0;
  for (const TControl* child : parent->Controls()) {
    const auto own = OwnMinimum(child);
    const auto* container = dynamic_cast<const TWinControl*>(child);
    const auto inner = container ? SmallestSize(container) : std::pair<int, int>{0, 0};
    switch (child->Align()) {
      case TAlign::Top:
        stacked += child->Height();
        width = std::max(width, inner.first);
        continue;
      case TAlign::Client:
        client = std::max(own.second, inner.second);
        width = std::max({width, own.first, inner.first});
        continue;
      case TAlign::None:
        break;
    }
    const TAnchors anchors = child->Anchors();
    const int rightGap = designWidth - (child->Left() + child->Width());
    if ((anchors & akLeft) && (anchors & akRight))
      width = std::max(width, child->Left() + own.first + rightGap);
    else if (anchors & akRight)
      width = std::max(width, margin + child->Width() + rightGap);
    else
      width = std::max(width, child->Left() + child->Width() + margin);
    height = std::max(height, child->Top() + child->Height());
  }
  return {width, std::max(height, stacked + client)};
}

// Records the design geometry of every child below `parent` and orders each parent's children
// by their TabOrder: the dialog manager's Tab order is the windows' order.
void FinishChildren(TWinControl* parent) {
  const auto [width, height] = ClientSizeOf(parent->Native());
  std::vector<TControl*> ordered = parent->Controls();
  std::stable_sort(ordered.begin(), ordered.end(), [](const TControl* a, const TControl* b) {
    const int x = a->TabOrder() < 0 ? INT_MAX : a->TabOrder();
    const int y = b->TabOrder() < 0 ? INT_MAX : b->TabOrder();
    return x < y;
  });
  HWND after = HWND_TOP;
  for (TControl* child : ordered) {
    NativeControl& n = child->Native();
    // A label goes just before its edit, so that it is drawn and found beside it.
    for (HWND window : {n.label, n.window}) {
      if (!window) continue;
      ::SetWindowPos(window, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      after = window;
    }
    if (child->Align() != TAlign::None || child->Anchors() != (akLeft | akTop))
      n.placement = NativeControl::Placement{n.left, n.top, n.width, n.height, width, height};
    if (auto* container = dynamic_cast<TWinControl*>(child)) FinishChildren(container);
  }
}

void ApplyFont(TControl* control) {
  NativeControl& native = control->Native();
  const HFONT font = EffectiveFont(control);
  for (HWND window : {native.window, native.label})
    if (window) ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (native.label) PlaceEditLabel(native);
  if (native.kind == NativeControl::Kind::Label) PlaceLabelText(native);
  if (auto* container = dynamic_cast<TWinControl*>(control))
    for (TControl* child : container->Controls())
      if (!child->Native().font) ApplyFont(child);
}

// ---- messages that a parent gets from its children ----

HBRUSH FaceBrush() { return ::GetSysColorBrush(COLOR_BTNFACE); }

// Handles what the form and the group box get from their children; false when the message is
// none of those.
bool ParentMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_COMMAND: {
      HWND from = reinterpret_cast<HWND>(lParam);
      if (from && HIWORD(wParam) == BN_CLICKED) {
        if (auto* button = dynamic_cast<TButton*>(ControlOf(from))) button->Click();
        result = 0;
        return true;
      }
      return false;
    }
    case WM_CTLCOLORSTATIC: {
      // Labels, the group box's caption and read-only edits stand on the window's face.
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
      ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
      result = reinterpret_cast<LRESULT>(FaceBrush());
      return true;
    }
    case WM_CTLCOLORBTN: {
      result = reinterpret_cast<LRESULT>(FaceBrush());
      return true;
    }
    case WM_SETCURSOR:
      if (ApplyBusyCursor()) {
        result = TRUE;
        return true;
      }
      return false;
    default:
      return false;
  }
}

LRESULT CALLBACK GroupBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  return Guarded([&]() -> LRESULT {
    LRESULT result = 0;
    if (ParentMessage(message, wParam, lParam, result)) return result;
    if (message == WM_ERASEBKGND) {
      RECT r;
      ::GetClientRect(window, &r);
      ::FillRect(reinterpret_cast<HDC>(wParam), &r, FaceBrush());
      return TRUE;
    }
    // The box itself is transparent to the mouse, so that its children and the form get it.
    return ::DefSubclassProc(window, message, wParam, lParam);
  });
}

// Tab leaves the memo for the next control instead of typing a tab; and coming into it by Tab
// does not select its whole text.
LRESULT CALLBACK MemoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
  if (message == WM_GETDLGCODE) {
    result &= ~static_cast<LRESULT>(DLGC_WANTTAB | DLGC_HASSETSEL);
    const MSG* key = reinterpret_cast<const MSG*>(lParam);
    if (key && key->message == WM_KEYDOWN && key->wParam == VK_TAB) result &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
  }
  return result;
}

TForm* FormOf(HWND window) { return dynamic_cast<TForm*>(ControlOf(window)); }

LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return Guarded([&]() -> LRESULT {
    NativeControl* native = NativeOf(window);
    if (!native) return ::DefWindowProcW(window, message, wParam, lParam);
    LRESULT result = 0;
    if (ParentMessage(message, wParam, lParam, result)) return result;
    switch (message) {
      case WM_SIZE:
        if (TForm* form = FormOf(window)) Relayout(form);
        return 0;
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        if (native->minClientWidth > 0 || native->minClientHeight > 0) {
          RECT r{0, 0, Scaled(native->minClientWidth), Scaled(native->minClientHeight)};
          ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                               static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)));
          info->ptMinTrackSize = {r.right - r.left, r.bottom - r.top};
        }
        return 0;
      }
      case WM_ACTIVATE:
        // The focus is the form's to keep while another window is active, as a dialog keeps it.
        if (LOWORD(wParam) == WA_INACTIVE) {
          HWND focus = ::GetFocus();
          if (focus && ::IsChild(window, focus)) native->lastFocus = focus;
        } else if (!HIWORD(wParam)) {
          HWND target = native->lastFocus && ::IsWindow(native->lastFocus) && ::IsWindowEnabled(native->lastFocus)
                            ? native->lastFocus
                            : ::GetNextDlgTabItem(window, nullptr, FALSE);
          if (target) ::SetFocus(target);
        }
        return 0;
      case WM_CLOSE:
        // Closing hides the window; the main form's closing ends the event loop. The windows
        // belong to the controls, which go when the program drops the form.
        ::ShowWindow(window, SW_HIDE);
        if (Application && Application->MainForm() == FormOf(window)) ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
  }, 0);
}

HWND CreateChild(TControl* control, const wchar_t* windowClass, DWORD style, DWORD exStyle) {
  HWND parent = control->Parent() ? control->Parent()->Native().window : ParkingWindow();
  HWND window = ::CreateWindowExW(exStyle, windowClass, L"", style | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
                                  0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(NextControlId())),
                                  Instance(), nullptr);
  if (!window)
    throw Exception(u"Cannot create the window of a control: " + kernel::win32::SystemErrorText(::GetLastError()));
  return window;
}

void Attach(TControl* control, NativeControl* native, HWND window) {
  native->window = window;
  ::SetPropW(window, NativeProperty, native);
  ApplyFont(control);
}

NativeControlPtr MakeNative(NativeControl::Kind kind, TControl* control) {
  NativeControlPtr native(new NativeControl{});
  native->kind = kind;
  native->control = control;
  return native;
}

}  // namespace

// ---- shared with the other Win32 files ----

NativeControl* NativeOf(HWND window) {
  return window ? static_cast<NativeControl*>(::GetPropW(window, NativeProperty)) : nullptr;
}

NativeControl* NativeOf(const TControl* control) { return control ? &control->Native() : nullptr; }

double Win32Scale() {
  static const double scale = [] {
    HDC screen = ::GetDC(nullptr);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi / 96.0 : 1.0;
  }();
  return scale;
}

int Scaled(int pixels) { return static_cast<int>(std::lround(pixels * Win32Scale())); }
int Unscaled(int pixels) { return static_cast<int>(std::lround(pixels / Win32Scale())); }

const wchar_t* FormClass() {
  static const wchar_t name[] = L"PellivorForm";
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = FormProc;
    wc.hInstance = Instance();
    wc.hIcon = static_cast<HICON>(::LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                               ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    wc.hIconSm = static_cast<HICON>(::LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    return ::RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  return name;
}

HWND ParkingWindow() {
  static HWND parking =
      ::CreateWindowExW(0, FormClass(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, Instance(), nullptr);
  return parking;
}

HWND Win32Window(const TControl* control) { return control ? control->Native().window : nullptr; }

HWND Win32WindowOf(const TComponent* component) {
  return Win32Window(dynamic_cast<const TControl*>(component));
}

HWND Win32EditLabel(const TLabeledEdit* edit) { return edit ? edit->Native().label : nullptr; }

TControl* ControlOf(HWND window) {
  const NativeControl* native = NativeOf(window);
  return native ? native->control : nullptr;
}

void NativeControlDeleter::operator()(NativeControl* native) const noexcept {
  if (!native) return;
  for (HWND window : {native->label, native->window}) {
    if (window && ::IsWindow(window)) {
      ::RemovePropW(window, NativeProperty);
      ::DestroyWindow(window);
    }
  }
  delete native;
}

struct FocusTarget {
  HWND window = nullptr;
};

}  // namespace vcl

using vcl::NativeControl;

// ---- TControl ----

namespace {
// A form's geometry is its window's, wherever the system put it.
RECT FormRect(const NativeControl& native) {
  RECT r{};
  ::GetWindowRect(native.window, &r);
  return r;
}
}  // namespace

int TControl::Left() const {
  return native_->kind == NativeControl::Kind::Form ? vcl::Unscaled(FormRect(*native_).left) : native_->left;
}
int TControl::Top() const {
  return native_->kind == NativeControl::Kind::Form ? vcl::Unscaled(FormRect(*native_).top) : native_->top;
}
int TControl::Width() const {
  if (native_->kind != NativeControl::Kind::Form) return native_->width;
  const RECT r = FormRect(*native_);
  return vcl::Unscaled(r.right - r.left);
}
int TControl::Height() const {
  if (native_->kind != NativeControl::Kind::Form) return native_->height;
  const RECT r = FormRect(*native_);
  return vcl::Unscaled(r.bottom - r.top);
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (native_->kind == NativeControl::Kind::Form) {
    // A form's place on the screen is the system's choice; only its size comes from the layout.
    (void)left;
    (void)top;
    if (width <= 0 || height <= 0) return;
    ::SetWindowPos(native_->window, nullptr, 0, 0, vcl::Scaled(width), vcl::Scaled(height),
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  vcl::SetGeometry(this, left, top, width, height);
}

bool TControl::Enabled() const { return native_->window && ::IsWindowEnabled(native_->window); }

void TControl::SetEnabled(bool enabled) {
  for (HWND window : {native_->window, native_->label})
    if (window) ::EnableWindow(window, enabled ? TRUE : FALSE);
}

void TControl::SetFont(const TFont& font) {
  native_->font = font;
  vcl::ApplyFont(this);
}

// ---- TForm ----

TForm::TForm() : TWinControl(nullptr) {
  native_ = vcl::MakeNative(NativeControl::Kind::Form, this);
  HWND window = ::CreateWindowExW(WS_EX_CONTROLPARENT, vcl::FormClass(), L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (!window)
    throw Exception(u"Cannot create the window: " + kernel::win32::SystemErrorText(::GetLastError()));
  vcl::Attach(this, native_.get(), window);
}

TForm::~TForm() = default;

std::u16string TForm::Caption() const { return vcl::WindowText(native_->window); }

void TForm::SetCaption(const std::u16string& caption) { vcl::SetWindowTextOf(native_->window, caption); }

int TForm::ClientWidth() const {
  RECT r{};
  ::GetClientRect(native_->window, &r);
  return vcl::Unscaled(r.right);
}

int TForm::ClientHeight() const {
  RECT r{};
  ::GetClientRect(native_->window, &r);
  return vcl::Unscaled(r.bottom);
}

void TForm::SetClientSize(int width, int height) {
  RECT r{0, 0, vcl::Scaled(width), vcl::Scaled(height)};
  ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongPtrW(native_->window, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(native_->window, GWL_EXSTYLE)));
  ::SetWindowPos(native_->window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::Show() {
  HWND window = native_->window;
  const bool first = !native_->shown;
  native_->shown = true;
  if (first) {
    // The whole window on the screen: smaller than its design where the screen is smaller, never
    // below its minimum size.
    RECT outer{};
    ::GetWindowRect(window, &outer);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT minimum{0, 0, vcl::Scaled(native_->minClientWidth), vcl::Scaled(native_->minClientHeight)};
    ::AdjustWindowRectEx(&minimum, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)));
    const int w = std::max(std::min(outer.right - outer.left, work.right - work.left), minimum.right - minimum.left);
    const int h = std::max(std::min(outer.bottom - outer.top, work.bottom - work.top), minimum.bottom - minimum.top);
    ::SetWindowPos(window, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The first showing of the program's main window takes the show command it was started with.
  const bool main = first && Application && Application->MainForm() == this;
  ::ShowWindow(window, main ? SW_SHOWDEFAULT : SW_SHOW);
  ::SetForegroundWindow(window);
  if (first) {
    if (HWND target = ::GetNextDlgTabItem(window, nullptr, FALSE)) ::SetFocus(target);
    // The focus is drawn from the start, not only once the keyboard has moved it: a keyboard
    // user sees which button Space and Enter press before pressing them.
    ::SendMessageW(window, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  }
  ::UpdateWindow(window);
}

void TForm::Hide() { ::ShowWindow(native_->window, SW_HIDE); }

void TForm::Loaded() {
  vcl::FinishChildren(this);
  const auto [w, h] = vcl::SmallestSize(this);
  native_->minClientWidth = w;
  native_->minClientHeight = h;
  vcl::Relayout(this);
}

// ---- TGroupBox ----

TGroupBox::TGroupBox(TWinControl* parent) : TWinControl(parent) {
  native_ = vcl::MakeNative(NativeControl::Kind::GroupBox, this);
  HWND window = vcl::CreateChild(this, L"BUTTON", BS_GROUPBOX | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT);
  ::SetWindowSubclass(window, vcl::GroupBoxProc, 1, 0);
  vcl::Attach(this, native_.get(), window);
}

TGroupBox::~TGroupBox() = default;

std::u16string TGroupBox::Caption() const { return vcl::WindowText(native_->window); }

void TGroupBox::SetCaption(const std::u16string& caption) { vcl::SetWindowTextOf(native_->window, caption); }

// ---- TButton ----

TButton::TButton(TWinControl* parent) : TWinControl(parent) {
  native_ = vcl::MakeNative(NativeControl::Kind::Button, this);
  vcl::Attach(this, native_.get(), vcl::CreateChild(this, L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0));
}

TButton::~TButton() = default;

std::u16string TButton::Caption() const { return vcl::WindowText(native_->window); }

void TButton::SetCaption(const std::u16string& caption) { vcl::SetWindowTextOf(native_->window, caption); }

void TButton::Click() {
  if (Enabled()) vcl::Fire(OnClick, this);
}

// ---- TLabeledEdit ----

TLabeledEdit::TLabeledEdit(TWinControl* parent) : TWinControl(parent) {
  native_ = vcl::MakeNative(NativeControl::Kind::LabeledEdit, this);
  HWND edit = vcl::CreateChild(this, L"EDIT", ES_AUTOHSCROLL | ES_LEFT | WS_TABSTOP, WS_EX_CLIENTEDGE);
  // No length limit of its own.
  ::SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
  native_->label = ::CreateWindowExW(0, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                                     ::GetParent(edit), nullptr, ::GetModuleHandleW(nullptr), nullptr);
  vcl::Attach(this, native_.get(), edit);
}

TLabeledEdit::~TLabeledEdit() = default;

std::u16string TLabeledEdit::LabelCaption() const { return vcl::WindowText(native_->label); }

void TLabeledEdit::SetLabelCaption(const std::u16string& caption) {
  vcl::SetWindowTextOf(native_->label, caption);
  vcl::PlaceEditLabel(*native_);
}

std::u16string TLabeledEdit::Text() const { return vcl::WindowText(native_->window); }

void TLabeledEdit::SetText(const std::u16string& text) { vcl::SetWindowTextOf(native_->window, text); }

// ---- TLabel ----

TLabel::TLabel(TWinControl* parent) : TControl(parent) {
  native_ = vcl::MakeNative(NativeControl::Kind::Label, this);
  // A read-only edit without a frame: its text wraps and can be selected and copied, and it is
  // no stop of the Tab order.
  vcl::Attach(this, native_.get(), vcl::CreateChild(this, L"EDIT", ES_MULTILINE | ES_READONLY | ES_LEFT, 0));
}

TLabel::~TLabel() = default;

std::u16string TLabel::Caption() const {
  // The edit holds CR LF line ends; the caption has the line ends it was given as LF.
  std::u16string text;
  const auto lines = SplitLines(vcl::WindowText(native_->window));
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? u"\n" : u"") + lines[i];
  return text;
}

void TLabel::SetCaption(const std::u16string& caption) {
  vcl::SetWindowTextOf(native_->window, vcl::WithCrLf(caption));
  vcl::PlaceLabelText(*native_);
}

void TLabel::SetLayout(TTextLayout layout) {
  native_->layout = layout;
  vcl::PlaceLabelText(*native_);
}

// ---- TMemo ----

namespace {

// The memo's lines are the lines of its edit's text, split at every line end; as in an edit
// control, the place after a final line end is no line of its own.
class MemoLines : public TStrings {
 public:
  explicit MemoLines(const NativeControl* native) : native_(native) {}

  int Count() const override { return static_cast<int>(SplitLines(Text16()).size()); }

  std::u16string Get(int index) const override {
    const auto lines = SplitLines(Text16());
    if (index < 0 || static_cast<std::size_t>(index) >= lines.size()) return {};
    return lines[static_cast<std::size_t>(index)];
  }

  void Clear() override { ::SetWindowTextW(native_->window, L""); }

  void SetText(std::u16string_view text) override { vcl::SetWindowTextOf(native_->window, vcl::WithCrLf(text)); }

  void Add(const std::u16string& line) override {
    const std::u16string text = Text16();
    // After a final line end the new line fills the empty last line and ends in a line end;
    // otherwise it starts a line of its own.
    const bool atLineStart = text.empty() || text.back() == u'\n' || text.back() == u'\r';
    const std::u16string piece = atLineStart ? vcl::WithCrLf(line) + u"\r\n" : u"\r\n" + vcl::WithCrLf(line);
    const auto end = static_cast<WPARAM>(::GetWindowTextLengthW(native_->window));
    ::SendMessageW(native_->window, EM_SETSEL, end, static_cast<LPARAM>(end));
    ::SendMessageW(native_->window, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(kernel::win32::Wide(piece)));
  }

 private:
  std::u16string Text16() const { return vcl::WindowText(native_->window); }
  const NativeControl* native_;
};

}  // namespace

TMemo::TMemo(TWinControl* parent) : TWinControl(parent), Lines([this] {
  native_ = vcl::MakeNative(NativeControl::Kind::Memo, this);
  // No border, a vertical scroll bar and no horizontal one: long lines wrap.
  HWND window = vcl::CreateChild(this, L"EDIT",
                                 ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | ES_NOHIDESEL | WS_VSCROLL | WS_TABSTOP,
                                 0);
  ::SendMessageW(window, EM_SETLIMITTEXT, 0, 0);
  ::SetWindowSubclass(window, vcl::MemoProc, 1, 0);
  vcl::Attach(this, native_.get(), window);
  return std::make_unique<MemoLines>(native_.get());
}()) {}

TMemo::~TMemo() = default;

// ---- TFocusReturn ----

TFocusReturn::TFocusReturn(TWinControl* fallback) : target_(std::make_unique<vcl::FocusTarget>()) {
  HWND focus = ::GetFocus();
  target_->window = vcl::ControlOf(focus) ? focus : vcl::Win32Window(fallback);
}

TFocusReturn::~TFocusReturn() {
  HWND window = target_->window;
  if (window && ::IsWindow(window) && ::IsWindowEnabled(window)) ::SetFocus(window);
}

void TFocusReturn::MoveTo(TWinControl* control) { target_->window = vcl::Win32Window(control); }
