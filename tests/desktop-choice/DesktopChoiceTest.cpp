#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "DesktopChoice.h"

using namespace quiverly;

namespace {

enum class Offer { Absent, Offered, FailsToOpen };

struct Session {
  const char* name;
  std::string sessionType;
  bool waylandDisplay;
  bool display;
  Offer virtualPointer;
  bool portal;
  std::optional<Backend> chosen;  // empty: the start fails with the backend's own error
  bool asksVirtualPointer;
  bool asksPortal;
};

void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

class DesktopChoice : public ::testing::TestWithParam<Session> {};

TEST_P(DesktopChoice, PicksTheBackendAndAsksOnlyTheOffersThatMatter) {
  const Session& session = GetParam();
  int virtualPointerAsked = 0;
  int portalAsked = 0;
  const SessionFacts facts{
      .sessionType = session.sessionType,
      .waylandDisplay = session.waylandDisplay,
      .display = session.display,
      .virtualPointerOffered =
          [&] {
            ++virtualPointerAsked;
            if (session.virtualPointer == Offer::FailsToOpen) {
              throw std::runtime_error("the Wayland compositor refused a virtual pointer");
            }
            return session.virtualPointer == Offer::Offered;
          },
      .portalOffered =
          [&] {
            ++portalAsked;
            return session.portal;
          },
  };
  if (session.chosen) {
    EXPECT_EQ(ChooseBackend(facts), *session.chosen);
  } else {
    EXPECT_THROW(static_cast<void>(ChooseBackend(facts)), std::runtime_error);
  }
  EXPECT_EQ(virtualPointerAsked, session.asksVirtualPointer ? 1 : 0);
  EXPECT_EQ(portalAsked, session.asksPortal ? 1 : 0);
}

constexpr bool kSet = true;
constexpr bool kUnset = false;
constexpr bool kAsked = true;
constexpr bool kNotAsked = false;

INSTANTIATE_TEST_SUITE_P(
    Sessions, DesktopChoice,
    ::testing::Values(
        // X11, whatever the desktop offers on the side.
        Session{"X11Session", "x11", kUnset, kSet, Offer::Offered, true, Backend::X11, kNotAsked, kNotAsked},
        Session{"NoSessionType", "", kUnset, kSet, Offer::Offered, true, Backend::X11, kNotAsked, kNotAsked},
        Session{"X11SessionWithoutDisplay", "x11", kUnset, kUnset, Offer::Absent, false, Backend::None, kNotAsked,
                kNotAsked},
        Session{"TextConsole", "tty", kUnset, kUnset, Offer::Absent, false, Backend::None, kNotAsked, kNotAsked},
        // wlroots compositors: the virtual pointer, before anything else.
        Session{"Sway", "wayland", kSet, kSet, Offer::Offered, true, Backend::VirtualPointer, kAsked, kNotAsked},
        Session{"NestedCompositorWithoutSessionType", "", kSet, kUnset, Offer::Offered, false, Backend::VirtualPointer,
                kAsked, kNotAsked},
        Session{"SessionTypeInCapitals", "Wayland", kSet, kUnset, Offer::Offered, false, Backend::VirtualPointer,
                kAsked, kNotAsked},
        // GNOME and KDE Plasma: the portal, with or without XWayland.
        Session{"Gnome", "wayland", kSet, kSet, Offer::Absent, true, Backend::Portal, kAsked, kAsked},
        Session{"GnomeWithoutXWayland", "wayland", kSet, kUnset, Offer::Absent, true, Backend::Portal, kAsked, kAsked},
        // Other compositors: XWayland, or nothing without it.
        Session{"Weston", "wayland", kSet, kSet, Offer::Absent, false, Backend::XWayland, kAsked, kAsked},
        Session{"WestonWithoutXWayland", "wayland", kSet, kUnset, Offer::Absent, false, Backend::None, kAsked, kAsked},
        // A Wayland session whose compositor this process cannot reach (su,
        // ssh -X): no virtual pointer without the socket; the portal is on
        // the bus and the window goes to DISPLAY.
        Session{"WaylandSessionWithoutWaylandDisplay", "wayland", kUnset, kSet, Offer::Offered, true, Backend::Portal,
                kNotAsked, kAsked},
        Session{"WaylandSessionWithoutWaylandDisplayOrPortal", "wayland", kUnset, kSet, Offer::Offered, false,
                Backend::XWayland, kNotAsked, kAsked},
        Session{"WaylandSessionWithoutAnyDisplay", "wayland", kUnset, kUnset, Offer::Offered, true, Backend::None,
                kNotAsked, kNotAsked},
        // Offered, but refused when opened: the start fails, nothing else is tried.
        Session{"VirtualPointerFailsToOpen", "wayland", kSet, kSet, Offer::FailsToOpen, true, std::nullopt, kAsked,
                kNotAsked}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
