// The Linux module's front end: lines and prompts on the terminal, and the start window as a dialogue
// there: the title, the information text, the licence, the destination and the questions of the script.
#pragma once

#include "ui/prompts.h"
#include "ui/start_window.h"

class ConsoleUi : public UiBackend, public StartWindow {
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

  // StartWindow. Questions of the start (the licence, the destination, the temporary folder) are asked
  // only when standard input is a terminal; otherwise the destination keeps its default and a question
  // counts as declined, with a line that says how to run the installer instead.
  int Run(StartEvents& events) override;
  void End(int result) override;
  void PressInstall(bool now) override;
  void* NativeHandle() override { return nullptr; }
  void UseImages(void*, void*) override {}  // no pictures here
  void SetCaption(const char* text) override;
  void ShowInfoText(const char* text) override;
  void ClearText() override {}
  void SetDestination(const char* text) override;
  void AddDestinationChoice(const char*) override {}
  void GetDestination(char* output, size_t size) override;
  void EnableDestination(bool enable) override { destinationEnabled_ = enable; }
  void EnableBrowse(bool) override {}
  void EnableInstall(bool) override {}
  void SetInstallText(const char* text) override;
  void ShowWarning(const char* text, const char* caption) override;
  bool AskYesNo(const char* question, const char* caption) override;
  bool AskLicense(const char* caption, const char* text) override;
  void WaitUntilClosed(bool, const int32_t*) override {}

 private:
  enum class Answer { Given, Unusable, None };
  // Reads one line and converts it from the terminal's UTF-8 to the engine's code page into `answer`
  // (`size` bytes with the terminator). Unusable: it was told why and nothing was kept; the caller asks
  // again. None: end of input or an interrupted read, which every prompt takes as giving up. A secret
  // answer is read without echo and its line buffer is wiped.
  Answer ReadAnswer(char* answer, size_t size, bool secret);
  void ClearProgress();
  // A start question can be asked: standard input is a terminal. Otherwise says once why it was not.
  bool CanAsk(const char* what);
  // Prints an ANSI text (HTML turned plain first) wrapped to the terminal's width.
  void PrintText(const char* text);
  void ShowWindow();
  // Asks `prompt` until the answer begins with y or n; false for n, end of input or Ctrl-C.
  bool ReadYes(const char* prompt);
  void PutTitle(const char* title);  // bold on a terminal, then a line end

  bool terminal_;
  bool progressShown_ = false;
  // The start window.
  StartEvents* events_ = nullptr;
  bool ended_ = false;
  int result_ = 0;
  bool installPending_ = false;
  bool installing_ = false;
  bool installIsClose_ = false;
  bool destinationEnabled_ = true;
  char caption_[kNameSize];
  char destination_[kNameSize] = {};
  char* infoText_ = nullptr;
};
