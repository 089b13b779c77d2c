// The engine's prompts and reports with the module's dialogs, owned by the start window, and its lines and
// progress in the start window's text area (control 103) and progress bar (control 104). Without a start
// window (before it exists, after it has ended) the lines go to the standard error handle.
#pragma once

#include "ui/prompts.h"
#include "ui/start_window.h"

class WindowsUi : public UiBackend {
 public:
  // window.NativeHandle() is the owner of every prompt and the host of the controls 103 and 104.
  explicit WindowsUi(StartWindow& window) : window_(window) {}

  // The first line of a run empties the text area: the start window's ClearText removes the information
  // text however it is shown, then the control itself is emptied.
  void WriteLine(const char* text, bool isError) override;
  void SetProgress(uint32_t percent) override;
  // One waiting message, dispatched as it is.
  void PumpOneMessage() override;
  bool PasswordPrompt(const char* name, char* password) override;
  bool NextVolumePrompt(char* name) override;
  ReplaceChoice ReplacePrompt(const char* name, uint32_t newSize, uint32_t newDosTime) override;
  bool RenamePrompt(char* name) override;
  bool WriteRetryPrompt(const char* text, const char* caption) override;

 private:
  StartWindow& window_;
  bool logStarted_ = false;
};

// The licence window (LICENSEDLG) owned by `owner`: `bitmap` (an HBITMAP or null) in control 102, `caption`
// (null: the template's) over the window and `text` (HTML or plain) shown by a text view of the window's own
// over control 101 (ui/win32/text_view.h). True for Accept; Decline, Escape and the close box give false.
// A null text has nothing to accept: true at once.
bool RunLicenseDialog(void* owner, void* bitmap, const char* caption, const char* text);

// A number with the user's thousands separators (digits grouped by 3, no decimals).
enum : uint32_t { kNumberTextSize = 32 };  // room for the largest 64-bit number with its separators
void FormatNumber(uint64_t number, char* output);
