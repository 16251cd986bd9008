// Drives build/win64/Quiverly.exe as a user would, under Wine.
//   all:    checks the window against the stored layout, walks the Tab order,
//           follows the cursor through the three movement modes (against the
//           core's own handlers on fakes), counts clicks on a window of its
//           own, moves the sliders with keyboard and mouse, closes the window;
//   layout: the window and its controls only, for runs at other DPIs;
//   busy:   the system menu and the keyboard while clicking fast through
//           another program's slow mouse hook, and Alt+F4 while both run.
// Usage: QuiverlyDriver all|layout Quiverly.exe
//        QuiverlyDriver busy Quiverly.exe SlowMouseHook.exe
// (exit status 0 when every check passed).
#include <windows.h>
// after windows.h, which declares what it uses
#include <commctrl.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChildWindowIds.h"
#include "FakeDesktop.h"
#include "FakeFormControls.h"
#include "StoredLayout.h"
#include "TextMetrics.h"
#include "TfrmMain1.h"
#include "UserInput.h"

namespace {

int failures = 0;

void Check(bool passed, const std::string& what) {
  std::printf("%s %s\n", passed ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!passed) ++failures;
}

void CheckEqual(long long actual, long long expected, const std::string& what) {
  Check(actual == expected, what + ": " + std::to_string(actual) +
                                (actual == expected ? "" : " (expected " + std::to_string(expected) + ")"));
}

UINT Dpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return static_cast<UINT>(dpi);
}

int Scale(int designPixels) { return MulDiv(designPixels, static_cast<int>(Dpi()), 96); }

// The extent of `text` in the stored font at this DPI, as the font mapper
// gives it: on one line, or broken into lines `width` wide.
SIZE MeasureText(const FontSpec& stored, std::string_view text, std::optional<int> width = std::nullopt) {
  const HFONT font = MakeFont(stored, Dpi());
  const SIZE size = TextSize(nullptr, font, text, width);
  DeleteObject(font);
  return size;
}

std::wstring ClassOf(HWND window) {
  std::array<wchar_t, 128> buffer{};
  GetClassNameW(window, buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

std::string NameOf(HWND main, HWND window) {
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind != ControlKind::Timer && ControlWindow(main, control.id) == window)
      return std::string(control.name);
  }
  return window == main ? "frmMain1" : "another window";
}

bool Reach(HWND main, ControlId target, bool backwards = false) {
  const bool reached = TabTo(main, target, backwards);
  Check(reached, "Tab reaches " + std::string(FindControl(target).name));
  return reached;
}

bool IsChecked(HWND main, ControlId id) {
  return SendMessageW(ControlWindow(main, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Space on the focused check box, then wait until it shows the new state.
void Toggle(HWND main, ControlId checkBox, bool ticked) {
  SendKey(VK_SPACE);
  Check(WaitUntil([&] { return IsChecked(main, checkBox) == ticked; }),
        std::string(FindControl(checkBox).name) + (ticked ? " ticked" : " unticked") + " with Space");
}

void CheckCaption(HWND main, ControlId label, const std::string& expected) {
  const HWND window = ControlWindow(main, label);
  WaitUntil([&] { return Text(window) == Widen(expected); }, 3000);
  Check(Text(window) == Widen(expected), std::string(FindControl(label).name) + " reads \"" + Narrow(Text(window)) +
                                             "\" (expected \"" + expected + "\")");
}

// --- the window and its controls against the stored layout ---------------

void CheckWindow(HWND main) {
  const WindowSpec& stored = StoredWindow();
  Check(Text(main) == Widen(stored.caption), "caption \"" + Narrow(Text(main)) + "\"");
  RECT client{};
  GetClientRect(main, &client);
  CheckEqual(client.right, Scale(stored.clientWidth), "client width");
  CheckEqual(client.bottom, Scale(stored.clientHeight), "client height");

  const auto style = static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE));
  Check((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) && (style & WS_MINIMIZEBOX),
        "caption, system menu and minimize box");
  Check(!(style & WS_MAXIMIZEBOX) && !(style & WS_THICKFRAME), "no maximize box, no sizing border");
  Check(!(GetWindowLongPtrW(main, GWL_EXSTYLE) & WS_EX_CONTEXTHELP), "no help button");

  RECT frame{};
  GetWindowRect(main, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  Check(std::abs((frame.left + frame.right) - (work.left + work.right)) <= 1 &&
            std::abs((frame.top + frame.bottom) - (work.top + work.bottom)) <= 1,
        "centred in the work area");

  // The background, as painted, is the button face colour.
  POINT corner{1, 1};
  ClientToScreen(main, &corner);
  COLORREF pixel = CLR_INVALID;
  const bool painted = WaitUntil([&] {
    const HDC screen = GetDC(nullptr);
    pixel = GetPixel(screen, corner.x, corner.y);
    ReleaseDC(nullptr, screen);
    return pixel == GetSysColor(COLOR_BTNFACE);
  });
  char colour[16];
  std::snprintf(colour, sizeof colour, "%06lx", static_cast<unsigned long>(pixel));
  Check(painted, std::string("button-face background: ") + colour);
}

struct Expected {
  const wchar_t* className;
  LONG_PTR buttonType;  // BS_* for buttons, -1 otherwise
};

Expected ExpectedFor(ControlKind kind) {
  switch (kind) {
    case ControlKind::Label:
      return {L"Static", -1};
    case ControlKind::GroupBox:
    case ControlKind::RadioGroup:
      return {L"Button", BS_GROUPBOX};
    case ControlKind::TrackBar:
      return {TRACKBAR_CLASSW, -1};
    case ControlKind::CheckBox:
      return {L"Button", BS_AUTOCHECKBOX};
    case ControlKind::RadioButton:
      return {L"Button", BS_AUTORADIOBUTTON};
    case ControlKind::Timer:
      break;
  }
  return {L"", -1};
}

// Nothing clipped: each caption, measured in the font the control uses, fits
// inside the control's client area, beside the glyph of a check box or radio
// button and within the frame of a group box.
// At the design resolution the stored sizes hold as designed; a label sized
// to its text must hold it at every resolution.
void CheckTextFits(const ControlSpec& stored, HWND window) {
  if (stored.text.empty() || (Dpi() == USER_DEFAULT_SCREEN_DPI && !stored.autoSize)) return;
  const FontSpec& font = stored.ownFont ? *stored.ownFont : StoredWindow().font;
  RECT client{};
  GetClientRect(window, &client);
  const std::string name(stored.name);
  if (stored.kind == ControlKind::Label && stored.wordWrap) {
    const SIZE text = MeasureText(font, stored.text, client.right);
    Check(text.cy <= client.bottom, name + ": all " + std::to_string(text.cy) + " px of its wrapped text fit in " +
                                        std::to_string(client.bottom));
    return;
  }
  const SIZE text = MeasureText(font, stored.text);
  int room = client.right;
  if (stored.kind == ControlKind::CheckBox || stored.kind == ControlKind::RadioButton) {
    // The glyph, as large as the system's check mark, and a gap of at least
    // two design pixels before the caption.
    room -= GetSystemMetrics(SM_CXMENUCHECK) + Scale(2);
  } else if (stored.kind == ControlKind::GroupBox || stored.kind == ControlKind::RadioGroup) {
    room -= 2 * Scale(4);  // the frame's inset either side of the caption
  }
  Check(text.cx <= room && text.cy <= client.bottom, name + ": its text (" + std::to_string(text.cx) + "x" +
                                                         std::to_string(text.cy) + ") fits in " + std::to_string(room) +
                                                         "x" + std::to_string(client.bottom));
}

void CheckControls(HWND main) {
  for (const ControlSpec& stored : StoredControls()) {
    if (stored.kind == ControlKind::Timer) continue;
    const std::string name(stored.name);
    const HWND window = ControlWindow(main, stored.id);
    if (window == nullptr) {
      Check(false, name + " exists");
      continue;
    }
    const HWND parent = stored.parent == ControlId::frmMain1 ? main : ControlWindow(main, stored.parent);
    const std::string_view parentName =
        stored.parent == ControlId::frmMain1 ? StoredWindow().name : FindControl(stored.parent).name;
    Check(GetParent(window) == parent, name + " is a child of " + std::string(parentName));

    const Expected expected = ExpectedFor(stored.kind);
    Check(CompareStringOrdinal(ClassOf(window).c_str(), -1, expected.className, -1, TRUE) == CSTR_EQUAL,
          name + " class " + Narrow(ClassOf(window)));
    const auto style = GetWindowLongPtrW(window, GWL_STYLE);
    if (expected.buttonType >= 0) CheckEqual(style & BS_TYPEMASK, expected.buttonType, name + " button style");
    if (stored.kind != ControlKind::TrackBar) {
      Check(Text(window) == Widen(stored.text), name + " text \"" + Narrow(Text(window)) + "\"");
    }

    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    const Bounds& b = stored.bounds;
    const SIZE size{rect.right - rect.left, rect.bottom - rect.top};
    const std::string at = name + " at " + std::to_string(rect.left) + "," + std::to_string(rect.top) + " size " +
                           std::to_string(size.cx) + "x" + std::to_string(size.cy);
    Check(rect.left == Scale(b.left) && rect.top == Scale(b.top), at + ": left and top as stored");
    // A label sized to its text has no stored size to keep, only its text.
    if (!stored.autoSize && Dpi() == USER_DEFAULT_SCREEN_DPI) {
      Check(size.cx == b.width && size.cy == b.height, at + ": as stored");
    } else if (!stored.autoSize) {
      Check(size.cx >= Scale(b.width) && size.cy >= Scale(b.height), at + ": at least as stored, scaled");
    }
    CheckTextFits(stored, window);
    Check(((style & WS_TABSTOP) != 0) == stored.tabStop, name + (stored.tabStop ? " is" : " is not") + " a tab stop");
    Check((style & WS_VISIBLE) != 0, name + " visible");

    switch (stored.kind) {
      case ControlKind::Label:
        Check(((style & SS_TYPEMASK) == SS_RIGHT) == (stored.alignment == TextAlignment::Right), name + " alignment");
        break;
      case ControlKind::CheckBox:
      case ControlKind::RadioButton:
        Check(IsChecked(main, stored.id) == stored.checked, name + (stored.checked ? " selected" : " not selected"));
        break;
      case ControlKind::TrackBar: {
        const TrackBarSettings& t = stored.trackBar;
        auto get = [window](UINT message) { return static_cast<long long>(SendMessageW(window, message, 0, 0)); };
        CheckEqual(get(TBM_GETRANGEMIN), t.minimum, name + " minimum");
        CheckEqual(get(TBM_GETRANGEMAX), t.maximum, name + " maximum");
        CheckEqual(get(TBM_GETPOS), t.position, name + " position");
        CheckEqual(get(TBM_GETLINESIZE), t.lineSize, name + " line size");
        CheckEqual(get(TBM_GETPAGESIZE), t.pageSize, name + " page size");
        CheckEqual(get(TBM_GETSELSTART) + get(TBM_GETSELEND), 0, name + " has no selection");
        Check((style & TBS_VERT) == 0 && (style & TBS_BOTH) && (style & TBS_NOTICKS),
              name + " horizontal, ticks on both sides, none drawn");
        break;
      }
      default:
        break;
    }
  }
}

void CheckTabOrder(HWND main) {
  const std::vector<ControlId> expected = TabStopSequence();
  Check(WaitUntil([&] { return Focus(main) == ControlWindow(main, expected.front()); }),
        "focus starts on " + std::string(FindControl(expected.front()).name));
  for (std::size_t step = 1; step <= expected.size(); ++step) {
    const ControlId next = expected[step % expected.size()];
    const HWND before = Focus(main);
    SendKey(VK_TAB);
    WaitUntil([&] { return Focus(main) != before; }, 3000);
    Check(Focus(main) == ControlWindow(main, next), "Tab " + std::to_string(step) + " reaches " +
                                                        NameOf(main, Focus(main)) + " (expected " +
                                                        std::string(FindControl(next).name) + ")");
  }
  SendKey(VK_TAB, true);
  Check(WaitUntil([&] { return Focus(main) == ControlWindow(main, expected.back()); }, 3000),
        "Shift+Tab goes back to " + std::string(FindControl(expected.back()).name));
  SendKey(VK_TAB);
  WaitUntil([&] { return Focus(main) == ControlWindow(main, expected.front()); }, 3000);
}

// --- movement ---------------------------------------------------------------

// What the user should see: the core's own handlers on in-memory controls
// and an in-memory cursor, one copy per explanation of what happened.
// "Move On." is ticked in it from the start; `mode` is the selected button.
class MovementModel {
 public:
  MovementModel() { controls_.SetChecked(ControlId::chkMoveOn1, true); }
  // The handlers' state carries over; the fakes are the new model's own.
  MovementModel(const MovementModel& other) : MovementModel() {
    frmMain1_.MoveStep = other.frmMain1_.MoveStep;
    frmMain1_.Random = other.frmMain1_.Random;
    mode = other.mode;
    pending = other.pending;
  }
  MovementModel& operator=(const MovementModel&) = delete;

  // The cursor offset of the next movement tick.
  POINT Tick() {
    ControlId current = mode;
    if (!pending.empty()) {
      current = pending.front();
      pending.erase(pending.begin());
    }
    controls_.SelectMode(current);
    const ScreenPoint from = desktop_.Cursor();
    frmMain1_.tmrMovement1Timer();
    const ScreenPoint to = desktop_.Cursor();
    return {to.X - from.X, to.Y - from.Y};
  }

  ControlId mode = ControlId::rbtRandomMove1;
  // Ticks that ran in earlier modes before a mode change took effect.
  std::vector<ControlId> pending;

 private:
  FakeFormControls controls_;
  FakeDesktop desktop_;
  TfrmMain1 frmMain1_{controls_, desktop_};
};

POINT Cursor() {
  POINT point{};
  GetCursorPos(&point);
  return point;
}

bool operator!=(POINT a, POINT b) { return a.x != b.x || a.y != b.y; }

class CursorFollower {
 public:
  explicit CursorFollower(POINT start) : last_(start) {}

  // A mode change races the next tick: keep both explanations until the
  // cursor tells them apart.
  void ChangeMode(ControlId mode) {
    std::vector<MovementModel> next;
    for (const MovementModel& candidate : candidates_) {
      MovementModel model(candidate);
      const ControlId previous = model.mode;
      model.mode = mode;
      next.push_back(model);
      model.pending.push_back(previous);
      next.push_back(model);
    }
    candidates_ = std::move(next);
  }

  // Follows `moves` visible ticks; a tick with offset 0 leaves the cursor
  // where it is and is accounted for by the model.
  bool Follow(int moves, const std::string& phase) {
    for (int move = 1; move <= moves; ++move) {
      POINT now = last_;
      if (!WaitUntil([&] { return (now = Cursor()) != last_; }, 5000)) {
        Check(false, phase + " move " + std::to_string(move) + ": the cursor did not move");
        return false;
      }
      const POINT offset{now.x - last_.x, now.y - last_.y};
      last_ = now;
      std::vector<MovementModel> next;
      POINT predicted{};
      for (MovementModel model : candidates_) {
        for (int tick = 0; tick < 8; ++tick) {
          const POINT step = model.Tick();
          if (step.x == 0 && step.y == 0) continue;
          if (next.empty()) predicted = step;
          if (step.x == offset.x && step.y == offset.y) next.push_back(model);
          break;
        }
      }
      Check(!next.empty(),
            phase + " move " + std::to_string(move) + " by (" + std::to_string(offset.x) + "," +
                std::to_string(offset.y) + ")" +
                (next.empty() ? " expected (" + std::to_string(predicted.x) + "," + std::to_string(predicted.y) + ")"
                              : ""));
      if (next.empty()) return false;
      candidates_ = std::move(next);
    }
    return true;
  }

 private:
  POINT last_;
  std::vector<MovementModel> candidates_{MovementModel{}};
};

void SelectMode(HWND main, ControlId button, WORD arrowKey) {
  SendKey(arrowKey);
  Check(WaitUntil([&] { return IsChecked(main, button); }),
        std::string(FindControl(button).name) + " selected with the arrow key");
  for (ControlId mode : {ControlId::rbtSmallMove1, ControlId::rbtRandomMove1, ControlId::rbtCircleMove1}) {
    const auto style = GetWindowLongPtrW(ControlWindow(main, mode), GWL_STYLE);
    Check(((style & WS_TABSTOP) != 0) == (mode == button),
          std::string(FindControl(mode).name) + ((mode == button) ? " is" : " is not") + " the mode tab stop");
  }
}

// Home on the movement slider at its minimum reports the unchanged 500 ms.
// That must not restart the countdown, or these presses, ten a second, would
// hold every move back.
void KeepsCountingOnAnUnchangedPeriod(HWND main) {
  if (!Reach(main, ControlId::tbrMoveDelay1, true)) return;
  POINT last = Cursor();
  int moves = 0;
  const ULONGLONG deadline = GetTickCount64() + 6000;
  while (moves < 2 && GetTickCount64() < deadline) {
    SendKey(VK_HOME);
    PumpFor(100);
    if (const POINT now = Cursor(); now != last) {
      ++moves;
      last = now;
    }
  }
  Check(moves >= 2,
        "the cursor keeps moving while Home repeats the unchanged 500 ms: " + std::to_string(moves) + " moves");
  CheckCaption(main, ControlId::lblMoveDelay1, "500 ms");
}

void FollowMovement(HWND main) {
  const POINT start{200, 200};  // away from the window, so no click lands on it
  SetCursorPos(start.x, start.y);
  WaitUntil([&] { return !(Cursor() != start); }, 2000);
  CursorFollower follower(Cursor());

  if (!Reach(main, ControlId::chkMoveOn1)) return;
  Toggle(main, ControlId::chkMoveOn1, true);
  if (!Reach(main, ControlId::rbtRandomMove1)) return;

  // The fresh randomized sequence has one zero offset, which does not show.
  // The arrow keys select the mode buttons in stacking order: Small,
  // Randomized, Circle.
  if (follower.Follow(11, "randomized")) {
    follower.ChangeMode(ControlId::rbtSmallMove1);
    SelectMode(main, ControlId::rbtSmallMove1, VK_UP);
    if (follower.Follow(6, "small")) {
      follower.ChangeMode(ControlId::rbtRandomMove1);
      SelectMode(main, ControlId::rbtRandomMove1, VK_DOWN);
      follower.ChangeMode(ControlId::rbtCircleMove1);
      SelectMode(main, ControlId::rbtCircleMove1, VK_DOWN);
      follower.Follow(8, "circle");
    }
  }
  KeepsCountingOnAnUnchangedPeriod(main);
  Reach(main, ControlId::chkMoveOn1);
  Toggle(main, ControlId::chkMoveOn1, false);
}

// --- clicks and delays --------------------------------------------------

// The click slider with the mouse: a click on the track beside the thumb
// moves it by a page, a drag takes the thumb along; the caption follows.
void SliderWithTheMouse(HWND main) {
  const HWND slider = ControlWindow(main, ControlId::tbrClickDelay1);
  auto position = [slider] { return static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)); };
  RECT track{};
  GetWindowRect(slider, &track);
  const int middle = (track.top + track.bottom) / 2;
  const int width = track.right - track.left;

  const int beforeClick = position();
  MouseDrag(POINT{track.left + width * 3 / 4, middle}, POINT{track.left + width * 3 / 4, middle});
  WaitUntil([&] { return position() != beforeClick; }, 3000);
  CheckEqual(position(), beforeClick + FindControl(ControlId::tbrClickDelay1).trackBar.pageSize,
             "a click on the track pages the click slider");
  CheckCaption(main, ControlId::lblClickDelay1, std::to_string(position()) + " ms");

  // The thumb sits at the left end: its middle is half a thumb in.
  const int thumbLength = static_cast<int>(SendMessageW(slider, TBM_GETTHUMBLENGTH, 0, 0));
  const int beforeDrag = position();
  MouseDrag(POINT{track.left + thumbLength / 4 + 4, middle}, POINT{track.left + width / 2, middle});
  WaitUntil([&] { return position() > beforeDrag + 1000; }, 3000);
  Check(position() > beforeDrag + 1000, "dragging the thumb moves the click slider to " + std::to_string(position()));
  CheckCaption(main, ControlId::lblClickDelay1, std::to_string(position()) + " ms");
}

void ClicksAndDelays(HWND main) {
  const HWND counter = CreateClickCounter(RECT{40, 40, 160, 160});
  const POINT spot{100, 100};
  Check(PlaceCursor(spot, counter), "the counting window lies under the cursor");

  PumpFor(1200);
  CheckEqual(ClickCount(), 0, "clicks while \"Click On.\" is unticked");

  if (!Reach(main, ControlId::chkClickingOn1)) return;
  Toggle(main, ControlId::chkClickingOn1, true);
  const bool clicked = WaitUntil([] { return ClickCount() >= 3; });
  Check(clicked, "clicks arrive at 500 ms: " + std::to_string(ClickCount()));
  Check(!(Cursor() != spot), "clicking leaves the cursor where it is");

  // The click slider with the keyboard: caption and period follow.
  if (!Reach(main, ControlId::tbrClickDelay1, true)) return;
  SendKey(VK_END);
  CheckCaption(main, ControlId::lblClickDelay1, "10000 ms");
  PumpFor(300);
  const int beforeLongPeriod = ClickCount();
  PumpFor(2000);
  CheckEqual(ClickCount() - beforeLongPeriod, 0, "clicks within 2 s of changing to 10000 ms (the countdown restarted)");

  SendKey(VK_HOME);
  CheckCaption(main, ControlId::lblClickDelay1, "1 ms");
  const int beforeShortPeriod = ClickCount();
  const bool pouring = WaitUntil([&] { return ClickCount() - beforeShortPeriod >= 50; });
  Check(pouring, "clicks pour in at 1 ms: " + std::to_string(ClickCount() - beforeShortPeriod));

  // Minimised, as with the title bar's button: the timers keep running.
  PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  Check(WaitUntil([&] { return IsIconic(main) != FALSE; }), "the window minimises");
  const int beforeMinimised = ClickCount();
  const bool clicking = WaitUntil([&] { return ClickCount() - beforeMinimised >= 50; });
  Check(clicking, "clicks go on while minimised: " + std::to_string(ClickCount() - beforeMinimised));
  PostMessageW(main, WM_SYSCOMMAND, SC_RESTORE, 0);
  Check(WaitUntil([&] { return IsIconic(main) == FALSE; }), "the window is restored");
  SetForegroundWindow(main);
  Check(WaitUntil([&] {
          return GetForegroundWindow() == main && Focus(main) == ControlWindow(main, ControlId::tbrClickDelay1);
        }),
        "the focus is back on tbrClickDelay1");
  SendKey(VK_RIGHT);
  CheckCaption(main, ControlId::lblClickDelay1, "2 ms");
  SendKey(VK_NEXT);
  CheckCaption(main, ControlId::lblClickDelay1, "4 ms");

  if (!Reach(main, ControlId::chkClickingOn1)) return;
  Toggle(main, ControlId::chkClickingOn1, false);
  PumpFor(200);
  const int afterUntick = ClickCount();
  PumpFor(1000);
  CheckEqual(ClickCount() - afterUntick, 0, "clicks after \"Click On.\" is unticked");

  // The movement slider stops at 500 ms.
  if (!Reach(main, ControlId::tbrMoveDelay1)) return;
  SendKey(VK_RIGHT);
  CheckCaption(main, ControlId::lblMoveDelay1, "501 ms");
  SendKey(VK_HOME);
  CheckCaption(main, ControlId::lblMoveDelay1, "500 ms");
  SendKey(VK_LEFT);
  PumpFor(300);
  CheckCaption(main, ControlId::lblMoveDelay1, "500 ms");
  SendKey(VK_END);
  CheckCaption(main, ControlId::lblMoveDelay1, "10000 ms");
  DestroyWindow(counter);

  SliderWithTheMouse(main);
}

// --- the window stays in the user's hands ---------------------------------

// The system menu opened from the keyboard while clicking at 10 ms over a
// window of ours: its modal loop must keep the clicks coming, and the first
// one, landing outside the menu, closes it.
void TicksThroughTheSystemMenu(HWND main) {
  const DWORD thread = GetWindowThreadProcessId(main, nullptr);
  auto inMenu = [thread] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) && (info.flags & (GUI_INMENUMODE | GUI_SYSTEMMENUMODE)) != 0;
  };
  const int before = ClickCount();
  SendChord(VK_MENU, VK_SPACE);
  const bool opened = WaitUntil(inMenu, 1000);
  std::printf("info the system menu was %s open\n", opened ? "seen" : "not seen");
  const bool ticking = WaitUntil([&] { return ClickCount() - before >= 10; }, 1000);
  Check(ticking, "clicks go on at 10 ms with the system menu opened: " + std::to_string(ClickCount() - before));
  Check(WaitUntil([&] { return !inMenu(); }, 1000), "a click closes the system menu");
  SetForegroundWindow(main);
  WaitUntil([&] { return GetForegroundWindow() == main; }, 2000);
}

// A helper process with a low-level mouse hook that takes 3 ms per event.
struct SlowHook {
  PROCESS_INFORMATION process{};

  explicit SlowHook(const char* path) {
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"QuiverlySlowHookReady");
    std::wstring commandLine = L"\"" + Widen(path) + L"\" QuiverlySlowHookReady";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &process) != FALSE;
    Check(started && WaitForSingleObject(ready, 10000) == WAIT_OBJECT_0, "a slow mouse hook runs in another process");
    CloseHandle(ready);
  }
  ~SlowHook() {
    if (process.hProcess == nullptr) return;
    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 5000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  SlowHook(const SlowHook&) = delete;
  SlowHook& operator=(const SlowHook&) = delete;
};

// Clicks stopped: none more arrive within a settling time and the next half second.
bool ClicksStop() {
  PumpFor(150);
  const int settled = ClickCount();
  PumpFor(500);
  return ClickCount() == settled;
}

// Clicking at 1 ms while every click waits 3 ms on another program's hook,
// and moving at 500 ms: the keyboard still reaches the window within a
// second, and Alt+F4 ends the program with no click after it.
// Returns whether the program has ended.
bool StaysInTheUsersHands(HWND main, HANDLE process, const char* hookPath) {
  const HWND counter = CreateClickCounter(RECT{20, 20, 420, 420});
  Check(PlaceCursor(POINT{220, 220}, counter), "the counting window lies under the cursor");

  if (!Reach(main, ControlId::tbrClickDelay1)) return false;
  SendKey(VK_HOME);
  for (int step = 1; step < 10; ++step) SendKey(VK_RIGHT);
  CheckCaption(main, ControlId::lblClickDelay1, "10 ms");
  if (!Reach(main, ControlId::chkClickingOn1)) return false;
  Toggle(main, ControlId::chkClickingOn1, true);
  Check(WaitUntil([] { return ClickCount() >= 10; }), "clicks arrive at 10 ms");
  TicksThroughTheSystemMenu(main);

  Toggle(main, ControlId::chkClickingOn1, false);
  if (!Reach(main, ControlId::chkMoveOn1)) return false;
  Toggle(main, ControlId::chkMoveOn1, true);
  if (!Reach(main, ControlId::tbrClickDelay1)) return false;
  SendKey(VK_HOME);
  CheckCaption(main, ControlId::lblClickDelay1, "1 ms");
  if (!Reach(main, ControlId::chkClickingOn1)) return false;

  const SlowHook hook(hookPath);
  Toggle(main, ControlId::chkClickingOn1, true);
  const int before = ClickCount();
  Check(WaitUntil([&] { return ClickCount() - before >= 50; }), "clicks pour in at 1 ms through the slow hook");
  Check(WaitUntil([&] { return Focus(main) == ControlWindow(main, ControlId::chkClickingOn1); }, 1000),
        "the focus is on chkClickingOn1");

  SendKey(VK_SPACE);
  Check(WaitUntil([&] { return !IsChecked(main, ControlId::chkClickingOn1); }, 1000),
        "Space unticks \"Click On.\" within a second while clicking at 1 ms");
  Check(ClicksStop(), "no clicks once \"Click On.\" is unticked");

  SendKey(VK_SPACE);
  Check(WaitUntil([&] { return IsChecked(main, ControlId::chkClickingOn1); }, 1000),
        "Space ticks \"Click On.\" again within a second");
  const int again = ClickCount();
  Check(WaitUntil([&] { return ClickCount() - again >= 50; }), "clicks pour in again");

  SendChord(VK_MENU, VK_F4);
  const bool ended = WaitForSingleObject(process, 1000) == WAIT_OBJECT_0;
  Check(ended, "Alt+F4 ends the program within a second while moving and clicking");
  if (!ended) return false;
  Check(ClicksStop(), "no click after the window is gone");
  DestroyWindow(counter);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string scenario = argc >= 3 ? argv[1] : "";
  const bool known =
      (scenario == "all" && argc == 3) || (scenario == "layout" && argc == 3) || (scenario == "busy" && argc == 4);
  if (!known) {
    std::fprintf(stderr,
                 "usage: QuiverlyDriver all|layout Quiverly.exe\n"
                 "       QuiverlyDriver busy Quiverly.exe SlowMouseHook.exe\n");
    return 2;
  }
  // Real pixels and the real DPI, as the per-monitor aware program sees them.
  SetProcessDPIAware();
  std::printf("system DPI %u\n", Dpi());
  StartedProgram program = StartQuiverly(argv[2]);
  if (program.process.hProcess == nullptr) {
    std::fprintf(stderr, "cannot start %s (error %lu)\n", argv[2], GetLastError());
    return 1;
  }
  const HWND main = program.window;
  Check(main != nullptr, "the window \"Quiverly\" appears");
  if (main != nullptr) {
    SetForegroundWindow(main);
    Check(WaitUntil([&] { return GetForegroundWindow() == main; }), "the window is in the foreground");
    bool ended = false;
    if (scenario == "busy") {
      ended = StaysInTheUsersHands(main, program.process.hProcess, argv[3]);
    } else {
      CheckWindow(main);
      CheckControls(main);
      if (scenario == "all") {
        CheckTabOrder(main);
        FollowMovement(main);
        ClicksAndDelays(main);
      }
      SendChord(VK_MENU, VK_F4);
      ended = WaitForSingleObject(program.process.hProcess, 10000) == WAIT_OBJECT_0;
      Check(ended, "Alt+F4 closes the window and ends the program");
    }
    if (ended) {
      DWORD exitCode = STILL_ACTIVE;
      GetExitCodeProcess(program.process.hProcess, &exitCode);
      CheckEqual(exitCode, 0, "exit status");
    }
  }
  Release(program);
  std::printf("%s: %d failed check(s)\n", failures == 0 ? "PASS" : "FAIL", failures);
  return failures == 0 ? 0 : 1;
}
