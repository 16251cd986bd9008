/*
 * Keeps control states in memory, so code written against FormControls can run without a window.
 * The constructor sorts the stored controls by kind into maps keyed by control id; the overrides
 * work on those maps, and the user-side setters change what the overrides then return. Lookups go
 * through at(), so an id that the layout lacks, or that belongs to another kind, throws
 * std::out_of_range instead of creating an entry.
 */
#include "FakeFormControls.h"

#include "StoredLayout.h"

using namespace quiverly;

FakeFormControls::FakeFormControls() {
  for (const ControlSpec& control : StoredControls()) {
    switch (control.kind) {
      case ControlKind::CheckBox:
      case ControlKind::RadioButton:
        checked_[control.id] = control.checked;
        break;
      case ControlKind::TrackBar:
        positions_[control.id] = control.trackBar.position;
        break;
      case ControlKind::Label:
        captions_[control.id] = std::string(control.text);
        break;
      case ControlKind::Timer:
        intervals_[control.id] = control.timer.interval;
        // RearmTimer and RearmCount reach this entry with at(), so it has to exist before the
        // first re-arm.
        rearms_[control.id] = 0;
        break;
      case ControlKind::GroupBox:
      case ControlKind::RadioGroup:
        break;
    }
  }
}

bool FakeFormControls::Checked(ControlId control) const { return checked_.at(control); }

int FakeFormControls::Position(ControlId slider) const { return positions_.at(slider); }

void FakeFormControls::SetCaption(ControlId label, std::string_view text) { captions_.at(label) = std::string(text); }

std::uint32_t FakeFormControls::Interval(ControlId timer) const { return intervals_.at(timer); }

void FakeFormControls::RearmTimer(ControlId timer, std::uint32_t milliseconds) {
  intervals_.at(timer) = milliseconds;
  ++rearms_.at(timer);
}

void FakeFormControls::SetChecked(ControlId checkBox, bool checked) { checked_.at(checkBox) = checked; }

// An id outside the three modes matches none of them and so clears them all.
void FakeFormControls::SelectMode(ControlId radioButton) {
  for (ControlId mode : {ControlId::rbtSmallMove1, ControlId::rbtRandomMove1, ControlId::rbtCircleMove1}) {
    checked_.at(mode) = mode == radioButton;
  }
}

// Clamps to the stored range: with limits 1 and 10, 15 is kept as 10 and 0 as 1.
void FakeFormControls::SetPosition(ControlId slider, int position) {
  const TrackBarSettings& range = FindControl(slider).trackBar;
  positions_.at(slider) = position < range.minimum   ? range.minimum
                          : position > range.maximum ? range.maximum
                                                     : position;
}

const std::string& FakeFormControls::Caption(ControlId label) const { return captions_.at(label); }

int FakeFormControls::RearmCount(ControlId timer) const { return rearms_.at(timer); }
