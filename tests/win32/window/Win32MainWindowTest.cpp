// The Win32 window in its own process, on fake desktops: its native controls
// against the stored layout, ticks that read the live controls, timers re-armed
// only by a changed period, the icons that other programs ask the window for,
// an error inside a handler shown in a box while the loop goes on, and short
// periods that tick through the system's modal loops (error box, keyboard move),
// and timers that sleep while their boxes are unticked, keeping their grid.
#include <windows.h>
// after windows.h, which declares what it uses
#include <commctrl.h>
#include <gtest/gtest.h>
// The interface ids that MSAA clients ask for, defined here once.
#include <initguid.h>
// after initguid.h, so that its ids are defined
#include <oleacc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Dpi.h"
#include "ErrorText.h"
#include "FakeDesktop.h"
#include "MessageLoop.h"
#include "StoredLayout.h"
#include "TextMetrics.h"
#include "UserInput.h"
#include "WideText.h"
#include "Win32MainWindow.h"

using namespace quiverly;

namespace {

// Runs the window's own message loop for `ms` milliseconds.
void RunFor(Win32MainWindow& window, DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    ASSERT_FALSE(RunTurn(window, static_cast<DWORD>(end - now)).has_value()) << "the loop ended";
  }
}

int MouseEvents(const FakeDesktop& desktop) {
  int count = 0;
  for (const FakeDesktop::Operation& operation : desktop.Operations()) {
    count += std::holds_alternative<FakeDesktop::MouseEvent>(operation) ? 1 : 0;
  }
  return count;
}

// A user on another thread, who reads each error box by its title and closes
// it (the box is modal on the test's thread).
class ErrorBoxReader {
 public:
  ErrorBoxReader() : user_([this] { Read(); }) {}
  ~ErrorBoxReader() { Stop(); }
  ErrorBoxReader(const ErrorBoxReader&) = delete;
  ErrorBoxReader& operator=(const ErrorBoxReader&) = delete;

  void Stop() {
    stop_ = true;
    if (user_.joinable()) user_.join();
  }
  [[nodiscard]] std::vector<std::wstring> Texts() {
    const std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  void Read() {
    const std::wstring title = Widen(kErrorBoxTitle);
    while (!stop_) {
      if (const HWND box = FindWindowW(L"#32770", title.c_str())) {
        std::array<wchar_t, 256> text{};
        GetDlgItemTextW(box, 0xFFFF, text.data(), static_cast<int>(text.size()));
        {
          const std::lock_guard lock(mutex_);
          texts_.emplace_back(text.data());
        }
        SendMessageW(box, WM_COMMAND, IDOK, 0);
        WaitUntil([box] { return !IsWindow(box); }, 2000);
      }
      Sleep(20);
    }
  }

  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::vector<std::wstring> texts_;
  std::thread user_;
};

// What start-up reports, as wide text, under the boxes' title.
TEST(ErrorBox, ShowsItsTextUnderItsTitle) {
  ErrorBoxReader user;
  ShowErrorBox(nullptr, "Quiverly cannot start: \u00abTahoma\u00bb \u2014 \u00bd");
  user.Stop();
  const std::vector<std::wstring> texts = user.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts.front(), L"Quiverly cannot start: \u00abTahoma\u00bb \u2014 \u00bd");
}

class Win32MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { window_ = std::make_unique<Win32MainWindow>(GetModuleHandleW(nullptr), *desktop_); }

  void TearDown() override { Close(); }

  void Close() {
    window_.reset();
    // Closing posts the quit message that would end the next window's loop.
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  [[nodiscard]] HWND Control(ControlId id) const { return ControlWindow(window_->Handle(), id); }

  // A new window on a desktop of the test's own.
  template <typename SpecialDesktop>
  SpecialDesktop& UseDesktop() {
    Close();
    auto special = std::make_unique<SpecialDesktop>();
    SpecialDesktop& desktop = *special;
    desktop_ = std::move(special);
    window_ = std::make_unique<Win32MainWindow>(GetModuleHandleW(nullptr), *desktop_);
    return desktop;
  }

  // As a user would, so that the window hears of it.
  void Tick(ControlId checkBox) const {
    if (SendMessageW(Control(checkBox), BM_GETCHECK, 0, 0) != BST_CHECKED)
      SendMessageW(Control(checkBox), BM_CLICK, 0, 0);
  }

  // What a slider sends its parent when the user moves it: a new position,
  // or the same one (the end of a drag).
  void MoveSlider(ControlId slider, int position) const {
    const HWND track = Control(slider);
    SendMessageW(track, TBM_SETPOS, TRUE, position);
    SendMessageW(GetParent(track), WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(track));
  }

  std::unique_ptr<FakeDesktop> desktop_ = std::make_unique<FakeDesktop>();
  std::unique_ptr<Win32MainWindow> window_;
};

TEST_F(Win32MainWindowTest, BuildsEveryControlFromTheLayout) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_->Handle(), GWL_STYLE));
  const TitleBarButtons& buttons = StoredWindow().buttons;
  EXPECT_EQ((style & WS_MINIMIZEBOX) != 0, buttons.minimize);
  EXPECT_EQ((style & WS_MAXIMIZEBOX) != 0, buttons.maximize);
  EXPECT_EQ(style & WS_THICKFRAME, 0u) << "the user cannot resize the window";

  for (const ControlSpec& stored : StoredControls()) {
    SCOPED_TRACE(std::string(stored.name));
    if (stored.kind == ControlKind::Timer) {
      EXPECT_EQ(window_->Interval(stored.id), stored.timer.interval);
      continue;
    }
    const HWND control = Control(stored.id);
    ASSERT_NE(control, nullptr);
    std::array<wchar_t, 256> text{};
    GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
    if (stored.kind != ControlKind::TrackBar) {
      EXPECT_EQ(std::wstring(text.data()), Widen(stored.text));
    }
    const auto controlStyle = GetWindowLongPtrW(control, GWL_STYLE);
    EXPECT_EQ((controlStyle & WS_TABSTOP) != 0, stored.tabStop);
    if (stored.kind == ControlKind::CheckBox || stored.kind == ControlKind::RadioButton) {
      EXPECT_EQ(window_->Checked(stored.id), stored.checked);
    }
    if (stored.kind == ControlKind::TrackBar) {
      const TrackBarSettings& t = stored.trackBar;
      EXPECT_EQ(SendMessageW(control, TBM_GETRANGEMIN, 0, 0), t.minimum);
      EXPECT_EQ(SendMessageW(control, TBM_GETRANGEMAX, 0, 0), t.maximum);
      EXPECT_EQ(window_->Position(stored.id), t.position);
      EXPECT_EQ(SendMessageW(control, TBM_GETLINESIZE, 0, 0), t.lineSize);
      EXPECT_EQ(SendMessageW(control, TBM_GETPAGESIZE, 0, 0), t.pageSize);
    }
  }
}

// Every control with text in the window's font, Tahoma of 11 pixels and
// normal weight, the footnote in Tahoma of 9; and that is what the font
// mapper gives (the test prefix has the face). Sliders draw no text.
TEST_F(Win32MainWindowTest, DrawsInTheStoredFonts) {
  const UINT dpi = WindowDpi(window_->Handle());
  for (const ControlSpec& stored : StoredControls()) {
    if (stored.kind == ControlKind::Timer || stored.kind == ControlKind::TrackBar) continue;
    SCOPED_TRACE(std::string(stored.name));
    const int pixels = Scale(stored.id == ControlId::Label1 ? 9 : 11, dpi);
    const HWND control = Control(stored.id);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTW logical{};
    ASSERT_EQ(GetObjectW(font, sizeof logical, &logical), static_cast<int>(sizeof logical));
    EXPECT_EQ(std::wstring(logical.lfFaceName), L"Tahoma");
    EXPECT_EQ(logical.lfHeight, -pixels) << "a character height, without internal leading";
    EXPECT_EQ(logical.lfWeight, FW_NORMAL);
    EXPECT_FALSE(logical.lfItalic || logical.lfUnderline || logical.lfStrikeOut);

    const HDC dc = GetDC(control);
    const HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    EXPECT_EQ(DrawnFace(font), L"Tahoma") << "the face drawn";
    EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, pixels) << "the character height drawn";
  }
}

// What a screen reader gets for a window through MSAA: its client object's
// name, role and state.
struct Accessible {
  HRESULT nameResult = E_FAIL;
  std::wstring name;
  long role = 0;
  long state = 0;
};

std::wstring TakeText(BSTR text) {
  std::wstring taken = text != nullptr ? std::wstring(text, SysStringLen(text)) : std::wstring();
  SysFreeString(text);
  return taken;
}

Accessible Ask(IAccessible& object, VARIANT child) {
  Accessible answer;
  BSTR name = nullptr;
  answer.nameResult = object.get_accName(child, &name);
  answer.name = TakeText(name);
  VARIANT role{};
  if (object.get_accRole(child, &role) == S_OK && role.vt == VT_I4) answer.role = role.lVal;
  VARIANT state{};
  if (object.get_accState(child, &state) == S_OK && state.vt == VT_I4) answer.state = state.lVal;
  return answer;
}

VARIANT Self() {
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  return self;
}

Accessible Ask(HWND window) {
  IAccessible* object = nullptr;
  if (AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                 reinterpret_cast<void**>(&object)) != S_OK ||
      object == nullptr) {
    return {};
  }
  const Accessible answer = Ask(*object, Self());
  object->Release();
  return answer;
}

std::wstring RoleText(long role) {
  std::array<wchar_t, 64> text{};
  GetRoleTextW(static_cast<DWORD>(role), text.data(), static_cast<UINT>(text.size()));
  return text.data();
}

// The tree as a screen reader walks it from the window, one line a node: the
// child windows in stacking order, each through its own client object (Wine
// offers no window objects to step through).
void Walk(HWND window, int depth, std::wstring& out) {
  const Accessible node = Ask(window);
  out += std::wstring(2 * static_cast<std::size_t>(depth), L' ') + RoleText(node.role) + L" \"" + node.name + L"\"" +
         ((node.state & STATE_SYSTEM_FOCUSED) != 0 ? L" focused" : L"") + L"\n";
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    Walk(child, depth + 1, out);
  }
}

// Every control named as a user sees it, through MSAA. Wine's oleacc answers
// each window with its generic client object (the window's text as its name,
// the role "client", no value, focus as its only state) and refuses
// annotations (IAccPropServices); so for the sliders this checks what a
// Windows screen reader reads instead: the label right before each one in
// the stacking order.
TEST_F(Win32MainWindowTest, NamesEveryControlForScreenReaders) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  const struct {
    ControlId id;
    const wchar_t* name;
  } named[] = {
      {ControlId::frmMain1, L"Quiverly"},
      {ControlId::gbxClicking1, L"Automatic clicking..."},
      {ControlId::chkClickingOn1, L"Click On."},
      {ControlId::GroupBox1, L"Automatic mousemovement..."},
      {ControlId::chkMoveOn1, L"Move On."},
      {ControlId::rgMoveType1, L"Move-type..."},
      {ControlId::rbtSmallMove1, L"Small move (+1,-1...)."},
      {ControlId::rbtRandomMove1, L"Randomized move."},
      {ControlId::rbtCircleMove1, L"Circle move."},
      {ControlId::tbrClickDelay1, L"Click-delay:"},
      {ControlId::tbrMoveDelay1, L"Move-delay:"},
  };
  for (const auto& expected : named) {
    const HWND window = expected.id == ControlId::frmMain1 ? window_->Handle() : Control(expected.id);
    SCOPED_TRACE(expected.id == ControlId::frmMain1 ? "frmMain1" : std::string(FindControl(expected.id).name));
    const Accessible answer = Ask(window);
    if (expected.id == ControlId::tbrClickDelay1 || expected.id == ControlId::tbrMoveDelay1) {
      // Named only where the reader follows the label; Wine's gives none.
      if (answer.nameResult == S_OK) {
        EXPECT_EQ(answer.name, expected.name);
      }
      const HWND label = GetWindow(window, GW_HWNDPREV);
      std::array<wchar_t, 32> labelClass{};
      GetClassNameW(label, labelClass.data(), static_cast<int>(labelClass.size()));
      EXPECT_EQ(std::wstring(labelClass.data()), L"Static") << "a label right before the slider";
      std::array<wchar_t, 64> text{};
      GetWindowTextW(label, text.data(), static_cast<int>(text.size()));
      EXPECT_EQ(std::wstring(text.data()), expected.name);
      continue;
    }
    EXPECT_EQ(answer.nameResult, S_OK);
    EXPECT_EQ(answer.name, expected.name);
  }

  // The focus, the one state that Wine's objects expose, follows the keyboard.
  window_->ShowCentred(SW_SHOWNORMAL);
  SetFocus(Control(ControlId::chkMoveOn1));
  EXPECT_NE(Ask(Control(ControlId::chkMoveOn1)).state & STATE_SYSTEM_FOCUSED, 0);
  EXPECT_EQ(Ask(Control(ControlId::chkClickingOn1)).state & STATE_SYSTEM_FOCUSED, 0);
  EXPECT_NE(Ask(Control(ControlId::chkClickingOn1)).state & STATE_SYSTEM_FOCUSABLE, 0);

  std::wstring tree;
  Walk(window_->Handle(), 0, tree);
  std::printf("The window as MSAA gives it here:\n%ls", tree.c_str());
  CoUninitialize();
}

// Task switchers and shells ask the window itself, not its class.
TEST_F(Win32MainWindowTest, OffersBothIconSizesOnTheWindow) {
  const struct {
    WPARAM which;
    int widthMetric;
  } cases[] = {{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}};
  for (const auto& icon : cases) {
    SCOPED_TRACE(icon.which == ICON_BIG ? "big" : "small");
    const auto handle = reinterpret_cast<HICON>(SendMessageW(window_->Handle(), WM_GETICON, icon.which, 0));
    ASSERT_NE(handle, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(handle, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(icon.widthMetric));
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
  }
}

// The ticks ask the live controls every time: nothing is sent until a box is
// ticked, and then each activity goes to the desktop.
TEST_F(Win32MainWindowTest, TicksReadTheCheckBoxesEachTime) {
  RunFor(*window_, 1200);
  EXPECT_TRUE(desktop_->Operations().empty()) << "both boxes unticked";

  Tick(ControlId::chkClickingOn1);
  RunFor(*window_, 1200);
  const int clicks = MouseEvents(*desktop_);
  EXPECT_GE(clicks, 2) << "a press and a release at each 500 ms tick";
  EXPECT_EQ(clicks % 2, 0);
  EXPECT_EQ(clicks, static_cast<int>(desktop_->Operations().size())) << "no move while \"Move On.\" is unticked";

  Tick(ControlId::chkMoveOn1);
  RunFor(*window_, 1200);
  EXPECT_GT(static_cast<int>(desktop_->Operations().size()) - MouseEvents(*desktop_), 0) << "the cursor is placed";
}

// The end of a drag reports the unchanged position; only a changed one
// restarts the countdown. Notifications every 100 ms for 1.5 s: unchanged,
// the 500 ms ticks go on; changed each time to periods of 5 s, none can come
// unless the loop stalls for seconds.
TEST_F(Win32MainWindowTest, RearmsOnlyOnAChangedPeriod) {
  Tick(ControlId::chkClickingOn1);
  const struct {
    const char* what;
    bool change;
    bool ticks;
  } cases[] = {{"unchanged", false, true}, {"changed", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = MouseEvents(*desktop_);
    for (int step = 0; step < 15; ++step) {
      MoveSlider(ControlId::tbrClickDelay1,
                 c.change ? 5000 + 100 * (step % 2) : window_->Position(ControlId::tbrClickDelay1));
      RunFor(*window_, 100);
    }
    EXPECT_EQ(MouseEvents(*desktop_) > before, c.ticks);
    EXPECT_EQ(window_->Interval(ControlId::tmrClicking1),
              static_cast<std::uint32_t>(window_->Position(ControlId::tbrClickDelay1)));
  }
}

// The loop's turns in `ms`: each one a wake-up of the program.
int TurnsIn(Win32MainWindow& window, DWORD ms) {
  int turns = 0;
  const ULONGLONG end = GetTickCount64() + ms;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64(), ++turns) {
    EXPECT_FALSE(RunTurn(window, static_cast<DWORD>(end - now)).has_value()) << "the loop ended";
  }
  return turns;
}

// A timer whose box is unticked sleeps, so that an idle program is never
// woken: the window timers at their stored 500 ms and a high-resolution one.
TEST_F(Win32MainWindowTest, TimersSleepWhileTheirBoxesAreUnticked) {
  const struct {
    const char* what;
    int clickDelay;
  } cases[] = {{"window timers", 500}, {"high-resolution click timer", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MoveSlider(ControlId::tbrClickDelay1, c.clickDelay);
    RunFor(*window_, 200);
    EXPECT_TRUE(window_->TimerHandles().empty());
    EXPECT_LE(TurnsIn(*window_, 2000), 2) << "both boxes unticked";

    Tick(ControlId::chkMoveOn1);
    Tick(ControlId::chkClickingOn1);
    EXPECT_GE(TurnsIn(*window_, 2000), 3) << "woken for the ticks, every 500 ms at least";

    // Unticked the way the clicks themselves untick it.
    for (ControlId box : {ControlId::chkMoveOn1, ControlId::chkClickingOn1}) {
      SendMessageW(Control(box), BM_CLICK, 0, 0);
    }
    RunFor(*window_, 200);
    EXPECT_LE(TurnsIn(*window_, 2000), 2) << "both boxes unticked again";
  }
}

// A desktop that notes when each press comes, by the timers' own clock.
class PressClock : public FakeDesktop {
 public:
  void mouse_event(std::uint32_t flags, std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t) override {
    if (flags == MOUSEEVENTF_LEFTDOWN) presses.push_back(WindowTimers::Now());
  }
  std::vector<std::int64_t> presses;
};

constexpr std::int64_t kMs = 10'000;  // WindowTimers::Now() units

// Runs the window's own message loop until WindowTimers::Now() reaches
// `until`, or `enough` holds.
void RunUntil(Win32MainWindow& window, std::int64_t until, const std::function<bool()>& enough) {
  for (std::int64_t now = WindowTimers::Now(); now < until && !enough(); now = WindowTimers::Now()) {
    const auto ms = static_cast<DWORD>(std::min<std::int64_t>((until - now + kMs - 1) / kMs, 10));
    ASSERT_FALSE(RunTurn(window, ms).has_value()) << "the loop ended";
  }
}

double Median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// A timer keeps its grid while it sleeps: ticked half a period after a grid
// point, its first click comes at the next grid point, not at once (before
// it) and not a full period after the tick (a fresh grid), and the next one
// a period later. On a window timer and on a high-resolution one, woken
// several times, each time after a deadline went by unseen just before it
// slept; each press stamped as the handler makes it. The window takes the
// tick while the box is being ticked: the first click is due at the grid
// point after that began, at the latest at the one after it ended. Counted
// in periods: a busy machine only delays a click, so none may come early,
// and most must come within a quarter of a period of the latest due.
TEST_F(Win32MainWindowTest, AWokenTimerTicksOnTheGridItKept) {
  PressClock& desktop = UseDesktop<PressClock>();
  const struct {
    const char* what;
    std::uint32_t periodMs;
    int wakes;
  } cases[] = {{"window timer", 400, 6}, {"high-resolution timer", 90, 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::int64_t period = c.periodMs * kMs;
    // The grid starts where the changed period re-arms the sleeping timer,
    // while the slider is being moved: grid points no earlier than those of
    // a grid started before that, no later than those of one started after.
    const std::int64_t startedFrom = WindowTimers::Now();
    MoveSlider(ControlId::tbrClickDelay1, static_cast<int>(c.periodMs));
    const std::int64_t startedBy = WindowTimers::Now();
    const auto gridPointAfter = [&](std::int64_t t, std::int64_t start) {
      return start + ((t - start) / period + 1) * period;
    };
    // Periods from the earliest and from the latest grid point due.
    std::vector<double> firstEarly, firstLate, secondEarly, secondLate;
    for (int wake = 0; wake < c.wakes; ++wake) {
      // Asleep for half a period or more, then ticked halfway between grid points.
      RunUntil(*window_, gridPointAfter(WindowTimers::Now(), startedFrom) + period / 2, [] { return false; });
      desktop.presses.clear();
      const std::int64_t earliest = gridPointAfter(WindowTimers::Now(), startedFrom);
      Tick(ControlId::chkClickingOn1);
      const std::int64_t latest = gridPointAfter(WindowTimers::Now(), startedBy);
      RunUntil(*window_, latest + 3 * period, [&] { return desktop.presses.size() >= 2; });
      // The loop busy elsewhere while a deadline passes, then unticked: what
      // that deadline left behind must not tick at the next wake.
      Sleep(c.periodMs * 3 / 2);
      SendMessageW(Control(ControlId::chkClickingOn1), BM_CLICK, 0, 0);
      // A click that never came counts as a period late.
      const auto lateness = [&](std::size_t press, std::int64_t due) {
        if (desktop.presses.size() <= press) return 1.0;
        return static_cast<double>(desktop.presses[press] - due) / static_cast<double>(period);
      };
      firstEarly.push_back(lateness(0, earliest));
      firstLate.push_back(lateness(0, latest));
      secondEarly.push_back(lateness(1, earliest + period));
      secondLate.push_back(lateness(1, latest + period));
    }
    std::printf("%s, %u ms: first and second clicks after each wake, periods after the latest due:", c.what,
                c.periodMs);
    for (std::size_t wake = 0; wake < firstLate.size(); ++wake) {
      std::printf(" %.2f/%.2f", firstLate[wake], secondLate[wake]);
    }
    std::printf("\n");
    EXPECT_GE(std::ranges::min(firstEarly), -0.1) << "no first click before the grid point (the tick at once)";
    EXPECT_GE(std::ranges::min(secondEarly), -0.1) << "no second click before the next grid point";
    EXPECT_LT(Median(firstLate), 0.25) << "the first click at the grid point, not a period after the tick";
    EXPECT_LT(Median(secondLate), 0.25) << "the second click a period after the first";
  }
}

// A desktop that refuses every click.
class RefusingDesktop : public FakeDesktop {
 public:
  void mouse_event(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t) override {
    ++refusals;
    throw std::runtime_error("the desktop refused a click");
  }
  std::atomic<int> refusals = 0;
};

// An error inside a handler is shown in a box, and
// the loop goes on: after the box is closed the ticks come again.
TEST_F(Win32MainWindowTest, ShowsAnErrorFromAHandlerAndGoesOn) {
  RefusingDesktop& desktop = UseDesktop<RefusingDesktop>();

  ErrorBoxReader user;
  Tick(ControlId::chkClickingOn1);
  RunFor(*window_, 1800);
  user.Stop();
  const std::vector<std::wstring> texts = user.Texts();
  ASSERT_GE(texts.size(), 2u) << "the loop went on after the first box";
  EXPECT_EQ(texts.front(), L"the desktop refused a click");
  EXPECT_GE(desktop.refusals.load(), 2);
}

// The system's timer calls, refused while `refusing` is set.
std::atomic<bool> refusing = false;

UINT_PTR WINAPI RefusableSetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC procedure) {
  return refusing ? 0 : SetTimer(window, id, milliseconds, procedure);
}

BOOL WINAPI RefusableSetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due, LONG period, PTIMERAPCROUTINE routine,
                                      LPVOID argument, BOOL resume) {
  return refusing ? FALSE : SetWaitableTimer(timer, due, period, routine, argument, resume);
}

// A timer that the system refuses is reported in an error box and stays
// stopped; a later change of its period that the system grants starts it
// again. Both kinds: the window timer and the high-resolution one.
TEST_F(Win32MainWindowTest, ARefusedTimerIsReportedAndTakenAgainAtTheNextChange) {
  Close();
  ErrorBoxReader user;
  refusing = true;
  window_ = std::make_unique<Win32MainWindow>(GetModuleHandleW(nullptr), *desktop_,
                                              TimerCalls{&RefusableSetTimer, &RefusableSetWaitableTimer});
  EXPECT_TRUE(user.Texts().empty()) << "both boxes unticked: nothing is asked of the system yet";
  Tick(ControlId::chkMoveOn1);
  Tick(ControlId::chkClickingOn1);
  refusing = false;
  const std::wstring notEnough = Widen(kNotEnoughTimersText);
  EXPECT_EQ(user.Texts(), (std::vector<std::wstring>{notEnough, notEnough})) << "a box for each timer woken";

  RunFor(*window_, 1200);
  EXPECT_EQ(MouseEvents(*desktop_), 0) << "the click timer stays stopped";

  const struct {
    const char* what;
    int refused;
    int granted;
  } cases[] = {{"window timer", 700, 300}, {"high-resolution timer", 20, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t boxes = user.Texts().size();
    refusing = true;
    MoveSlider(ControlId::tbrClickDelay1, c.refused);
    refusing = false;
    ASSERT_EQ(user.Texts().size(), boxes + 1);
    EXPECT_EQ(user.Texts().back(), notEnough);
    const int beforeRefused = MouseEvents(*desktop_);
    RunFor(*window_, 1000);
    EXPECT_EQ(MouseEvents(*desktop_), beforeRefused) << "no click while the timer is refused";

    MoveSlider(ControlId::tbrClickDelay1, c.granted);
    RunFor(*window_, 1000);
    EXPECT_GE(MouseEvents(*desktop_) - beforeRefused, 4) << "clicks once a change is granted";
    EXPECT_EQ(user.Texts().size(), boxes + 1) << "no more boxes";
  }
}

// A desktop that cannot tell where the cursor is, and counts clicks.
class BlindDesktop : public FakeDesktop {
 public:
  std::optional<ScreenPoint> GetCursorPos() override { throw std::runtime_error("the cursor cannot be read"); }
  void mouse_event(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t) override { ++events; }
  std::atomic<int> events = 0;
};

// The error box runs a modal loop of the system's, which waits on none of the
// window's timers: a 10 ms click timer must still tick while it is open.
TEST_F(Win32MainWindowTest, ShortPeriodsTickWhileAnErrorBoxIsOpen) {
  BlindDesktop& desktop = UseDesktop<BlindDesktop>();
  MoveSlider(ControlId::tbrClickDelay1, 10);
  Tick(ControlId::chkClickingOn1);
  Tick(ControlId::chkMoveOn1);  // the first move, after 500 ms, opens the box

  std::atomic<bool> stop = false;
  std::atomic<int> whileOpen = -1;
  std::thread user([&] {
    while (!stop) {
      if (const HWND box = FindWindowW(L"#32770", Widen(kErrorBoxTitle).c_str())) {
        if (whileOpen < 0) {
          const int atOpen = desktop.events;
          Sleep(500);
          whileOpen = desktop.events - atOpen;
        }
        SendMessageW(box, WM_COMMAND, IDOK, 0);
      }
      Sleep(10);
    }
  });
  RunFor(*window_, 1500);
  stop = true;
  user.join();
  EXPECT_GE(whileOpen.load(), 20) << "mouse events in the half second the box was open";
}

// Moving the window from the keyboard runs a modal loop of the system's too.
TEST_F(Win32MainWindowTest, ShortPeriodsTickWhileTheWindowIsMovedFromTheKeyboard) {
  BlindDesktop& desktop = UseDesktop<BlindDesktop>();
  window_->ShowCentred(SW_SHOWNORMAL);
  MoveSlider(ControlId::tbrClickDelay1, 10);
  Tick(ControlId::chkClickingOn1);

  const DWORD thread = GetCurrentThreadId();
  std::atomic<bool> moving = false;
  std::atomic<int> whileMoving = -1;
  std::thread user([&] {
    Sleep(300);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    moving = GetGUIThreadInfo(thread, &info) && (info.flags & GUI_INMOVESIZE) != 0;
    const int atStart = desktop.events;
    Sleep(500);
    whileMoving = desktop.events - atStart;
    PostMessageW(window_->Handle(), WM_KEYDOWN, VK_RETURN, 0);  // the move ends where it is
  });
  // SC_MOVE without the mouse's low bits: the move as Alt+Space, M starts it.
  PostMessageW(window_->Handle(), WM_SYSCOMMAND, SC_MOVE, 0);
  RunFor(*window_, 1200);
  user.join();
  EXPECT_TRUE(moving) << "the keyboard move's loop was running";
  EXPECT_GE(whileMoving.load(), 20) << "mouse events in the half second of the move";
}

}  // namespace
