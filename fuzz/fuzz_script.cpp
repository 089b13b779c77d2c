// libFuzzer target for the installer script: the reader (lines, values, fields, text blocks) and every pass
// over it, in the order a run performs them, with a view and a system side of its own that only look at
// what they are given: no program is started, no file or folder is made, deleted or linked, no registry or
// settings file is read or written.
//
// The first input byte sets the run: bit 0 the answer to the TempMode question, bit 1 the command line's
// silent switch (and SilentLevel 1 with it), bit 2 a remembered destination for every name. The script is
// the rest up to the first NUL; the bytes after that NUL are the module's own arguments (as many as its
// command line holds).
//
// Checked on the way: a line read never holds a line end, nor an "=" in its name when it was split; reading
// a line always moves forward and never past the script's end; the fields of a value are made of its
// characters (together never longer than it); every text handed on stays within its buffer; a text block is
// empty or ends in CR LF with no blank before a line end; a command text with the module's arguments, and
// its program and parameters, fit their buffers; SilentLevel stays a digit.
//
// Bound of the harness, not of the script's rules: a script longer than kMaxScript is not run. Every
// "Text" line without "=" reads the rest of the script as its block, so a long script of such lines
// gathers an information text quadratic in its length (a comment of 64 KiB, hundreds of megabytes).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "platform/crc32.h"
#include "platform/paths.h"
#include "script/follow_up.h"
#include "script/script_passes.h"
#include "script/script_reader.h"

namespace {

constexpr size_t kMaxScript = 16384;

// The run's state the passes work on.
struct ScriptState : RunState, ScriptSettings {};

#define CHECK(condition) \
  do {                   \
    if (!(condition)) abort(); \
  } while (0)

// A terminated text of at most size - 1 characters; its length.
size_t Bounded(const char* text, size_t size) {
  const size_t length = strnlen(text, size);
  CHECK(length < size);
  return length;
}

// A block from ReadTextBlock: lines ending in CR LF, no blank before a line end, within its buffer.
void CheckBlock(const char* block) {
  if (block == nullptr) return;
  const size_t length = Bounded(block, kScriptBlockSize);
  if (length == 0) return;
  CHECK(length >= 2 && block[length - 2] == '\r' && block[length - 1] == '\n');
  for (const char* p = strstr(block, "\r\n"); p != nullptr; p = strstr(p + 2, "\r\n"))
    CHECK(p == block || p[-1] != ' ');
}

class FuzzScriptHost final : public ScriptView, public ScriptSystem {
 public:
  FuzzScriptHost(bool answerYes, bool remembers, const char* setupArgs)
      : answerYes_(answerYes), remembers_(remembers), setupArgs_(setupArgs) {}

  char destination[kNameSize] = "";

  void SetCaption(const char* text) override { Bounded(text, kScriptTextSize); }
  void SetDestination(const char* text) override { memcpy(destination, text, Bounded(text, kNameSize) + 1); }
  void AddDestinationChoice(const char* text) override { Bounded(text, kNameSize); }
  bool AskYesNo(const char* question, const char* caption) override {
    Bounded(question, kScriptTextSize);
    Bounded(caption, kScriptTextSize);
    return answerYes_;
  }
  void EndStartWindow() override {}

  void ProgramFilesFolder(char* output, size_t size) override { StrCopyBounded(output, "C:\\Program Files", size); }
  bool LoadDestination(const char* name, char* output, size_t size) override {
    // The remembered folder is the value's name itself: as long as any name may be.
    Bounded(name, kNameSize);
    if (!remembers_) return false;
    StrCopyBounded(output, name, size);
    return true;
  }
  void StoreDestination(const char* name, const char* folder) override {
    Bounded(name, kNameSize);
    Bounded(folder, kNameSize);
  }
  void RunProgram(char* command, bool) override {
    // What both backends do with a command text before they start it.
    const size_t before = Bounded(command, kScriptTextSize);
    AppendSetupArgs(command, setupArgs_);
    const size_t length = Bounded(command, kScriptTextSize);
    CHECK(length >= before);
    for (bool slash : {false, true}) {
      SplitProgram(command, slash, program_, parameters_);
      CHECK(Bounded(program_, kScriptTextSize) + Bounded(parameters_, kScriptTextSize) <= length);
    }
  }
  void DeleteMatching(const char* mask) override { Bounded(mask, kScriptTextSize); }
  void MakeShortcut(const char* const fields[6]) override {
    for (int i = 0; i < 6; i++) Bounded(fields[i], kScriptTextSize);
    // A quoted target is split without looking at the file system; an unquoted one would ask it.
    if (fields[1][0] == '"') {
      ShortcutTarget(fields[1], program_, parameters_);
      CHECK(Bounded(program_, kScriptTextSize) + Bounded(parameters_, kScriptTextSize) < strlen(fields[1]));
    }
    ShortcutLinkName(fields[4], fields[1], "lnk", program_);
    Bounded(program_, kScriptTextSize);
  }
  bool NewTempFolder(char* output, size_t size) override {
    StrCopyBounded(output, "C:\\Temp\\QuvSFX0", size);
    return true;
  }
  void RemoveUnusedTempFolder(const char* folder) override { CHECK(strcmp(folder, "C:\\Temp\\QuvSFX0") == 0); }
  void RemoveTempFolder() override {}

 private:
  bool answerYes_;
  bool remembers_;
  const char* setupArgs_;
  char program_[kScriptTextSize];
  char parameters_[kScriptTextSize];
};

// The reading loop on its own, with what every line and its fields must satisfy.
void CheckReader(const char* script, size_t length) {
  static ScriptLine line;  // 28 KiB: kept off the stack
  const char* end = script + length;
  for (const char* at = script; at != nullptr;) {
    const char* next = ReadScriptCommand(at, line);
    if (next == nullptr) break;
    CHECK(next > at && next <= end);
    const size_t nameLength = Bounded(line.name, kScriptTextSize);
    CHECK(strpbrk(line.name, "\r\n=") == nullptr);
    CHECK(nameLength <= static_cast<size_t>(next - at));
    const size_t valueLength = Bounded(line.value, kScriptTextSize);
    CHECK(line.hasValue || valueLength == 0);
    size_t fieldsLength = 0;
    for (const char* field : line.fields) fieldsLength += Bounded(field, kScriptTextSize);
    CHECK(fieldsLength <= valueLength);
    LookupCommand(line.name);
    at = next;
  }
  // A block from the start: the form that reads no value.
  char* block = ReadTextBlock(script);
  CheckBlock(block);
  MemFree(block);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitCrc32();
  InitCharStep();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxScript) return 0;
  const uint8_t flags = data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t rest = size - 1;
  const size_t scriptLength = strnlen(text, rest);
  // Both as terminated copies of their exact size, so that a read past either end is seen.
  char* script = static_cast<char*>(malloc(scriptLength + 1));
  memcpy(script, text, scriptLength);
  script[scriptLength] = 0;
  const char* argsText = scriptLength < rest ? text + scriptLength + 1 : "";
  const size_t argsLength = strnlen(argsText, scriptLength < rest ? rest - scriptLength - 1 : 0);
  char setupArgs[kNameSize];
  StrCopyBounded(setupArgs, argsText, argsLength + 1 < sizeof(setupArgs) ? argsLength + 1 : sizeof(setupArgs));

  CheckReader(script, scriptLength);

  ScriptState state{};
  state.SilentSwitch = (flags & 2) != 0;
  if (state.SilentSwitch) state.SilentLevel = 1;
  FuzzScriptHost host((flags & 1) != 0, (flags & 4) != 0, setupArgs);
  for (ScriptPass pass : {PassSettings, PassDialogSetup, PassShowLicense, PassTempFolder, PassRunPresetup,
                          PassDeleteFiles, PassMakeShortcuts, PassRunSetup}) {
    RunScriptPass(pass == PassRunSetup ? nullptr : &host, host, script, pass, state, state);
    CHECK(state.SilentLevel >= 0 && state.SilentLevel <= 9);
    Bounded(state.ScriptPath, kNameSize);
    if (pass == PassDialogSetup && state.InfoText != nullptr) {
      (void)strlen(state.InfoText);  // terminated within its block (the sanitizer sees a read past it)
      MemFree(state.InfoText);
      state.InfoText = nullptr;
    }
    if (pass == PassShowLicense) {
      CheckBlock(state.LicenseText);
      MemFree(state.LicenseText);
      state.LicenseText = nullptr;
    }
    if (pass == PassRunPresetup) StoreSavedPath(host, state, host.destination);
  }
  free(script);
  return 0;
}
