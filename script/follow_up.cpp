#include "script/follow_up.h"

#include "platform/fs.h"
#include "platform/paths.h"
#include "script/script_reader.h"

void AppendSetupArgs(char* command, const char* setupArgs) {
  if (setupArgs[0] == 0) return;
  size_t n = StrLen(command);
  if (setupArgs[0] != ' ' && n + 1 < kScriptTextSize) {
    command[n++] = ' ';
    command[n] = 0;
  }
  StrCopyBounded(command + n, setupArgs, kScriptTextSize - n);
}

void SplitProgram(const char* command, bool slashStartsParameters, char* program, char* parameters) {
  parameters[0] = 0;
  const char* start = command[0] == '"' ? command + 1 : command;
  const char* end = nullptr;   // where the program name ends
  const char* rest = nullptr;  // where the parameters begin
  for (const char* p = command; *p != 0; p++) {
    if (*p == '"') {
      // The next quote ends the name like a blank would; without one the name runs to the end.
      const char* close = StrChr(p + 1, '"');
      if (close == nullptr) break;
      end = close;
      rest = close + 1;
      break;
    }
    if (*p == ' ') {
      end = p;
      rest = p + 1;
      break;
    }
    if (slashStartsParameters && p[1] == '/') {
      end = p + 1;
      rest = p + 1;
      break;
    }
  }
  if (end == nullptr) end = start + StrLen(start);
  size_t length = end > start ? static_cast<size_t>(end - start) : 0;
  if (length >= kScriptTextSize) length = kScriptTextSize - 1;
  MemCopy(program, start, length);
  program[length] = 0;
  if (rest != nullptr) StrCopyBounded(parameters, rest, kScriptTextSize);
}

void ShortcutTarget(const char* field, char* target, char* arguments) {
  arguments[0] = 0;
  if (field[0] == '"') {
    // The closing quote is looked for from the second character after the opening one.
    const char* close = field[1] != 0 ? CharFind(field + 2, '"') : nullptr;
    size_t length = close != nullptr ? static_cast<size_t>(close - field - 1) : StrLen(field + 1);
    if (length >= kScriptTextSize) length = kScriptTextSize - 1;
    MemCopy(target, field + 1, length);
    target[length] = 0;
    if (close != nullptr) StrCopyBounded(arguments, close + 1, kScriptTextSize);
    return;
  }
  StrCopyBounded(target, field, kScriptTextSize);
  if (FileExists(field, nullptr)) return;
  // The last blank or "/" whose text before it names an existing file splits the field.
  size_t split = 0;
  const char* args = nullptr;
  char prefix[kScriptTextSize];
  for (const char* p = field; *p != 0; p = CharStep(p)) {
    if (*p != ' ' && *p != '/') continue;
    size_t length = static_cast<size_t>(p - field);
    if (length == 0 || length >= sizeof(prefix)) continue;
    MemCopy(prefix, field, length);
    prefix[length] = 0;
    if (!FileExists(prefix, nullptr)) continue;
    split = length;
    if (*p == '/') {
      args = p;
    } else {
      args = p + 1;
      while (*args == ' ') args++;
    }
  }
  if (args == nullptr) return;
  target[split] = 0;
  StrCopyBounded(arguments, args, kScriptTextSize);
}

void ShortcutLinkName(const char* nameField, const char* targetField, const char* extension, char* name) {
  StrCopyBounded(name, NamePart(nameField[0] != 0 ? nameField : targetField), kScriptTextSize);
  if (ExtensionIs(name, extension)) return;
  size_t n = StrLen(name);
  if (n + 1 + StrLen(extension) >= kScriptTextSize) return;  // no room: left as it is
  StrCat(name, ".");
  StrCat(name, extension);
}

bool IsTempFolderName(const char* folder) { return CompareIgnoreCaseN(NamePart(folder), "QuvSFX", 6) == 0; }
