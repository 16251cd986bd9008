#include "Win32MainWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ChildWindowIds.h"
#include "Dpi.h"
#include "ErrorText.h"
#include "TextMetrics.h"
#include "WideText.h"
#include "resource.h"

namespace quiverly {

namespace {

constexpr wchar_t kClassName[] = L"TfrmMain1";
constexpr DWORD kWindowExStyle = 0;

// A single fixed border with caption and system menu, so the user cannot
// resize the window; the title-bar buttons as the layout asks.
DWORD WindowStyle(const TitleBarButtons& buttons) {
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  if (buttons.minimize) style |= WS_MINIMIZEBOX;
  if (buttons.maximize) style |= WS_MAXIMIZEBOX;
  return style;
}

// Shared: the class keeps the handles for as long as the process runs, past
// any one window.
HICON LoadIconOfSize(HINSTANCE instance, int widthMetric, int heightMetric) {
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(QUIVERLY_ICON_ID), IMAGE_ICON,
                                       GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), LR_SHARED));
}

// Whether `font` is drawn as designed: in its stored face at the design
// resolution, where the stored sizes hold their texts. (Measured, Wine's
// Tahoma runs wider than the one the layout was made with, though it draws
// within it; and the hint's last line was given no room below its baseline.)
bool AsDesigned(const FontSpec& stored, HFONT font, UINT dpi) {
  return dpi == USER_DEFAULT_SCREEN_DPI && DrawnFace(font) == Widen(stored.face);
}

// The size `control` takes at `dpi`: the stored one scaled, grown where the
// text in the face actually used would not fit (a face the system put in for
// a missing one, at any resolution; other hinting at other sizes). Growing
// keeps the left and top edges; the neighbours make room (FitLayout).
SIZE SizeAt(const ControlSpec& control, HWND child, HFONT font, UINT dpi) {
  const Bounds& b = control.bounds;
  if (control.autoSize) return TextSize(child, font, control.text);
  SIZE size{Scale(b.width, dpi), Scale(b.height, dpi)};
  const FontSpec& stored = control.ownFont ? *control.ownFont : StoredWindow().font;
  if (control.text.empty() || AsDesigned(stored, font, dpi)) return size;
  SIZE needed{};
  switch (control.kind) {
    case ControlKind::Label:
      needed = control.wordWrap ? SIZE{0, TextSize(child, font, control.text, size.cx).cy}
                                : TextSize(child, font, control.text);
      break;
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
      // The button knows its glyph and the gap before the text.
      SendMessageW(child, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&needed));
      break;
    case ControlKind::GroupBox:
    case ControlKind::RadioGroup:
      needed = TextSize(child, font, control.text);
      needed.cx += 2 * Scale(8, dpi);  // the frame's inset either side of the caption
      needed.cy = 0;
      break;
    case ControlKind::TrackBar:
    case ControlKind::Timer:
      break;
  }
  return SIZE{std::max(size.cx, needed.cx), std::max(size.cy, needed.cy)};
}

bool HasChildren(ControlId id) {
  return std::ranges::any_of(StoredControls(), [id](const ControlSpec& control) { return control.parent == id; });
}

// One direction of a rectangle, so that one rule serves across and down.
struct Axis {
  LONG RECT::*nearEdge;
  LONG RECT::*farEdge;
};
constexpr Axis kAcross{&RECT::left, &RECT::right};
constexpr Axis kDown{&RECT::top, &RECT::bottom};

RECT StoredRect(const ControlSpec& control) {
  const Bounds& b = control.bounds;
  return {b.left, b.top, b.left + b.width, b.top + b.height};
}

// As ApplyDpi places an ungrown control: position and size scaled apart.
RECT ScaledRect(const ControlSpec& control, UINT dpi) {
  const Bounds& b = control.bounds;
  const LONG left = Scale(b.left, dpi);
  const LONG top = Scale(b.top, dpi);
  return {left, top, left + Scale(b.width, dpi), top + Scale(b.height, dpi)};
}

bool Encloses(const RECT& outer, const RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool Overlap(const RECT& a, const RECT& b, const Axis& axis) {
  return a.*axis.nearEdge < b.*axis.farEdge && b.*axis.nearEdge < a.*axis.farEdge;
}

// The narrowest margin of the stored table, a group's from the window's edge.
constexpr int kNarrowestMargin = 4;

// Grows `outer`'s far edge, keeping its near one, once something it holds
// reaches `innerFar`, within its stored `margin` of that edge or within the
// narrowest margin, whichever is less: as far again as `margin`. Whether it
// grew.
bool Hold(RECT& outer, LONG innerFar, LONG margin, const Axis& axis, UINT dpi) {
  if (innerFar <= outer.*axis.farEdge - std::min<LONG>(margin, Scale(kNarrowestMargin, dpi))) return false;
  outer.*axis.farEdge = innerFar + margin;
  return true;
}

void MoveTo(RECT& rect, LONG nearEdge, const Axis& axis) {
  rect.*axis.farEdge += nearEdge - rect.*axis.nearEdge;
  rect.*axis.nearEdge = nearEdge;
}

// Places `parent`'s children along `axis` once grown: a child that grows
// into a sibling lying apart beyond it (sharing its band `across`) pushes
// that sibling on, the stored gap kept; what a frame encloses moves with it;
// a frame, and a group box, grows once what it holds comes too near its
// edge, its stored margin kept. Siblings that overlap as stored are left as
// they are, and nothing moves that nothing overran. A label sized to its text
// neither pushes nor widens its group: its stored width is only the
// designer's measure, and its caption may run into the value beside it,
// whose text is right-aligned.
void Spread(ControlId parent, const Axis& axis, const Axis& across, UINT dpi, std::map<ControlId, RECT>& rects) {
  std::vector<const ControlSpec*> children;
  for (const ControlSpec& control : StoredControls()) {
    if (control.parent == parent && control.kind != ControlKind::Timer) children.push_back(&control);
  }
  std::ranges::stable_sort(children, {}, [&axis](const ControlSpec* c) { return StoredRect(*c).*axis.nearEdge; });
  for (const ControlSpec* group : children) {
    if (!HasChildren(group->id)) continue;
    Spread(group->id, axis, across, dpi, rects);
    RECT& frame = rects[group->id];
    const RECT scaledGroup = ScaledRect(*group, dpi);
    const LONG size = scaledGroup.*axis.farEdge - scaledGroup.*axis.nearEdge;
    for (const ControlSpec& child : StoredControls()) {
      if (child.parent != group->id || child.autoSize) continue;
      const LONG margin = size - ScaledRect(child, dpi).*axis.farEdge;
      Hold(frame, frame.*axis.nearEdge + rects[child.id].*axis.farEdge, margin, axis, dpi);
    }
  }
  for (bool frameGrew = true; frameGrew;) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      const RECT stored = StoredRect(*children[i]);
      const RECT scaled = ScaledRect(*children[i], dpi);
      RECT& rect = rects[children[i]->id];
      LONG at = scaled.*axis.nearEdge;
      for (std::size_t j = 0; j < i; ++j) {
        if (children[j]->autoSize) continue;
        const RECT before = StoredRect(*children[j]);
        const RECT beforeScaled = ScaledRect(*children[j], dpi);
        const RECT& moved = rects[children[j]->id];
        if (Encloses(before, stored)) {
          at = std::max(at, scaled.*axis.nearEdge + moved.*axis.nearEdge - beforeScaled.*axis.nearEdge);
        } else if (before.*axis.farEdge <= stored.*axis.nearEdge && Overlap(moved, rect, across) &&
                   moved.*axis.farEdge > at) {
          at = moved.*axis.farEdge + scaled.*axis.nearEdge - beforeScaled.*axis.farEdge;
        }
      }
      MoveTo(rect, at, axis);
    }
    frameGrew = false;
    for (const ControlSpec* frame : children) {
      for (const ControlSpec* inner : children) {
        if (inner == frame || !Encloses(StoredRect(*frame), StoredRect(*inner))) continue;
        const LONG margin = ScaledRect(*frame, dpi).*axis.farEdge - ScaledRect(*inner, dpi).*axis.farEdge;
        frameGrew |= Hold(rects[frame->id], rects[inner->id].*axis.farEdge, margin, axis, dpi);
      }
    }
  }
}

struct Layout {
  std::map<ControlId, RECT> rects;  // in the parent's client area
  SIZE client{};
};

// Where each control goes at `dpi`, grown to hold its text in the font it
// has been given, and the client area that holds them all with the stored
// margins.
Layout FitLayout(const std::map<ControlId, HWND>& controls, UINT dpi) {
  Layout layout;
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind == ControlKind::Timer) continue;
    const HWND child = controls.at(control.id);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    const SIZE size = SizeAt(control, child, font, dpi);
    const RECT scaled = ScaledRect(control, dpi);
    layout.rects[control.id] = {scaled.left, scaled.top, scaled.left + size.cx, scaled.top + size.cy};
  }
  const WindowSpec& stored = StoredWindow();
  RECT client{0, 0, Scale(stored.clientWidth, dpi), Scale(stored.clientHeight, dpi)};
  const RECT storedClient = client;
  for (const auto& [axis, across] : {std::pair{kAcross, kDown}, std::pair{kDown, kAcross}}) {
    Spread(ControlId::frmMain1, axis, across, dpi, layout.rects);
    for (const ControlSpec& control : StoredControls()) {
      if (control.parent != ControlId::frmMain1 || control.kind == ControlKind::Timer) continue;
      const LONG margin = storedClient.*axis.farEdge - ScaledRect(control, dpi).*axis.farEdge;
      Hold(client, layout.rects[control.id].*axis.farEdge, margin, axis, dpi);
    }
  }
  layout.client = {client.right, client.bottom};
  return layout;
}

// The first control of each dialog group carries WS_GROUP: every focusable
// control starts a group of its own, except that the mode buttons of one
// parent share the group that the first of them starts.
std::set<ControlId> GroupStarts() {
  std::set<ControlId> starts;
  std::set<ControlId> parentsWithRadioButtons;
  for (ControlId id : ControlsInTabOrder()) {
    const ControlSpec& control = FindControl(id);
    if (control.kind != ControlKind::RadioButton || parentsWithRadioButtons.insert(control.parent).second) {
      starts.insert(id);
    }
  }
  return starts;
}

struct NativeClass {
  const wchar_t* className;
  DWORD style;
  DWORD exStyle;
};

NativeClass NativeClassOf(const ControlSpec& control) {
  switch (control.kind) {
    case ControlKind::Label: {
      // A label that overlaps one created before it (a delay value running
      // under its caption's colon) must not paint over it.
      DWORD style = SS_NOPREFIX | WS_CLIPSIBLINGS;
      if (control.alignment == TextAlignment::Right) {
        style |= SS_RIGHT;
      } else {
        style |= control.wordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP;
      }
      return {WC_STATICW, style, 0};
    }
    case ControlKind::GroupBox:
    case ControlKind::RadioGroup:
      // Dialog navigation descends into a group box only when it says it
      // holds controls.
      return {WC_BUTTONW, BS_GROUPBOX, HasChildren(control.id) ? DWORD{WS_EX_CONTROLPARENT} : 0};
    case ControlKind::TrackBar:
      // A thumb of the stored length, not the one the track bar derives from its height.
      return {TRACKBAR_CLASSW, TBS_HORZ | TBS_BOTH | TBS_NOTICKS | TBS_FIXEDLENGTH, 0};
    case ControlKind::CheckBox:
      return {WC_BUTTONW, BS_AUTOCHECKBOX, 0};
    case ControlKind::RadioButton:
      return {WC_BUTTONW, BS_AUTORADIOBUTTON, 0};
    case ControlKind::Timer:
      break;
  }
  throw std::logic_error("a timer has no window");
}

}  // namespace

void ShowErrorBox(HWND owner, std::string_view text) {
  MessageBoxW(owner, Widen(text).c_str(), Widen(kErrorBoxTitle).c_str(), MB_OK | MB_ICONERROR);
}

Win32MainWindow::Win32MainWindow(HINSTANCE instance, Desktop& desktop, TimerCalls timerCalls)
    : instance_(instance), style_(WindowStyle(StoredWindow().buttons)), frmMain1_(*this, desktop) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &Win32MainWindow::WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kClassName;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  const HICON bigIcon = LoadIconOfSize(instance, SM_CXICON, SM_CYICON);
  const HICON smallIcon = LoadIconOfSize(instance, SM_CXSMICON, SM_CYSMICON);
  windowClass.hIcon = bigIcon;
  windowClass.hIconSm = smallIcon;
  // A second window in one process (the tests) finds the class registered.
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw std::runtime_error("the window class cannot be registered");
  }

  const std::wstring caption = Widen(StoredWindow().caption);
  window_ = CreateWindowExW(kWindowExStyle, kClassName, caption.c_str(), style_, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (window_ == nullptr) throw std::runtime_error("the main window cannot be created");

  // Set on the window too, where the taskbar and other programs ask for it.
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
  timers_.emplace(
      window_, [this] { ShowError(kNotEnoughTimersText); }, timerCalls);
  CreateControls();
  ApplyDpi(WindowDpi(window_));
  ResizeToClient(std::nullopt);
  timers_->StartStored();
}

Win32MainWindow::~Win32MainWindow() {
  if (window_ != nullptr) DestroyWindow(window_);
  for (const auto& [id, font] : fonts_) DeleteObject(font);
  if (windowFont_ != nullptr) DeleteObject(windowFont_);
}

void Win32MainWindow::ShowCentred(int showCommand) {
  RECT frame{};
  GetWindowRect(window_, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const LONG width = frame.right - frame.left;
  const LONG height = frame.bottom - frame.top;
  SetWindowPos(window_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(window_, showCommand);
  UpdateWindow(window_);
}

void Win32MainWindow::RunDueTicks() {
  for (ControlId timer : timers_->ShortTimers()) {
    if (window_ != nullptr && timers_->TakeDue(timer)) Run(timer, ControlEvent::OnTimer);
  }
}

bool Win32MainWindow::Checked(ControlId control) const {
  return SendMessageW(Control(control), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

int Win32MainWindow::Position(ControlId slider) const {
  return static_cast<int>(SendMessageW(Control(slider), TBM_GETPOS, 0, 0));
}

void Win32MainWindow::SetCaption(ControlId label, std::string_view text) {
  SetWindowTextW(Control(label), Widen(text).c_str());
}

std::uint32_t Win32MainWindow::Interval(ControlId timer) const { return timers_->Interval(timer); }

void Win32MainWindow::RearmTimer(ControlId timer, std::uint32_t milliseconds) { timers_->Rearm(timer, milliseconds); }

void Win32MainWindow::CreateControls() {
  const std::set<ControlId> groupStarts = GroupStarts();
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind == ControlKind::Timer) continue;
    const NativeClass native = NativeClassOf(control);
    DWORD style = WS_CHILD | WS_VISIBLE | native.style;
    if (control.tabStop) style |= WS_TABSTOP;
    if (groupStarts.contains(control.id)) style |= WS_GROUP;
    const HWND parent = control.parent == ControlId::frmMain1 ? window_ : Control(control.parent);
    const Bounds& b = control.bounds;
    const HWND child = CreateWindowExW(
        native.exStyle, native.className, Widen(control.text).c_str(), style, b.left, b.top, b.width, b.height, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(ChildWindowId(control.id))), instance_, nullptr);
    if (child == nullptr) throw std::runtime_error("a control cannot be created");
    controls_[control.id] = child;

    if (native.exStyle & WS_EX_CONTROLPARENT) {
      // A group box keeps its children's notifications to itself; pass them on.
      SetWindowSubclass(child, &Win32MainWindow::GroupBoxProc, 0, reinterpret_cast<DWORD_PTR>(this));
    }
    if (control.kind == ControlKind::CheckBox || control.kind == ControlKind::RadioButton) {
      SendMessageW(child, BM_SETCHECK, control.checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    if (control.kind == ControlKind::TrackBar) {
      // Messages, not notifications: setting the start position calls no handler.
      const TrackBarSettings& t = control.trackBar;
      SendMessageW(child, TBM_SETRANGEMIN, FALSE, t.minimum);
      SendMessageW(child, TBM_SETRANGEMAX, FALSE, t.maximum);
      SendMessageW(child, TBM_SETLINESIZE, 0, t.lineSize);
      SendMessageW(child, TBM_SETPAGESIZE, 0, t.pageSize);
      SendMessageW(child, TBM_SETPOS, TRUE, t.position);
    }
  }
  // Dialog navigation follows the stacking order, so stack in tab order.
  for (ControlId id : ControlsInTabOrder()) {
    SetWindowPos(Control(id), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  // Screen readers name a slider after the label right before it in that
  // order. Only labels, which navigation skips, lie between the two.
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind != ControlKind::TrackBar || !control.trackBar.caption) continue;
    SetWindowPos(Control(control.id), Control(*control.trackBar.caption), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void Win32MainWindow::ApplyDpi(UINT dpi) {
  dpi_ = dpi;
  const HFONT oldWindowFont = windowFont_;
  const std::map<ControlId, HFONT> oldFonts = std::exchange(fonts_, {});
  windowFont_ = MakeFont(StoredWindow().font, dpi);
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind == ControlKind::Timer) continue;
    const HWND child = Control(control.id);
    HFONT font = windowFont_;
    if (control.ownFont) font = fonts_[control.id] = MakeFont(*control.ownFont, dpi);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (control.kind == ControlKind::TrackBar) {
      SendMessageW(child, TBM_SETTHUMBLENGTH, static_cast<WPARAM>(Scale(control.trackBar.thumbLength, dpi)), 0);
    }
  }
  for (const auto& [id, rect] : FitLayout(controls_, dpi).rects) {
    SetWindowPos(Control(id), nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(window_, nullptr, TRUE);
  for (const auto& [id, font] : oldFonts) DeleteObject(font);
  if (oldWindowFont != nullptr) DeleteObject(oldWindowFont);
}

void Win32MainWindow::ResizeToClient(std::optional<POINT> topLeft) {
  const SIZE size = WindowSizeForClient(FitLayout(controls_, dpi_).client, style_, kWindowExStyle, dpi_);
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (!topLeft) flags |= SWP_NOMOVE;
  const POINT at = topLeft.value_or(POINT{});
  SetWindowPos(window_, nullptr, at.x, at.y, size.cx, size.cy, flags);
}

void Win32MainWindow::Run(ControlId control, ControlEvent event) {
  for (const EventBinding& binding : StoredBindings()) {
    if (binding.control != control || binding.event != event) continue;
    // Nothing may unwind through the system's callback; like the framework's
    // default handling, show the error and let the loop go on.
    try {
      (frmMain1_.*binding.handler)();
    } catch (const std::exception& error) {
      ShowError(error.what());
    }
  }
}

void Win32MainWindow::ShowError(std::string_view text) {
  // Ticks go on while the box is open; a handler that fails at every tick
  // must not stack up a box per tick.
  if (showingError_ || window_ == nullptr) return;
  showingError_ = true;
  EnterModal();
  ShowErrorBox(window_, text);
  LeaveModal();
  showingError_ = false;
}

void Win32MainWindow::EnterModal() {
  if (modalDepth_++ == 0) timers_->SetModal(true);
}

void Win32MainWindow::LeaveModal() {
  if (modalDepth_ > 0 && --modalDepth_ == 0) timers_->SetModal(false);
}

void Win32MainWindow::RestoreFocus() {
  if (focus_ == nullptr || !IsWindow(focus_)) focus_ = GetNextDlgTabItem(window_, nullptr, FALSE);
  if (focus_ != nullptr) SetFocus(focus_);
}

HWND Win32MainWindow::Control(ControlId id) const {
  const auto found = controls_.find(id);
  if (found == controls_.end()) throw std::out_of_range("no window for this control");
  return found->second;
}

std::optional<ControlId> Win32MainWindow::IdOf(HWND control) const {
  for (const auto& [id, handle] : controls_) {
    if (handle == control) return id;
  }
  return std::nullopt;
}

LRESULT CALLBACK Win32MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT CALLBACK Win32MainWindow::GroupBoxProc(HWND groupBox, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                               DWORD_PTR owner) {
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return SendMessageW(reinterpret_cast<Win32MainWindow*>(owner)->window_, message, wParam, lParam);
    case WM_NCDESTROY:
      RemoveWindowSubclass(groupBox, &Win32MainWindow::GroupBoxProc, 0);
      break;
    default:
      break;
  }
  return DefSubclassProc(groupBox, message, wParam, lParam);
}

LRESULT Win32MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_HSCROLL:
      // Every slider notification, the end of a drag included.
      if (const auto slider = IdOf(reinterpret_cast<HWND>(lParam))) Run(*slider, ControlEvent::OnChange);
      return 0;
    case WM_TIMER:
      if (const auto timer = timers_->OnWindowTimer(wParam)) Run(*timer, ControlEvent::OnTimer);
      return 0;
    case WM_ENTERMENULOOP:
    case WM_ENTERSIZEMOVE:
      EnterModal();
      return 0;
    case WM_EXITMENULOOP:
    case WM_EXITSIZEMOVE:
      LeaveModal();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window_, focus)) focus_ = focus;
      } else if (HIWORD(wParam) == 0) {  // not while minimized
        RestoreFocus();
      }
      return 0;
    case WM_SETFOCUS:
      RestoreFocus();
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      ApplyDpi(HIWORD(wParam));
      ResizeToClient(POINT{suggested->left, suggested->top});
      return 0;
    }
    case WM_DESTROY:
      timers_->StopAll();
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace quiverly
