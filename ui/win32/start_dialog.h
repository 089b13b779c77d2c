// The module's main window: the start dialog STARTDLG as the start flow's window. The dialog only shows and
// asks; what initialisation, Install and Cancel do is the flow's (StartEvents).
#pragma once

#include <windows.h>

#include "ui/start_window.h"

class TextView;

class StartDialog final : public StartWindow {
 public:
  // True when windows can be made here (a desktop to show them on); without one the module runs headless.
  static bool CanShowWindows();

  int Run(StartEvents& events) override;
  void End(int result) override;
  void PressInstall(bool now) override;
  void* NativeHandle() override { return window_; }
  void UseImages(void* icon, void* bitmap) override {
    icon_ = static_cast<HICON>(icon);
    bitmap_ = static_cast<HBITMAP>(bitmap);
  }
  void* Bitmap() const { return bitmap_; }

  void SetCaption(const char* text) override;
  // The information text in a text view over the text area (ui/win32/text_view.h).
  void ShowInfoText(const char* text) override;
  // Removes the information text's view and empties the text area, which then shows the run's lines.
  void ClearText() override;
  void SetDestination(const char* text) override;
  void AddDestinationChoice(const char* text) override;
  void GetDestination(char* output, size_t size) override;
  void EnableDestination(bool enable) override;
  void EnableBrowse(bool enable) override;
  void EnableInstall(bool enable) override;
  void SetInstallText(const char* text) override;
  void ShowWarning(const char* text, const char* caption) override;
  bool AskYesNo(const char* question, const char* caption) override;
  bool AskLicense(const char* caption, const char* text) override;
  void WaitUntilClosed(bool closeAtOnce, const int32_t* cancelState) override;

 private:
  static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void Initialize(HWND dialog);
  void ReplaceTextArea();
  void Browse();

  HWND window_ = nullptr;
  StartEvents* events_ = nullptr;
  HICON icon_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  TextView* startView_ = nullptr;  // while Run runs
};
