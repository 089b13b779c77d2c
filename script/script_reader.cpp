#include "script/script_reader.h"

#include "platform/fs.h"
#include "platform/os.h"

namespace {

const char* const kCommandNames[] = {"Delete",   "Text",    "Title",    "Path",   "Silent",   "Overwrite", "Setup",
                                     "TempMode", "License", "Presetup", "ExtSign", "Shortcut", "SavePath"};
static_assert(sizeof(kCommandNames) / sizeof(kCommandNames[0]) == CmdSavePath + 1, "one name per command");

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

const char* ReadScriptLine(const char* at, char* name, char* value, bool* hasValue) {
  if (hasValue != nullptr) *hasValue = false;
  if (at == nullptr || *at == 0) return nullptr;
  // The line goes into `name` whole (cut at the buffer); the "=" is found afterwards.
  size_t n = 0;
  while (*at != 0 && !IsLineEnd(*at)) {
    if (n + 1 < kScriptTextSize) name[n++] = *at;
    at++;
  }
  name[n] = 0;
  if (*at == '\r') {
    at++;
    if (*at != 0) at++;  // the character after a CR is consumed whatever it is (the LF of a pair)
  } else if (*at == '\n') {
    at++;
  }
  if (value == nullptr) return at;
  value[0] = 0;
  char* equals = StrChr(name, '=');
  if (equals == nullptr) return at;
  if (hasValue != nullptr) *hasValue = true;
  *equals = 0;
  char expanded[kScriptTextSize];
  uint32_t needed = OsExpandEnvironmentStrings(equals + 1, expanded, sizeof(expanded));
  // An expansion that does not fit is cut: the unexpanded text is the longest defined form of it.
  StrCopyBounded(value, needed != 0 && needed <= sizeof(expanded) ? expanded : equals + 1, kScriptTextSize);
  return at;
}

const char* NextField(const char* at, char* field) {
  if (at == nullptr || *at == 0) {
    field[0] = 0;
    return nullptr;
  }
  size_t n = 0;
  bool inside = false;
  auto put = [&](char c) {
    if (n + 1 < kScriptTextSize) field[n++] = c;
  };
  const char* p = at;
  for (; *p != 0; p++) {
    if (*p == '"') {
      if (p[1] == '"') {
        // A doubled quote is one quote character, except a field made of just the pair (at its start,
        // followed by a comma or the end), which stands for an empty field.
        bool emptyField = !inside && p == at && (p[2] == ',' || p[2] == 0);
        if (!emptyField) {
          put('"');
          p++;
          continue;
        }
      }
      if (inside) {
        inside = false;  // the closing quote is dropped
      } else if (StrChr(p + 1, '"') != nullptr) {
        inside = true;   // an opening quote with a partner later on is dropped
      } else {
        put('"');        // a lone quote is an ordinary character
      }
      continue;
    }
    if (*p == ',' && !inside) {
      p++;
      while (*p == ' ' || *p == '\t') p++;
      field[n] = 0;
      return p;
    }
    put(*p);
  }
  field[n] = 0;
  return p;
}

char* ReadTextBlock(const char* at) {
  char* block = static_cast<char*>(MemAlloc(kScriptBlockSize));
  if (block == nullptr) return nullptr;
  block[0] = 0;
  size_t length = 0;
  char line[kScriptTextSize];
  while ((at = ReadScriptLine(at, line)) != nullptr) {
    if (length == 0 && line[0] == '{') continue;
    if (line[0] == '}') break;
    size_t n = StrLen(line);
    if (length + n + 2 >= kScriptBlockSize) break;  // cut at a whole line
    MemCopy(block + length, line, n);
    length += n;
    while (length > 0 && block[length - 1] == ' ') length--;
    block[length++] = '\r';
    block[length++] = '\n';
    block[length] = 0;
  }
  return block;
}

void UnescapeText(char* text) {
  char* out = text;
  for (const char* p = text; *p != 0; p++) {
    if (p[0] == '\\' && p[1] == 'n') {
      *out++ = '\n';
      p++;
    } else if (p[0] == '\\' && p[1] == '\\') {
      *out++ = '\\';
      p++;
    } else {
      *out++ = *p;
    }
  }
  *out = 0;
}

ScriptCommand LookupCommand(const char* name) {
  for (int i = 0; i <= CmdSavePath; i++)
    if (CompareIgnoreCase(name, kCommandNames[i]) == 0) return static_cast<ScriptCommand>(i);
  return CmdNone;
}

const char* ReadScriptCommand(const char* at, ScriptLine& line) {
  const char* next = ReadScriptLine(at, line.name, line.value, &line.hasValue);
  if (next == nullptr) return nullptr;
  const char* field = line.value;
  for (size_t i = 0; i < kScriptFieldCount; i++) field = NextField(field, line.fields[i]);
  return next;
}
