// The Windows front end until the dialogs exist: no window. Lines are collected (and copied to the
// standard error handle when the process has one); the password and next-volume prompts are refused; the
// question about an existing file is answered with skip (it is asked only when neither "replace all" nor
// "skip all" is set, see PromptChannel::AskReplace). The start window has nothing to show: Install is
// pressed as soon as it is initialised; the script's questions and the licence are message boxes, and
// messages go where the lines go.
#pragma once

#include "platform/grow_array.h"
#include "ui/prompts.h"
#include "ui/start_window.h"

class HeadlessUi : public UiBackend, public StartWindow {
 public:
  void WriteLine(const char* text, bool isError) override;
  void SetProgress(uint32_t) override {}
  void PumpOneMessage() override;
  bool PasswordPrompt(const char*, char*) override { return false; }
  bool NextVolumePrompt(char*) override { return false; }
  ReplaceChoice ReplacePrompt(const char*, uint32_t, uint32_t) override { return Skip; }
  bool RenamePrompt(char*) override { return false; }
  bool WriteRetryPrompt(const char* text, const char* caption) override;

  int Run(StartEvents& events) override;
  void End(int result) override {
    ended_ = true;
    result_ = result;
  }
  void PressInstall(bool now) override;
  void* NativeHandle() override { return nullptr; }
  void UseImages(void*, void*) override {}  // no pictures here
  void SetCaption(const char*) override {}
  void ShowInfoText(const char*) override {}
  void ClearText() override {}
  void SetDestination(const char* text) override { StrCopyBounded(destination_, text, sizeof(destination_)); }
  void AddDestinationChoice(const char*) override {}
  void GetDestination(char* output, size_t size) override { StrCopyBounded(output, destination_, size); }
  void EnableDestination(bool) override {}
  void EnableBrowse(bool) override {}
  void EnableInstall(bool) override {}
  void SetInstallText(const char*) override {}
  void ShowWarning(const char* text, const char* caption) override;
  bool AskYesNo(const char* question, const char* caption) override;
  bool AskLicense(const char* caption, const char* text) override;
  void WaitUntilClosed(bool, const int32_t*) override {}

  TextList lines;

 private:
  StartEvents* events_ = nullptr;
  bool ended_ = false;
  int result_ = 0;
  char destination_[kNameSize] = {};
};
