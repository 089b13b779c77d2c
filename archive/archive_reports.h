// The archive layer's way up: what reading an archive reports and asks beyond the file errors of the
// platform layer — error lines, the header password, the next volume, progress, the fatal stop. The
// layer owns this interface; the program implements it (with the rules of the engine's prompts and
// reports) and installs it; a test or a fuzzer installs one of its own.
#pragma once

#include <stdarg.h>

#include "platform/report.h"

class ArchiveReports : public FileReports {
 public:
  // Closes every open file (deleting unfinished output), lets the front end show what happened and ends
  // the process with `code`. Returns only for UserBreak while breaks are switched off.
  virtual void Fatal(ExitCode code) = 0;
  // An error line from a format and its arguments; nothing after a cancel or for an empty format.
  virtual void ShowErrorLineV(const char* format, va_list args) = 0;
  // An ordinary line, shown as it is (not a format).
  virtual void ReportMessage(const char* text) = 0;
  virtual void ReportProgress(uint64_t total, uint64_t done, uint64_t size, uint64_t written) = 0;
  // The password for `name` into `output` (128 bytes); true when a non-empty one is there.
  virtual bool AskPassword(const char* name, char* output) = 0;
  // Lets the user confirm or change the wanted volume's name (1024 bytes); 1 for OK, 0 for giving up.
  virtual int AskNextVolume(char* name) = 0;
  // Called after every block of data read or written and every 128 headers of a block search: after a
  // grace period it stops the run on a cancel or lets the front end handle one waiting event.
  virtual void PumpIfDue() = 0;
};

// Installs the channel for this layer and the platform layer below it (null removes it). Without one,
// Fatal ends the process with its code, the prompts are refused and the lines go nowhere.
void SetArchiveReports(ArchiveReports* reports);

// The operations by the names the engine knows them, on the installed channel.
void Fatal(ExitCode code);
void ShowErrorLine(const char* format, ...);
void ReportMessage(const char* text);
void ReportProgress(uint64_t total, uint64_t done, uint64_t size, uint64_t written);
bool AskPassword(const char* name, char* output);
int AskNextVolume(char* name);
void PumpIfDue();
