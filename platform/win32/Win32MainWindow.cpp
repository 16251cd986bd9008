#include "Win32MainWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ChildWindowIds.h"
#include "Dpi.h"
#include "ErrorText.h"
#include "FitLayout.h"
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

// Whether the window is drawn as designed: in its stored face at the design
// resolution, where the stored sizes hold their captions. (Measured, Wine's
// Tahoma runs wider than the one the layout was made with, though it draws
// within it; and the hint's last line was given no room below its baseline.)
bool AsDesigned(HFONT windowFont, UINT dpi) {
  return dpi == USER_DEFAULT_SCREEN_DPI && DrawnFace(windowFont) == Widen(StoredWindow().font.face);
}

// Each caption as its control draws it, in the font it has been given: a
// word-wrapped label's broken at its width; beside a check box's text, what
// the button itself puts there (its box and the gap), as it says.
std::map<ControlId, MeasuredCaption> MeasureCaptions(const std::map<ControlId, HWND>& controls, UINT dpi) {
  std::map<ControlId, MeasuredCaption> captions;
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind == ControlKind::Timer || control.text.empty()) continue;
    const HWND child = controls.at(control.id);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    std::optional<int> wrapWidth;
    if (control.kind == ControlKind::Label && control.wordWrap) wrapWidth = Scale(control.bounds.width, dpi);
    const SIZE drawn = DrawnTextSize(child, font, control.text, wrapWidth);
    MeasuredCaption& caption = captions[control.id];
    caption.text = {drawn.cx, drawn.cy};
    if (control.kind == ControlKind::CheckBox || control.kind == ControlKind::RadioButton) {
      SIZE ideal{};
      SendMessageW(child, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
      caption.beside = std::max(0L, ideal.cx - TextSize(child, font, control.text).cx);
    }
  }
  return captions;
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
      return {WC_BUTTONW, BS_GROUPBOX, HasChildren(StoredControls(), control.id) ? DWORD{WS_EX_CONTROLPARENT} : 0};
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
  timers_->StartStored(IdleTimers());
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
  const FittedLayout layout =
      FitLayout(StoredWindow(), StoredControls(), dpi, AsDesigned(windowFont_, dpi), MeasureCaptions(controls_, dpi));
  for (const auto& [id, rect] : layout.rects) {
    SetWindowPos(Control(id), nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  client_ = SIZE{layout.client.width, layout.client.height};
  InvalidateRect(window_, nullptr, TRUE);
  for (const auto& [id, font] : oldFonts) DeleteObject(font);
  if (oldWindowFont != nullptr) DeleteObject(oldWindowFont);
}

void Win32MainWindow::ResizeToClient(std::optional<POINT> topLeft) {
  const SIZE size = WindowSizeForClient(client_, style_, kWindowExStyle, dpi_);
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

WindowTimers::QuietRule Win32MainWindow::IdleTimers() const {
  return [this](ControlId timer) { return !Checked(TickGate(timer)); };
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
    case WM_COMMAND:
      // A box was ticked or unticked: by the mouse, the keyboard, a screen
      // reader or a click of the program's own.
      if (HIWORD(wParam) == BN_CLICKED) timers_->SetQuiet(IdleTimers());
      break;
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
