#pragma once

#include <map>
#include <string>

#include "FormControls.h"

// The window's control states held in memory, starting from the stored layout,
// with a count of how often each timer was re-armed.
class FakeFormControls : public FormControls {
 public:
  FakeFormControls();

  [[nodiscard]] bool Checked(ControlId control) const override;
  [[nodiscard]] int Position(ControlId slider) const override;
  void SetCaption(ControlId label, std::string_view text) override;
  [[nodiscard]] std::uint32_t Interval(ControlId timer) const override;

  // What the user does: tick a box, select a mode (clearing the other two),
  // move a slider.
  void SetChecked(ControlId checkBox, bool checked);
  void SelectMode(ControlId radioButton);
  void SetPosition(ControlId slider, int position);

  [[nodiscard]] const std::string& Caption(ControlId label) const;
  [[nodiscard]] int RearmCount(ControlId timer) const;

 protected:
  void RearmTimer(ControlId timer, std::uint32_t milliseconds) override;

 private:
  std::map<ControlId, bool> checked_;
  std::map<ControlId, int> positions_;
  std::map<ControlId, std::string> captions_;
  std::map<ControlId, std::uint32_t> intervals_;
  std::map<ControlId, int> rearms_;
};
