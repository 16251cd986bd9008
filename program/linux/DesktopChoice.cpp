#include "DesktopChoice.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsWayland(const std::string& sessionType) {
  return std::ranges::equal(sessionType, std::string_view("wayland"),
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

Backend ChooseBackend(const SessionFacts& facts) {
  if (!facts.waylandDisplay && !IsWayland(facts.sessionType)) return facts.display ? Backend::X11 : Backend::None;
  if (facts.waylandDisplay && facts.virtualPointerOffered()) return Backend::VirtualPointer;
  // The portal is reached over D-Bus; its window still needs a display.
  if ((facts.waylandDisplay || facts.display) && facts.portalOffered()) return Backend::Portal;
  return facts.display ? Backend::XWayland : Backend::None;
}
