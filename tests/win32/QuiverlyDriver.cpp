// Drives Quiverly.exe as a user would, under Wine: one test per scenario, each
// against a program of its own, started fresh and closed with Alt+F4.
// Usage: QuiverlyDriver [GoogleTest options] Quiverly.exe SlowMouseHook.exe
#include <windows.h>
// after windows.h, which declares what it uses
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChildWindowIds.h"
#include "MovementOracle.h"
#include "StoredLayout.h"
#include "TextMetrics.h"
#include "UserInput.h"

using namespace quiverly;

namespace {

const char* quiverlyPath = nullptr;
const char* slowHookPath = nullptr;

UINT Dpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return static_cast<UINT>(dpi);
}

int Scale(int designPixels) { return MulDiv(designPixels, static_cast<int>(Dpi()), 96); }

// The stored face at a character height of `pixelHeight`, as the system
// makes it from a description of its own.
HFONT SystemFont(const FontSpec& stored, int pixelHeight) {
  LOGFONTW description{};
  description.lfHeight = -pixelHeight;  // the character height, without internal leading
  description.lfWeight = FW_NORMAL;
  description.lfCharSet = ANSI_CHARSET;
  const std::wstring face = Widen(stored.face);
  face.copy(description.lfFaceName, LF_FACESIZE - 1);
  return CreateFontIndirectW(&description);
}

// The extent of `text` in `font` as the system measures it: on one line, or
// broken into lines `width` wide.
SIZE MeasureText(HFONT font, const std::wstring& text, std::optional<int> width = std::nullopt) {
  const HDC screen = GetDC(nullptr);
  const HGDIOBJ previous = SelectObject(screen, font);
  SIZE size{};
  if (width) {
    RECT extent{0, 0, *width, 0};
    DrawTextW(screen, text.c_str(), -1, &extent, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    size = {extent.right - extent.left, extent.bottom - extent.top};
  } else {
    GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
  }
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  return size;
}

// The stored face, or the one that this run's system puts in for it.
std::wstring ExpectedFace() {
  const char* substitute = std::getenv("QUIVERLY_EXPECTED_FACE");
  return Widen(substitute != nullptr ? substitute : StoredWindow().font.face);
}

// Drawn in the stored face at the design resolution, where the stored sizes
// hold as designed.
bool AsDesigned() {
  const HFONT font = SystemFont(StoredWindow().font, Scale(StoredWindow().font.pixelHeight));
  const bool stored = DrawnFace(font) == Widen(StoredWindow().font.face);
  DeleteObject(font);
  return stored && Dpi() == USER_DEFAULT_SCREEN_DPI;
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

std::string NameOf(ControlId id) { return std::string(FindControl(id).name); }

testing::AssertionResult Reach(HWND main, ControlId target, bool backwards = false) {
  if (TabTo(main, target, backwards)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "Tab does not reach " << NameOf(target) << "; the focus is on "
                                     << NameOf(main, Focus(main));
}

bool IsChecked(HWND main, ControlId id) {
  return SendMessageW(ControlWindow(main, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// Space on the focused check box, then wait until it shows the new state.
void Toggle(HWND main, ControlId checkBox, bool ticked) {
  SendKey(VK_SPACE);
  EXPECT_TRUE(WaitUntil([&] { return IsChecked(main, checkBox) == ticked; }))
      << NameOf(checkBox) << (ticked ? " ticked" : " unticked") << " with Space";
}

void ExpectCaption(HWND main, ControlId label, const std::string& expected) {
  const HWND window = ControlWindow(main, label);
  WaitUntil([&] { return Text(window) == Widen(expected); }, 3000);
  EXPECT_EQ(Text(window), Widen(expected)) << NameOf(label);
}

POINT Cursor() {
  POINT point{};
  GetCursorPos(&point);
  return point;
}

bool operator!=(POINT a, POINT b) { return a.x != b.x || a.y != b.y; }

// Each test gets Quiverly.exe of its own, fresh from start, in the foreground,
// and closes it with Alt+F4 unless it ended it itself.
class QuiverlyExe : public ::testing::Test {
 protected:
  void SetUp() override {
    // Real pixels and the real DPI, as the per-monitor aware program sees them.
    SetProcessDPIAware();
    program_ = StartQuiverly(quiverlyPath);
    ASSERT_NE(program_.process.hProcess, nullptr)
        << "cannot start " << quiverlyPath << " (error " << GetLastError() << ")";
    main_ = program_.window;
    ASSERT_NE(main_, nullptr) << "the window \"Quiverly\" does not appear";
    SetForegroundWindow(main_);
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == main_; })) << "the window is not in the foreground";
  }

  void TearDown() override {
    if (main_ != nullptr && !Ended()) {
      SendChord(VK_MENU, VK_F4);
      EXPECT_EQ(WaitForSingleObject(process(), 10000), WAIT_OBJECT_0)
          << "Alt+F4 closes the window and ends the program";
    }
    if (Ended()) {
      DWORD exitCode = STILL_ACTIVE;
      GetExitCodeProcess(process(), &exitCode);
      EXPECT_EQ(exitCode, 0u) << "exit status";
    }
    Release(program_);
  }

  [[nodiscard]] HANDLE process() const { return program_.process.hProcess; }
  [[nodiscard]] bool Ended() const {
    return process() != nullptr && WaitForSingleObject(process(), 0) == WAIT_OBJECT_0;
  }

  StartedProgram program_;
  HWND main_ = nullptr;
};

// --- the window and its controls against the stored layout ---------------

void ExpectWindow(HWND main) {
  const WindowSpec& stored = StoredWindow();
  EXPECT_EQ(Text(main), Widen(stored.caption));
  RECT client{};
  GetClientRect(main, &client);
  SCOPED_TRACE("client " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
  if (AsDesigned()) {
    EXPECT_TRUE(client.right == stored.clientWidth && client.bottom == stored.clientHeight) << "client as stored";
  } else {
    // Grown where the controls grew, to hold them all.
    EXPECT_TRUE(client.right >= Scale(stored.clientWidth) && client.bottom >= Scale(stored.clientHeight))
        << "client at least as stored, scaled";
  }

  const auto style = static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE));
  EXPECT_TRUE((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) && (style & WS_MINIMIZEBOX))
      << "caption, system menu and minimize box";
  EXPECT_TRUE(!(style & WS_MAXIMIZEBOX) && !(style & WS_THICKFRAME)) << "no maximize box, no sizing border";
  EXPECT_FALSE(GetWindowLongPtrW(main, GWL_EXSTYLE) & WS_EX_CONTEXTHELP) << "no help button";

  RECT frame{};
  GetWindowRect(main, &frame);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 1) << "centred in the work area";
  EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 1) << "centred in the work area";

  // The background, as painted, is the button face colour.
  POINT corner{1, 1};
  ClientToScreen(main, &corner);
  COLORREF pixel = CLR_INVALID;
  WaitUntil([&] {
    const HDC screen = GetDC(nullptr);
    pixel = GetPixel(screen, corner.x, corner.y);
    ReleaseDC(nullptr, screen);
    return pixel == GetSysColor(COLOR_BTNFACE);
  });
  EXPECT_EQ(pixel, GetSysColor(COLOR_BTNFACE)) << "button-face background";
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

// Nothing clipped: each caption, measured by the system in the font it is
// drawn in (`height`, found in the pixels), fits inside the control's client
// area, beside the glyph of a check box or radio button and within the frame
// of a group box.
// At every resolution and in whatever face the system draws, except where the
// stored sizes hold as designed; a label sized to its text must hold it
// always.
void ExpectTextFits(const ControlSpec& stored, HWND window, int height) {
  if (AsDesigned() && !stored.autoSize) return;
  const HFONT font = SystemFont(stored.ownFont ? *stored.ownFont : StoredWindow().font, height);
  const std::wstring caption = Text(window);
  RECT client{};
  GetClientRect(window, &client);
  if (stored.kind == ControlKind::Label && stored.wordWrap) {
    const SIZE text = MeasureText(font, caption, client.right);
    DeleteObject(font);
    EXPECT_LE(text.cy, client.bottom) << "all of the wrapped text fits";
    return;
  }
  const SIZE text = MeasureText(font, caption);
  DeleteObject(font);
  int room = client.right;
  if (stored.kind == ControlKind::CheckBox || stored.kind == ControlKind::RadioButton) {
    // The glyph, as large as the system's check mark, and a gap of at least
    // two design pixels before the caption.
    room -= GetSystemMetrics(SM_CXMENUCHECK) + Scale(2);
  } else if (stored.kind == ControlKind::GroupBox || stored.kind == ControlKind::RadioGroup) {
    room -= 2 * Scale(4);  // the frame's inset either side of the caption
  }
  EXPECT_LE(text.cx, room) << "the text's width fits";
  EXPECT_LE(text.cy, client.bottom) << "the text's height fits";
}

void ExpectControl(HWND main, const ControlSpec& stored) {
  const HWND window = ControlWindow(main, stored.id);
  ASSERT_NE(window, nullptr) << "exists";
  const HWND parent = stored.parent == ControlId::frmMain1 ? main : ControlWindow(main, stored.parent);
  EXPECT_EQ(GetParent(window), parent) << "its parent";

  const Expected expected = ExpectedFor(stored.kind);
  EXPECT_EQ(CompareStringOrdinal(ClassOf(window).c_str(), -1, expected.className, -1, TRUE), CSTR_EQUAL)
      << "class " << testing::PrintToString(ClassOf(window));
  const auto style = GetWindowLongPtrW(window, GWL_STYLE);
  if (expected.buttonType >= 0) {
    EXPECT_EQ(style & BS_TYPEMASK, expected.buttonType) << "button style";
  }
  if (stored.kind != ControlKind::TrackBar) {
    EXPECT_EQ(Text(window), Widen(stored.text));
  }

  RECT rect{};
  GetWindowRect(window, &rect);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  const Bounds& b = stored.bounds;
  const SIZE size{rect.right - rect.left, rect.bottom - rect.top};
  SCOPED_TRACE("at " + std::to_string(rect.left) + "," + std::to_string(rect.top) + " size " + std::to_string(size.cx) +
               "x" + std::to_string(size.cy));
  if (AsDesigned()) {
    EXPECT_TRUE(rect.left == b.left && rect.top == b.top) << "placed as stored";
  } else {
    // Moved only right or down, to make room for a grown neighbour.
    EXPECT_TRUE(rect.left >= Scale(b.left) && rect.top >= Scale(b.top)) << "placed at least as stored, scaled";
  }
  // A label sized to its text has no stored size to keep, only its text.
  if (!stored.autoSize && AsDesigned()) {
    EXPECT_TRUE(size.cx == b.width && size.cy == b.height) << "as stored";
  } else if (!stored.autoSize) {
    EXPECT_TRUE(size.cx >= Scale(b.width) && size.cy >= Scale(b.height)) << "at least as stored, scaled";
  }
  EXPECT_EQ((style & WS_TABSTOP) != 0, stored.tabStop) << "a tab stop";
  EXPECT_NE(style & WS_VISIBLE, 0) << "visible";

  switch (stored.kind) {
    case ControlKind::Label:
      EXPECT_EQ((style & SS_TYPEMASK) == SS_RIGHT, stored.alignment == TextAlignment::Right) << "alignment";
      break;
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
      EXPECT_EQ(IsChecked(main, stored.id), stored.checked) << "ticked or selected";
      break;
    case ControlKind::TrackBar: {
      const TrackBarSettings& t = stored.trackBar;
      auto get = [window](UINT message) { return static_cast<int>(SendMessageW(window, message, 0, 0)); };
      EXPECT_EQ(get(TBM_GETRANGEMIN), t.minimum) << "minimum";
      EXPECT_EQ(get(TBM_GETRANGEMAX), t.maximum) << "maximum";
      EXPECT_EQ(get(TBM_GETPOS), t.position) << "position";
      EXPECT_EQ(get(TBM_GETLINESIZE), t.lineSize) << "line size";
      EXPECT_EQ(get(TBM_GETPAGESIZE), t.pageSize) << "page size";
      EXPECT_EQ(get(TBM_GETSELSTART) + get(TBM_GETSELEND), 0) << "no selection";
      EXPECT_TRUE((style & TBS_VERT) == 0 && (style & TBS_BOTH) && (style & TBS_NOTICKS))
          << "horizontal, ticks on both sides, none drawn";
      EXPECT_NE(style & TBS_FIXEDLENGTH, 0) << "a thumb of its own length";
      EXPECT_EQ(get(TBM_GETTHUMBLENGTH), Scale(t.thumbLength)) << "thumb length";
      break;
    }
    default:
      break;
  }
}

RECT InParent(HWND main, const ControlSpec& stored) {
  const HWND parent = stored.parent == ControlId::frmMain1 ? main : ControlWindow(main, stored.parent);
  RECT rect{};
  GetWindowRect(ControlWindow(main, stored.id), &rect);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

RECT StoredRect(const ControlSpec& stored) {
  const Bounds& b = stored.bounds;
  return {b.left, b.top, b.left + b.width, b.top + b.height};
}

bool Encloses(const RECT& outer, const RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

std::string Describe(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + ".." + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

std::optional<int> DrawnHeight(HWND window, const ControlSpec& stored);

// Where a control draws: a one-line label only where its text runs, as
// aligned; anything else all of its box.
RECT Ink(HWND main, const ControlSpec& stored) {
  RECT rect = InParent(main, stored);
  if (stored.kind != ControlKind::Label || stored.wordWrap) return rect;
  const FontSpec& designed = stored.ownFont ? *stored.ownFont : StoredWindow().font;
  const HFONT font =
      SystemFont(designed, DrawnHeight(ControlWindow(main, stored.id), stored).value_or(Scale(designed.pixelHeight)));
  const SIZE text = MeasureText(font, Widen(stored.text));  // the text it starts with
  DeleteObject(font);
  if (stored.alignment == TextAlignment::Right) {
    rect.left = rect.right - text.cx;
  } else {
    rect.right = rect.left + text.cx;
  }
  rect.bottom = rect.top + text.cy;
  return rect;
}

// However the boxes grew, nothing runs into anything else: every control
// lies within its parent's client area, siblings apart as stored stay apart,
// and a frame still encloses the siblings it encloses as stored (the mode
// buttons in theirs). Siblings that overlap as stored (a caption and its
// value) may still, and two labels only need their texts apart.
void ExpectNoOverlaps(HWND main) {
  std::vector<const ControlSpec*> controls;
  for (const ControlSpec& stored : StoredControls()) {
    if (stored.kind != ControlKind::Timer) controls.push_back(&stored);
  }
  for (const ControlSpec* a : controls) {
    const HWND parent = a->parent == ControlId::frmMain1 ? main : ControlWindow(main, a->parent);
    RECT room{};
    GetClientRect(parent, &room);
    const RECT rect = InParent(main, *a);
    EXPECT_TRUE(Encloses(room, rect)) << a->name << " at " << Describe(rect) << " within its parent's "
                                      << Describe(room);
    for (const ControlSpec* b : controls) {
      if (b == a || b->parent != a->parent) continue;
      const bool labels = a->kind == ControlKind::Label && b->kind == ControlKind::Label;
      const RECT mine = labels ? Ink(main, *a) : rect;
      const RECT other = labels ? Ink(main, *b) : InParent(main, *b);
      RECT common{};
      const RECT storedA = StoredRect(*a);
      const RECT storedB = StoredRect(*b);
      if (Encloses(storedA, storedB)) {
        EXPECT_TRUE(Encloses(mine, other))
            << a->name << " at " << Describe(mine) << " encloses " << b->name << " at " << Describe(other);
      } else if (a < b && !IntersectRect(&common, &storedA, &storedB)) {
        EXPECT_FALSE(IntersectRect(&common, &mine, &other))
            << a->name << " at " << Describe(mine) << " clear of " << b->name << " at " << Describe(other);
      }
    }
  }
}

// --- captions as drawn ------------------------------------------------------

// Pixels of a bitmap, top-down, 0x00RRGGBB.
struct Pixels {
  LONG width = 0;
  LONG height = 0;
  std::vector<std::uint32_t> data;

  [[nodiscard]] std::uint32_t At(LONG x, LONG y) const { return data[static_cast<std::size_t>(y * width + x)]; }
};

// A 32-bit bitmap selected into a memory DC of its own, for as long as it lives.
class Canvas {
 public:
  Canvas(LONG width, LONG height) : dc_(CreateCompatibleDC(nullptr)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
    pixels_.width = width;
    pixels_.height = height;
  }
  ~Canvas() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  [[nodiscard]] HDC Dc() const { return dc_; }
  [[nodiscard]] Pixels Read() {
    GdiFlush();
    const auto* first = static_cast<const std::uint32_t*>(bits_);
    pixels_.data.assign(first, first + pixels_.width * pixels_.height);
    for (std::uint32_t& pixel : pixels_.data) pixel &= 0xFFFFFFu;
    return pixels_;
  }

 private:
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  void* bits_ = nullptr;
  Pixels pixels_;
};

// What the screen shows where `window` lies.
Pixels Capture(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  Canvas canvas(rect.right - rect.left, rect.bottom - rect.top);
  const HDC screen = GetDC(nullptr);
  BitBlt(canvas.Dc(), 0, 0, rect.right - rect.left, rect.bottom - rect.top, screen, rect.left, rect.top, SRCCOPY);
  ReleaseDC(nullptr, screen);
  return canvas.Read();
}

std::uint32_t Rgb(COLORREF color) {
  return (std::uint32_t{GetRValue(color)} << 16) | (std::uint32_t{GetGValue(color)} << 8) | GetBValue(color);
}

// How far `pixel` lies from `background`, in the channel that differs most.
int Distance(std::uint32_t pixel, std::uint32_t background) {
  int most = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    most = std::max(
        most, std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((background >> shift) & 0xFF)));
  }
  return most;
}

// `text` drawn whole, in the control's text colour on its background, on one
// line or broken into lines `wrapWidth` wide; cut to where the ink lies.
Pixels DrawnWhole(HFONT font, const std::wstring& text, std::optional<int> wrapWidth) {
  const HDC screen = GetDC(nullptr);
  const HGDIOBJ previous = SelectObject(screen, font);
  const UINT format = DT_NOPREFIX | (wrapWidth ? DT_WORDBREAK : DT_SINGLELINE);
  RECT extent{0, 0, wrapWidth.value_or(0), 0};
  DrawTextW(screen, text.c_str(), -1, &extent, format | DT_CALCRECT);
  SelectObject(screen, previous);
  ReleaseDC(nullptr, screen);
  const LONG pad = extent.bottom;
  Canvas canvas(extent.right + 2 * pad, extent.bottom + 2 * pad);
  const RECT all{0, 0, extent.right + 2 * pad, extent.bottom + 2 * pad};
  FillRect(canvas.Dc(), &all, GetSysColorBrush(COLOR_BTNFACE));
  SelectObject(canvas.Dc(), font);
  SetTextColor(canvas.Dc(), GetSysColor(COLOR_BTNTEXT));
  SetBkMode(canvas.Dc(), TRANSPARENT);
  RECT at{pad, pad, pad + extent.right, pad + extent.bottom};
  DrawTextW(canvas.Dc(), text.c_str(), -1, &at, format | DT_NOCLIP);
  const Pixels drawn = canvas.Read();
  const std::uint32_t background = Rgb(GetSysColor(COLOR_BTNFACE));
  LONG left = drawn.width, top = drawn.height, right = 0, bottom = 0;
  for (LONG y = 0; y < drawn.height; ++y) {
    for (LONG x = 0; x < drawn.width; ++x) {
      if (drawn.At(x, y) == background) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x + 1);
      bottom = std::max(bottom, y + 1);
    }
  }
  Pixels ink;
  if (right <= left) return ink;
  ink.width = right - left;
  ink.height = bottom - top;
  for (LONG y = top; y < bottom; ++y) {
    for (LONG x = left; x < right; ++x) ink.data.push_back(drawn.At(x, y));
  }
  return ink;
}

// Whether `caption` appears whole somewhere in `shown`: every solid pixel of
// its ink drawn there, every pixel between its glyphs left as background
// (so no frame runs through it); anti-aliased edges, and the shade of the
// text, may differ.
bool ShowsWhole(const Pixels& shown, const Pixels& caption) {
  const std::uint32_t background = Rgb(GetSysColor(COLOR_BTNFACE));
  for (LONG dy = 0; dy + caption.height <= shown.height; ++dy) {
    for (LONG dx = 0; dx + caption.width <= shown.width; ++dx) {
      bool whole = true;
      for (LONG y = 0; whole && y < caption.height; ++y) {
        for (LONG x = 0; whole && x < caption.width; ++x) {
          const int expected = Distance(caption.At(x, y), background);
          const int seen = Distance(shown.At(dx + x, dy + y), background);
          if (expected == 0) {
            whole = seen <= 24;
          } else if (expected >= 128) {
            whole = seen >= 64;
          }
        }
      }
      if (whole) return true;
    }
  }
  return false;
}

// The character height that a control draws its caption at: the stored
// face at the scaled height, or one pixel less (where the program takes
// that), whichever is found whole in a capture of the control's own area.
std::optional<int> DrawnHeight(HWND window, const ControlSpec& stored) {
  const std::wstring caption = Text(window);
  RECT client{};
  GetClientRect(window, &client);
  std::optional<int> wrapWidth;
  if (stored.kind == ControlKind::Label && stored.wordWrap) wrapWidth = client.right;
  const Pixels shown = Capture(window);
  const FontSpec& font = stored.ownFont ? *stored.ownFont : StoredWindow().font;
  const int scaled = Scale(font.pixelHeight);
  for (const int height : {scaled, scaled - 1}) {
    const HFONT candidate = SystemFont(font, height);
    const bool whole = ShowsWhole(shown, DrawnWhole(candidate, caption, wrapWidth));
    DeleteObject(candidate);
    if (whole) return height;
  }
  return std::nullopt;
}

// Every caption as its control draws it ends inside the control, and, as
// the system measures it in the font it is drawn in, fits there.
void ExpectCaptionsDrawnWhole(HWND main) {
  for (const ControlSpec& stored : StoredControls()) {
    if (stored.kind == ControlKind::Timer || stored.kind == ControlKind::TrackBar || stored.text.empty()) continue;
    SCOPED_TRACE(std::string(stored.name));
    const HWND window = ControlWindow(main, stored.id);
    const std::optional<int> height = DrawnHeight(window, stored);
    RECT area{};
    GetWindowRect(window, &area);
    EXPECT_TRUE(height.has_value()) << testing::PrintToString(Text(window)) << " drawn whole within its "
                                    << area.right - area.left << "x" << area.bottom - area.top << " pixels";
    const FontSpec& font = stored.ownFont ? *stored.ownFont : StoredWindow().font;
    ExpectTextFits(stored, window, height.value_or(Scale(font.pixelHeight)));
  }
}

// Run at 96 DPI and again at higher DPIs: geometry and fonts scaled, no text
// clipped, nothing run into.
TEST_F(QuiverlyExe, MatchesTheStoredLayout) {
  const HFONT font = SystemFont(StoredWindow().font, Scale(StoredWindow().font.pixelHeight));
  const std::wstring face = DrawnFace(font);
  DeleteObject(font);
  std::printf("system DPI %u, the window's face drawn as %ls\n", Dpi(), face.c_str());
  ASSERT_EQ(face, ExpectedFace()) << "the face this run is set up for";
  {
    SCOPED_TRACE("frmMain1");
    ExpectWindow(main_);
  }
  for (const ControlSpec& stored : StoredControls()) {
    if (stored.kind == ControlKind::Timer) continue;
    SCOPED_TRACE(std::string(stored.name));
    ExpectControl(main_, stored);
  }
  ExpectNoOverlaps(main_);
  ExpectCaptionsDrawnWhole(main_);
}

TEST_F(QuiverlyExe, TabVisitsTheControlsInOrder) {
  const std::vector<ControlId> expected = TabStopSequence();
  ASSERT_TRUE(WaitUntil([&] { return Focus(main_) == ControlWindow(main_, expected.front()); }))
      << "the focus starts on " << NameOf(expected.front());
  for (std::size_t step = 1; step <= expected.size(); ++step) {
    const ControlId next = expected[step % expected.size()];
    const HWND before = Focus(main_);
    SendKey(VK_TAB);
    WaitUntil([&] { return Focus(main_) != before; }, 3000);
    EXPECT_EQ(NameOf(main_, Focus(main_)), NameOf(next)) << "Tab " << step;
  }
  SendKey(VK_TAB, true);
  EXPECT_TRUE(WaitUntil([&] { return Focus(main_) == ControlWindow(main_, expected.back()); }, 3000))
      << "Shift+Tab goes back to " << NameOf(expected.back());
}

// --- movement ---------------------------------------------------------------

// What the user should see, from the movement oracle's literal tables: the
// state that the ticks so far leave, "Move On." ticked from the start.
struct MovementState {
  std::int32_t moveStep = 0;
  std::size_t draws = 0;  // randomized ticks so far
  ControlId mode = ControlId::rbtRandomMove1;
  // Ticks that ran in earlier modes before a mode change took effect.
  std::vector<ControlId> pending;
};

struct Move {
  POINT offset;
  MovementState after;
};

// Each way the next tick from `state` may go. Past the oracle's randomized
// steps (only a tick that raced a change of mode gets there) a draw may give
// any step from -4 to 4.
std::vector<Move> NextTicks(MovementState state) {
  ControlId mode = state.mode;
  if (!state.pending.empty()) {
    mode = state.pending.front();
    state.pending.erase(state.pending.begin());
  }
  std::vector<Move> moves;
  const auto diagonal = [&](std::int32_t step) {
    MovementState after = state;
    after.moveStep = step;
    moves.push_back({POINT{step, step}, after});
  };
  if (mode == ControlId::rbtRandomMove1) {
    const std::size_t draw = state.draws++;
    if (draw < kRandomizedSteps.size()) {
      diagonal(kRandomizedSteps[draw]);
    } else {
      for (std::int32_t step = -4; step <= 4; ++step) diagonal(step);
    }
  } else if (mode == ControlId::rbtSmallMove1) {
    // The small steps alternate; from any MoveStep but the first step, the
    // first.
    diagonal(state.moveStep == kSmallSteps[0] ? kSmallSteps[1] : kSmallSteps[0]);
  } else {
    const CircleStep& step = CircleStepAt(state.moveStep + 1);
    state.moveStep = step.angle;
    moves.push_back({POINT{step.dx, step.dy}, state});
  }
  return moves;
}

// The states in which ticks from `from` leave the cursor moved by `offset`,
// after up to `ticks - 1` that leave it where it is; `predicted` collects
// every move they could have made.
void Explain(const MovementState& from, POINT offset, int ticks, std::vector<MovementState>& explained,
             std::vector<POINT>& predicted) {
  for (const Move& move : NextTicks(from)) {
    if (move.offset.x == 0 && move.offset.y == 0) {
      if (ticks > 1) Explain(move.after, offset, ticks - 1, explained, predicted);
      continue;
    }
    const auto same = [&](POINT p) { return p.x == move.offset.x && p.y == move.offset.y; };
    if (std::ranges::none_of(predicted, same)) predicted.push_back(move.offset);
    if (same(offset)) explained.push_back(move.after);
  }
}

class CursorFollower {
 public:
  explicit CursorFollower(POINT start) : last_(start) {}

  // A mode change races the next tick: keep both explanations until the
  // cursor tells them apart.
  void ChangeMode(ControlId mode) {
    std::vector<MovementState> next;
    for (const MovementState& candidate : candidates_) {
      MovementState changed = candidate;
      changed.mode = mode;
      next.push_back(changed);
      changed.pending.push_back(candidate.mode);
      next.push_back(changed);
    }
    candidates_ = std::move(next);
  }

  // Follows `moves` visible ticks; a tick with offset 0 leaves the cursor
  // where it is and is accounted for by the oracle.
  void Follow(int moves) {
    for (int move = 1; move <= moves; ++move) {
      SCOPED_TRACE("move " + std::to_string(move));
      POINT now = last_;
      ASSERT_TRUE(WaitUntil([&] { return (now = Cursor()) != last_; }, 5000)) << "the cursor did not move";
      const POINT offset{now.x - last_.x, now.y - last_.y};
      last_ = now;
      std::vector<MovementState> next;
      std::vector<POINT> predicted;
      for (const MovementState& candidate : candidates_) Explain(candidate, offset, 8, next, predicted);
      std::string expected;
      for (const POINT& step : predicted)
        expected += " (" + std::to_string(step.x) + "," + std::to_string(step.y) + ")";
      ASSERT_FALSE(next.empty()) << "moved by (" << offset.x << "," << offset.y << "), expected one of" << expected;
      candidates_ = std::move(next);
    }
  }

 private:
  POINT last_;
  std::vector<MovementState> candidates_{MovementState{}};
};

void SelectMode(HWND main, ControlId button, WORD arrowKey) {
  SendKey(arrowKey);
  EXPECT_TRUE(WaitUntil([&] { return IsChecked(main, button); })) << NameOf(button) << " selected with the arrow key";
  for (ControlId mode : {ControlId::rbtSmallMove1, ControlId::rbtRandomMove1, ControlId::rbtCircleMove1}) {
    const auto style = GetWindowLongPtrW(ControlWindow(main, mode), GWL_STYLE);
    EXPECT_EQ((style & WS_TABSTOP) != 0, mode == button) << NameOf(mode) << " as the mode tab stop";
  }
}

// The cursor follows the movement oracle through the three modes, the mode
// chosen with the arrow keys.
TEST_F(QuiverlyExe, MovesTheCursorInEachMode) {
  ASSERT_TRUE(PlaceCursor(POINT{200, 200}));  // away from the window
  CursorFollower follower(Cursor());

  ASSERT_TRUE(Reach(main_, ControlId::chkMoveOn1));
  Toggle(main_, ControlId::chkMoveOn1, true);
  ASSERT_TRUE(Reach(main_, ControlId::rbtRandomMove1));

  // The fresh randomized sequence has one zero offset, which does not show.
  // The arrow keys select the mode buttons in stacking order: Small,
  // Randomized, Circle.
  {
    SCOPED_TRACE("randomized");
    ASSERT_NO_FATAL_FAILURE(follower.Follow(11));
  }
  follower.ChangeMode(ControlId::rbtSmallMove1);
  SelectMode(main_, ControlId::rbtSmallMove1, VK_UP);
  {
    SCOPED_TRACE("small");
    ASSERT_NO_FATAL_FAILURE(follower.Follow(6));
  }
  follower.ChangeMode(ControlId::rbtRandomMove1);
  SelectMode(main_, ControlId::rbtRandomMove1, VK_DOWN);
  follower.ChangeMode(ControlId::rbtCircleMove1);
  SelectMode(main_, ControlId::rbtCircleMove1, VK_DOWN);
  {
    SCOPED_TRACE("circle");
    ASSERT_NO_FATAL_FAILURE(follower.Follow(8));
  }
  ASSERT_TRUE(Reach(main_, ControlId::chkMoveOn1));
  Toggle(main_, ControlId::chkMoveOn1, false);
}

// Home on the movement slider at its minimum reports the unchanged 500 ms.
// That must not restart the countdown, or these presses, ten a second, would
// hold every move back.
TEST_F(QuiverlyExe, KeepsCountingOnAnUnchangedPeriod) {
  ASSERT_TRUE(PlaceCursor(POINT{200, 200}));
  ASSERT_TRUE(Reach(main_, ControlId::chkMoveOn1));
  Toggle(main_, ControlId::chkMoveOn1, true);
  ASSERT_TRUE(Reach(main_, ControlId::tbrMoveDelay1, true));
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
  EXPECT_GE(moves, 2) << "cursor moves while Home repeats the unchanged 500 ms";
  ExpectCaption(main_, ControlId::lblMoveDelay1, "500 ms");
}

// --- clicks and delays --------------------------------------------------

// Sets the click slider to `milliseconds` from the keyboard, from its left end.
void SetClickDelay(HWND main, int milliseconds) {
  ASSERT_TRUE(Reach(main, ControlId::tbrClickDelay1));
  SendKey(VK_HOME);
  for (int step = 1; step < milliseconds; ++step) SendKey(VK_RIGHT);
  ExpectCaption(main, ControlId::lblClickDelay1, std::to_string(milliseconds) + " ms");
}

// The click slider with the mouse: a click on the track beside the thumb
// moves it by a page, a drag takes the thumb along; the caption follows.
TEST_F(QuiverlyExe, MovesTheClickSliderWithTheMouse) {
  const HWND slider = ControlWindow(main_, ControlId::tbrClickDelay1);
  auto position = [slider] { return static_cast<int>(SendMessageW(slider, TBM_GETPOS, 0, 0)); };
  // From the left end, where the thumb is easy to find.
  ASSERT_TRUE(Reach(main_, ControlId::tbrClickDelay1));
  SendKey(VK_HOME);
  ExpectCaption(main_, ControlId::lblClickDelay1, "1 ms");
  RECT track{};
  GetWindowRect(slider, &track);
  const int middle = (track.top + track.bottom) / 2;
  const int width = track.right - track.left;

  const int beforeClick = position();
  MouseDrag(POINT{track.left + width * 3 / 4, middle}, POINT{track.left + width * 3 / 4, middle});
  WaitUntil([&] { return position() != beforeClick; }, 3000);
  EXPECT_EQ(position(), beforeClick + FindControl(ControlId::tbrClickDelay1).trackBar.pageSize)
      << "a click on the track pages the click slider";
  ExpectCaption(main_, ControlId::lblClickDelay1, std::to_string(position()) + " ms");

  // The thumb sits at the left end: its middle is half a thumb in.
  const int thumbLength = static_cast<int>(SendMessageW(slider, TBM_GETTHUMBLENGTH, 0, 0));
  const int beforeDrag = position();
  MouseDrag(POINT{track.left + thumbLength / 4 + 4, middle}, POINT{track.left + width / 2, middle});
  WaitUntil([&] { return position() > beforeDrag + 1000; }, 3000);
  EXPECT_GT(position(), beforeDrag + 1000) << "dragging the thumb moves the click slider";
  ExpectCaption(main_, ControlId::lblClickDelay1, std::to_string(position()) + " ms");
}

// The clicks made over three seconds, by the stamps the system gave them
// where they were made (the counter, one process further on, may take them
// in later than that): at least half of what the period asks for (a timer
// that fell back to the system's tick of 10 to 16 ms would give a tenth at
// 1 ms), at most a tenth more (ticks taken twice, catch-up bursts) and one
// that lands on the window's edge. After a moment for the new period to
// take.
void ExpectClickRate(int periodMs) {
  constexpr DWORD kWindowMs = 3000;
  PumpFor(200);
  const DWORD from = GetTickCount();
  const DWORD to = from + kWindowMs;
  const std::optional<int> clicks = ClicksMadeBetween(from, to, 30000);
  ASSERT_TRUE(clicks.has_value()) << "clicks still arrive";
  const double asked = static_cast<double>(kWindowMs) / periodMs;
  std::printf("%d clicks made in 3 s at %d ms, %.0f asked for\n", *clicks, periodMs, asked);
  EXPECT_GE(*clicks, asked / 2) << "clicks in 3 s";
  EXPECT_LE(*clicks, asked * 1.1 + 1) << "clicks in 3 s";
}

// Clicks on a window of the test's own, counted, at the periods the click
// slider sets from the keyboard, also while minimised.
TEST_F(QuiverlyExe, ClicksAtThePeriodTheSliderSets) {
  const HWND counter = CreateClickCounter(RECT{40, 40, 160, 160});
  const POINT spot{100, 100};
  ASSERT_TRUE(PlaceCursor(spot, counter)) << "the counting window lies under the cursor";

  const int atStart = ClickCount();
  PumpFor(1200);
  EXPECT_EQ(ClickCount() - atStart, 0) << "clicks while \"Click On.\" is unticked";

  ASSERT_TRUE(Reach(main_, ControlId::chkClickingOn1));
  Toggle(main_, ControlId::chkClickingOn1, true);
  {
    SCOPED_TRACE("at the stored 500 ms");
    ExpectClickRate(500);
  }
  EXPECT_FALSE(Cursor() != spot) << "clicking leaves the cursor where it is";

  // The click slider with the keyboard: caption and period follow.
  ASSERT_TRUE(Reach(main_, ControlId::tbrClickDelay1, true));
  SendKey(VK_END);
  ExpectCaption(main_, ControlId::lblClickDelay1, "10000 ms");
  PumpFor(300);
  const int beforeLongPeriod = ClickCount();
  PumpFor(2000);
  EXPECT_EQ(ClickCount() - beforeLongPeriod, 0)
      << "clicks within 2 s of changing to 10000 ms (the countdown restarted)";

  SendKey(VK_HOME);
  ExpectCaption(main_, ControlId::lblClickDelay1, "1 ms");
  {
    SCOPED_TRACE("at 1 ms");
    ExpectClickRate(1);
  }

  // Minimised, as with the title bar's button: the timers keep running.
  PostMessageW(main_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(WaitUntil([&] { return IsIconic(main_) != FALSE; })) << "the window minimises";
  {
    SCOPED_TRACE("at 1 ms, minimised");
    ExpectClickRate(1);
  }
  PostMessageW(main_, WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_TRUE(WaitUntil([&] { return IsIconic(main_) == FALSE; })) << "the window is restored";
  SetForegroundWindow(main_);
  ASSERT_TRUE(WaitUntil([&] {
    return GetForegroundWindow() == main_ && Focus(main_) == ControlWindow(main_, ControlId::tbrClickDelay1);
  })) << "the focus is back on tbrClickDelay1";
  SendKey(VK_RIGHT);
  ExpectCaption(main_, ControlId::lblClickDelay1, "2 ms");
  SendKey(VK_NEXT);
  ExpectCaption(main_, ControlId::lblClickDelay1, "4 ms");

  ASSERT_TRUE(Reach(main_, ControlId::chkClickingOn1));
  Toggle(main_, ControlId::chkClickingOn1, false);
  // By the system's stamps: on a loaded machine the counter may still be
  // taking in clicks made before the untick.
  const DWORD afterUntick = GetTickCount() + 200;
  PumpFor(1200);
  EXPECT_EQ(ClicksMadeSince(afterUntick), 0) << "clicks after \"Click On.\" is unticked";
  DestroyWindow(counter);
}

double Median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Ticking "Click On." wakes the click timer on the grid it kept while it
// slept: ticked halfway between two grid points, the first click comes at
// the next one, not at once and not a full period after the tick, and the
// next a period later. The grid is read off a run of clicks while the box
// stays ticked, where each lands earliest (the stamps come only later than
// the grid, never earlier). On the stored 500 ms (a window timer) and at
// 90 ms (a high-resolution one), each woken several times. The program
// takes the tick between the key press and the moment the box is seen
// ticked, so the first click is due at the grid point after the one, at the
// latest at the grid point after the other. Counted in periods: none early
// (by more than a fifth, for a busy machine may have delayed every click of
// the run), most within a third of a period of the latest due (a fresh grid
// comes half a period after it).
TEST_F(QuiverlyExe, ClicksResumeOnTheGridTheyKept) {
  const HWND counter = CreateClickCounter(RECT{40, 40, 160, 160});
  ASSERT_TRUE(PlaceCursor(POINT{100, 100}, counter)) << "the counting window lies under the cursor";
  const struct {
    const char* what;
    LONG periodMs;
    int wakes;
  } cases[] = {{"the stored 500 ms", 500, 5}, {"90 ms", 90, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const LONG period = c.periodMs;
    if (period != FindControl(ControlId::tbrClickDelay1).trackBar.position) {
      ASSERT_NO_FATAL_FAILURE(SetClickDelay(main_, period));
    }
    ASSERT_TRUE(Reach(main_, ControlId::chkClickingOn1));
    const DWORD runFrom = GetTickCount();
    Toggle(main_, ControlId::chkClickingOn1, true);
    PumpFor(std::max<LONG>(1000, 6 * period));
    const std::vector<DWORD> run = ClickStampsSince(runFrom);
    ASSERT_GE(run.size(), 3u) << "clicks while \"Click On.\" is ticked";
    DWORD grid = run.front();
    for (const DWORD stamp : run) {
      const LONG periods = (static_cast<LONG>(stamp - run.front()) + period / 2) / period;
      const DWORD onGrid = stamp - static_cast<DWORD>(periods * period);
      if (static_cast<LONG>(onGrid - grid) < 0) grid = onGrid;
    }
    Toggle(main_, ControlId::chkClickingOn1, false);
    const auto gridPointAfter = [&](DWORD t) {
      return grid + static_cast<DWORD>((static_cast<LONG>(t - grid) / period + 1) * period);
    };

    // Periods from the earliest and from the latest grid point due.
    std::vector<double> firstEarly, firstLate, secondEarly, secondLate;
    for (int wake = 0; wake < c.wakes; ++wake) {
      // Asleep for a period or more, then ticked halfway between grid points.
      const DWORD halfway = gridPointAfter(GetTickCount() + static_cast<DWORD>(period)) + period / 2;
      WaitUntil([&] { return static_cast<LONG>(GetTickCount() - halfway) >= 0; }, 30000);
      const DWORD ticked = GetTickCount();
      SendKey(VK_SPACE);
      EXPECT_TRUE(WaitUntil([&] { return IsChecked(main_, ControlId::chkClickingOn1); })) << "ticked with Space";
      const DWORD earliest = gridPointAfter(ticked);
      const DWORD latest = gridPointAfter(GetTickCount());
      WaitUntil([&] { return ClickStampsSince(ticked).size() >= 2; }, 3 * period + 3000);
      const std::vector<DWORD> clicks = ClickStampsSince(ticked);
      Toggle(main_, ControlId::chkClickingOn1, false);
      // A click that never came counts as a period late.
      const auto lateness = [&](std::size_t click, DWORD due) {
        if (clicks.size() <= click) return 1.0;
        return static_cast<double>(static_cast<LONG>(clicks[click] - due)) / period;
      };
      firstEarly.push_back(lateness(0, earliest));
      firstLate.push_back(lateness(0, latest));
      secondEarly.push_back(lateness(1, earliest + static_cast<DWORD>(period)));
      secondLate.push_back(lateness(1, latest + static_cast<DWORD>(period)));
    }
    std::printf("%s: first and second clicks after each tick of the box, periods after the latest due:", c.what);
    for (std::size_t wake = 0; wake < firstLate.size(); ++wake) {
      std::printf(" %.2f/%.2f", firstLate[wake], secondLate[wake]);
    }
    std::printf("\n");
    EXPECT_GE(std::ranges::min(firstEarly), -0.2) << "no first click before the grid point (the tick at once)";
    EXPECT_GE(std::ranges::min(secondEarly), -0.2) << "no second click before the next grid point";
    EXPECT_LT(Median(firstLate), 1.0 / 3) << "the first click at the grid point, not a period after the tick";
    EXPECT_LT(Median(secondLate), 1.0 / 3) << "the second click a period after the first";
  }
  DestroyWindow(counter);
}

// The movement slider stops at 500 ms and 10000 ms.
TEST_F(QuiverlyExe, MovementSliderKeepsItsRange) {
  ASSERT_TRUE(Reach(main_, ControlId::tbrMoveDelay1));
  SendKey(VK_RIGHT);
  ExpectCaption(main_, ControlId::lblMoveDelay1, "501 ms");
  SendKey(VK_HOME);
  ExpectCaption(main_, ControlId::lblMoveDelay1, "500 ms");
  SendKey(VK_LEFT);
  PumpFor(300);
  ExpectCaption(main_, ControlId::lblMoveDelay1, "500 ms");
  SendKey(VK_END);
  ExpectCaption(main_, ControlId::lblMoveDelay1, "10000 ms");
  SendKey(VK_RIGHT);
  PumpFor(300);
  ExpectCaption(main_, ControlId::lblMoveDelay1, "10000 ms");
}

// --- the session kept awake ------------------------------------------------

// The longest time without input over `ms` of watching, as the system counts
// it for every program (what screen savers and idle watchers read).
DWORD LongestIdle(ULONGLONG ms) {
  DWORD longest = 0;
  const ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    LASTINPUTINFO info{};
    info.cbSize = sizeof info;
    if (GetLastInputInfo(&info)) longest = std::max(longest, GetTickCount() - info.dwTime);
    PumpFor(20);
  }
  return longest;
}

// The system's idle time grows while nothing is ticked, and clicks at 500 ms
// keep it short. What moving alone does is measured and shown: a placement
// of the cursor is no input on Windows.
TEST_F(QuiverlyExe, KeepsTheSessionAwakeByClicking) {
  const HWND counter = CreateClickCounter(RECT{40, 40, 160, 160});
  ASSERT_TRUE(PlaceCursor(POINT{100, 100}, counter)) << "the counting window lies under the cursor";

  const DWORD unticked = LongestIdle(3000);
  std::printf("longest idle over 3 s: nothing ticked %lu ms", unticked);
  EXPECT_GE(unticked, 2500u) << "the idle time grows while nothing is ticked";

  ASSERT_TRUE(Reach(main_, ControlId::chkMoveOn1));
  Toggle(main_, ControlId::chkMoveOn1, true);
  const POINT before = Cursor();
  const DWORD moving = LongestIdle(3000);
  EXPECT_TRUE(Cursor() != before) << "the cursor moved";
  std::printf(", moving at 500 ms %lu ms", moving);
  Toggle(main_, ControlId::chkMoveOn1, false);

  ASSERT_TRUE(Reach(main_, ControlId::chkClickingOn1));
  Toggle(main_, ControlId::chkClickingOn1, true);
  const int clicks = ClickCount();
  const DWORD clicking = LongestIdle(3000);
  std::printf(", clicking at 500 ms %lu ms\n", clicking);
  EXPECT_GE(ClickCount() - clicks, 4) << "clicks landed";
  // A period and a margin for a loaded machine.
  EXPECT_LT(clicking, 1500u) << "each click is input: the idle time stays short";
  Toggle(main_, ControlId::chkClickingOn1, false);
  DestroyWindow(counter);
}

// --- the window stays in the user's hands ---------------------------------

// Counts the left-button presses that reach the desktop from any program,
// and stops them there, so that they land nowhere (a click would close a menu).
class SwallowedPresses {
 public:
  SwallowedPresses() : hook_(SetWindowsHookExW(WH_MOUSE_LL, &Hook, GetModuleHandleW(nullptr), 0)) { count_ = 0; }
  ~SwallowedPresses() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
  }
  SwallowedPresses(const SwallowedPresses&) = delete;
  SwallowedPresses& operator=(const SwallowedPresses&) = delete;

  [[nodiscard]] bool Installed() const { return hook_ != nullptr; }
  [[nodiscard]] static int Count() { return count_; }

 private:
  static LRESULT CALLBACK Hook(int code, WPARAM message, LPARAM info) {
    if (code == HC_ACTION && (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)) {
      if (message == WM_LBUTTONDOWN) ++count_;
      return 1;
    }
    return CallNextHookEx(nullptr, code, message, info);
  }

  static inline int count_ = 0;
  HHOOK hook_;
};

// The system menu opened from the keyboard while clicking at 10 ms: its modal
// loop must keep the clicks coming. The clicks are stopped before they land,
// or the first would close the menu.
TEST_F(QuiverlyExe, ClicksGoOnWhileTheSystemMenuIsOpen) {
  const SwallowedPresses presses;
  ASSERT_TRUE(presses.Installed()) << "a low-level mouse hook";
  ASSERT_NO_FATAL_FAILURE(SetClickDelay(main_, 10));
  ASSERT_TRUE(Reach(main_, ControlId::chkClickingOn1));
  Toggle(main_, ControlId::chkClickingOn1, true);
  ASSERT_TRUE(WaitUntil([] { return SwallowedPresses::Count() >= 10; })) << "clicks arrive at 10 ms";

  const DWORD thread = GetWindowThreadProcessId(main_, nullptr);
  auto inMenu = [thread] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) && (info.flags & (GUI_INMENUMODE | GUI_SYSTEMMENUMODE)) != 0;
  };
  SendChord(VK_MENU, VK_SPACE);
  ASSERT_TRUE(WaitUntil(inMenu, 3000)) << "Alt+Space opens the system menu";
  const int atOpen = SwallowedPresses::Count();
  PumpFor(1000);
  const int whileOpen = SwallowedPresses::Count() - atOpen;
  EXPECT_TRUE(inMenu()) << "the menu stays open";
  // Window timers carry the ticks in a modal loop: 10 ms, rounded up to the
  // system's tick.
  EXPECT_GE(whileOpen, 20) << "clicks in the second that the system menu was open";
  // The first Escape closes the menu's popup, the next leaves menu mode.
  for (int press = 0; press < 3 && inMenu(); ++press) {
    SendKey(VK_ESCAPE);
    WaitUntil([&] { return !inMenu(); }, 1000);
  }
  EXPECT_FALSE(inMenu()) << "Escape closes the system menu";
  SetForegroundWindow(main_);
  WaitUntil([&] { return GetForegroundWindow() == main_; }, 2000);
  ASSERT_TRUE(Reach(main_, ControlId::chkClickingOn1));
  Toggle(main_, ControlId::chkClickingOn1, false);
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
    EXPECT_TRUE(started && WaitForSingleObject(ready, 10000) == WAIT_OBJECT_0)
        << "a slow mouse hook runs in another process";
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

// Clicks stopped: none more arrive within a settling time that a busy machine
// leaves for the clicks on their way, and the next half second.
bool ClicksStop() {
  PumpFor(500);
  const int settled = ClickCount();
  PumpFor(500);
  return ClickCount() == settled;
}

// Clicking at 1 ms while every click waits 3 ms on another program's hook,
// and moving at 500 ms: the keyboard still reaches the window, and Alt+F4
// ends the program with no click after it. A starved loop would never take
// them; the margin is for a busy machine.
TEST_F(QuiverlyExe, StaysInTheUsersHandsAt1MsThroughASlowHook) {
  constexpr DWORD kInHand = 5000;
  const HWND counter = CreateClickCounter(RECT{20, 20, 420, 420});
  ASSERT_TRUE(PlaceCursor(POINT{220, 220}, counter)) << "the counting window lies under the cursor";

  ASSERT_TRUE(Reach(main_, ControlId::chkMoveOn1));
  Toggle(main_, ControlId::chkMoveOn1, true);
  ASSERT_NO_FATAL_FAILURE(SetClickDelay(main_, 1));
  ASSERT_TRUE(Reach(main_, ControlId::chkClickingOn1));

  const SlowHook hook(slowHookPath);
  Toggle(main_, ControlId::chkClickingOn1, true);
  const int before = ClickCount();
  EXPECT_TRUE(WaitUntil([&] { return ClickCount() - before >= 50; })) << "clicks pour in at 1 ms through the slow hook";
  ASSERT_TRUE(WaitUntil([&] { return Focus(main_) == ControlWindow(main_, ControlId::chkClickingOn1); }, kInHand))
      << "the focus is on chkClickingOn1";

  SendKey(VK_SPACE);
  EXPECT_TRUE(WaitUntil([&] { return !IsChecked(main_, ControlId::chkClickingOn1); }, kInHand))
      << "Space unticks \"Click On.\" while clicking at 1 ms";
  EXPECT_TRUE(ClicksStop()) << "no clicks once \"Click On.\" is unticked";

  SendKey(VK_SPACE);
  EXPECT_TRUE(WaitUntil([&] { return IsChecked(main_, ControlId::chkClickingOn1); }, kInHand))
      << "Space ticks \"Click On.\" again";
  const int again = ClickCount();
  EXPECT_TRUE(WaitUntil([&] { return ClickCount() - again >= 50; })) << "clicks pour in again";

  SendChord(VK_MENU, VK_F4);
  ASSERT_EQ(WaitForSingleObject(process(), kInHand), WAIT_OBJECT_0)
      << "Alt+F4 ends the program while moving and clicking";
  EXPECT_TRUE(ClicksStop()) << "no click after the window is gone";
  DestroyWindow(counter);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: QuiverlyDriver [GoogleTest options] Quiverly.exe SlowMouseHook.exe\n");
    return 2;
  }
  quiverlyPath = argv[1];
  slowHookPath = argv[2];
  const int result = RUN_ALL_TESTS();
  // A filter that names no test (one renamed, say) would otherwise pass
  // having run nothing.
  if (testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "no test matches the filter \"%s\"\n", GTEST_FLAG_GET(filter).c_str());
    return 1;
  }
  return result;
}
