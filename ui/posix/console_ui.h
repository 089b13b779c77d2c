// The Linux module's front end: lines and prompts on the terminal.
#pragma once

#include "ui/prompts.h"

class ConsoleUi : public UiBackend {
 public:
  static constexpr size_t kRenameSize = 80;  // the rename prompt takes at most 79 characters

  ConsoleUi();
  void WriteLine(const char* text, bool isError) override;
  void SetProgress(uint32_t percent) override;
  void PumpOneMessage() override {}
  bool PasswordPrompt(const char* name, char* password) override;
  bool NextVolumePrompt(char* name) override;
  ReplaceChoice ReplacePrompt(const char* name, uint32_t newSize, uint32_t newDosTime) override;
  bool RenamePrompt(char* name) override;
  bool WriteRetryPrompt(const char* text, const char* caption) override;
  // Leaves no progress bar behind for the shell's prompt: full and ended by a line end after a run that
  // succeeded, cleared otherwise.
  void EndRun(bool succeeded) override;

  // Ctrl-C sets *cancelState to 1 (the user asked to stop): the next PumpIfDue ends the run and deletes
  // unfinished output.
  static void InstallBreakHandler(int32_t* cancelState);

 private:
  enum class Answer { Given, Unusable, None };
  // Reads one line and converts it from the terminal's UTF-8 to the engine's code page into `answer`
  // (`size` bytes with the terminator). Unusable: it was told why and nothing was kept; the caller asks
  // again. None: end of input or an interrupted read, which every prompt takes as giving up. A secret
  // answer is read without echo and its line buffer is wiped.
  Answer ReadAnswer(char* answer, size_t size, bool secret);
  void ClearProgress();

  bool terminal_;
  bool progressShown_ = false;
};
