// Path and wildcard functions on 8-bit ANSI strings (with wide twins where needed). They never touch the
// disk; in a double-byte code page the searches step over whole characters so that a trail byte is never
// taken for a separator, a dot or a ';'.
#include "platform/paths.h"

#include "platform/fs.h"
#include "platform/os.h"

namespace {

bool leadByte[256];
bool multiByte = false;

const char kStrictSet[] = "?*<>|\"";
const char kLenientSet[] = "?*";
const char kReservedPrefix[] = "__quv_";

bool IsLead(char c) { return multiByte && leadByte[static_cast<byte>(c)]; }

bool InSet(const char* set, char c) { return c != 0 && StrChr(set, c) != nullptr; }

}  // namespace

// ---- Characters ----------------------------------------------------------------------------------------------

void InitCharStep() {
  bool table[256];
  for (int i = 0; i < 256; i++) table[i] = OsIsLeadByte(static_cast<byte>(i));
  SetCharStepTable(table, OsMaxCharSize() > 1);
}

void SetCharStepTable(const bool* leadBytes, bool hasMultiByte) {
  for (int i = 0; i < 256; i++) leadByte[i] = leadBytes[i];
  multiByte = hasMultiByte;
}

const char* CharStep(const char* p) {
  if (*p == 0) return p;
  if (IsLead(*p) && p[1] != 0) return p + 2;
  return p + 1;
}

char* CharFind(const char* s, int c) {
  char ch = static_cast<char>(c);
  for (const char* p = s;; p = CharStep(p)) {
    if (*p == ch) return const_cast<char*>(p);
    if (*p == 0) return nullptr;
  }
}

char* CharFindLast(const char* s, int c) {
  char ch = static_cast<char>(c);
  const char* found = nullptr;
  for (const char* p = s;; p = CharStep(p)) {
    if (*p == ch) found = p;
    if (*p == 0) return const_cast<char*>(found);
  }
}

bool IsPathSeparator(int c) { return c == '\\' || c == '/'; }

// ---- Taking paths apart --------------------------------------------------------------------------------------

char* NamePart(const char* path) {
  const char* name = nullptr;
  for (const char* p = path; *p != 0; p = CharStep(p))
    if (IsPathSeparator(*p)) name = p + 1;
  if (name != nullptr) return const_cast<char*>(name);
  if (path[0] != 0 && path[1] == ':' && !IsLead(path[0])) return const_cast<char*>(path + 2);
  return const_cast<char*>(path);
}

WChar* NamePartW(const WChar* path) {
  const WChar* end = path + WStrLen(path);
  for (const WChar* p = end; p > path; p--)
    if (IsPathSeparator(p[-1])) return const_cast<WChar*>(p);
  if (path[0] != 0 && path[1] == ':') return const_cast<WChar*>(path + 2);
  return const_cast<WChar*>(path);
}

char* LastCharOf(const char* s) {
  const char* last = s;
  for (const char* p = s; *p != 0; p = CharStep(p)) last = p;
  return const_cast<char*>(last);
}

void CopyFolderPart(const char* path, char* output) {
  size_t length = static_cast<size_t>(NamePart(path) - path);
  if (length > kNameSize - 1) length = kNameSize - 1;
  MemMove(output, path, length);
  output[length] = 0;
}

void StripNamePart(char* path) {
  char* name = NamePart(path);
  size_t offset = static_cast<size_t>(name - path);
  if (offset >= 2 && (path[1] != ':' || offset >= 4))
    path[offset - 1] = 0;  // drop the separator too
  else
    *name = 0;  // keep a root or a drive designator
}

char* ExtensionOf(const char* path) { return CharFindLast(NamePart(path), '.'); }

bool ExtensionIs(const char* path, const char* extension) {
  const char* dot = ExtensionOf(path);
  return dot != nullptr && CompareIgnoreCase(dot + 1, extension) == 0;
}

bool HasWildcards(const char* name, const WChar* wideName) {
  if (wideName != nullptr && wideName[0] != 0) {
    for (const WChar* p = wideName; *p != 0; p++)
      if (*p == '*' || *p == '?') return true;
    return false;
  }
  if (name == nullptr) return false;
  for (const char* p = name; *p != 0; p++)
    if (*p == '*' || *p == '?') return true;
  return false;
}

// ---- Safe relative paths ---------------------------------------------------------------------------------------

namespace {

// The same steps on 8-bit and wide text.
template <typename Char>
const Char* SafeRelativeStart(const Char* name) {
  const Char* rest = name;
  // Everything up to the last "<sep>..<sep>" goes: nothing may climb above the destination.
  for (const Char* p = name; *p != 0; p++)
    if (IsPathSeparator(p[0]) && p[1] == '.' && p[2] == '.' && IsPathSeparator(p[3])) rest = p + 4;
  for (;;) {
    const Char* before = rest;
    if (rest[0] != 0 && rest[1] == ':') rest += 2;  // a drive designator
    if (rest[0] == '\\' && rest[1] == '\\') {
      // A network path: skip the server and share names.
      const Char* server = rest + 2;
      while (*server != 0 && *server != '\\') server++;
      if (*server == '\\') {
        const Char* share = server + 1;
        while (*share != 0 && *share != '\\') share++;
        if (*share == '\\') rest = share + 1;
      }
    }
    // A run of separators and dots: the remainder starts after its last separator.
    const Char* after = rest;
    for (const Char* p = rest; IsPathSeparator(*p) || *p == '.'; p++)
      if (IsPathSeparator(*p)) after = p + 1;
    rest = after;
    if (rest == before || *rest == 0) break;
  }
  if (rest[0] == '.' && rest[1] == '.' && rest[2] == 0) rest += 2;
  return rest;
}

}  // namespace

char* SafeRelativePath(const char* name, char* output) {
  const char* rest = SafeRelativeStart(name);
  if (output != nullptr) StrCopyBounded(output, rest, kNameSize);
  return const_cast<char*>(rest);
}

WChar* SafeRelativePathW(const WChar* name, WChar* output) {
  const WChar* rest = SafeRelativeStart(name);
  if (output != nullptr) WStrCopyBounded(output, rest, kNameSize);
  return const_cast<WChar*>(rest);
}

// ---- Usable names ----------------------------------------------------------------------------------------------

bool IsUsableName(const char* name) {
  if (name[0] == 0) return false;
  size_t index = 0;
  for (const char* p = name; *p != 0; p = CharStep(p)) {
    index = static_cast<size_t>(p - name);
    if (IsLead(*p) && p[1] != 0) continue;  // a double-byte character is never one of these
    if (*p == ':' && index >= 2) return false;
    if (static_cast<byte>(*p) < 0x20) return false;
    if (InSet(kStrictSet, *p)) return false;
  }
  return true;
}

bool IsDeviceName(const char* path) {
  const char* name = NamePart(path);
  // The device part ends at the first '.' or ':'; blanks before that end do not count.
  size_t length = 0;
  while (name[length] != 0 && name[length] != '.' && name[length] != ':') length++;
  while (length > 0 && name[length - 1] == ' ') length--;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (StrLen(device) == length && CompareIgnoreCaseN(name, device, length) == 0) return true;
  // COM1-COM9 and LPT1-LPT9 (COM0 and LPT0 are ordinary names).
  return length == 4 && (CompareIgnoreCaseN(name, "COM", 3) == 0 || CompareIgnoreCaseN(name, "LPT", 3) == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

void MakeUsableName(char* name, bool strict) {
  for (char* p = name; *p != 0; p = CharStep(p)) {
    if (IsLead(*p) && p[1] != 0) continue;
    bool replace = strict ? InSet(kStrictSet, *p) || static_cast<byte>(*p) < 0x20 : InSet(kLenientSet, *p);
    if (*p == ':' && p - name >= 2) replace = true;  // a drive designator at the start survives
    if (replace) *p = '_';
  }
}

char* SlashesToBackslashes(char* path, char* output, size_t size) {
  char* target = path;
  if (output != nullptr && output != path) {
    if (size == 0) return output;
    if (StrLen(path) >= size) {
      output[0] = 0;
      return output;
    }
    StrCopy(output, path);
    target = output;
  }
  for (char* p = target; *p != 0; p = CharStep(p))
    if (*p == '/') *p = '\\';
  return target;
}

bool IsDriveLetterPath(const char* path) {
  int c = static_cast<byte>(path[0]);
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  return c >= 'A' && c <= 'Z' && path[1] == ':';
}

void PathRoot(const char* path, char* output) {
  output[0] = 0;
  if (IsDriveLetterPath(path)) {
    FormatText(output, "%c:\\", path[0]);
    return;
  }
  if (path[0] == '\\' && path[1] == '\\') {
    const char* server = CharFind(path + 2, '\\');
    if (server == nullptr) return;
    const char* share = CharFind(server + 1, '\\');
    size_t length = share != nullptr ? static_cast<size_t>(share - path) + 1 : StrLen(path);
    if (length > kNameSize - 1) length = kNameSize - 1;
    MemCopy(output, path, length);
    output[length] = 0;
  }
}

uint32_t ParseVersionSuffix(char* name, WChar* wideName, bool remove) {
  uint32_t version = 0;
  char* mark = CharFindLast(name, ';');
  if (mark != nullptr) {
    version = StrToNum(mark + 1);
    if (remove) *mark = 0;
  }
  if (wideName != nullptr) {
    WChar* wideMark = WStrRChr(wideName, ';');
    if (wideMark != nullptr) {
      if (version == 0) version = WStrToNum(wideMark + 1);
      if (remove) *wideMark = 0;
    }
  }
  return version;
}

// ---- Volume names ----------------------------------------------------------------------------------------------

char* VolumeNumberPosition(const char* name) {
  size_t length = StrLen(name);
  if (length == 0) return const_cast<char*>(name);
  const char* p = name + length - 1;
  while (!IsDigit(*p) && p > name) p--;
  const char* lastDigit = p;
  while (IsDigit(*p) && p > name) p--;
  // A name like name.part2of5.quv numbers its volumes by the first run of digits after a dot.
  while (p > name && *p != '.') {
    if (IsDigit(*p)) {
      const char* dot = CharFind(NamePart(name), '.');
      if (dot != nullptr && dot < p) lastDigit = p;
      break;
    }
    p--;
  }
  return const_cast<char*>(lastDigit);
}

void NextVolumeName(char* name, bool oldNumbering) {
  char* extension = ExtensionOf(name);
  if (extension == nullptr) {
    if (StrLen(name) + 4 >= kNameSize) return;  // no room for the extension: leave the name as it is
    StrCat(name, ".quv");
  } else if (extension[1] == 0 || CompareIgnoreCase(extension + 1, "exe") == 0 ||
             CompareIgnoreCase(extension + 1, "sfx") == 0) {
    if (static_cast<size_t>(extension - name) + 4 >= kNameSize) return;
    StrCopy(extension + 1, "quv");
  }
  if (!oldNumbering) {
    char* p = VolumeNumberPosition(name);
    ++*p;
    while (*p == '9' + 1) {
      *p = '0';
      if (p > name && IsDigit(p[-1])) {
        --p;
        ++*p;
      } else {
        // The carry ran out of digits: a new leading '1' in front of the run.
        size_t tail = StrLen(p) + 1;
        if (static_cast<size_t>(p - name) + tail + 1 > kNameSize) return;
        MemMove(p + 1, p, tail);
        *p = '1';
        break;
      }
    }
    return;
  }
  // Step one gave the name an extension, unless the name ended in a lone lead byte of a double-byte code
  // page: the '.' appended after it is then that byte's trail byte, and there is no extension to number.
  extension = ExtensionOf(name);
  if (extension == nullptr) return;
  if (extension[1] != 0 && IsDigit(extension[2]) && IsDigit(extension[3])) {
    char* p = extension + 3;
    for (;;) {
      if (p == extension + 1) {
        if (*p == '9')
          *p = 'A';
        else
          ++*p;
        break;
      }
      if (*p == '9') {
        *p = '0';
        --p;
      } else {
        ++*p;
        break;
      }
    }
  } else {
    if (extension[1] == 0) return;  // cannot happen: step one gave every name an extension
    if (static_cast<size_t>(extension - name) + 5 > kNameSize) return;
    StrCopy(extension + 2, "00");
  }
}

// ---- Comparison and matching -------------------------------------------------------------------------------

int CompareNames(const char* a, const char* b, bool caseSensitive) {
  if (!caseSensitive) return CompareIgnoreCase(a, b);
  for (;; a++, b++) {
    if (*a != *b) return static_cast<byte>(*a) < static_cast<byte>(*b) ? -1 : 1;
    if (*a == 0) return 0;
  }
}

int CompareNamesN(const char* a, const char* b, size_t n, bool caseSensitive) {
  if (!caseSensitive) return CompareIgnoreCaseN(a, b, n);
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return static_cast<byte>(a[i]) < static_cast<byte>(b[i]) ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

namespace {

bool MatchFrom(const char* mask, const char* name, bool caseSensitive);

bool SameChar(char a, char b, bool caseSensitive) {
  if (caseSensitive) return a == b;
  return OsCharUpper(static_cast<byte>(a)) == OsCharUpper(static_cast<byte>(b));
}

// The rest of the mask after a '*', against the rest of the name.
bool MatchStar(const char* rest, const char* name, bool caseSensitive) {
  if (rest[0] == 0) return true;
  if (rest[0] == '.' && rest[1] == '*' && rest[2] == 0) return true;
  if (rest[0] == '.') {
    const char* dot = StrChr(name, '.');
    if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
    if (dot != nullptr) {
      name = dot;
      if (StrPBrk(rest, "*?") == nullptr && StrChr(dot + 1, '.') == nullptr)
        return CompareNames(rest + 1, dot + 1, caseSensitive) == 0;
    }
  }
  for (const char* p = name; *p != 0; p++)
    if (MatchFrom(rest, p, caseSensitive)) return true;
  return false;
}

bool MatchFrom(const char* mask, const char* name, bool caseSensitive) {
  for (;;) {
    char m = *mask;
    if (m == 0) return *name == 0;
    if (m == '*') return MatchStar(mask + 1, name, caseSensitive);
    if (m == '?') {
      if (*name == 0) return false;
    } else if (*name != 0 && SameChar(m, *name, caseSensitive)) {
      // equal characters
    } else if (m == '.' && *name == 0) {
      mask++;  // "name." matches "name": the rest of the mask goes on against the empty rest
      continue;
    } else {
      return false;
    }
    mask++;
    name++;
  }
}

}  // namespace

bool WildcardMatch(const char* mask, const char* name, bool caseSensitive) {
  return MatchFrom(mask, name, caseSensitive);
}

bool MaskMatch(const char* mask, const char* name) {
  size_t maskLength = StrLen(mask);
  size_t nameLength = StrLen(name);
  if (nameLength >= maskLength && CompareIgnoreCaseN(name, mask, maskLength) == 0 &&
      (name[maskLength] == 0 || IsPathSeparator(name[maskLength])))
    return true;  // a mask naming a folder selects everything inside it
  char maskFolder[kNameSize], nameFolder[kNameSize];
  CopyFolderPart(mask, maskFolder);
  CopyFolderPart(name, nameFolder);
  if (CompareIgnoreCase(mask, nameFolder) == 0) return true;
  if (HasWildcards(maskFolder, nullptr)) return WildcardMatch(mask, name, false);
  if (HasWildcards(NamePart(mask), nullptr)) {
    if (maskFolder[0] != 0 && CompareIgnoreCaseN(nameFolder, maskFolder, StrLen(maskFolder)) != 0) return false;
  } else if (CompareIgnoreCase(maskFolder, nameFolder) != 0) {
    return false;
  }
  const char* namePart = NamePart(name);
  if (CompareIgnoreCaseN(namePart, kReservedPrefix, sizeof(kReservedPrefix) - 1) == 0) return false;
  return WildcardMatch(NamePart(mask), namePart, false);
}
