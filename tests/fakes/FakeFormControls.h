#pragma once

#include <map>
#include <string>

#include "FormControls.h"

// The window's control states held in memory, starting from the stored layout,
// with a count of how often each timer was re-armed.
class FakeFormControls : public quiverly::FormControls {
 public:
  FakeFormControls();

  [[nodiscard]] bool Checked(quiverly::ControlId control) const override;
  [[nodiscard]] int Position(quiverly::ControlId slider) const override;
  void SetCaption(quiverly::ControlId label, std::string_view text) override;
  [[nodiscard]] std::uint32_t Interval(quiverly::ControlId timer) const override;

  // What the user does: tick a box, select a mode (clearing the other two),
  // move a slider.
  void SetChecked(quiverly::ControlId checkBox, bool checked);
  void SelectMode(quiverly::ControlId radioButton);
  void SetPosition(quiverly::ControlId slider, int position);

  [[nodiscard]] const std::string& Caption(quiverly::ControlId label) const;
  [[nodiscard]] int RearmCount(quiverly::ControlId timer) const;

 protected:
  void RearmTimer(quiverly::ControlId timer, std::uint32_t milliseconds) override;

 private:
  std::map<quiverly::ControlId, bool> checked_;
  std::map<quiverly::ControlId, int> positions_;
  std::map<quiverly::ControlId, std::string> captions_;
  std::map<quiverly::ControlId, std::uint32_t> intervals_;
  std::map<quiverly::ControlId, int> rearms_;
};
