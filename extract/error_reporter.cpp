#include "extract/error_reporter.h"

#include "app/app_platform.h"
#include "app/flow.h"
#include "app/globals.h"
#include "platform/disk_file.h"
#include "ui/messages.h"
#include "ui/prompts.h"

void ErrorReporter::Reset() {
  exitCode = Success;
  breakExits = true;
  noRetryPrompt = false;
}

void ErrorReporter::Raise(ExitCode code) {
  switch (code) {
    case Warning:
    case UserBreak:
      if (exitCode == Success) exitCode = code;
      break;
    case FatalError:
      if (exitCode == Success || exitCode == Warning) exitCode = code;
      break;
    default:
      exitCode = code;
      break;
  }
}

void ErrorReporter::Fatal(ExitCode code) {
  if (code == UserBreak && !breakExits) return;
  Sfx.Reporter.Raise(code);
  DiskFile::CloseAll();
  FinishAndWait();
  AppExit(code);
}

static int FormatInto(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatTextV(dest, size, format, args);
  va_end(args);
  return n;
}

bool ErrorReporter::AskWriteRetry(const char* fileName) {
  if (noRetryPrompt) return false;
  char text[1280];
  char format[kResourceTextSize];
  StrCopyBounded(format, LoadText(MsgWriteError), sizeof(format));
  FormatInto(text, sizeof(text), format, fileName);
  UiBackend* ui = GetUiBackend();
  return ui != nullptr && ui->WriteRetryPrompt(text, LoadText(MsgError));
}

void ReportMemoryError() {
  AddErrorLine(LoadText(MsgNoMemory));
  Sfx.Reporter.Fatal(MemoryError);
  AppExit(MemoryError);  // Fatal only returns for an ignored UserBreak
}

[[noreturn]] static void ReportAndStop(uint32_t message, const char* fileName, ExitCode code) {
  ShowErrorLine(LoadText(message), fileName);
  Sfx.Reporter.Fatal(code);
  AppExit(code);
}

void ReportReadError(const char* fileName) { ReportAndStop(MsgReadError, fileName, FatalError); }
void ReportWriteError(const char* fileName) { ReportAndStop(MsgWriteError, fileName, WriteError); }
void ReportCloseError(const char* fileName) { ReportAndStop(MsgCloseError, fileName, FatalError); }
void ReportSeekError(const char* fileName) { ReportAndStop(MsgSeekError, fileName, FatalError); }
void ReportOpenError(const char* fileName) { ShowErrorLine(LoadText(MsgCannotOpen), fileName); }
void ReportCreateError(const char* fileName) { ShowErrorLine(LoadText(MsgCannotCreate), fileName); }
