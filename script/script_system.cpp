/*
 * Provides the platform-backed system side of the script passes: the program-files folder and
 * saved destinations pass straight through to the platform layer. DeleteMatching and
 * RemoveTempFolder both work on the current folder. RemoveTempFolder reads KeepTempFolder from the
 * settings_ member.
 */
#include "script/script_system.h"

#include "platform/fs.h"
#include "platform/os.h"
#include "platform/paths.h"
#include "script/follow_up.h"

void PlatformScriptSystem::ProgramFilesFolder(char* output, size_t size) { OsProgramFilesFolder(output, size); }

bool PlatformScriptSystem::LoadDestination(const char* name, char* output, size_t size) {
  return OsLoadSavedDestination(name, output, size);
}

void PlatformScriptSystem::StoreDestination(const char* name, const char* folder) {
  OsStoreSavedDestination(name, folder);
}

void PlatformScriptSystem::DeleteMatching(const char* mask) {
  char folder[kNameSize];
  uint32_t length = OsGetCurrentDirectory(sizeof(folder), folder);
  if (length == 0 || length >= sizeof(folder)) return;
  char fullMask[kNameSize];
  StrCopyBounded(fullMask, folder, sizeof(fullMask));
  size_t n = StrLen(fullMask);
  if (n > 0 && fullMask[n - 1] != '\\' && n + 1 < sizeof(fullMask)) StrCat(fullMask, "\\");
  n = StrLen(fullMask);
  if (n + StrLen(mask) >= sizeof(fullMask)) return;  // a mask that does not fit deletes nothing
  StrCat(fullMask, mask);

  // The root of the current folder: a wildcard mask there never takes a folder with it.
  char root[kNameSize];
  PathRoot(folder, root);
  if (root[0] == 0 && IsPathSeparator(folder[0])) StrCopy(root, "\\");
  size_t rootLength = StrLen(root);
  if (rootLength > 0 && root[rootLength - 1] != '\\') StrCat(root, "\\");
  // A folder of fewer than four characters, such as "C:\", counts as the root, as does one no
  // longer than its root.
  bool atRoot = StrLen(folder) < 4 || StrLen(folder) <= StrLen(root);

  DirScanner scanner;
  scanner.SetMask(fullMask);
  FoundFile found;
  while (scanner.Next(found)) {
    if (found.searchError) continue;
    // Attributes are cleared first so that read-only entries can be deleted too.
    OsSetFileAttributes(found.name, 0);
    if (found.isDir && NtMajorVersion() != 4) {
      // A wildcard mask that matches a folder at the root ends the whole deletion, not just this
      // entry.
      if (atRoot && HasWildcards(mask, nullptr)) return;
      OsDeleteTree(found.name);
    }
    if (!FileExists(found.name, nullptr)) continue;
    if (OsDeleteFile(found.name)) continue;
    // A file that cannot be deleted is moved to the first free "name.N.tmp", for example
    // "a.dll.0.tmp", and is then marked for deletion at restart.
    char renamed[kNameSize + 16];
    for (uint32_t number = 0;; number++) {
      FormatText(renamed, "%s.%d.tmp", found.name, number);
      if (!FileExists(renamed, nullptr)) break;
    }
    if (OsMoveFile(found.name, renamed) && NtMajorVersion() != 0) OsDeleteAtRestart(renamed);
  }
}

void PlatformScriptSystem::RemoveTempFolder() {
  char folder[kNameSize];
  uint32_t length = OsGetCurrentDirectory(sizeof(folder), folder);
  if (length == 0 || length >= sizeof(folder)) return;
  if (settings_.KeepTempFolder || !IsTempFolderName(folder)) return;
  // The folder is left first so that it is no longer the current directory when it is deleted.
  OsSetCurrentDirectory("..");
  OsDeleteTree(folder);
}
