/*
 * Forwards the archive layer's reports and prompts to the one installed ArchiveReports object;
 * without one, Fatal ends the process, prompts are refused and lines and progress are dropped.
 */
#include "archive/archive_reports.h"

#include "platform/os.h"

static ArchiveReports* gReports = nullptr;

void SetArchiveReports(ArchiveReports* reports) {
  gReports = reports;
  // The same object also becomes the platform layer's file reports, so null removes both.
  SetFileReports(reports);
}

void Fatal(ExitCode code) {
  if (gReports != nullptr) {
    gReports->Fatal(code);
    return;  // an ignored UserBreak
  }
  OsExitProcess(static_cast<uint32_t>(code));
}

void ShowErrorLine(const char* format, ...) {
  if (gReports == nullptr) return;
  va_list args;
  va_start(args, format);
  gReports->ShowErrorLineV(format, args);
  va_end(args);
}

void ReportMessage(const char* text) {
  if (gReports != nullptr) gReports->ReportMessage(text);
}

void ReportProgress(uint64_t total, uint64_t done, uint64_t size, uint64_t written) {
  if (gReports != nullptr) gReports->ReportProgress(total, done, size, written);
}

bool AskPassword(const char* name, char* output) {
  if (gReports != nullptr) return gReports->AskPassword(name, output);
  // An empty output keeps callers from using whatever the buffer held.
  output[0] = 0;
  return false;
}

int AskNextVolume(char* name) { return gReports != nullptr ? gReports->AskNextVolume(name) : 0; }

void PumpIfDue() {
  if (gReports != nullptr) gReports->PumpIfDue();
}
