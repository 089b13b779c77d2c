// File-system helpers that work by name, and the time record with its conversions.
#include "platform/fs.h"

#include "platform/paths.h"

// ---- The two-form rule ---------------------------------------------------------------------------------------

uint32_t NtMajorVersion() {
  // Asks the platform once and caches the answer in statics. A failed query zeroes both values, so
  // the system then counts as non-NT and every wide path below falls back to the 8-bit calls.
  static bool asked = false;
  static uint32_t platformId = 0, majorVersion = 0;
  if (!asked) {
    if (!OsGetVersion(&platformId, &majorVersion)) platformId = majorVersion = 0;
    asked = true;
  }
  // Only a platform id of 2 yields the major version. The declaration ties that id to the NT
  // family; any other id gives 0.
  return platformId == 2 ? majorVersion : 0;
}

// The wide call is used on the NT family when a wide name is present and not empty.
static bool UseWide(const WChar* wideName) {
  // An empty wide name counts as absent, so callers may pass a zeroed buffer and still get the
  // 8-bit call.
  return wideName != nullptr && wideName[0] != 0 && NtMajorVersion() != 0;
}

// ---- Time ----------------------------------------------------------------------------------------------------

namespace {
const int32_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
}  // namespace

bool IsLeapYear(int32_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Converts universal to local time, then to broken-down fields. A failed conversion leaves year 0,
// the "no time" mark, and the other fields untouched.
void FromFileTime(TimeStamp& t, uint64_t fileTime) {
  uint64_t local;
  OsSystemTime st;
  if (!OsFileTimeToLocalFileTime(fileTime, &local) || !OsFileTimeToSystemTime(local, &st)) {
    t.year = 0;  // not a representable time
    return;
  }
  t.year = st.year;
  t.month = st.month;
  t.day = st.day;
  t.hour = st.hour;
  t.minute = st.minute;
  t.second = st.second;
  t.weekDay = st.dayOfWeek;
  // yearDay is zero-based. Example: 1 March 2024 gives 0 + 31 + 28 = 59, then +1 for the leap year
  // = 60. The `m <= 12` bound keeps a bad month from indexing past the table.
  t.yearDay = t.day - 1;
  for (int32_t m = 1; m < t.month && m <= 12; m++) t.yearDay += kMonthDays[m - 1];
  if (t.month > 2 && IsLeapYear(t.year)) t.yearDay++;
  // The milliseconds are zeroed and the result converted back, so `truncated` is the local time at
  // the whole second.
  st.milliseconds = 0;
  uint64_t truncated = 0;
  OsSystemTimeToFileTime(&st, &truncated);
  // The sub-second part is the gap to the whole second, at most 9,999,999 units. That fits in 32
  // bits, and the unsigned subtraction stays right even when the low words wrap. Example: 0.25 s
  // past the second gives 2,500,000.
  t.fraction = static_cast<int32_t>(static_cast<uint32_t>(local) - static_cast<uint32_t>(truncated));
}

// This is the inverse of FromFileTime. The broken-down time is read as local, the fraction is
// added back in local units, and the result is converted to universal. Any failed step returns 0.
uint64_t ToFileTime(const TimeStamp& t) {
  OsSystemTime st;
  st.year = static_cast<uint16_t>(t.year);
  st.month = static_cast<uint16_t>(t.month);
  st.dayOfWeek = 0;
  st.day = static_cast<uint16_t>(t.day);
  st.hour = static_cast<uint16_t>(t.hour);
  st.minute = static_cast<uint16_t>(t.minute);
  st.second = static_cast<uint16_t>(t.second);
  st.milliseconds = 0;
  uint64_t local;
  // The year is checked on the original int32 because the 16-bit cast above would silently wrap
  // values out of range.
  if (t.year < 0 || t.year > 0xFFFF || !OsSystemTimeToFileTime(&st, &local)) return 0;
  local += static_cast<uint64_t>(static_cast<uint32_t>(t.fraction));
  uint64_t universal;
  if (!OsLocalFileTimeToFileTime(local, &universal)) return 0;
  return universal;
}

uint64_t ToFileTime64(const TimeStamp& t) { return t.year == 0 ? 0 : ToFileTime(t); }

bool SameTime(const TimeStamp& a, const TimeStamp& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.fraction == b.fraction;
}

// Both records go through ToFileTime64, so a year-0 record compares as 0, older than any real
// time. The high words are compared first, then the low words unsigned.
bool IsNewer(const TimeStamp& a, const TimeStamp& b) {
  uint64_t x = ToFileTime64(a), y = ToFileTime64(b);
  int32_t highX = static_cast<int32_t>(x >> 32), highY = static_cast<int32_t>(y >> 32);
  if (highX != highY) return highX > highY;
  return static_cast<uint32_t>(x) > static_cast<uint32_t>(y);
}

bool IsNewerOrSame(const TimeStamp& a, const TimeStamp& b) { return IsNewer(a, b) || SameTime(a, b); }

// Seconds are stored halved, so odd seconds are lost. Example: 10:30:15 stores 7, and
// UnpackDosTime gives back 14. Year 2024 is stored as 44; the 7 bits hold 1980 to 2107.
uint32_t PackDosTime(const TimeStamp& t) {
  // Each field is kept within its bits so that a value out of range cannot spill into its neighbour.
  return (static_cast<uint32_t>(t.second / 2) & 0x1F) | ((static_cast<uint32_t>(t.minute) & 0x3F) << 5) |
         ((static_cast<uint32_t>(t.hour) & 0x1F) << 11) | ((static_cast<uint32_t>(t.day) & 0x1F) << 16) |
         ((static_cast<uint32_t>(t.month) & 0x0F) << 21) | ((static_cast<uint32_t>(t.year - 1980) & 0x7F) << 25);
}

// Only the fields the packed form holds are set. weekDay and yearDay keep whatever they held
// before.
void UnpackDosTime(TimeStamp& t, uint32_t value) {
  t.second = static_cast<int32_t>((value & 0x1F) * 2);
  t.minute = static_cast<int32_t>((value >> 5) & 0x3F);
  t.hour = static_cast<int32_t>((value >> 11) & 0x1F);
  t.day = static_cast<int32_t>((value >> 16) & 0x1F);
  t.month = static_cast<int32_t>((value >> 21) & 0x0F);
  t.year = static_cast<int32_t>(value >> 25) + 1980;
  t.fraction = 0;
}

// ---- Directory search ----------------------------------------------------------------------------------------

namespace {

// Fills the entry fields shared by both forms of the search.
void FillFound(FoundFile& found, uint64_t size, uint32_t attributes, uint64_t creation, uint64_t access,
               uint64_t write) {
  // Keeps the raw universal times next to their local broken-down forms.
  found.size = size;
  found.attributes = attributes;
  found.creationTime = creation;
  found.accessTime = access;
  found.writeTime = write;
  FromFileTime(found.mtime, write);
  FromFileTime(found.ctime, creation);
  FromFileTime(found.atime, access);
}

// One step of a search: the first-file call without a handle, else the next-file call. Returns the search
// handle, or null when nothing (more) was found or the step failed (then searchError tells which).
OsFindHandle SearchStep(OsFindHandle search, const char* mask, const WChar* maskW, FoundFile& found) {
  // On NT the search always uses the wide call. A missing wide mask is converted from the 8-bit
  // one, and a failed conversion leaves an empty mask.
  if (NtMajorVersion() != 0) {
    WChar searchName[kNameSize];
    if (maskW != nullptr && maskW[0] != 0)
      WStrCopyBounded(searchName, maskW, kNameSize);
    else if (!AnsiToWide(mask, searchName, kNameSize))
      searchName[0] = 0;
    // The find record is allocated for this step and freed on every return path.
    OsFindDataW* data = new OsFindDataW;
    OsFindHandle handle = search;
    if (search == nullptr) {
      handle = OsFindFirstFileW(searchName, data);
      if (handle == nullptr) {
        uint32_t error = OsGetLastError();
        // Not-found results on the first step mean an empty match, not a failure, so searchError
        // stays false.
        if (error != kErrorFileNotFound && error != kErrorPathNotFound && error != kErrorNoMoreFiles)
          found.searchError = true;
      }
    } else if (!OsFindNextFileW(search, data)) {
      if (OsGetLastError() != kErrorNoMoreFiles) found.searchError = true;
      handle = nullptr;
    }
    // The found entry name is appended to the mask's folder part. Example: mask "dir\*.txt" gives
    // a prefix of 4, so entry "a.txt" becomes "dir\a.txt".
    if (handle != nullptr) {
      size_t prefix = static_cast<size_t>(NamePartW(searchName) - searchName);
      if (prefix + WStrLen(data->name) >= kNameSize) {
        // The full name would not fit: report a failed search rather than a cut name.
        found.searchError = true;
        // Only a handle opened in this step is closed here; a handle passed in stays with the
        // caller.
        if (search == nullptr) OsFindClose(handle);
        delete data;
        return nullptr;
      }
      MemCopy(found.nameW, searchName, prefix * sizeof(WChar));
      WStrCopy(found.nameW + prefix, data->name);
      WideToAnsi(found.nameW, found.name, kNameSize);
      // A short name that cannot be converted is left empty rather than partly converted.
      if (!WideToAnsi(data->shortName, found.shortName, sizeof(found.shortName))) found.shortName[0] = 0;
      FillFound(found, data->size, data->attributes, data->creationTime, data->accessTime, data->writeTime);
      // The wide name is cleared when every character lies in 0x20..0x7F, so callers take the
      // 8-bit name as complete.
      if (IsPlainAsciiW(found.nameW)) found.nameW[0] = 0;
    }
    delete data;
    return handle;
  }

  char searchName[kNameSize];
  if (mask != nullptr && mask[0] != 0)
    StrCopyBounded(searchName, mask, kNameSize);
  else if (maskW == nullptr || !WideToAnsi(maskW, searchName, kNameSize))
    searchName[0] = 0;
  OsFindData* data = new OsFindData;
  OsFindHandle handle = search;
  if (search == nullptr) {
    handle = OsFindFirstFile(searchName, data);
    if (handle == nullptr) {
      uint32_t error = OsGetLastError();
      // On the first step, only file-not-found and path-not-found count as an empty match here.
      if (error != kErrorFileNotFound && error != kErrorPathNotFound) found.searchError = true;
    }
  } else if (!OsFindNextFile(search, data)) {
    if (OsGetLastError() != kErrorNoMoreFiles) found.searchError = true;
    handle = nullptr;
  }
  if (handle != nullptr) {
    size_t prefix = static_cast<size_t>(NamePart(searchName) - searchName);
    if (prefix + StrLen(data->name) >= kNameSize) {
      found.searchError = true;
      if (search == nullptr) OsFindClose(handle);
      delete data;
      return nullptr;
    }
    MemCopy(found.name, searchName, prefix);
    StrCopy(found.name + prefix, data->name);
    AnsiToWide(found.name, found.nameW, kNameSize);
    StrCopyBounded(found.shortName, data->shortName, sizeof(found.shortName));
    FillFound(found, data->size, data->attributes, data->creationTime, data->accessTime, data->writeTime);
    if (IsPlainAscii(found.name)) found.nameW[0] = 0;
  }
  delete data;
  return handle;
}

}  // namespace

DirScanner::DirScanner() : first(true), findHandle(nullptr) {
  mask[0] = 0;
  maskW[0] = 0;
}

DirScanner::~DirScanner() { OsFindClose(findHandle); }

void DirScanner::SetMask(const char* text) {
  StrCopyBounded(mask, text, kNameSize);
  if (maskW[0] == 0 && !AnsiToWide(mask, maskW, kNameSize)) maskW[0] = 0;
  first = true;
}

// searchError is cleared on each call, so after a false return it tells an exhausted search apart
// from a failed one.
bool DirScanner::Next(FoundFile& found) {
  found.searchError = false;
  if (mask[0] == 0) return false;
  for (;;) {
    if (first) {
      findHandle = SearchStep(nullptr, mask, maskW, found);
      if (findHandle == nullptr) return false;
    } else if (findHandle == nullptr || SearchStep(findHandle, mask, maskW, found) == nullptr) {
      return false;
    }
    found.isDir = IsDirectoryAttr(found.attributes);
    first = false;
    const char* name = NamePart(found.name);
    // The "." and ".." entries are skipped by looping to the next step.
    if (StrCmp(name, ".") != 0 && StrCmp(name, "..") != 0) return true;
  }
}

// Names with wildcards are refused, so the single match describes exactly the named item. The
// search handle is closed at once.
bool FindFile(const char* name, const WChar* wideName, FoundFile& found) {
  found.searchError = false;
  if (HasWildcards(name, wideName)) return false;
  OsFindHandle handle = SearchStep(nullptr, name, wideName, found);
  if (handle == nullptr) return false;
  OsFindClose(handle);
  found.isDir = IsDirectoryAttr(found.attributes);
  return true;
}

// ---- Folders -------------------------------------------------------------------------------------------------

int CreateFolder(const char* name, const WChar* wideName, uint32_t attributes) {
  // Attributes are applied only to a folder this call created.
  bool ok = UseWide(wideName) ? OsCreateDirectoryW(wideName) : OsCreateDirectory(name);
  if (ok) {
    SetAttributesByName(name, wideName, attributes);
    return 0;
  }
  uint32_t error = OsGetLastError();
  // Path-not-found and file-not-found give 2, the missing-parent code; every other failure gives
  // 1.
  return error == kErrorFileNotFound || error == kErrorPathNotFound ? 2 : 1;
}

// Creates each folder up to every backslash, then the whole path unless lastIsFile is set.
// Example: "a\b\c" creates "a", "a\b" and then "a\b\c". CreateFolder's results are not checked, so
// folders that already exist pass silently.
void CreatePath(const char* path, const WChar* widePath, bool lastIsFile) {
  bool wide = widePath != nullptr && widePath[0] != 0;
  char prefix[kNameSize];
  WChar prefixW[kNameSize];
  size_t at = 0;   // position in the 8-bit path
  size_t atW = 0;  // position in the wide path
  for (size_t steps = 0; steps < kNameSize - 1; steps++) {
    // When a wide path is present it drives the walk. The 8-bit index moves alongside it by
    // CharStep, so a multi-byte character keeps both indexes on the same character.
    int c = wide ? widePath[atW] : static_cast<byte>(path[at]);
    if (c == 0) break;
    if (c == '\\') {
      if (wide) {
        MemCopy(prefixW, widePath, atW * sizeof(WChar));
        prefixW[atW] = 0;
        // Once the 8-bit path has run out, the 8-bit prefix is derived from the wide prefix
        // instead.
        if (path[at] == 0) {
          if (!WideToAnsi(prefixW, prefix, kNameSize)) prefix[0] = 0;
        } else {
          MemCopy(prefix, path, at);
          prefix[at] = 0;
        }
        CreateFolder(prefix, prefixW, 0);
      } else {
        MemCopy(prefix, path, at);
        prefix[at] = 0;
        CreateFolder(prefix, nullptr, 0);
      }
    }
    if (path[at] != 0) at = static_cast<size_t>(CharStep(path + at) - path);
    if (at >= kNameSize - 1) at = kNameSize - 1;  // never past a 1024-character buffer
    if (wide) atW++;
    if (!wide && path[at] == 0) break;
  }
  // A path ending in a separator names no final folder, so nothing more is created.
  if (lastIsFile) return;
  if (wide) {
    size_t length = WStrLen(widePath);
    if (IsPathSeparator(widePath[length - 1])) return;
  } else if (path[0] == 0 || IsPathSeparator(*LastCharOf(path))) {
    return;
  }
  CreateFolder(path, widePath, 0);
}

// ---- Times and attributes by name ----------------------------------------------------------------------------

void SetTimeByName(const char* name, const TimeStamp* mtime, const TimeStamp* ctime, const TimeStamp* atime) {
  // Does nothing outside the NT family.
  if (NtMajorVersion() == 0) return;
  uint32_t saved = OsGetFileAttributes(name);
  bool cleared = saved != kInvalidAttributes && (saved & kAttrReadOnly) != 0;
  // A read-only mark is removed for the duration, since opening for write access fails on a
  // read-only file. It is put back at the end.
  if (cleared) OsSetFileAttributes(name, 0);
  // Backup semantics let the open succeed on a folder as well as on a file.
  OsHandle handle = OsCreateFile(name, kAccessWrite, kShareRead | kShareWrite, kOpenExisting, kFlagBackupSemantics);
  if (handle != kInvalidOsHandle) {
    uint64_t m = 0, c = 0, a = 0;
    // A record that converts to no time at all leaves that time unchanged instead of setting 1601.
    bool hasM = mtime != nullptr && mtime->year != 0 && (m = ToFileTime(*mtime)) != 0;
    bool hasC = ctime != nullptr && ctime->year != 0 && (c = ToFileTime(*ctime)) != 0;
    bool hasA = atime != nullptr && atime->year != 0 && (a = ToFileTime(*atime)) != 0;
    // A null pointer leaves that time as it was.
    OsSetFileTime(handle, hasC ? &c : nullptr, hasA ? &a : nullptr, hasM ? &m : nullptr);
    OsCloseHandle(handle);
  }
  if (cleared) OsSetFileAttributes(name, saved);
}

bool FileExists(const char* name, const WChar* wideName) { return GetAttributes(name, wideName) != kInvalidAttributes; }

bool IsDirectoryAttr(uint32_t attributes) {
  return attributes != kInvalidAttributes && (attributes & kAttrDirectory) != 0;
}

uint32_t GetAttributes(const char* name, const WChar* wideName) {
  return UseWide(wideName) ? OsGetFileAttributesW(wideName) : OsGetFileAttributes(name);
}

bool SetAttributesByName(const char* name, const WChar* wideName, uint32_t attributes) {
  return UseWide(wideName) ? OsSetFileAttributesW(wideName, attributes) : OsSetFileAttributes(name, attributes);
}

bool ClearAttributes(const char* name, const WChar* wideName) { return SetAttributesByName(name, wideName, 0); }

bool DeleteByName(const char* name, const WChar* wideName) {
  return UseWide(wideName) ? OsDeleteFileW(wideName) : OsDeleteFile(name);
}

void FullPathName(const char* path, char* output) {
  char full[kNameSize];
  uint32_t length = OsGetFullPathName(path, kNameSize, full);
  // A failed or too-long result leaves the path unchanged: it is copied, or left alone when output
  // is the same buffer.
  if (length != 0 && length < kNameSize) {
    StrCopy(output, full);
  } else if (output != path) {
    StrCopyBounded(output, path, kNameSize);
  }
}

// ---- Code pages and comparison -------------------------------------------------------------------------------

void AnsiToOem(const char* input, char* output) {
  OsAnsiToOem(input, output, static_cast<uint32_t>(StrLen(input) + 1));
}

void OemToAnsi(const char* input, char* output) {
  OsOemToAnsi(input, output, static_cast<uint32_t>(StrLen(input) + 1));
}

// The count passed excludes the terminator, so the name is cut to kNameSize - 1 bytes and
// terminated here.
const char* OemToAnsiShared(const char* oem) {
  static char shared[kNameSize];
  size_t length = StrLen(oem);
  if (length > kNameSize - 1) length = kNameSize - 1;
  OsOemToAnsi(oem, shared, static_cast<uint32_t>(length));
  shared[length] = 0;
  return shared;
}

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

int CompareIgnoreCase(const char* a, const char* b) { return OsCompareIgnoreCase(a, -1, b, -1) - 2; }

int CompareIgnoreCaseN(const char* a, const char* b, size_t n) {
  // Each count stops at its text's terminator, so that nothing past the end is ever compared.
  size_t la = 0, lb = 0;
  while (la < n && a[la] != 0) la++;
  while (lb < n && b[lb] != 0) lb++;
  // The lengths are capped to the int range that the comparison call takes.
  if (la > 0x7FFFFFFF) la = 0x7FFFFFFF;
  if (lb > 0x7FFFFFFF) lb = 0x7FFFFFFF;
  return OsCompareIgnoreCase(a, static_cast<int>(la), b, static_cast<int>(lb)) - 2;
}

// Bytes below 0x20 and above 0x7F make a string non-plain. 0x7F itself counts as plain.
bool IsPlainAscii(const char* s) {
  for (; *s != 0; s++)
    if (static_cast<byte>(*s) < 0x20 || static_cast<byte>(*s) > 0x7F) return false;
  return true;
}

bool IsPlainAsciiW(const WChar* s) {
  for (; *s != 0; s++)
    if (*s < 0x20 || *s > 0x7F) return false;
  return true;
}
