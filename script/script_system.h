// The system side of the installer script on the platform the module runs on: the remembered destinations,
// the program-files folder, and the follow-up actions (programs started, files deleted, shortcuts made, the
// temporary folder removed). The rules that both systems share are written once (script_system.cpp and
// follow_up.cpp); starting a program and writing a shortcut are the backend's (win32/, posix/).
#pragma once

#include "platform/base.h"
#include "script/script_passes.h"

class PlatformScriptSystem final : public ScriptSystem {
 public:
  // `setupArgs`: the module's own arguments, appended to every program started. `settings`: UseTempFolder
  // and KeepTempFolder are read when a program is started and when the temporary folder is removed.
  // `mainWindow`: where the start window's handle is kept (its contents null while there is no window); a
  // window there is hidden while a started program is waited for.
  PlatformScriptSystem(const char* setupArgs, const ScriptSettings& settings, void* const* mainWindow)
      : setupArgs_(setupArgs), settings_(settings), mainWindow_(mainWindow) {}

  // Shared (script_system.cpp).
  void ProgramFilesFolder(char* output, size_t size) override;
  bool LoadDestination(const char* name, char* output, size_t size) override;
  void StoreDestination(const char* name, const char* folder) override;
  // Deletes what the mask (relative to the current folder) matches: folders with their contents, except
  // with a wildcard mask in a drive's root (the whole command stops there); a file that cannot be deleted
  // is renamed to "<name>.<n>.tmp" and deleted at the next restart.
  void DeleteMatching(const char* mask) override;
  void RemoveTempFolder() override;

  // Per backend.
  bool AbsolutePath(const char* value, char* output, size_t size) override;
  void RunProgram(char* command, bool presetup) override;
  void MakeShortcut(const char* const fields[6]) override;

 private:
  const char* setupArgs_;
  const ScriptSettings& settings_;
  void* const* mainWindow_;
};
