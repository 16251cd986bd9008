#include "DesktopChoice.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quiverly {

namespace {

bool InWaylandSession(const SessionFacts& facts) {
  const auto sameLetter = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  return facts.waylandDisplay || std::ranges::equal(facts.sessionType, std::string_view("wayland"), sameLetter);
}

// The backends in the order of preference, each with what the session needs
// for it and, where the desktop may or may not offer it, the offer to ask.
struct Candidate {
  Backend backend;
  bool (*fits)(const SessionFacts& facts);
  std::function<bool()> SessionFacts::*offer;
};

constexpr Candidate kCandidates[] = {
    {Backend::X11, [](const SessionFacts& f) { return !InWaylandSession(f) && f.display; }, nullptr},
    {Backend::VirtualPointer, [](const SessionFacts& f) { return f.waylandDisplay; },
     &SessionFacts::virtualPointerOffered},
    // The portal is reached over D-Bus; the window still needs a display.
    {Backend::Portal, [](const SessionFacts& f) { return InWaylandSession(f) && (f.waylandDisplay || f.display); },
     &SessionFacts::portalOffered},
    {Backend::XWayland, [](const SessionFacts& f) { return InWaylandSession(f) && f.display; }, nullptr},
};

}  // namespace

Backend ChooseBackend(const SessionFacts& facts) {
  for (const Candidate& candidate : kCandidates) {
    if (candidate.fits(facts) && (candidate.offer == nullptr || (facts.*candidate.offer)())) return candidate.backend;
  }
  return Backend::None;
}

}  // namespace quiverly
