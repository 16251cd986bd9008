#include "QtMainWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMoveEvent>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <exception>

#include "ErrorText.h"
#include "GridTimer.h"
#include "QtText.h"
#include "StoredLayout.h"

namespace quiverly {

namespace {

QFont ToQFont(const FontSpec& stored) {
  QFont font(ToQString(stored.face));
  // The stored height is the character height without internal leading, which
  // is what Qt calls the pixel size.
  font.setPixelSize(stored.pixelHeight);
  return font;
}

// Qt takes a plain top-level widget for a client area ("filler" to a screen
// reader); the window is the application's frame.
QAccessibleInterface* FrameAccessible(const QString&, QObject* object) {
  auto* window = qobject_cast<QtMainWindow*>(object);
  return window != nullptr ? new QAccessibleWidget(window, QAccessible::Window) : nullptr;
}

QRect ToQRect(const Bounds& bounds) { return {bounds.left, bounds.top, bounds.width, bounds.height}; }

QWidget* CreateWidget(const ControlSpec& control, QWidget* parent) {
  const QString text = ToQString(control.text);
  switch (control.kind) {
    case ControlKind::Label: {
      auto* label = new QLabel(text, parent);
      label->setAlignment((control.alignment == TextAlignment::Right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
      label->setWordWrap(control.wordWrap);
      return label;
    }
    case ControlKind::GroupBox:
    case ControlKind::RadioGroup:
      // A radio group without items is only its captioned frame; the mode
      // buttons are its siblings, created after it and so drawn over it.
      return new QGroupBox(text, parent);
    case ControlKind::TrackBar: {
      const TrackBarSettings& settings = control.trackBar;
      auto* slider = new QSlider(Qt::Horizontal, parent);
      slider->setRange(settings.minimum, settings.maximum);
      slider->setSingleStep(settings.lineSize);
      slider->setPageStep(settings.pageSize);
      slider->setValue(settings.position);
      slider->setTickPosition(QSlider::NoTicks);
      return slider;
    }
    case ControlKind::CheckBox: {
      auto* checkBox = new QCheckBox(text, parent);
      checkBox->setChecked(control.checked);
      return checkBox;
    }
    case ControlKind::RadioButton: {
      // Sibling radio buttons of one parent are auto-exclusive: one group,
      // arrow keys move the selection.
      auto* button = new QRadioButton(text, parent);
      button->setChecked(control.checked);
      // Tab stops at the selected button only; a click or an arrow key still
      // reaches the others.
      const auto followSelection = [button](bool checked) {
        button->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
      };
      followSelection(control.checked);
      QObject::connect(button, &QAbstractButton::toggled, button, followSelection);
      return button;
    }
    case ControlKind::Timer:
      break;
  }
  return nullptr;
}

}  // namespace

void QtMainWindow::LoadWindowFont() {
  const QString face = ToQString(StoredWindow().font.face);
  if (QFontDatabase::families().contains(face, Qt::CaseInsensitive)) return;
  QFontDatabase::addApplicationFont(QStringLiteral(QUIVERLY_TAHOMA_FILE));
}

QtMainWindow::QtMainWindow(Desktop& desktop, QWidget* parent) : QWidget(parent), frmMain1_(*this, desktop) {
  // Before the title is set: Qt 6.8 already asks for the window's accessible
  // then, and keeps the one it gets.
  [[maybe_unused]] static const bool frameAccessible = (QAccessible::installFactory(FrameAccessible), true);
  const WindowSpec& window = StoredWindow();
  setObjectName(ToQString(window.name));
  setWindowTitle(ToQString(window.caption));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 (window.buttons.minimize ? Qt::WindowMinimizeButtonHint : Qt::WindowType{}) |
                 (window.buttons.maximize ? Qt::WindowMaximizeButtonHint : Qt::WindowType{}) |
                 Qt::WindowCloseButtonHint);
  LoadWindowFont();
  setFont(ToQFont(window.font));
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/quiverly-16.png"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/icons/quiverly-32.png"), QSize(32, 32));
  setWindowIcon(icon);
  setFixedSize(window.clientWidth, window.clientHeight);

  BuildControls();
  NameControls();
  ChainTabOrder();
  // Bound last, so that setting the start positions calls no handler.
  BindEvents();

  CentreOnWorkArea();
}

void QtMainWindow::CentreOnWorkArea() {
  if (screen() == nullptr) return;
  const QRect work = screen()->availableGeometry();
  centredFrame_ = frameGeometry().size();
  // A window's position is that of its frame.
  centredAt_ = {work.left() + (work.width() - centredFrame_.width()) / 2,
                work.top() + (work.height() - centredFrame_.height()) / 2};
  move(centredAt_);
}

void QtMainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // The window manager adds the frame only once the window shows; until the
  // user moves the window, the frame is centred again with its new size.
  if (pos() == centredAt_ && frameGeometry().size() != centredFrame_) CentreOnWorkArea();
}

void QtMainWindow::BuildControls() {
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind == ControlKind::Timer) {
      auto* timer = new GridTimer(this);
      timer->setObjectName(ToQString(control.name));
      timers_[control.id] = timer;
      if (control.timer.enabled) StartTimer(timer, control.timer.interval);
      continue;
    }
    QWidget* parentWidget = control.parent == ControlId::frmMain1 ? this : widgets_.at(control.parent);
    QWidget* widget = CreateWidget(control, parentWidget);
    widget->setObjectName(ToQString(control.name));
    if (control.ownFont) widget->setFont(ToQFont(*control.ownFont));
    widget->setGeometry(ToQRect(control.bounds));
    if (control.autoSize) widget->adjustSize();
    widgets_[control.id] = widget;
  }
}

void QtMainWindow::NameControls() {
  for (const ControlSpec& control : StoredControls()) {
    switch (control.kind) {
      case ControlKind::GroupBox:
      case ControlKind::RadioGroup:
      case ControlKind::CheckBox:
      case ControlKind::RadioButton:
        // Named by the caption a user reads; Qt would name a group inside a
        // group after the outer one.
        widgets_.at(control.id)->setAccessibleName(ToQString(control.text));
        break;
      case ControlKind::TrackBar:
        // The label the layout names for it, as on Windows.
        if (const auto caption = control.trackBar.caption) {
          static_cast<QLabel*>(widgets_.at(*caption))->setBuddy(widgets_.at(control.id));
        }
        break;
      case ControlKind::Label:
      case ControlKind::Timer:
        break;
    }
  }
}

void QtMainWindow::ChainTabOrder() {
  QWidget* previous = nullptr;
  for (ControlId id : ControlsInTabOrder()) {
    QWidget* widget = widgets_.at(id);
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }
}

void QtMainWindow::BindEvents() {
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind != ControlKind::CheckBox) continue;
    connect(static_cast<QCheckBox*>(widgets_.at(control.id)), &QCheckBox::toggled, this,
            [this, box = control.id](bool checked) { emit BoxChanged(box, checked); });
  }
  // A tick whose box is unticked would do nothing: the timer then lets the
  // program sleep, its grid going on, so an idle window costs no wake-ups.
  for (const auto& [id, timer] : timers_) {
    auto* gate = static_cast<QCheckBox*>(widgets_.at(TickGate(id)));
    timer->setQuiet(!gate->isChecked());
    connect(gate, &QCheckBox::toggled, timer, [timer](bool checked) { timer->setQuiet(!checked); });
  }
  for (const EventBinding& binding : StoredBindings()) {
    const auto handler = binding.handler;
    // Nothing may unwind through Qt's signal delivery; the error is shown and
    // the loop goes on.
    const auto call = [this, handler] {
      try {
        (frmMain1_.*handler)();
      } catch (const std::exception& error) {
        ShowNotice(ToQString(error.what()));
      }
    };
    switch (binding.event) {
      case ControlEvent::OnTimer:
        connect(timers_.at(binding.control), &GridTimer::timeout, this, call);
        break;
      case ControlEvent::OnChange: {
        // Every user movement (drag, track click, keys) changes the value; the
        // end of a drag is reported even when it did not.
        auto* slider = static_cast<QSlider*>(widgets_.at(binding.control));
        connect(slider, &QSlider::valueChanged, this, call);
        connect(slider, &QSlider::sliderReleased, this, call);
        break;
      }
    }
  }
}

bool QtMainWindow::Checked(ControlId control) const {
  return static_cast<QAbstractButton*>(widgets_.at(control))->isChecked();
}

int QtMainWindow::Position(ControlId slider) const { return static_cast<QSlider*>(widgets_.at(slider))->value(); }

void QtMainWindow::SetCaption(ControlId label, std::string_view text) {
  static_cast<QLabel*>(widgets_.at(label))->setText(ToQString(text));
}

std::uint32_t QtMainWindow::Interval(ControlId timer) const { return timers_.at(timer)->interval(); }

void QtMainWindow::RearmTimer(ControlId timer, std::uint32_t milliseconds) {
  // start() drops the running countdown and begins a full new period.
  StartTimer(timers_.at(timer), milliseconds);
}

void QtMainWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (!event->isAccepted()) return;
  for (const auto& [id, timer] : timers_) timer->stop();
}

void QtMainWindow::StartTimer(GridTimer* timer, std::uint32_t milliseconds) {
  // The timer stays stopped until a later change of its period succeeds.
  if (!timer->start(milliseconds)) ShowNotice(ToQString(kNotEnoughTimersText));
}

void QtMainWindow::ShowNotice(const QString& text, QMessageBox::Icon icon) {
  if (notice_) return;
  notice_ = new QMessageBox(icon, ToQString(kErrorBoxTitle), text, QMessageBox::Ok, this);
  // Notices carry the desktop's own words, which must not be read as markup.
  notice_->setTextFormat(Qt::PlainText);
  notice_->setAttribute(Qt::WA_DeleteOnClose);
  notice_->open();
}

QWidget* QtMainWindow::Control(ControlId id) const { return widgets_.at(id); }

GridTimer* QtMainWindow::Timer(ControlId id) const { return timers_.at(id); }

}  // namespace quiverly
