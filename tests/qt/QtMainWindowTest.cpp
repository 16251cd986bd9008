#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "ErrorText.h"
#include "FakeDesktop.h"
#include "GridTimer.h"
#include "QtMainWindow.h"
#include "QtText.h"
#include "StoredLayout.h"

// Last: the system headers' macros must not reach Qt's.
#include <sys/resource.h>
#include <unistd.h>

using namespace quiverly;

Q_DECLARE_METATYPE(quiverly::ControlId)

namespace {

int CountCursorSets(const FakeDesktop& desktop) {
  int count = 0;
  for (const auto& operation : desktop.Operations()) count += std::holds_alternative<FakeDesktop::CursorSet>(operation);
  return count;
}

int CountMouseEvents(const FakeDesktop& desktop) {
  int count = 0;
  for (const auto& operation : desktop.Operations()) {
    count += std::holds_alternative<FakeDesktop::MouseEvent>(operation);
  }
  return count;
}

// A desktop whose first cursor read fails the way a backend's would, by
// throwing; later reads answer.
class FailingOnceDesktop final : public FakeDesktop {
 public:
  static constexpr const char* kWhat = "the pointer cannot be read";

  std::optional<ScreenPoint> GetCursorPos() override {
    if (!failed_) {
      failed_ = true;
      throw std::runtime_error(kWhat);
    }
    return FakeDesktop::GetCursorPos();
  }

 private:
  bool failed_ = false;
};

// A desktop that fails at every operation, by throwing.
class FailingDesktop final : public FakeDesktop {
 public:
  static constexpr const char* kWhat = "the desktop has gone";

  std::optional<ScreenPoint> GetCursorPos() override { Fail(); }
  void SetCursorPos(std::int32_t, std::int32_t) override { Fail(); }
  void mouse_event(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t) override { Fail(); }

  int failures = 0;

 private:
  [[noreturn]] void Fail() {
    ++failures;
    throw std::runtime_error(kWhat);
  }
};

// Records every message box as it shows, and how many were ever open at once;
// with `closing`, closes each as soon as it is seen.
class ErrorBoxes {
 public:
  struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
  };

  explicit ErrorBoxes(bool closing = true) {
    QObject::connect(&poll_, &QTimer::timeout, [this, closing] {
      std::size_t open = 0;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        ++open;
        if (!box->property("seen").toBool()) {
          box->setProperty("seen", true);
          seen_.push_back({box->windowTitle(), box->text(), box->icon()});
        }
        if (closing) box->accept();
      }
      mostOpen_ = std::max(mostOpen_, open);
    });
    poll_.start(10);
  }

  [[nodiscard]] const std::vector<Box>& Seen() const { return seen_; }
  [[nodiscard]] std::size_t MostOpenAtOnce() const { return mostOpen_; }

  static void CloseAll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget)) box->accept();
    }
  }

 private:
  QTimer poll_;
  std::vector<Box> seen_;
  std::size_t mostOpen_ = 0;
};

// Lowers the limit of open files to what is open now, so that the next
// descriptor, a timer's included, is refused; restores it when it goes.
class NoMoreFiles {
 public:
  NoMoreFiles() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = dup(STDIN_FILENO);
    close(lowestFree);
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &tight);
  }
  NoMoreFiles(const NoMoreFiles&) = delete;
  NoMoreFiles& operator=(const NoMoreFiles&) = delete;
  ~NoMoreFiles() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

}  // namespace

// The real window class on the offscreen platform, with the desktop faked.
class QtMainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Long enough that a busy machine's late tick stays well within half of it.
  static constexpr int kGridPeriodMs = 400;

  std::unique_ptr<FakeDesktop> desktop_;
  std::unique_ptr<QtMainWindow> window_;

  template <typename Widget>
  Widget* Get(ControlId id) {
    auto* widget = qobject_cast<Widget*>(window_->Control(id));
    if (widget == nullptr) qFatal("%s is not the expected kind of widget", std::string(FindControl(id).name).c_str());
    return widget;
  }

  // Waits until the timer's grid has passed `deadlines` deadlines, seen as
  // its countdown starting over, whether or not the timer is quiet.
  static void WaitForDeadlines(const GridTimer* timer, int deadlines) {
    int passed = 0;
    int last = timer->remainingTime();
    const auto counted = [&] {
      const int now = timer->remainingTime();
      if (now > last) ++passed;
      last = now;
      return passed >= deadlines;
    };
    QTRY_VERIFY_WITH_TIMEOUT(counted(), 10000);
  }

  void ShowAndActivate() {
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
  }

  // The ticks of a running timer, each stamped as it comes, counted over a
  // window of at least ten periods: no fewer than half and no more than 1.1
  // times the periods in it. A busy machine drops late ticks; a burst or a
  // timer off its grid would give more.
  void ExpectTicksAtTheRateOf(ControlId id, int periodMs) {
    const int windowMs = std::max(10 * periodMs, 2000);
    QElapsedTimer clock;
    std::vector<qint64> stamps;
    const QMetaObject::Connection counting =
        connect(window_->Timer(id), &GridTimer::timeout, this, [&] { stamps.push_back(clock.elapsed()); });
    clock.start();
    // Not QTest::qWait, which sleeps 10 ms between its passes.
    QEventLoop loop;
    QTimer::singleShot(windowMs + periodMs, &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(counting);
    QVERIFY(window_->Timer(id)->isActive());
    const auto ticks = std::ranges::count_if(stamps, [windowMs](qint64 at) { return at < windowMs; });
    const int periods = windowMs / periodMs;
    QVERIFY2(2 * ticks >= periods && 10 * ticks <= 11 * periods,
             qPrintable(QStringLiteral("%1 ticks in %2 ms at %3 ms").arg(ticks).arg(windowMs).arg(periodMs)));
  }

  static void AddRowsFor(std::initializer_list<ControlKind> kinds) {
    QTest::addColumn<ControlId>("id");
    for (const ControlSpec& control : StoredControls()) {
      if (std::find(kinds.begin(), kinds.end(), control.kind) != kinds.end()) {
        QTest::newRow(std::string(control.name).c_str()) << control.id;
      }
    }
  }

 private slots:
  void init() {
    desktop_ = std::make_unique<FakeDesktop>();
    window_ = std::make_unique<QtMainWindow>(*desktop_);
  }

  void cleanup() {
    window_.reset();
    desktop_.reset();
  }

  void windowIsFixedTitledAndInTahoma() {
    const WindowSpec& stored = StoredWindow();
    QCOMPARE(window_->windowTitle(), ToQString(stored.caption));
    QCOMPARE(window_->minimumSize(), QSize(stored.clientWidth, stored.clientHeight));
    QCOMPARE(window_->maximumSize(), QSize(stored.clientWidth, stored.clientHeight));
    const Qt::WindowFlags flags = window_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    const QList<QSize> iconSizes = window_->windowIcon().availableSizes();
    QVERIFY(iconSizes.contains(QSize(16, 16)));
    QVERIFY(iconSizes.contains(QSize(32, 32)));
    // The face really resolves to Tahoma (not a fallback), at its pixel size.
    const QFontInfo font(window_->font());
    QCOMPARE(font.family(), ToQString(stored.font.face));
    QCOMPARE(font.pixelSize(), stored.font.pixelHeight);
  }

  void widgetMatchesTheStoredLayout_data() {
    AddRowsFor({ControlKind::Label, ControlKind::GroupBox, ControlKind::TrackBar, ControlKind::CheckBox,
                ControlKind::RadioGroup, ControlKind::RadioButton});
  }
  void widgetMatchesTheStoredLayout() {
    QFETCH(ControlId, id);
    const ControlSpec& stored = FindControl(id);
    QWidget* widget = window_->Control(id);
    QCOMPARE(widget->objectName(), ToQString(stored.name));
    const QWidget* expectedParent =
        stored.parent == ControlId::frmMain1 ? window_.get() : window_->Control(stored.parent);
    QCOMPARE(widget->parentWidget(), expectedParent);
    const Bounds& b = stored.bounds;
    QCOMPARE(widget->pos(), QPoint(b.left, b.top));
    if (stored.autoSize) {
      // Sized to its text: the whole caption fits.
      QCOMPARE(widget->size(), widget->sizeHint());
    } else {
      QCOMPARE(widget->size(), QSize(b.width, b.height));
    }
    const FontSpec& font = stored.ownFont ? *stored.ownFont : StoredWindow().font;
    QCOMPARE(QFontInfo(widget->font()).pixelSize(), font.pixelHeight);
    QCOMPARE(QFontInfo(widget->font()).family(), ToQString(font.face));

    switch (stored.kind) {
      case ControlKind::Label: {
        auto* label = Get<QLabel>(id);
        QCOMPARE(label->text(), ToQString(stored.text));
        QCOMPARE(label->wordWrap(), stored.wordWrap);
        QCOMPARE(label->alignment().testFlag(Qt::AlignRight), stored.alignment == TextAlignment::Right);
        // The caption is not clipped: the text fits the label's box.
        QVERIFY2(label->heightForWidth(label->width()) <= label->height() || !stored.wordWrap, "wrapped text clipped");
        if (!stored.wordWrap) QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        break;
      }
      case ControlKind::GroupBox:
      case ControlKind::RadioGroup:
        QCOMPARE(Get<QGroupBox>(id)->title(), ToQString(stored.text));
        QCOMPARE(Get<QGroupBox>(id)->focusPolicy(), Qt::NoFocus);
        if (stored.kind == ControlKind::RadioGroup) {
          // Only a frame: the mode buttons are its siblings, drawn over it.
          QVERIFY(widget->findChildren<QWidget*>().isEmpty());
        }
        break;
      case ControlKind::TrackBar: {
        auto* slider = Get<QSlider>(id);
        const TrackBarSettings& settings = stored.trackBar;
        QCOMPARE(slider->orientation(), Qt::Horizontal);
        QCOMPARE(slider->minimum(), settings.minimum);
        QCOMPARE(slider->maximum(), settings.maximum);
        QCOMPARE(slider->value(), settings.position);
        QCOMPARE(slider->singleStep(), settings.lineSize);
        QCOMPARE(slider->pageStep(), settings.pageSize);
        QCOMPARE(slider->tickPosition(), QSlider::NoTicks);
        break;
      }
      case ControlKind::CheckBox:
      case ControlKind::RadioButton: {
        auto* button = Get<QAbstractButton>(id);
        QCOMPARE(button->text(), ToQString(stored.text));
        QCOMPARE(button->isChecked(), stored.checked);
        QCOMPARE(window_->Checked(id), stored.checked);
        QVERIFY(button->fontMetrics().horizontalAdvance(button->text()) < button->width());
        break;
      }
      case ControlKind::Timer:
        QFAIL("timers have no widget");
    }
  }

  void timerRunsAtItsStoredPeriod_data() { AddRowsFor({ControlKind::Timer}); }
  void timerRunsAtItsStoredPeriod() {
    QFETCH(ControlId, id);
    const TimerSettings& settings = FindControl(id).timer;
    const GridTimer* timer = window_->Timer(id);
    QCOMPARE(timer->isActive(), settings.enabled);
    QCOMPARE(window_->Interval(id), settings.interval);
    QVERIFY(timer->remainingTime() <= static_cast<int>(settings.interval));
    // Its box unticked, its ticks would do nothing: quiet, its grid going on.
    QSignalSpy ticks(window_->Timer(id), &GridTimer::timeout);
    QVERIFY(timer->isQuiet());
    WaitForDeadlines(timer, 2);
    QCOMPARE(ticks.count(), 0);
    // Periodic: once its box is ticked, it keeps ticking on its own, at its period.
    Get<QCheckBox>(TickGate(id))->click();
    QVERIFY(!timer->isQuiet());
    ExpectTicksAtTheRateOf(id, static_cast<int>(settings.interval));
  }

  // At the click slider's shortest delay the high-resolution timer must
  // hold: a timer that fell back to coarse waits would fall far short.
  void clickTimerRunsAtTheSlidersShortestDelay() {
    auto* slider = Get<QSlider>(ControlId::tbrClickDelay1);
    slider->setValue(slider->minimum());
    QCOMPARE(window_->Interval(ControlId::tmrClicking1), static_cast<std::uint32_t>(slider->minimum()));
    Get<QCheckBox>(TickGate(ControlId::tmrClicking1))->click();
    ExpectTicksAtTheRateOf(ControlId::tmrClicking1, slider->minimum());
  }

  void tabVisitsTheStopsInOrderAndWraps() {
    ShowAndActivate();
    const std::vector<ControlId> stops = TabStopSequence();
    window_->Control(stops.front())->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 1; i <= 2 * stops.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), window_->Control(stops[i % stops.size()]));
    }
    for (std::size_t i = 2 * stops.size(); i-- > 0;) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
      QCOMPARE(QApplication::focusWidget(), window_->Control(stops[i % stops.size()]));
    }
  }

  void arrowKeysMoveTheModeSelectionAndTabFollowsIt() {
    ShowAndActivate();
    window_->Control(ControlId::rbtRandomMove1)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QVERIFY(window_->Checked(ControlId::rbtCircleMove1));
    QVERIFY(!window_->Checked(ControlId::rbtRandomMove1));
    QVERIFY(!window_->Checked(ControlId::rbtSmallMove1));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QVERIFY(window_->Checked(ControlId::rbtSmallMove1));
    QVERIFY(!window_->Checked(ControlId::rbtRandomMove1));
    QCOMPARE(QApplication::focusWidget(), window_->Control(ControlId::rbtSmallMove1));
    // The selected mode is now the group's tab stop, reached from either side.
    window_->Control(ControlId::chkMoveOn1)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window_->Control(ControlId::rbtSmallMove1));
    window_->Control(ControlId::tbrClickDelay1)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), window_->Control(ControlId::rbtSmallMove1));
  }

  void sliderKeysSetCaptionAndPeriod_data() {
    QTest::addColumn<ControlId>("slider");
    QTest::addColumn<ControlId>("caption");
    QTest::addColumn<ControlId>("timer");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("expectedSteps");  // in line sizes from the start position; ignored for Home/End
    QTest::addColumn<int>("end");            // -1 minimum, 0 neither, 1 maximum
    const QList<std::pair<ControlId, std::pair<ControlId, ControlId>>> sliders{
        {ControlId::tbrClickDelay1, {ControlId::lblClickDelay1, ControlId::tmrClicking1}},
        {ControlId::tbrMoveDelay1, {ControlId::lblMoveDelay1, ControlId::tmrMovement1}}};
    for (const auto& [slider, targets] : sliders) {
      const std::string name(FindControl(slider).name);
      const auto row = [&](const char* what) -> QTestData& { return QTest::newRow((name + " " + what).c_str()); };
      row("Right") << slider << targets.first << targets.second << QList<int>{Qt::Key_Right} << 1 << 0;
      row("Right Right Left") << slider << targets.first << targets.second
                              << QList<int>{Qt::Key_Right, Qt::Key_Right, Qt::Key_Left} << 1 << 0;
      row("PageUp") << slider << targets.first << targets.second << QList<int>{Qt::Key_PageUp} << 2 << 0;
      row("Home") << slider << targets.first << targets.second << QList<int>{Qt::Key_Home} << 0 << -1;
      row("End") << slider << targets.first << targets.second << QList<int>{Qt::Key_End} << 0 << 1;
      row("End PageDown") << slider << targets.first << targets.second << QList<int>{Qt::Key_End, Qt::Key_PageDown}
                          << -2 << 1;
    }
  }
  void sliderKeysSetCaptionAndPeriod() {
    QFETCH(ControlId, slider);
    QFETCH(ControlId, caption);
    QFETCH(ControlId, timer);
    QFETCH(QList<int>, keys);
    QFETCH(int, expectedSteps);
    QFETCH(int, end);
    const TrackBarSettings& settings = FindControl(slider).trackBar;
    const int base = end < 0 ? settings.minimum : end > 0 ? settings.maximum : settings.position;
    const int expected = base + expectedSteps * settings.lineSize;

    ShowAndActivate();
    window_->Control(slider)->setFocus(Qt::TabFocusReason);
    for (int key : keys) QTest::keyClick(window_->Control(slider), static_cast<Qt::Key>(key));

    QCOMPARE(window_->Position(slider), expected);
    QCOMPARE(Get<QLabel>(caption)->text(), QStringLiteral("%1 ms").arg(expected));
    QCOMPARE(window_->Interval(timer), static_cast<std::uint32_t>(expected));
    QVERIFY(window_->Timer(timer)->isActive());
  }

  void onlyAChangedPeriodRestartsTheCountdown() {
    GridTimer* timer = window_->Timer(ControlId::tmrClicking1);
    auto* slider = Get<QSlider>(ControlId::tbrClickDelay1);
    const int period = static_cast<int>(FindControl(ControlId::tmrClicking1).timer.interval);

    // Part of the countdown has run; nothing below lets the loop fire the
    // timer, so only a restart could raise the remaining time again.
    QTRY_VERIFY_WITH_TIMEOUT(timer->remainingTime() <= period / 2, 10000);
    const int remaining = timer->remainingTime();

    // The end of a drag that left the position where it was.
    slider->setSliderDown(true);
    slider->setSliderDown(false);
    QVERIFY2(timer->remainingTime() <= remaining, "an unchanged period restarted the countdown");
    QCOMPARE(window_->Interval(ControlId::tmrClicking1), static_cast<std::uint32_t>(period));

    // A new period: a new countdown of the full new period, still running.
    slider->setValue(slider->maximum());
    QVERIFY(timer->isActive());
    QVERIFY2(timer->remainingTime() > period, "the old countdown was kept");
  }

  void movementTickReadsTheBoxAndModeEachTime() {
    ShowAndActivate();
    const GridTimer* timer = window_->Timer(ControlId::tmrMovement1);
    WaitForDeadlines(timer, 2);
    QCOMPARE(desktop_->CursorReads(), 0);  // "Move On." unticked

    QTest::mouseClick(window_->Control(ControlId::chkMoveOn1), Qt::LeftButton);
    QVERIFY(window_->Checked(ControlId::chkMoveOn1));
    QTRY_VERIFY_WITH_TIMEOUT(CountCursorSets(*desktop_) >= 2, 10000);  // randomized: 0, then +3
    QCOMPARE(desktop_->Cursor(), (ScreenPoint{503, 403}));

    QTest::mouseClick(window_->Control(ControlId::rbtSmallMove1), Qt::LeftButton);
    QVERIFY(window_->Checked(ControlId::rbtSmallMove1));
    const int before = CountCursorSets(*desktop_);
    QTRY_VERIFY_WITH_TIMEOUT(CountCursorSets(*desktop_) > before, 10000);
    QCOMPARE(desktop_->Cursor(), (ScreenPoint{504, 404}));  // small after 3: +1

    QTest::mouseClick(window_->Control(ControlId::chkMoveOn1), Qt::LeftButton);
    const int reads = desktop_->CursorReads();
    WaitForDeadlines(timer, 2);
    QCOMPARE(desktop_->CursorReads(), reads);
  }

  void clickTickReadsTheBoxEachTime() {
    QSignalSpy ticks(window_->Timer(ControlId::tmrClicking1), &GridTimer::timeout);
    WaitForDeadlines(window_->Timer(ControlId::tmrClicking1), 2);
    QCOMPARE(ticks.count(), 0);
    QCOMPARE(desktop_->Operations().size(), 0u);

    Get<QCheckBox>(ControlId::chkClickingOn1)->click();
    QTRY_VERIFY_WITH_TIMEOUT(CountMouseEvents(*desktop_) >= 2, 10000);
    using Event = FakeDesktop::MouseEvent;
    const auto down = static_cast<std::uint32_t>(MouseEventFlags::LeftDown);
    const auto up = static_cast<std::uint32_t>(MouseEventFlags::LeftUp);
    QVERIFY(desktop_->Operations()[0] == (FakeDesktop::Operation{Event{down, 0, 0, 0, 0}}));
    QVERIFY(desktop_->Operations()[1] == (FakeDesktop::Operation{Event{up, 0, 0, 0, 0}}));

    Get<QCheckBox>(ControlId::chkClickingOn1)->click();
    const int events = CountMouseEvents(*desktop_);
    WaitForDeadlines(window_->Timer(ControlId::tmrClicking1), 2);
    QCOMPARE(CountMouseEvents(*desktop_), events);
  }

  // Deadlines that passed while the box was unticked make no tick when it is
  // ticked: the first comes at the grid's next deadline, the grid unmoved;
  // not before it, and not at the one after (a fresh grid or a deadline
  // lost lands there). Also with the deadline a moment away.
  void aTickedBoxWaitsForTheNextDeadlineOnTheGrid_data() {
    QTest::addColumn<int>("tickedAtRemainingMs");
    QTest::newRow("a quarter period before the deadline") << kGridPeriodMs / 4;
    QTest::newRow("2 ms before the deadline") << 2;
  }
  void aTickedBoxWaitsForTheNextDeadlineOnTheGrid() {
    QFETCH(int, tickedAtRemainingMs);
    Get<QSlider>(ControlId::tbrClickDelay1)->setValue(kGridPeriodMs);
    GridTimer* timer = window_->Timer(ControlId::tmrClicking1);
    // Deadlines pass while the box is unticked and the loop is not running.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kGridPeriodMs));
    // Then the box is ticked that long before a deadline.
    QElapsedTimer clock;
    clock.start();
    int remaining = timer->remainingTime();  // rounded up
    while (remaining > tickedAtRemainingMs || remaining < tickedAtRemainingMs - tickedAtRemainingMs / 2) {
      QVERIFY2(clock.elapsed() < 20 * kGridPeriodMs, "the countdown never passed the moment to tick the box");
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      remaining = timer->remainingTime();
    }
    qint64 firstTickMs = -1;
    // Stamped as the tick is delivered, not when a wait notices it.
    connect(timer, &GridTimer::timeout, this, [&] {
      if (firstTickMs < 0) firstTickMs = clock.elapsed();
    });
    clock.restart();
    Get<QCheckBox>(ControlId::chkClickingOn1)->click();
    QEventLoop loop;
    connect(timer, &GridTimer::timeout, &loop, &QEventLoop::quit);
    QTimer::singleShot(10 * kGridPeriodMs, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY2(firstTickMs >= 0, "no tick within ten periods of the box");
    // Never early (the remaining time is rounded up and read a moment
    // before the box); late by less than half a period even on a busy
    // machine, where the deadline after it is a whole period on.
    const qint64 offGridMs = firstTickMs - remaining;
    QVERIFY2(offGridMs >= -2 && 2 * offGridMs < kGridPeriodMs,
             qPrintable(QStringLiteral("the first tick came %1 ms after the box, %2 ms from the grid's deadline "
                                       "%3 ms after it, at a period of %4 ms")
                            .arg(firstTickMs)
                            .arg(offGridMs)
                            .arg(remaining)
                            .arg(kGridPeriodMs)));
  }

  // The loop blocked for 2.5 periods after a tick: two deadlines went by
  // unseen. The timer owes both, the earlier one a period overdue: two ticks,
  // well before the next deadline (half a period later), not one.
  void aLateWakeUpCostsNoTick() {
    constexpr int kPeriod = 500;
    Get<QSlider>(ControlId::tbrClickDelay1)->setValue(kPeriod);
    Get<QCheckBox>(ControlId::chkClickingOn1)->click();
    GridTimer* timer = window_->Timer(ControlId::tmrClicking1);
    QSignalSpy ticks(timer, &GridTimer::timeout);
    QVERIFY(ticks.wait(10 * kPeriod));

    std::this_thread::sleep_for(std::chrono::milliseconds(kPeriod * 5 / 2));
    ticks.clear();
    for (int pass = 0; pass < 5; ++pass) QCoreApplication::processEvents();
    QCOMPARE(ticks.count(), 2);
  }

  void aStalledLoopResumesWithoutABurst() {
    constexpr int kPeriod = 50;
    constexpr int kStalledPeriods = 25;
    auto* slider = Get<QSlider>(ControlId::tbrClickDelay1);
    slider->setValue(kPeriod);
    Get<QCheckBox>(ControlId::chkClickingOn1)->click();
    QTRY_VERIFY_WITH_TIMEOUT(CountMouseEvents(*desktop_) >= 4, 10000);

    // Block the GUI thread for many periods, then let the loop take whatever
    // is pending: a catch-up timer would fire once per pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(kPeriod * kStalledPeriods));
    const int before = CountMouseEvents(*desktop_) / 2;
    for (int pass = 0; pass < kStalledPeriods; ++pass) QCoreApplication::processEvents();
    const int burst = CountMouseEvents(*desktop_) / 2 - before;
    QVERIFY2(burst <= 3, qPrintable(QStringLiteral("%1 clicks right after the stall").arg(burst)));

    // And it keeps ticking.
    QTRY_VERIFY_WITH_TIMEOUT(CountMouseEvents(*desktop_) / 2 >= before + burst + 3, 10000);
  }

  void aRefusedTimerIsReportedInAnErrorBoxAndTakenAgainAtTheNextPeriod() {
    window_.reset();
    // The undefined-behaviour checker reads a type's table through a pipe
    // the first time it meets the type in a role, and with no descriptor
    // left it takes a sound object for a bad one. The message box, the one
    // type that is new below, is met in its roles here, while descriptors
    // remain: held, shown and closed as a notice is.
    const QPointer<QMessageBox> seen(new QMessageBox);
    seen->setAttribute(Qt::WA_DeleteOnClose);
    seen->open();
    seen->close();
    const ErrorBoxes boxes;
    {
      const NoMoreFiles refused;
      window_ = std::make_unique<QtMainWindow>(*desktop_);
    }
    // Both timers of the layout are refused while the first box is open: one
    // box says so.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Seen().size(), 1u, 10000);
    QCOMPARE(boxes.Seen().front().title, ToQString(kErrorBoxTitle));
    QCOMPARE(boxes.Seen().front().text, ToQString(kNotEnoughTimersText));
    QCOMPARE(boxes.Seen().front().icon, QMessageBox::Critical);
    QVERIFY(!window_->Timer(ControlId::tmrMovement1)->isActive());
    QVERIFY(!window_->Timer(ControlId::tmrClicking1)->isActive());

    // The window still works, and a changed period asks the system again.
    Get<QSlider>(ControlId::tbrClickDelay1)->setValue(20);
    QVERIFY(window_->Timer(ControlId::tmrClicking1)->isActive());
    QSignalSpy ticks(window_->Timer(ControlId::tmrClicking1), &GridTimer::timeout);
    Get<QCheckBox>(ControlId::chkClickingOn1)->click();
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 2, 10000);
    QCOMPARE(boxes.Seen().size(), 1u);
  }

  // A notice may carry the desktop's own words: shown as they are, never
  // read as markup (a link, a picture, a style).
  void aNoticeShowsTheDesktopsWordsAsTheyAre() {
    const QString words = QStringLiteral("<b>bold</b> <a href='https://example.invalid/'>here</a> <img src='x'>");
    window_->ShowNotice(words, QMessageBox::Warning);
    QMessageBox* box = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((box = window_->findChild<QMessageBox*>()) != nullptr && box->isVisible(), 10000);
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), words);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    box->accept();
  }

  void anErrorInAHandlerIsShownAndTheLoopGoesOn() {
    window_.reset();
    FailingOnceDesktop desktop;
    window_ = std::make_unique<QtMainWindow>(desktop);
    const ErrorBoxes boxes;
    Get<QCheckBox>(ControlId::chkMoveOn1)->click();

    QTRY_COMPARE_WITH_TIMEOUT(boxes.Seen().size(), 1u, 10000);
    QCOMPARE(boxes.Seen().front().title, ToQString(kErrorBoxTitle));
    QCOMPARE(boxes.Seen().front().text, QString::fromUtf8(FailingOnceDesktop::kWhat));
    QCOMPARE(boxes.Seen().front().icon, QMessageBox::Critical);

    // The next ticks run as usual: randomized steps 0, then +3.
    QTRY_VERIFY_WITH_TIMEOUT(CountCursorSets(desktop) >= 2, 10000);
    QCOMPARE(desktop.Cursor(), (ScreenPoint{503, 403}));
    QCOMPARE(boxes.Seen().size(), 1u);
    window_.reset();
  }

  void aDesktopFailingAtEveryTickKeepsOneBoxOpenAtATime() {
    window_.reset();
    FailingDesktop desktop;
    window_ = std::make_unique<QtMainWindow>(desktop);
    ShowAndActivate();
    const ErrorBoxes boxes(/*closing=*/false);
    Get<QSlider>(ControlId::tbrClickDelay1)->setValue(1);
    Get<QCheckBox>(ControlId::chkClickingOn1)->click();

    // Dozens of failed ticks while the first box stays open: still one box.
    QTRY_VERIFY_WITH_TIMEOUT(desktop.failures >= 50, 10000);
    QTest::qWait(50);
    QCOMPARE(boxes.Seen().size(), 1u);
    QCOMPARE(boxes.MostOpenAtOnce(), 1u);
    QCOMPARE(boxes.Seen().front().title, ToQString(kErrorBoxTitle));
    QCOMPARE(boxes.Seen().front().text, QString::fromUtf8(FailingDesktop::kWhat));

    // Once the user closes it, the next failure is told again, in one box.
    const int failures = desktop.failures;
    ErrorBoxes::CloseAll();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Seen().size(), 2u, 10000);
    QVERIFY(desktop.failures > failures);
    QTest::qWait(50);
    QCOMPARE(boxes.MostOpenAtOnce(), 1u);
    ErrorBoxes::CloseAll();
    window_.reset();
  }

  void noTickRunsAfterTheWindowIsClosed() {
    ShowAndActivate();
    Get<QSlider>(ControlId::tbrClickDelay1)->setValue(1);
    Get<QCheckBox>(ControlId::chkClickingOn1)->click();
    Get<QCheckBox>(ControlId::chkMoveOn1)->click();
    QTRY_VERIFY_WITH_TIMEOUT(CountMouseEvents(*desktop_) >= 4, 10000);

    // Let deadlines pass while the close is on its way, so that any tick
    // already due would still be delivered.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QVERIFY(window_->close());
    const auto operations = desktop_->Operations().size();
    const int reads = desktop_->CursorReads();
    QTest::qWait(600);  // past a full movement period and hundreds of click periods
    QCOMPARE(desktop_->Operations().size(), operations);
    QCOMPARE(desktop_->CursorReads(), reads);
  }
};

QTEST_MAIN(QtMainWindowTest)
#include "QtMainWindowTest.moc"
