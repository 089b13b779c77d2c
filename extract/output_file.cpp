#include "extract/output_file.h"

#include "platform/disk_file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "extract/extract_reports.h"

// Puts the prompt's new name in place: a bare name replaces only the name part of the wanted path, a name
// with a folder replaces the whole path. A result that would not fit the buffer is refused.
static bool ApplyRename(char* name, const char* answer) {
  if (NamePart(answer) == answer) {
    char* namePart = NamePart(name);
    size_t folderLength = static_cast<size_t>(namePart - name);
    if (folderLength + StrLen(answer) >= kNameSize) return false;
    StrCopy(namePart, answer);
  } else {
    StrCopyBounded(name, answer, kNameSize);
  }
  return true;
}

bool PrepareOutput(DiskFile* file, char* name, uint32_t dosTime, uint64_t unpSize, bool* skipped,
                   WChar* wideName) {
  if (skipped != nullptr) *skipped = false;
  bool shortNameTried = false;
  while (FileExists(name, wideName)) {
    if (!shortNameTried) {
      shortNameTried = true;
      if (FreeShortName(name, wideName)) continue;
    }
    char prompt[kNameSize];
    StrCopyBounded(prompt, name, sizeof(prompt));
    char answer = AskReplace(prompt, static_cast<uint32_t>(unpSize), dosTime, file == nullptr);
    if (answer == 'Y') break;
    if (answer == 'N') {
      if (skipped != nullptr) *skipped = true;
      return false;
    }
    if (answer == 'R') {
      if (ApplyRename(name, prompt) && wideName != nullptr) wideName[0] = 0;
      continue;
    }
    if (answer == 'C') Fatal(UserBreak);
    // Anything else: the name is tested and the question asked again. A prompt that cannot be shown
    // would ask forever, so it counts as a skip.
    if (answer == 0) {
      if (skipped != nullptr) *skipped = true;
      return false;
    }
  }
  if (file != nullptr && file->Create(name, wideName)) return true;
  ClearAttributes(name, wideName);
  CreatePath(name, wideName, true);
  if (file != nullptr) return file->Create(name, wideName);
  return DeleteByName(name, wideName);
}

bool FreeShortName(const char* name, const WChar* wideName) {
  FoundFile found;
  if (!FindFile(name, wideName, found)) return false;
  const char* longName = NamePart(found.name);
  if (longName[0] == 0 || found.shortName[0] == 0) return false;
  if (CompareIgnoreCase(longName, found.shortName) == 0) return false;
  if (CompareIgnoreCase(NamePart(name), found.shortName) != 0) return false;

  char folder[kNameSize];
  CopyFolderPart(name, folder);
  size_t folderLength = StrLen(folder);
  if (folderLength + 16 >= kNameSize || folderLength + StrLen(longName) >= kNameSize) return false;

  char temporary[kNameSize];
  bool freeTemporary = false;
  for (uint32_t n = 0; n < 10000; n += 123) {
    StrCopy(temporary, folder);
    FormatText(temporary + folderLength, "rtmp%d", n);
    if (!FileExists(temporary, nullptr)) {
      freeTemporary = true;
      break;
    }
  }
  if (!freeTemporary) return false;

  char existing[kNameSize];
  StrCopy(existing, folder);
  StrCat(existing, longName);
  if (!OsMoveFile(existing, temporary)) return false;

  DiskFile placeholder;
  bool placed = !FileExists(name, nullptr) && placeholder.Create(name, nullptr);
  OsMoveFile(temporary, existing);
  if (placed) placeholder.Delete();
  return true;
}
