// The extraction layer's way up: what the driver reports and asks beyond the archive layer — the line of
// each entry, the question about an existing file, error lines that are shown even after a cancel, and
// whether the user asked to stop. The layer owns this interface; the program implements it and installs
// it for every layer (InstallReports); a test or a fuzzer installs one of its own.
#pragma once

#include "archive/archive_reports.h"

class ExtractReports : public ArchiveReports {
 public:
  // The "Extracting"/"Skipping" line of an entry; false when the run has been cancelled.
  virtual bool ReportExtracting(const char* name, bool skipped) = 0;
  // What to do with an existing output file: 'Y' replace, 'N' skip, 'R' write under the new name now in
  // `name` (1024 bytes), 'C' cancel, 0 when no question could be asked.
  virtual char AskReplace(char* name, uint32_t newSize, uint32_t newDosTime, bool isFolder) = 0;
  // An error line that is written (and counted) also after a cancel; a null format only counts one.
  virtual void AddErrorLineV(const char* format, va_list args) = 0;
  // The user asked to stop the run.
  virtual bool IsCancelled() = 0;
};

// Installs the channel for this layer and every layer below it (null removes it).
void InstallReports(ExtractReports* reports);
ExtractReports* InstalledReports();

// The operations by the names the engine knows them, on the installed channel.
bool ReportExtracting(const char* name, bool skipped);
char AskReplace(char* name, uint32_t newSize, uint32_t newDosTime, bool isFolder);
void AddErrorLine(const char* format, ...);
bool IsCancelled();
