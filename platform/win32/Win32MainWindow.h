#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "Desktop.h"
#include "FormControls.h"
#include "StoredLayout.h"
#include "TfrmMain1.h"
#include "WindowTimers.h"

namespace quiverly {

// The one way the Windows program tells its user of an error: a box titled
// kErrorBoxTitle, over `owner` (none before the window exists).
void ShowErrorBox(HWND owner, std::string_view text);

// frmMain1 on Win32: a top-level window whose native controls are built from
// the stored layout and whose live states answer the handlers' questions.
// Notifications and timer ticks are routed to the bound TfrmMain1 handlers.
class Win32MainWindow final : public FormControls {
 public:
  // Builds the window and every control, hidden; the timers start counting.
  // Throws std::runtime_error saying what could not be made.
  Win32MainWindow(HINSTANCE instance, Desktop& desktop, TimerCalls timerCalls = {});
  ~Win32MainWindow() override;
  Win32MainWindow(const Win32MainWindow&) = delete;
  Win32MainWindow& operator=(const Win32MainWindow&) = delete;

  [[nodiscard]] HWND Handle() const { return window_; }
  // Centres the window on its monitor's work area and shows it.
  void ShowCentred(int showCommand);

  // The short-period timers that the message loop waits on besides messages.
  [[nodiscard]] const std::vector<HANDLE>& TimerHandles() const { return timers_->WaitHandles(); }
  // The loop woke for TimerHandles()[index].
  void TimerWoke(std::size_t index) { timers_->Woke(index); }
  // The earliest deadline of a short-period timer (WindowTimers::Now()).
  [[nodiscard]] std::optional<std::int64_t> NextTickDeadline() const { return timers_->EarliestDeadline(); }
  // Delivers one tick of each short-period timer whose deadline has passed.
  void RunDueTicks();

  [[nodiscard]] bool Checked(ControlId control) const override;
  [[nodiscard]] int Position(ControlId slider) const override;
  void SetCaption(ControlId label, std::string_view text) override;
  [[nodiscard]] std::uint32_t Interval(ControlId timer) const override;

 protected:
  void RearmTimer(ControlId timer, std::uint32_t milliseconds) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK GroupBoxProc(HWND groupBox, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR owner);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void CreateControls();
  // Places and sizes everything, and makes the fonts, for `dpi`.
  void ApplyDpi(UINT dpi);
  void ResizeToClient(std::optional<POINT> topLeft);
  void Run(ControlId control, ControlEvent event);
  // An error box over the window, one at a time.
  void ShowError(std::string_view text);
  // A modal loop of the system's (a menu, a move, a message box) starts or ends.
  void EnterModal();
  void LeaveModal();
  void RestoreFocus();
  // A timer sleeps while the box that gates its ticks is unticked.
  [[nodiscard]] WindowTimers::QuietRule IdleTimers() const;

  [[nodiscard]] HWND Control(ControlId id) const;
  [[nodiscard]] std::optional<ControlId> IdOf(HWND control) const;

  HINSTANCE instance_;
  HWND window_ = nullptr;
  DWORD style_ = 0;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  SIZE client_{};  // what the controls take at dpi_
  std::map<ControlId, HWND> controls_;
  std::map<ControlId, HFONT> fonts_;  // controls with a font of their own
  HFONT windowFont_ = nullptr;
  HWND focus_ = nullptr;  // the control that had the focus when the window was last deactivated
  int modalDepth_ = 0;
  bool showingError_ = false;
  std::optional<WindowTimers> timers_;
  TfrmMain1 frmMain1_;
};

}  // namespace quiverly
