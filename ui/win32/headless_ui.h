// The Windows front end until the dialogs exist: no window. Lines are collected (and copied to the
// standard error handle when the process has one); the password and next-volume prompts are refused; the
// question about an existing file is answered with skip (it is asked only when neither "replace all" nor
// "skip all" is set, see PromptChannel::AskReplace).
#pragma once

#include "platform/grow_array.h"
#include "ui/prompts.h"

class HeadlessUi : public UiBackend {
 public:
  void WriteLine(const char* text, bool isError) override;
  void SetProgress(uint32_t) override {}
  void PumpOneMessage() override;
  bool PasswordPrompt(const char*, char*) override { return false; }
  bool NextVolumePrompt(char*) override { return false; }
  ReplaceChoice ReplacePrompt(const char*, uint32_t, uint32_t) override { return Skip; }
  bool RenamePrompt(char*) override { return false; }
  bool WriteRetryPrompt(const char* text, const char* caption) override;

  TextList lines;
};
