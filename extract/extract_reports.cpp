/*
 * Holds the installed ExtractReports in one file-scope pointer and forwards each engine call to
 * it; with none installed, ReportExtracting answers true, AskReplace answers 0, AddErrorLine drops
 * the line and IsCancelled answers false.
 */
#include "extract/extract_reports.h"

static ExtractReports* gReports = nullptr;

void InstallReports(ExtractReports* reports) {
  gReports = reports;
  // The archive layer gets the same object, so both layers report through one channel.
  SetArchiveReports(reports);
}

ExtractReports* InstalledReports() { return gReports; }

bool ReportExtracting(const char* name, bool skipped) {
  return gReports == nullptr || gReports->ReportExtracting(name, skipped);
}

char AskReplace(char* name, uint32_t newSize, uint32_t newDosTime, bool isFolder) {
  return gReports != nullptr ? gReports->AskReplace(name, newSize, newDosTime, isFolder) : 0;
}

void AddErrorLine(const char* format, ...) {
  if (gReports == nullptr) return;
  va_list args;
  va_start(args, format);
  gReports->AddErrorLineV(format, args);
  va_end(args);
}

bool IsCancelled() { return gReports != nullptr && gReports->IsCancelled(); }
