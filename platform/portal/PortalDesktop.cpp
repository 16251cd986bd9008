/*
 * Decides when to ask for a pointer session and whether a tick may use it. A ticked box or a
 * tick's Ready leads to AskOnce, which opens the link; the outcome comes back through Answer,
 * which moves the state to Granted, or to Stopped with a message for the user. Only a newly ticked
 * box leads out of Stopped, so ticks alone never ask again.
 */
#include "PortalDesktop.h"

#include <optional>
#include <utility>

namespace quiverly {

PortalDesktop::PortalDesktop(std::unique_ptr<RemoteDesktopLink> link, Tell tell)
    : link_(std::move(link)), tell_(std::move(tell)) {}

void PortalDesktop::BoxChanged(ControlId box, bool ticked) {
  const std::optional<Activity> activity = GatedActivity(box);
  if (!activity) return;
  if (ticked) {
    if (state_ == State::Stopped) state_ = State::NotAsked;
    // Asked now, not at the first tick: where the desktop kept the user's
    // answer, the session runs before that tick, which then moves or clicks.
    AskOnce();
  } else {
    link_->Discard(*activity);
  }
}

void PortalDesktop::WindowClosed() {
  link_->Discard(Activity::Moving);
  link_->Discard(Activity::Clicking);
}

bool PortalDesktop::Ready(PointerOperation operation) {
  AskOnce();
  return state_ == State::Granted && link_->Takes(operation);
}

void PortalDesktop::AskOnce() {
  if (state_ != State::NotAsked) return;
  // Set before Open, so that an answer given from within it already finds Asking.
  state_ = State::Asking;
  const unsigned request = ++request_;
  link_->Open([this, request](RemoteDesktopLink::Outcome outcome, const std::string& detail) {
    // With request_ at 2, a late answer to request 1 is dropped here and cannot change the state
    // of the second.
    if (request == request_) Answer(outcome, detail);
  });
}

void PortalDesktop::Answer(RemoteDesktopLink::Outcome outcome, const std::string& detail) {
  using Outcome = RemoteDesktopLink::Outcome;
  if (outcome == Outcome::Granted) {
    if (state_ == State::Asking) state_ = State::Granted;
    return;
  }
  // The first end is the one told: a further one finds Stopped and says nothing.
  if (state_ == State::Stopped || state_ == State::NotAsked) return;
  state_ = State::Stopped;
  switch (outcome) {
    case Outcome::Refused:
      // Only a desktop that asks can refuse.
      tell_(
          "Quiverly was not allowed to control the pointer, so it will not move or click. Tick a box again to be "
          "asked again.");
      break;
    case Outcome::Closed:
      // KDE Plasma 5 grants without asking; GNOME and Plasma 6 ask each time.
      tell_(
          "The desktop has stopped Quiverly's control of the pointer, so it no longer moves or clicks. Tick a box "
          "again to start again; a desktop that asked you before asks again.");
      break;
    case Outcome::Failed:
      tell_("Quiverly cannot move or click the pointer: " + detail +
            ". Tick a box again to try again, or log in to an X11 session.");
      break;
    case Outcome::Granted:
      // Granted has returned above; its case only completes the switch.
      break;
  }
}

void PortalDesktop::MovePointerBy(std::int32_t dx, std::int32_t dy) { link_->MovePointerBy(dx, dy); }

void PortalDesktop::SetLeftButton(bool pressed) { link_->SetLeftButton(pressed); }

}  // namespace quiverly
