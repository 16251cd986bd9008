// The X11 desktop against a real X server with two screens.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "PointerButtonState.h"
#include "X11Desktop.h"
#include "XSession.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace quiverly;

namespace {

class X11DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DISPLAY", server_.Name().c_str(), 1);
    desktop_ = X11Desktop::Open();
    desktop_->TellFailures([this](const std::string& what) { told_.push_back(what); });
  }

  PrivateXServer server_{{"-screen", "1", "640x480x24"}};
  XClient client_{server_.Name()};
  std::unique_ptr<X11Desktop> desktop_;
  std::vector<std::string> told_;
};

TEST_F(X11DesktopTest, ReadsAndPlacesThePointerInRootCoordinates) {
  client_.MovePointer(123, 45);
  EXPECT_EQ(desktop_->GetCursorPos(), (ScreenPoint{123, 45}));

  desktop_->SetCursorPos(200, 150);
  // A read on the desktop's own connection is a round trip: the server has
  // handled the placement before it answers, and only then can another
  // client be sure to see it.
  EXPECT_EQ(desktop_->GetCursorPos(), (ScreenPoint{200, 150}));
  EXPECT_EQ(client_.Pointer(), std::make_pair(200, 150));
}

TEST_F(X11DesktopTest, APointerOnAnotherScreenCannotBeRead) {
  ASSERT_EQ(ScreenCount(client_.Display()), 2);
  // As the user's hand would take it there.
  XWarpPointer(client_.Display(), None, RootWindow(client_.Display(), 1), 0, 0, 0, 0, 10, 10);
  XSync(client_.Display(), False);
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(client_.Display(), RootWindow(client_.Display(), 1), &root, &child, &x, &y, &wx, &wy, &mask);
  ASSERT_EQ(root, RootWindow(client_.Display(), 1)) << "the pointer did not go to the second screen";
  EXPECT_EQ(desktop_->GetCursorPos(), std::nullopt);
}

TEST_F(X11DesktopTest, SendsLeftPressAndReleaseWhereThePointerIsAndIgnoresOtherFlags) {
  const unsigned long window = client_.CreateCountingWindow(0, 0, 300, 200);
  client_.MovePointer(50, 60);
  constexpr std::uint32_t kMove = 0x0001;
  constexpr std::uint32_t kRightDown = 0x0008;
  // Not ours to send: had it gone out, its press would come first below.
  desktop_->mouse_event(kMove | kRightDown, 5, 5, 0, 0);
  desktop_->mouse_event(static_cast<std::uint32_t>(MouseEventFlags::LeftDown), 0, 0, 0, 0);
  desktop_->mouse_event(static_cast<std::uint32_t>(MouseEventFlags::LeftUp), 0, 0, 0, 0);

  std::vector<std::pair<int, unsigned int>> seen;
  while (seen.size() < 2) {
    const auto event = client_.NextEvent(milliseconds(10000));
    ASSERT_TRUE(event) << "no button events";
    if ((event->type == ButtonPress || event->type == ButtonRelease) && event->window == window) {
      seen.emplace_back(event->type, event->button);
      EXPECT_EQ(std::make_pair(event->rootX, event->rootY), std::make_pair(50, 60));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, unsigned int>>{{ButtonPress, 1u}, {ButtonRelease, 1u}}));
  EXPECT_EQ(client_.Pointer(), std::make_pair(50, 60));
  EXPECT_EQ(told_, std::vector<std::string>{});
}

// XKB state changes that reach a connection, by the parts that changed.
struct StateNews {
  int pointerButtons = 0;
  int modifiers = 0;
};

StateNews TakeStateNews(Display* display, int xkbEventBase) {
  XSync(display, False);
  StateNews news;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != xkbEventBase) continue;
    const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
    if (xkb.any.xkb_type != XkbStateNotify) continue;
    if (xkb.state.changed & XkbPointerButtonMask) ++news.pointerButtons;
    if (xkb.state.changed & XkbModifierStateMask) ++news.modifiers;
  }
  return news;
}

TEST_F(X11DesktopTest, OurClicksDoNotWakeAToolkitThatWatchesTheKeyboardState) {
  // A toolkit's connection that asks for every part of the XKB state, as
  // Qt's xcb plugin does.
  Display* toolkit = XOpenDisplay(server_.Name().c_str());
  ASSERT_NE(toolkit, nullptr);
  int opcode = 0, eventBase = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  ASSERT_TRUE(XkbQueryExtension(toolkit, &opcode, &eventBase, &errorBase, &major, &minor));
  XkbSelectEventDetails(toolkit, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask, XkbAllStateComponentsMask);
  XSync(toolkit, False);

  const auto click = [this] {
    desktop_->mouse_event(static_cast<std::uint32_t>(MouseEventFlags::LeftDown), 0, 0, 0, 0);
    desktop_->mouse_event(static_cast<std::uint32_t>(MouseEventFlags::LeftUp), 0, 0, 0, 0);
    // A round trip on the desktop's own connection: the server has handled
    // the click before it answers.
    ASSERT_TRUE(desktop_->GetCursorPos());
  };
  click();
  ASSERT_GE(TakeStateNews(toolkit, eventBase).pointerButtons, 2) << "the server sent no button state to ignore";

  IgnorePointerButtonState(toolkit);
  XSync(toolkit, False);  // in force before the next click
  click();
  client_.Key(XK_a, /*shift=*/true);
  const StateNews news = TakeStateNews(toolkit, eventBase);
  EXPECT_EQ(news.pointerButtons, 0);
  EXPECT_GE(news.modifiers, 2) << "modifier changes must still arrive";
  XCloseDisplay(toolkit);
}

// A server without XTEST takes no click: the failure is told, once, and the
// desktop says nothing more while its calls keep failing.
TEST(X11DesktopWithoutXTest, TellsAFailedClickOnce) {
  PrivateXServer server{{"-extension", "XTEST"}};
  Display* display = XOpenDisplay(server.Name().c_str());
  ASSERT_NE(display, nullptr);
  std::unique_ptr<X11Desktop> desktop = X11Desktop::Adopt(display);
  std::vector<std::string> told;
  desktop->TellFailures([&told](const std::string& what) { told.push_back(what); });

  const auto click = [&desktop] {
    desktop->mouse_event(static_cast<std::uint32_t>(MouseEventFlags::LeftDown), 0, 0, 0, 0);
    desktop->mouse_event(static_cast<std::uint32_t>(MouseEventFlags::LeftUp), 0, 0, 0, 0);
  };
  click();
  click();
  EXPECT_EQ(told, (std::vector<std::string>{"The X server did not take Quiverly's click (XTestFakeButtonEvent failed), "
                                            "so Quiverly cannot click on this display."}));
}

}  // namespace
