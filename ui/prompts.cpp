#include "ui/prompts.h"

#include "app/globals.h"
#include "platform/fs.h"
#include "platform/os.h"
#include "ui/messages.h"

static UiBackend* gBackend = nullptr;

void SetUiBackend(UiBackend* backend) { gBackend = backend; }
UiBackend* GetUiBackend() { return gBackend; }

bool AskPassword(const char* name, char* output) {
  if (Sfx.Password[0] == 0) {
    char typed[kPasswordSize] = {};
    bool accepted = gBackend != nullptr && gBackend->PasswordPrompt(name, typed);
    if (!accepted) {
      MemFill(typed, 0, sizeof(typed));
      output[0] = 0;
      Sfx.CancelState = 1;
      return false;
    }
    StrCopyBounded(Sfx.Password, typed, sizeof(Sfx.Password));
    MemFill(typed, 0, sizeof(typed));
  }
  StrCopyBounded(output, Sfx.Password, kPasswordSize);
  return output[0] != 0;
}

int AskNextVolume(char* name) { return gBackend != nullptr && gBackend->NextVolumePrompt(name) ? 1 : 0; }

char AskReplace(char* name, uint32_t newSize, uint32_t newDosTime, bool isFolder) {
  (void)isFolder;
  for (;;) {
    UiBackend::ReplaceChoice choice;
    if (Sfx.OverwriteAll)
      choice = UiBackend::Replace;
    else if (Sfx.SkipAll)
      choice = UiBackend::Skip;
    else
      choice = gBackend != nullptr ? gBackend->ReplacePrompt(name, newSize, newDosTime) : UiBackend::NotShown;
    switch (choice) {
      case UiBackend::ReplaceAll:
        Sfx.OverwriteAll = true;
        // fall through
      case UiBackend::Replace:
        SetAttributesByName(name, nullptr, 0);
        return 'Y';
      case UiBackend::SkipAll:
        Sfx.SkipAll = true;
        // fall through
      case UiBackend::Skip:
        return 'N';
      case UiBackend::Rename:
        if (gBackend->RenamePrompt(name)) return 'R';
        continue;  // a refused rename asks the whole question again
      case UiBackend::Cancel:
        Sfx.CancelState = 1;
        return 'C';
      case UiBackend::NotShown:
      default:
        return 0;
    }
  }
}

static void WriteLine(const char* text, bool isError) {
  if (gBackend != nullptr) gBackend->WriteLine(text, isError);
}

static void FormatArgs(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatTextV(dest, size, format, args);
  va_end(args);
}

bool ReportExtracting(const char* name, bool skipped) {
  char line[kMessageSize];
  FormatArgs(line, sizeof(line), LoadText(skipped ? MsgSkipping : MsgExtracting), name);
  WriteLine(line, false);
  PumpOneMessage();
  return Sfx.CancelState == 0;
}

uint32_t PercentDone(uint32_t done, uint32_t total) {
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  return static_cast<uint32_t>(static_cast<uint64_t>(done) * 100 / total);
}

void ReportProgress(uint64_t total, uint64_t done, uint64_t size, uint64_t written) {
  (void)size;
  (void)written;
  if (gBackend != nullptr) gBackend->SetProgress(PercentDone(static_cast<uint32_t>(done), static_cast<uint32_t>(total)));
  PumpOneMessage();
}

void ReportMessage(const char* text) { WriteLine(text, false); }

void ShowErrorLine(const char* format, ...) {
  if (Sfx.CancelState != 0 || format == nullptr || format[0] == 0) return;
  uint32_t lastError = OsGetLastError();
  char line[kErrorSinkSize];
  va_list args;
  va_start(args, format);
  FormatTextV(line, sizeof(line), format, args);
  va_end(args);
  AddErrorLine("%s", line);
  if (lastError != 0) OsSetLastError(lastError);
}

void AddErrorLine(const char* format, ...) {
  if (format == nullptr) {
    Sfx.ErrorLinesShown++;
    return;
  }
  if (format[0] == 0) return;
  char line[kMessageSize];
  va_list args;
  va_start(args, format);
  FormatTextV(line, sizeof(line), format, args);
  va_end(args);
  WriteLine(line, true);
  Sfx.ErrorLinesShown++;
}

void PumpOneMessage() {
  if (gBackend != nullptr) gBackend->PumpOneMessage();
}

void ReportRunEnd(bool succeeded) {
  if (gBackend != nullptr) gBackend->EndRun(succeeded);
}
