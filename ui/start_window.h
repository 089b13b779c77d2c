// The start window as its flow sees it. The flow (the program's, app/start_flow.cpp) holds every rule of
// the start: what initialisation reads and asks, what Install and Cancel do; a front end only shows and
// asks. The Windows module shows a dialog; the Linux module prints to the terminal and asks there.
#pragma once

#include "platform/base.h"

// What the user does with the start window, handled by the flow.
class StartEvents {
 public:
  virtual ~StartEvents() {}
  // The window has been created and is not yet on the screen.
  virtual void OnInitialize() = 0;
  // Install was pressed (by the user, or by the flow itself through PressInstall).
  virtual void OnInstall() = 0;
  // Cancel, Escape or the close box.
  virtual void OnCancel() = 0;
};

class StartWindow {
 public:
  virtual ~StartWindow() {}
  // Creates the window, calls OnInitialize, shows it unless it was ended meanwhile, and hands the user's
  // commands to `events` until End is called. Returns End's result.
  virtual int Run(StartEvents& events) = 0;
  // Ends the window with `result` once the handler that asked for it has returned.
  virtual void End(int result) = 0;
  // Presses Install: `now` runs OnInstall at once, inside the caller; otherwise once the window is shown.
  virtual void PressInstall(bool now) = 0;
  // The platform's handle of the window while it exists (a Windows window handle), null otherwise.
  virtual void* NativeHandle() = 0;
  // The module's icon and picture (platform handles, either may be null), shown by a window that has room
  // for them; given before Run.
  virtual void UseImages(void* icon, void* bitmap) = 0;

  virtual void SetCaption(const char* text) = 0;
  // The information text (HTML or plain, see ui/html_text.h), shown in the text area.
  virtual void ShowInfoText(const char* text) = 0;
  // Empties the text area before the run's lines.
  virtual void ClearText() = 0;
  // The destination: its text, one more choice in its list, the text as the user left it.
  virtual void SetDestination(const char* text) = 0;
  virtual void AddDestinationChoice(const char* text) = 0;
  virtual void GetDestination(char* output, size_t size) = 0;
  virtual void EnableDestination(bool enable) = 0;
  virtual void EnableBrowse(bool enable) = 0;
  virtual void EnableInstall(bool enable) = 0;
  virtual void SetInstallText(const char* text) = 0;

  // A message with the exclamation icon, owned by the window.
  virtual void ShowWarning(const char* text, const char* caption) = 0;
  // A Yes/No question with the question icon; true for Yes.
  virtual bool AskYesNo(const char* question, const char* caption) = 0;
  // The licence: `text` (HTML or plain) under `caption` (null: the licence window's own caption); true when
  // accepted.
  virtual bool AskLicense(const char* caption, const char* text) = 0;

  // After a fatal stop: the window is shown with what happened until the user closes it (pressing Install
  // at once when `closeAtOnce`), dispatching events until `cancelState` becomes 2. A front end whose output
  // stays on the screen anyway returns at once.
  virtual void WaitUntilClosed(bool closeAtOnce, const int32_t* cancelState) = 0;
};
