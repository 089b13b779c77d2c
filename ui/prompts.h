// The contract through which the engine asks the user and reports: passwords, next volumes, existing
// files, entry lines, error lines and progress. The shared rules live here; a UiBackend shows them.
#pragma once

#include "platform/base.h"

// What a front end must provide: the console, the Windows dialogs, or a scripted one for tests.
class UiBackend {
 public:
  enum ReplaceChoice { Replace, ReplaceAll, Skip, SkipAll, Rename, Cancel, NotShown };
  virtual ~UiBackend() {}
  virtual void WriteLine(const char* text, bool isError) = 0;
  virtual void SetProgress(uint32_t percent) = 0;
  virtual void PumpOneMessage() = 0;
  // Shows the password prompt; true with the text (at most 127 characters) when accepted.
  virtual bool PasswordPrompt(const char* name, char* password) = 0;
  // Lets the user edit or pick the volume name (1024-byte buffer); true for OK.
  virtual bool NextVolumePrompt(char* name) = 0;
  virtual ReplaceChoice ReplacePrompt(const char* name, uint32_t newSize, uint32_t newDosTime) = 0;
  // Edits the name (at most 79 characters); false when refused.
  virtual bool RenamePrompt(char* name) = 0;
  // The Retry/Cancel warning after a failed write; true for Retry.
  virtual bool WriteRetryPrompt(const char* text, const char* caption) = 0;
  // The run is over and the process is about to end: a front end whose display would outlive the process
  // (a terminal's progress bar) finishes it here. Windows end with the process and need nothing.
  virtual void EndRun(bool succeeded) {}
};

void SetUiBackend(UiBackend* backend);
UiBackend* GetUiBackend();

bool AskPassword(const char* name, char* output);
int AskNextVolume(char* name);
char AskReplace(char* name, uint32_t newSize, uint32_t newDosTime, bool isFolder);
bool ReportExtracting(const char* name, bool skipped);
void ReportProgress(uint64_t total, uint64_t done, uint64_t size, uint64_t written);
uint32_t PercentDone(uint32_t done, uint32_t total);
void ReportMessage(const char* text);
void ShowErrorLine(const char* format, ...);
void AddErrorLine(const char* format, ...);  // a null format only counts one error line
void PumpOneMessage();
// Called once just before the process ends, on every road out (the end of the main routine, a fatal stop).
void ReportRunEnd(bool succeeded);
