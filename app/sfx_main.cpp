#include "app/app_platform.h"
#include "app/flow.h"
#include "app/globals.h"
#include "archive/archive_reader.h"
#include "extract/extract_options.h"
#include "extract/extractor.h"
#include "platform/crc32.h"
#include "platform/grow_array.h"
#include "platform/paths.h"
#include "ui/prompts.h"

SfxGlobals Sfx;

void ParseCommandLine(const char* commandLine) {
  Sfx.SetupArgs[0] = 0;
  const char* p = commandLine;
  if (*p == '"') p = StrChr(p + 1, '"');  // end of the quoted program name, or null when unclosed
  if (p == nullptr) return;

  const char* args = StrPBrk(p, " /");
  if (args == nullptr) return;
  StrCopyBounded(Sfx.SetupArgs, args, sizeof(Sfx.SetupArgs));

  const char* s = Sfx.SetupArgs;
  int quotes = 0;
  bool nonBlank = false;
  for (size_t i = 0; s[i] != 0; i++) {
    char c = s[i];
    if (c != ' ') nonBlank = true;
    if (c == '"') quotes++;
    if (quotes & 1) continue;
    bool startsSwitch = c == '/' || (c == '-' && (i == 0 || s[i - 1] == ' '));
    if (startsSwitch && (s[i + 1] == 's' || s[i + 1] == 'S') && (s[i + 2] == 0 || s[i + 2] == ' ')) {
      Sfx.SilentLevel = 1;
      Sfx.SilentSwitch = true;
      break;
    }
  }
  if (!nonBlank) Sfx.SetupArgs[0] = 0;
}

void ReadArchiveComment(const char* path, char** text, int32_t* length) {
  Sfx.Reporter.Reset();
  InitCrc32();
  ArchiveReader reader(nullptr);
  if (!reader.OpenArchive(path, nullptr)) return;
  GrowArray<byte> comment;
  if (!reader.GetComment(comment, nullptr)) return;
  size_t n = comment.Size();
  *length = static_cast<int32_t>(n);
  char* copy = static_cast<char*>(MemAlloc(n + 1));
  *text = copy;
  if (copy != nullptr) {
    MemCopy(copy, comment.Data(), n);
    copy[n] = 0;
  }
}

void RunExtraction(const char* path) {
  Sfx.Reporter.Reset();
  InitCrc32();
  ExtractOptions options;
  options.command = 'X';
  options.masks.Add("*");
  options.AddArchiveName(path, nullptr);
  options.restoreSecurity = true;
  Extractor extractor;
  extractor.Run(options);
}

void FinishAndWait() {
  Sfx.Finished = 1;
  Sfx.Extracting = false;
  Sfx.FatalStop = 1;
  ReportRunEnd(false);
}

void PumpIfDue() {
  static bool started = false;
  static uint32_t startTick = 0;
  uint32_t now = AppTickCount();
  if (!started) {
    started = true;
    startTick = now;
    return;
  }
  if (now - startTick <= 100) return;
  if (Sfx.CancelState != 0) Sfx.Reporter.Fatal(UserBreak);
  PumpOneMessage();
}

void SfxMain() {
  InitCharStep();
  ParseCommandLine(AppCommandLine());
  AppModulePath(Sfx.ModulePath, sizeof(Sfx.ModulePath));
  AppSetEnvironment("sfxname", Sfx.ModulePath);

  // The start window is not there yet: read the script, then extract into the current folder at once.
  ReadArchiveComment(Sfx.ModulePath, &Sfx.CommentText, &Sfx.CommentLength);
  RunExtraction(Sfx.ModulePath);

  MemFill(Sfx.Password, 0, sizeof(Sfx.Password));
  if (Sfx.CommentLength > 0) MemFree(Sfx.CommentText);
  Sfx.CommentText = nullptr;
  if (Sfx.Reporter.exitCode == Success && Sfx.CancelState != 0) Sfx.Reporter.Raise(UserBreak);
  Sfx.CancelState = 2;
  ReportRunEnd(Sfx.Reporter.exitCode == Success);
  AppExit(Sfx.Reporter.exitCode);
}
