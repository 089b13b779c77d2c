/*
 * The window-less Windows front end: each line is kept in `lines` and copied to standard error,
 * questions and the licence become message boxes, and Run drives the flow by pressing Install
 * repeatedly until End is called.
 */
#include "ui/win32/headless_ui.h"

#include <windows.h>

#include "ui/html_text.h"
#include "ui/win32/error_output.h"

void HeadlessUi::WriteLine(const char* text, bool isError) {
  (void)isError;
  lines.Add(text);
  WriteErrorOutputLine(text);
}

void HeadlessUi::PumpOneMessage() {
  MSG msg;
  // Takes at most one waiting message and never blocks.
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

bool HeadlessUi::WriteRetryPrompt(const char* text, const char* caption) {
  return MessageBoxA(nullptr, text, caption, MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
}

int HeadlessUi::Run(StartEvents& events) {
  events_ = &events;
  ended_ = false;
  events.OnInitialize();
  // Nothing to wait for: Install at once, and once more ("Close") after a run that reported errors.
  while (!ended_) events.OnInstall();
  events_ = nullptr;
  return result_;
}

void HeadlessUi::PressInstall(bool now) {
  // A deferred press does nothing here, since Run's loop already presses Install.
  if (now && events_ != nullptr) events_->OnInstall();
}

void HeadlessUi::ShowWarning(const char* text, const char* caption) {
  char line[kErrorSinkSize];
  // The caption is cut to 256 bytes; the text then fills what is left of the line.
  StrCopyBounded(line, caption, 256);
  StrCat(line, ": ");
  size_t n = StrLen(line);
  StrCopyBounded(line + n, text, sizeof(line) - n);
  WriteLine(line, true);
}

bool HeadlessUi::AskYesNo(const char* question, const char* caption) {
  return MessageBoxA(nullptr, question, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool HeadlessUi::AskLicense(const char* caption, const char* text) {
  char* plain = HtmlToPlain(text);
  // When no plain version is made, the text is shown as given.
  bool accepted = MessageBoxA(nullptr, plain != nullptr ? plain : text, caption != nullptr ? caption : "License",
                              MB_YESNO | MB_ICONINFORMATION) == IDYES;
  MemFree(plain);
  return accepted;
}
