/*
 * Forwards each failure report to the FileReports channel held in one file-wide pointer, which
 * SetFileReports replaces. Without a channel, the memory, read, write, close and seek reports end
 * the process with their own codes (8, 2, 5, 2 and 2), while the open and create reports and
 * RaiseExitCode do nothing. With a channel, those five end the run inside the channel's noreturn
 * methods.
 */
#include "platform/report.h"

#include "platform/os.h"

static FileReports* gReports = nullptr;

void SetFileReports(FileReports* reports) { gReports = reports; }

void RaiseExitCode(ExitCode code) {
  if (gReports != nullptr) gReports->Raise(code);
}

[[noreturn]] static void EndWithoutChannel(ExitCode code) {
  OsExitProcess(static_cast<uint32_t>(code));
}

void ReportMemoryError() {
  if (gReports != nullptr) gReports->ReportMemoryError();
  EndWithoutChannel(MemoryError);
}

void ReportReadError(const char* fileName) {
  if (gReports != nullptr) gReports->ReportReadError(fileName);
  EndWithoutChannel(FatalError);
}

void ReportWriteError(const char* fileName) {
  if (gReports != nullptr) gReports->ReportWriteError(fileName);
  EndWithoutChannel(WriteError);
}

void ReportCloseError(const char* fileName) {
  if (gReports != nullptr) gReports->ReportCloseError(fileName);
  EndWithoutChannel(FatalError);
}

void ReportSeekError(const char* fileName) {
  if (gReports != nullptr) gReports->ReportSeekError(fileName);
  EndWithoutChannel(FatalError);
}

void ReportOpenError(const char* fileName) {
  if (gReports != nullptr) gReports->ReportOpenError(fileName);
}

void ReportCreateError(const char* fileName) {
  if (gReports != nullptr) gReports->ReportCreateError(fileName);
}

// False without a channel, so a failed write is then never retried.
bool AskWriteRetry(const char* fileName) { return gReports != nullptr && gReports->AskWriteRetry(fileName); }
