/*
 * Implements the engine's prompts and reports over the shared RunState. Any front end call is
 * skipped when there is no backend. Cancelling a prompt sets CancelState to 1. After that,
 * ShowErrorLineV drops error lines, ReportExtracting returns false, and PumpIfDue turns the cancel
 * into Fatal(UserBreak). Fatal read, write, close and seek errors add a line and then Stop, which
 * goes through Reporter.BeginFatal to EndProcess.
 */
#include "ui/prompts.h"

#include "platform/fs.h"
#include "platform/messages.h"
#include "platform/os.h"

// Lets a loaded format be written into a sized buffer with variadic arguments; returns what
// FormatTextV returns.
static int FormatSized(char* dest, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatTextV(dest, size, format, args);
  va_end(args);
  return n;
}

void PromptChannel::PumpOneMessage() {
  if (backend_ != nullptr) backend_->PumpOneMessage();
}

void PromptChannel::ReportRunEnd(bool succeeded) {
  if (backend_ != nullptr) backend_->EndRun(succeeded);
}

void PromptChannel::WriteLine(const char* text, bool isError) {
  // Marks the log as started even when no front end is there to show the line.
  state_.LogStarted = true;
  if (backend_ != nullptr) backend_->WriteLine(text, isError);
}

// ---- File error reports and the fatal stop ------------------------------------------------------------------

void PromptChannel::Fatal(ExitCode code) {
  // When the reporter declines to begin a fatal stop, this returns and the run goes on.
  if (!state_.Reporter.BeginFatal(code)) return;
  EndProcess(code);
}

void PromptChannel::ShowErrorText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ShowErrorLineV(format, args);
  va_end(args);
}

void PromptChannel::Stop(ExitCode code) {
  Fatal(code);  // returns only for an ignored UserBreak, which no report passes
  EndProcess(code);
  OsExitProcess(static_cast<uint32_t>(code));  // not reached: tells the compiler that EndProcess never returns
}

void PromptChannel::ReportAndStop(uint32_t message, const char* fileName, ExitCode code) {
  ShowErrorText(LoadText(message), fileName);
  Stop(code);
}

void PromptChannel::ReportMemoryError() {
  // Written through AddErrorLineText rather than ShowErrorText, so the line appears even after a
  // cancel.
  AddErrorLineText(LoadText(MsgNoMemory));
  Stop(MemoryError);
}

void PromptChannel::ReportReadError(const char* fileName) { ReportAndStop(MsgReadError, fileName, FatalError); }
void PromptChannel::ReportWriteError(const char* fileName) { ReportAndStop(MsgWriteError, fileName, WriteError); }
void PromptChannel::ReportCloseError(const char* fileName) { ReportAndStop(MsgCloseError, fileName, FatalError); }
void PromptChannel::ReportSeekError(const char* fileName) { ReportAndStop(MsgSeekError, fileName, FatalError); }
// Open and create failures only report; the caller decides whether to go on.
void PromptChannel::ReportOpenError(const char* fileName) { ShowErrorText(LoadText(MsgCannotOpen), fileName); }
void PromptChannel::ReportCreateError(const char* fileName) { ShowErrorText(LoadText(MsgCannotCreate), fileName); }

bool PromptChannel::AskWriteRetry(const char* fileName) {
  // Without a backend or with retries switched off, a failed write is never retried.
  if (state_.Reporter.noRetryPrompt || backend_ == nullptr) return false;
  char text[1280];
  char format[kResourceTextSize];
  StrCopyBounded(format, LoadText(MsgWriteError), sizeof(format));
  FormatSized(text, sizeof(text), format, fileName);
  // The system's last error is kept across the dialogue so the caller can still read the code of
  // the failed write.
  uint32_t lastError = OsGetLastError();
  bool retry = backend_->WriteRetryPrompt(text, LoadText(MsgError));
  OsSetLastError(lastError);
  return retry;
}

// ---- Prompts ----------------------------------------------------------------------------------------------

bool PromptChannel::AskPassword(const char* name, char* output) {
  // The password is asked only while none is stored; later volumes and files reuse the stored one.
  // An accepted empty answer is not stored and returns false without cancelling.
  if (state_.Password[0] == 0) {
    char typed[kPasswordSize] = {};
    bool accepted = backend_ != nullptr && backend_->PasswordPrompt(name, typed);
    if (!accepted) {
      // A refused prompt wipes what was typed and cancels the run.
      MemFill(typed, 0, sizeof(typed));
      output[0] = 0;
      state_.CancelState = 1;
      return false;
    }
    StrCopyBounded(state_.Password, typed, sizeof(state_.Password));
    MemFill(typed, 0, sizeof(typed));
  }
  StrCopyBounded(output, state_.Password, kPasswordSize);
  return output[0] != 0;
}

// 1 for OK, and 0 for a refusal or when no front end exists.
int PromptChannel::AskNextVolume(char* name) { return backend_ != nullptr && backend_->NextVolumePrompt(name) ? 1 : 0; }

char PromptChannel::AskReplace(char* name, uint32_t newSize, uint32_t newDosTime, bool isFolder) {
  (void)isFolder;
  for (;;) {
    UiBackend::ReplaceChoice choice;
    // After "All" or "None" was chosen once, every later file gets the same answer without a
    // prompt.
    if (state_.OverwriteAll)
      choice = UiBackend::Replace;
    else if (state_.SkipAll)
      choice = UiBackend::Skip;
    else
      choice = backend_ != nullptr ? backend_->ReplacePrompt(name, newSize, newDosTime) : UiBackend::NotShown;
    switch (choice) {
      case UiBackend::ReplaceAll:
        state_.OverwriteAll = true;
        // fall through
      case UiBackend::Replace:
        SetAttributesByName(name, nullptr, 0);
        return 'Y';
      case UiBackend::SkipAll:
        state_.SkipAll = true;
        // fall through
      case UiBackend::Skip:
        return 'N';
      case UiBackend::Rename:
        // Rename can only come from a backend's prompt, so backend_ is not null here.
        if (backend_->RenamePrompt(name)) return 'R';
        continue;  // a refused rename asks the whole question again
      case UiBackend::Cancel:
        state_.CancelState = 1;
        return 'C';
      case UiBackend::NotShown:
      default:
        // 0 tells the caller that no question could be asked.
        return 0;
    }
  }
}

// ---- Lines and progress ------------------------------------------------------------------------------------

bool PromptChannel::ReportExtracting(const char* name, bool skipped) {
  char line[kMessageSize];
  FormatSized(line, sizeof(line), LoadText(skipped ? MsgSkipping : MsgExtracting), name);
  WriteLine(line, false);
  PumpOneMessage();
  // False once the run was cancelled, so the caller stops extracting.
  return state_.CancelState == 0;
}

uint32_t PercentDone(uint32_t done, uint32_t total) {
  // For example, done 2,000,000 and total 4,000,000 become 7812 and 15625, giving 781200 / 15625 =
  // 49. A total below 256 shifts to 0 and gives 0.
  if (done > 1000000) {
    done >>= 8;
    total >>= 8;
  }
  if (total == 0) return 0;
  if (done > total) return 100;
  return static_cast<uint32_t>(static_cast<uint64_t>(done) * 100 / total);
}

void PromptChannel::ReportProgress(uint64_t total, uint64_t done, uint64_t size, uint64_t written) {
  (void)size;
  (void)written;
  // The 64-bit counts are cut to 32 bits before the percentage is taken.
  if (backend_ != nullptr) backend_->SetProgress(PercentDone(static_cast<uint32_t>(done), static_cast<uint32_t>(total)));
  PumpOneMessage();
}

void PromptChannel::ReportMessage(const char* text) { WriteLine(text, false); }

void PromptChannel::ShowErrorLineV(const char* format, va_list args) {
  // The last error is restored only when it was nonzero, so formatting cannot clear an error the
  // caller still needs.
  if (state_.CancelState != 0 || format == nullptr || format[0] == 0) return;
  uint32_t lastError = OsGetLastError();
  char line[kErrorSinkSize];
  FormatTextV(line, sizeof(line), format, args);
  // Passing the formatted line as a "%s" argument keeps any percent signs in it from being read as
  // a format a second time.
  AddErrorLineText("%s", line);
  if (lastError != 0) OsSetLastError(lastError);
}

void PromptChannel::AddErrorLineV(const char* format, va_list args) {
  // A null format counts an error line without writing one.
  if (format == nullptr) {
    state_.ErrorLinesShown++;
    return;
  }
  if (format[0] == 0) return;
  char line[kMessageSize];
  FormatTextV(line, sizeof(line), format, args);
  WriteLine(line, true);
  state_.ErrorLinesShown++;
}

void PromptChannel::AddErrorLineText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AddErrorLineV(format, args);
  va_end(args);
}

void PromptChannel::PumpIfDue() {
  uint32_t now = OsTickCount();
  if (!pumpStarted_) {
    pumpStarted_ = true;
    pumpStartTick_ = now;
    return;
  }
  // The start tick is set only on the first call, so every call made more than 100 ticks after it
  // pumps. Unsigned subtraction keeps the difference right across a tick wrap.
  if (now - pumpStartTick_ <= 100) return;
  if (state_.CancelState != 0) Fatal(UserBreak);
  PumpOneMessage();
}
