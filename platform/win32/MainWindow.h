#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FormControls.h"
#include "StoredLayout.h"
#include "TfrmMain1.h"
#include "Win32Desktop.h"
#include "WindowTimers.h"

// frmMain1 on Win32: a top-level window whose native controls are built from
// the stored layout and whose live states answer the handlers' questions.
// Notifications and timer ticks are routed to the bound TfrmMain1 handlers.
class MainWindow final : public FormControls {
 public:
  // Builds the window and every control, hidden; the timers start counting.
  explicit MainWindow(HINSTANCE instance);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  [[nodiscard]] HWND Handle() const { return window_; }
  // Centres the window on its monitor's work area and shows it.
  void ShowCentred(int showCommand);

  // The timers that the message loop waits on besides messages, and the
  // tick of the one that was signalled.
  [[nodiscard]] const std::vector<HANDLE>& TimerHandles() const { return timers_->WaitHandles(); }
  void TimerSignaled(std::size_t index);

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
  void RestoreFocus();

  [[nodiscard]] HWND Control(ControlId id) const;
  [[nodiscard]] std::optional<ControlId> IdOf(HWND control) const;

  HINSTANCE instance_;
  HWND window_ = nullptr;
  UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
  std::map<ControlId, HWND> controls_;
  std::map<ControlId, HFONT> fonts_;  // controls with a font of their own
  HFONT windowFont_ = nullptr;
  HICON bigIcon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HWND focus_ = nullptr;  // the control that had the focus when the window was last deactivated
  Win32Desktop desktop_;
  std::optional<WindowTimers> timers_;
  TfrmMain1 form_{*this, desktop_};
};
