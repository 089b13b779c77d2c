#include "script/script_passes.h"

#include "platform/fs.h"
#include "platform/os.h"
#include "script/script_reader.h"

namespace {

const char kTempPrefix[] = "QuvSFX";

// The registry value name of a destination: ScriptPath with ":", "\" and "/" each turned into "%".
void SavedName(const char* scriptPath, char* name) {
  StrCopyBounded(name, scriptPath, kNameSize);
  for (char* p = name; *p != 0; p++)
    if (*p == ':' || *p == '\\' || *p == '/') *p = '%';
}

void ApplySilent(const ScriptLine& line, ScriptSettings& settings) {
  if (settings.SilentLevel == 1) return;
  settings.SilentLevel = IsDigit(static_cast<byte>(line.value[0])) ? line.value[0] - '0' : 2;
}

void ApplyOverwrite(const ScriptLine& line, RunState& run) {
  switch (line.value[0]) {
    case 0:
    case '1':
      run.OverwriteAll = true;
      run.SkipAll = false;
      break;
    case '0':
      run.OverwriteAll = run.SkipAll = false;
      break;
    case '2':
      run.OverwriteAll = false;
      run.SkipAll = true;
      break;
    default:
      break;
  }
}

// "Text": the value, or the block after the line when the line has no "="; several join with "<br>".
void AppendInfoText(const ScriptLine& line, const char* next, ScriptSettings& settings) {
  char* block = line.hasValue ? nullptr : ReadTextBlock(next);
  const char* text = line.hasValue ? line.value : block;
  if (text == nullptr) return;  // no memory for the block
  size_t have = settings.InfoText != nullptr ? StrLen(settings.InfoText) : 0;
  // Room for the new text, a "<br>" before it and the terminator.
  char* grown = static_cast<char*>(MemRealloc(settings.InfoText, have + StrLen(text) + 5));
  if (grown != nullptr) {
    if (settings.InfoText == nullptr) grown[0] = 0;
    else StrCat(grown, "<br>");
    StrCat(grown, text);
    settings.InfoText = grown;
  }
  MemFree(block);
}

// "Path": the destination resolved from the value, remembered in ScriptPath and shown with its choices.
void ApplyPath(const ScriptLine& line, ScriptView* view, ScriptSystem& system, ScriptSettings& settings) {
  const char* value = line.value[0] == '"' ? line.value + 1 : line.value;
  char path[kNameSize];
  char named[kNameSize];
  if (value[0] == '.' && value[1] == '\\') {
    StrCopyBounded(path, value + 2, sizeof(path));
  } else if (system.AbsolutePath(value, named, sizeof(named))) {
    StrCopyBounded(path, named, sizeof(path));
  } else {
    system.ProgramFilesFolder(path, sizeof(path));
    size_t n = StrLen(path);
    if (n > 0 && path[n - 1] != '\\' && n + 1 < sizeof(path)) StrCat(path, "\\");
    n = StrLen(path);
    StrCopyBounded(path + n, named, sizeof(path) - n);  // a path longer than the buffer is cut
  }
  char* lastQuote = StrRChr(path, '"');
  if (lastQuote != nullptr && lastQuote[1] == 0) *lastQuote = 0;
  StrCopyBounded(settings.ScriptPath, path, sizeof(settings.ScriptPath));
  LoadSavedPath(system, settings, path);
  if (view == nullptr) return;
  view->SetDestination(path);
  view->AddDestinationChoice(settings.ScriptPath);
  if (StrCmp(path, settings.ScriptPath) != 0) view->AddDestinationChoice(path);
}

// "TempMode" in PassTempFolder: the destination becomes a new temporary folder, and the question (when the
// value has one and the command line did not say /s) may stop the run.
void ApplyTempFolder(const ScriptLine& line, ScriptView* view, ScriptSystem& system, ScriptSettings& settings,
                     RunState& run) {
  char folder[kNameSize];
  bool made = system.NewTempFolder(folder, sizeof(folder));
  if (made && view != nullptr) view->SetDestination(folder);
  if (line.value[0] == 0 || settings.SilentSwitch || view == nullptr) return;
  char question[kScriptTextSize];
  char caption[kScriptTextSize];
  StrCopyBounded(question, line.value, sizeof(question));
  caption[0] = 0;
  if (StrChr(line.value, ',') == nullptr) {
    char* at = StrChr(question, '@');
    if (at != nullptr) {
      *at = 0;
      StrCopyBounded(caption, at + 1, sizeof(caption));
    }
  }
  if (caption[0] == 0) {
    StrCopyBounded(question, line.fields[0], sizeof(question));
    StrCopyBounded(caption, line.fields[1], sizeof(caption));
  }
  UnescapeText(question);
  if (view->AskYesNo(question, caption)) return;
  // The folder was made for this run only and nothing was put into it: it goes again at once.
  if (made) system.RemoveUnusedTempFolder(folder);
  settings.KeepTempFolder = true;
  run.CancelState = 1;
  view->EndStartWindow();
}

}  // namespace

bool ScriptSystem::AbsolutePath(const char* value, char* output, size_t size) {
  StrCopyBounded(output, value, size);
  return value[0] == '\\' || (value[0] != 0 && value[1] == ':');
}

bool ScriptSystem::NewTempFolder(char* output, size_t size) { return MakeTempFolder(output, size); }

void ScriptSystem::RemoveUnusedTempFolder(const char* folder) { OsRemoveDirectory(folder); }

bool MakeTempFolder(char* output, size_t size) {
  char temp[kNameSize];
  uint32_t length = OsGetTempPath(sizeof(temp), temp);
  if (length == 0 || length >= sizeof(temp) - 1) return false;
  if (temp[length - 1] != '\\') StrCat(temp, "\\");
  // Created here, atomically: a name that exists (also one made by someone else meanwhile) is never taken.
  for (uint32_t n = 0; n < 100000; n++) {
    char name[kNameSize];
    FormatText(name, "%s%s%d", temp, kTempPrefix, n);
    if (OsCreatePrivateDirectory(name)) {
      StrCopyBounded(output, name, size);
      return true;
    }
    if (!FileExists(name, nullptr)) return false;  // failed for another reason than an existing name
  }
  return false;
}

void LoadSavedPath(ScriptSystem& system, const ScriptSettings& settings, char* path) {
  if (!settings.SaveDestination) return;
  char name[kNameSize];
  SavedName(settings.ScriptPath, name);
  char saved[kNameSize];
  if (system.LoadDestination(name, saved, sizeof(saved))) StrCopyBounded(path, saved, kNameSize);
}

void StoreSavedPath(ScriptSystem& system, const ScriptSettings& settings, const char* destination) {
  if (!settings.SaveDestination || settings.ScriptPath[0] == 0) return;
  char name[kNameSize];
  SavedName(settings.ScriptPath, name);
  system.StoreDestination(name, destination);
}

void RunScriptPass(ScriptView* view, ScriptSystem& system, const char* script, ScriptPass pass,
                   ScriptSettings& settings, RunState& run) {
  if (script == nullptr) return;
  static ScriptLine line;  // 28 KiB: kept off the stack
  for (const char* at = script; (at = ReadScriptCommand(at, line)) != nullptr;) {
    switch (LookupCommand(line.name)) {
      case CmdDelete:
        if (pass == PassDeleteFiles) system.DeleteMatching(line.value);
        break;
      case CmdText:
        if (pass == PassDialogSetup) AppendInfoText(line, at, settings);
        break;
      case CmdTitle:
        if (pass == PassDialogSetup && view != nullptr) view->SetCaption(line.value);
        break;
      case CmdPath:
        if (pass == PassDialogSetup) ApplyPath(line, view, system, settings);
        break;
      case CmdSilent:
        ApplySilent(line, settings);
        break;
      case CmdOverwrite:
        ApplyOverwrite(line, run);
        break;
      case CmdSetup:
        if (pass == PassRunSetup) system.RunProgram(line.value, false);
        break;
      case CmdTempMode:
        if (pass == PassSettings) {
          if (settings.SilentLevel == 0) settings.SilentLevel = 2;
          settings.UseTempFolder = true;
        } else if (pass == PassTempFolder) {
          ApplyTempFolder(line, view, system, settings, run);
        }
        break;
      case CmdLicense:
        if (pass == PassShowLicense) {
          if (line.value[0] != 0 && view != nullptr) view->SetCaption(line.value);
          MemFree(settings.LicenseText);
          settings.LicenseText = ReadTextBlock(at);
        }
        break;
      case CmdPresetup:
        if (pass == PassRunPresetup) system.RunProgram(line.value, true);
        break;
      case CmdShortcut:
        if (pass == PassMakeShortcuts) {
          const char* fields[kScriptFieldCount];
          for (size_t i = 0; i < kScriptFieldCount; i++) fields[i] = line.fields[i];
          system.MakeShortcut(fields);
        }
        break;
      case CmdSavePath:
        if (pass == PassSettings) settings.SaveDestination = true;
        break;
      case CmdExtSign:
      case CmdNone:
        break;
    }
  }
}
