// The Linux module's front end: lines and prompts on the terminal.
#pragma once

#include "ui/prompts.h"

class ConsoleUi : public UiBackend {
 public:
  ConsoleUi();
  void WriteLine(const char* text, bool isError) override;
  void SetProgress(uint32_t percent) override;
  void PumpOneMessage() override {}
  bool PasswordPrompt(const char* name, char* password) override;
  bool NextVolumePrompt(char* name) override;
  ReplaceChoice ReplacePrompt(const char* name, uint32_t newSize, uint32_t newDosTime) override;
  bool RenamePrompt(char* name) override;
  bool WriteRetryPrompt(const char* text, const char* caption) override;

  // Ctrl-C asks the run to stop: the next PumpIfDue ends it and deletes unfinished output.
  static void InstallBreakHandler();

 private:
  void ClearProgress();
  bool ReadAnswer(char* line, size_t size, bool echo);

  bool terminal_;
  bool progressShown_ = false;
};
