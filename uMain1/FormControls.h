#pragma once

#include <cstdint>
#include <string_view>

#include "ControlId.h"

namespace quiverly {

// The control states the handlers read and write. A front end answers from its
// live widgets on every call: the handlers never cache a state between ticks.
class FormControls {
 public:
  virtual ~FormControls() = default;

  // A check box is ticked, or a radio button selected.
  [[nodiscard]] virtual bool Checked(ControlId control) const = 0;
  [[nodiscard]] virtual int Position(ControlId slider) const = 0;

  virtual void SetCaption(ControlId label, std::string_view text) = 0;

  // A slider reports the end of a drag with an unchanged position, so only a
  // different value may restart a countdown; the next tick then comes one full
  // new period later.
  void SetInterval(ControlId timer, std::uint32_t milliseconds) {
    if (Interval(timer) != milliseconds) RearmTimer(timer, milliseconds);
  }

  [[nodiscard]] virtual std::uint32_t Interval(ControlId timer) const = 0;

 protected:
  // Stops the timer's countdown and starts it again with the new period; the
  // timer stays enabled.
  virtual void RearmTimer(ControlId timer, std::uint32_t milliseconds) = 0;
};

}  // namespace quiverly
