#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <map>

#include "FormControls.h"
#include "TfrmMain1.h"

namespace quiverly {

class Desktop;
class GridTimer;

// frmMain1 on Qt: every widget and both timers built from the stored layout,
// the control states answered from the live widgets, and the toolkit's events
// passed to TfrmMain1's handlers through the stored bindings.
class QtMainWindow final : public QWidget, public FormControls {
  Q_OBJECT

 public:
  explicit QtMainWindow(Desktop& desktop, QWidget* parent = nullptr);

  [[nodiscard]] bool Checked(ControlId control) const override;
  [[nodiscard]] int Position(ControlId slider) const override;
  void SetCaption(ControlId label, std::string_view text) override;
  [[nodiscard]] std::uint32_t Interval(ControlId timer) const override;

  // The widget built for a control, for tests and for finding it on screen.
  [[nodiscard]] QWidget* Control(ControlId id) const;
  [[nodiscard]] GridTimer* Timer(ControlId id) const;

  // The one way the window tells the user something while it runs: a box
  // titled kErrorBoxTitle, opened without a nested loop so that the ticks go
  // on. While one is open, later notices are dropped, so
  // that a fault at every tick cannot stack up boxes.
  void ShowNotice(const QString& text, QMessageBox::Icon icon = QMessageBox::Critical);

  // Loads the Tahoma face the layout names when the system has none; safe to
  // call more than once.
  static void LoadWindowFont();

 signals:
  // The user ticked or unticked a check box (not sent for the start values).
  void BoxChanged(ControlId box, bool ticked);

 protected:
  void RearmTimer(ControlId timer, std::uint32_t milliseconds) override;
  // The event loop may still run a moment after the window has gone; no tick
  // may move or click in that moment.
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildControls();
  // Names every control for screen readers as a user reads it on screen.
  void NameControls();
  void BindEvents();
  void ChainTabOrder();
  // Centres the frame on the work area of the window's screen, as Windows
  // places a new window.
  void CentreOnWorkArea();
  // When the system refuses the timer, says so in a notice.
  void StartTimer(GridTimer* timer, std::uint32_t milliseconds);

  TfrmMain1 frmMain1_;
  std::map<ControlId, QWidget*> widgets_;
  std::map<ControlId, GridTimer*> timers_;
  QPointer<QMessageBox> notice_;
  // Where the frame was last centred, and its size then.
  QPoint centredAt_;
  QSize centredFrame_;
};

}  // namespace quiverly
