// The installer script's eight passes: each reads the whole script and lets the commands of that pass act
// on the run's settings, on the view of the start window, or through the follow-up actions. The rules
// live here once; a view (the Windows dialog, the console) and a system side (registry or its Linux file,
// programs, shortcuts) are given to a pass through the two interfaces below.
#pragma once

#include "extract/run_state.h"
#include "platform/base.h"

enum ScriptPass : int {
  PassDialogSetup = 0,
  PassTempFolder = 1,
  PassDeleteFiles = 2,
  PassShowLicense = 3,
  PassRunSetup = 4,
  PassRunPresetup = 5,
  PassMakeShortcuts = 6,
  PassSettings = 7,
};

// The script's settings in the program's record (the program's record extends it, keeping the names).
// SilentSwitch is the command line's (set by the main routine); the passes only read it.
struct ScriptSettings {
  int32_t SilentLevel;  // 0 interactive; 1 no window; 2 window, destination disabled, starts by itself; 3-9
                        // like 2 with the destination enabled
  bool SilentSwitch;
  bool UseTempFolder;
  bool KeepTempFolder;
  bool SaveDestination;
  char* InfoText;     // the information text gathered from "Text" commands; the start window frees it
  char* LicenseText;  // the text block of the last "License"; the licence window frees it
  char ScriptPath[kNameSize];
};

// What a pass shows or asks in the window it runs for (the start window, or the licence window in
// PassShowLicense). The console and the Windows dialog implement it.
class ScriptView {
 public:
  virtual ~ScriptView() {}
  virtual void SetCaption(const char* text) = 0;
  // The destination's text, and one more entry in its list of choices.
  virtual void SetDestination(const char* text) = 0;
  virtual void AddDestinationChoice(const char* text) = 0;
  // A Yes/No question with the question icon; true for Yes.
  virtual bool AskYesNo(const char* question, const char* caption) = 0;
  // Ends the start window (the user declined the temporary-folder question).
  virtual void EndStartWindow() = 0;
};

// What the passes need from the system beyond the platform layer.
class ScriptSystem {
 public:
  virtual ~ScriptSystem() {}
  // The program-files folder (empty when it cannot be read).
  virtual void ProgramFilesFolder(char* output, size_t size) = 0;
  // How the system reads a "Path" value (its leading quote and a ".\" start already taken off): true with
  // the folder in `output` when the value names one absolutely; false when it is a folder below the
  // program-files folder, with the part to append in `output`. Windows: a value beginning with "\" or
  // with a drive ("X:") is absolute, anything else is appended as written.
  virtual bool AbsolutePath(const char* value, char* output, size_t size);
  // The remembered destination stored under `name`; false when there is none.
  virtual bool LoadDestination(const char* name, char* output, size_t size) = 0;
  virtual void StoreDestination(const char* name, const char* folder) = 0;
  // The follow-up actions: a program to start (the command text, editable, kScriptTextSize bytes), files to
  // delete, a shortcut from the six fields of its line.
  virtual void RunProgram(char* command, bool presetup) = 0;
  virtual void DeleteMatching(const char* mask) = 0;
  virtual void MakeShortcut(const char* const fields[6]) = 0;
  // The temporary folder of TempMode, made new (MakeTempFolder); and taken away again, still empty, when
  // the user declines to go on.
  virtual bool NewTempFolder(char* output, size_t size);
  virtual void RemoveUnusedTempFolder(const char* folder);
  // Removes the temporary folder of TempMode at the end of a run: the current folder, when its name says
  // it is one and the user did not choose to keep it.
  virtual void RemoveTempFolder() = 0;
};

// Runs one pass over the script (null: nothing to do). `view` may be null for the passes without a window.
void RunScriptPass(ScriptView* view, ScriptSystem& system, const char* script, ScriptPass pass,
                   ScriptSettings& settings, RunState& run);
// Replaces `path` (kNameSize bytes, holding settings.ScriptPath) by the remembered destination, if any.
void LoadSavedPath(ScriptSystem& system, const ScriptSettings& settings, char* path);
// Remembers the destination under the name made from settings.ScriptPath (when the script asks for it).
void StoreSavedPath(ScriptSystem& system, const ScriptSettings& settings, const char* destination);
// The temporary folder of TempMode: the first QuvSFXn below the system's temporary folder that could be
// created new (never one that exists already), made private to the user; false when none could be made.
bool MakeTempFolder(char* output, size_t size);
