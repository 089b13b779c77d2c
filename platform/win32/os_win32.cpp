// The win32 backend: each operation forwards to the Windows API call of the same meaning.
#include <windows.h>
#include <shellapi.h>

#include "platform/os.h"

// The reinterpret casts below rely on these sizes: a WChar string is handed to the API as a WCHAR
// string, and a HANDLE is kept unchanged in an OsHandle.
static_assert(sizeof(WChar) == sizeof(WCHAR), "wide units are the platform's WCHAR");
static_assert(sizeof(OsHandle) == sizeof(HANDLE), "a handle fits the handle type");

namespace {

// W and H only reinterpret the pointer; no text or handle is converted.
const WCHAR* W(const WChar* s) { return reinterpret_cast<const WCHAR*>(s); }
HANDLE H(OsHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Joins a FILETIME's two 32-bit halves into one 64-bit count, and ToFileTime splits it back, so
// the two are exact inverses. Example: high 1 and low 2 give 0x100000002.
uint64_t FromFileTime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME ToFileTime(uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

// Access, Share, Disposition and Flags translate the layer's bits to the API's flags, and any
// other bit is dropped. Disposition turns everything but kCreateAlways into OPEN_EXISTING, so an
// open never creates a file.
DWORD Access(uint32_t access) {
  return ((access & kAccessRead) != 0 ? GENERIC_READ : 0) | ((access & kAccessWrite) != 0 ? GENERIC_WRITE : 0);
}
DWORD Share(uint32_t share) {
  return ((share & kShareRead) != 0 ? FILE_SHARE_READ : 0) | ((share & kShareWrite) != 0 ? FILE_SHARE_WRITE : 0);
}
DWORD Disposition(OsDisposition disposition) { return disposition == kCreateAlways ? CREATE_ALWAYS : OPEN_EXISTING; }
DWORD Flags(uint32_t flags) {
  return ((flags & kFlagSequentialScan) != 0 ? FILE_FLAG_SEQUENTIAL_SCAN : 0) |
         ((flags & kFlagBackupSemantics) != 0 ? FILE_FLAG_BACKUP_SEMANTICS : 0);
}

// Serves both the ANSI and the wide find records, whose fields share names. The size joins its
// high and low halves the same way as a file time.
template <typename Src, typename Dst>
void CopyFindFields(const Src& src, Dst* data) {
  data->attributes = src.dwFileAttributes;
  data->creationTime = FromFileTime(src.ftCreationTime);
  data->accessTime = FromFileTime(src.ftLastAccessTime);
  data->writeTime = FromFileTime(src.ftLastWriteTime);
  data->size = (static_cast<uint64_t>(src.nFileSizeHigh) << 32) | src.nFileSizeLow;
}

void CopyFindData(const WIN32_FIND_DATAA& src, OsFindData* data) {
  CopyFindFields(src, data);
  StrCopyBounded(data->name, src.cFileName, sizeof(data->name));
  StrCopyBounded(data->shortName, src.cAlternateFileName, sizeof(data->shortName));
}

void CopyFindData(const WIN32_FIND_DATAW& src, OsFindDataW* data) {
  CopyFindFields(src, data);
  // The name is bounded at kNameSize units and the short name at 14, the size of the API's
  // alternate-name field.
  WStrCopyBounded(data->name, reinterpret_cast<const WChar*>(src.cFileName), kNameSize);
  WStrCopyBounded(data->shortName, reinterpret_cast<const WChar*>(src.cAlternateFileName), 14);
}

// The API's failure value INVALID_HANDLE_VALUE becomes null, the value callers test, and
// OsFindClose skips null.
OsFindHandle FromFind(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : static_cast<OsFindHandle>(h); }

}  // namespace

// ---- Memory ----------------------------------------------------------------------------------------------

void* OsHeapAlloc(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size); }
void* OsHeapAllocZeroed(size_t size) { return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size); }
// As with HeapReAlloc, a failure answers null and leaves the old block allocated.
void* OsHeapRealloc(void* block, size_t size) { return HeapReAlloc(GetProcessHeap(), 0, block, size); }
void OsHeapFree(void* block) { HeapFree(GetProcessHeap(), 0, block); }

// ---- Files by handle ---------------------------------------------------------------------------------------

OsHandle OsCreateFile(const char* name, uint32_t access, uint32_t share, OsDisposition disposition,
                      uint32_t flags) {
  // Unlike the find handles, a failed open passes INVALID_HANDLE_VALUE through unchanged, so
  // callers test for that value and not for null.
  return reinterpret_cast<OsHandle>(
      CreateFileA(name, Access(access), Share(share), nullptr, Disposition(disposition), Flags(flags), nullptr));
}

OsHandle OsCreateFileW(const WChar* name, uint32_t access, uint32_t share, OsDisposition disposition,
                       uint32_t flags) {
  return reinterpret_cast<OsHandle>(
      CreateFileW(W(name), Access(access), Share(share), nullptr, Disposition(disposition), Flags(flags), nullptr));
}

// done receives the count even when the read fails. A successful read at end of file answers true
// with done 0.
bool OsReadFile(OsHandle handle, void* buffer, uint32_t count, uint32_t* done) {
  DWORD n = 0;
  BOOL ok = ReadFile(H(handle), buffer, count, &n, nullptr);
  *done = n;
  return ok != 0;
}

bool OsWriteFile(OsHandle handle, const void* buffer, uint32_t count, uint32_t* done) {
  // A write completes in full or fails. A write that reports success for part of the buffer (Wine passes on
  // a short write to a full disk that way) is continued with the rest; one that writes nothing more is a
  // full disk.
  const byte* p = static_cast<const byte*>(buffer);
  // Counts the bytes over all calls, so done reports the total even on failure.
  uint32_t written = 0;
  while (written < count) {
    DWORD n = 0;
    // On failure, done still includes the n bytes this call reported.
    if (!WriteFile(H(handle), p + written, count - written, &n, nullptr)) {
      *done = written + n;
      return false;
    }
    // Without this test, a call that writes nothing would loop forever. Example: with count 100, a
    // first call writes 60 and a second writes 0, which gives ERROR_DISK_FULL, done 60 and false.
    if (n == 0) {
      SetLastError(ERROR_DISK_FULL);
      *done = written;
      return false;
    }
    written += n;
  }
  *done = written;
  return true;
}

// A null high limits the move to a 32-bit offset; otherwise high carries the upper half in and the
// new position's upper half out. The result is the low half, or INVALID_SET_FILE_POINTER on
// failure, a value a real low half can also have, so the last error tells them apart.
uint32_t OsSetFilePointer(OsHandle handle, int32_t low, int32_t* high, uint32_t origin) {
  LONG highPart = high != nullptr ? *high : 0;
  DWORD result = SetFilePointer(H(handle), low, high != nullptr ? &highPart : nullptr, origin);
  if (high != nullptr) *high = highPart;
  return result;
}

bool OsSetEndOfFile(OsHandle handle) { return SetEndOfFile(H(handle)) != 0; }
bool OsCloseHandle(OsHandle handle) { return CloseHandle(H(handle)) != 0; }
uint32_t OsGetFileType(OsHandle handle) { return GetFileType(H(handle)); }

// A null time is passed as null, so the file keeps that time; only the times given are converted.
bool OsSetFileTime(OsHandle handle, const uint64_t* creation, const uint64_t* access, const uint64_t* write) {
  FILETIME c, a, w;
  if (creation != nullptr) c = ToFileTime(*creation);
  if (access != nullptr) a = ToFileTime(*access);
  if (write != nullptr) w = ToFileTime(*write);
  return SetFileTime(H(handle), creation != nullptr ? &c : nullptr, access != nullptr ? &a : nullptr,
                     write != nullptr ? &w : nullptr) != 0;
}

// ---- Files by name -----------------------------------------------------------------------------------------

uint32_t OsGetFileAttributes(const char* name) { return GetFileAttributesA(name); }
uint32_t OsGetFileAttributesW(const WChar* name) { return GetFileAttributesW(W(name)); }
bool OsSetFileAttributes(const char* name, uint32_t attributes) { return SetFileAttributesA(name, attributes) != 0; }
bool OsSetFileAttributesW(const WChar* name, uint32_t attributes) {
  return SetFileAttributesW(W(name), attributes) != 0;
}
bool OsDeleteFile(const char* name) { return DeleteFileA(name) != 0; }
bool OsDeleteFileW(const WChar* name) { return DeleteFileW(W(name)) != 0; }
bool OsCreateDirectory(const char* name) { return CreateDirectoryA(name, nullptr) != 0; }
// The same call as OsCreateDirectory: on this backend the directory gets the default security.
bool OsCreatePrivateDirectory(const char* name) { return CreateDirectoryA(name, nullptr) != 0; }
bool OsCreateDirectoryW(const WChar* name) { return CreateDirectoryW(W(name), nullptr) != 0; }
bool OsRemoveDirectory(const char* name) { return RemoveDirectoryA(name) != 0; }
bool OsMoveFile(const char* from, const char* to) { return MoveFileA(from, to) != 0; }

// The shell removes the folder with all its contents, and the flags suppress its progress window
// and confirmation prompt.
bool OsDeleteTree(const char* name) {
  char source[kNameSize + 2];  // the shell's list form: one name and two terminators
  size_t length = StrLen(name);
  // Refusing an empty name or one of kNameSize or more characters keeps the copy and its two
  // terminators inside source. Example: length kNameSize - 1 writes up to index kNameSize, within
  // the kNameSize + 2 bytes.
  if (length == 0 || length >= kNameSize) return false;
  MemCopy(source, name, length);
  source[length] = source[length + 1] = 0;
  SHFILEOPSTRUCTA operation;
  // Zeroing leaves the window, target and every other unset field null or zero.
  MemFill(&operation, 0, sizeof(operation));
  operation.wFunc = FO_DELETE;
  operation.pFrom = source;
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
  // SHFileOperationA answers 0 on success.
  return SHFileOperationA(&operation) == 0;
}

// Only schedules the deletion: a null target tells Windows to remove the file at the next restart.
bool OsDeleteAtRestart(const char* name) { return MoveFileExA(name, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0; }

// The API requires the name-part pointer, which is not used. The result is the length written, the
// size needed when output is too small, or 0 on failure.
uint32_t OsGetFullPathName(const char* path, uint32_t size, char* output) {
  char* namePart = nullptr;
  return GetFullPathNameA(path, size, output, &namePart);
}

uint32_t OsGetCurrentDirectory(uint32_t size, char* output) { return GetCurrentDirectoryA(size, output); }
bool OsSetCurrentDirectory(const char* path) { return SetCurrentDirectoryA(path) != 0; }
uint32_t OsGetTempPath(uint32_t size, char* output) { return GetTempPathA(size, output); }
// The saved destinations are named string values under this key, in the current user's part of the
// registry.
static const char kSavedDestinationsKey[] = "Software\\Tolvex SFX";

// Opens the key for reading only and closes it before the result is checked, so the handle is
// released on every path.
static bool QueryString(HKEY root, const char* key, const char* name, char* output, size_t size) {
  HKEY handle;
  if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  // bytes goes in as the buffer's capacity and comes back as the byte count stored, terminator
  // included when the value has one.
  DWORD bytes = static_cast<DWORD>(size);
  LONG result = RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(output), &bytes);
  RegCloseKey(handle);
  // An empty value, or one that is not a string type, counts as absent.
  if (result != ERROR_SUCCESS || bytes == 0 || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  // Example: with size 10 and bytes 10, index 9 becomes the terminator, which drops the value's
  // last byte.
  output[bytes < size ? bytes : size - 1] = 0;  // a value stored without its terminator is ended here
  return true;
}

bool OsLoadSavedDestination(const char* name, char* output, size_t size) {
  return QueryString(HKEY_CURRENT_USER, kSavedDestinationsKey, name, output, size);
}

bool OsStoreSavedDestination(const char* name, const char* value) {
  HKEY handle;
  // Opens the key when it already exists, so the first store creates it and later stores reuse it.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kSavedDestinationsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS)
    return false;
  // The stored length includes the terminator.
  LONG result = RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                               static_cast<DWORD>(StrLen(value) + 1));
  RegCloseKey(handle);
  return result == ERROR_SUCCESS;
}

// Read from the machine-wide Windows key; an empty output means the folder is unknown.
void OsProgramFilesFolder(char* output, size_t size) {
  if (!QueryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", output, size))
    output[0] = 0;
}

// Answers the size needed, terminator included, which exceeds size when output is too small, or 0
// on failure.
uint32_t OsExpandEnvironmentStrings(const char* text, char* output, uint32_t size) {
  return ExpandEnvironmentStringsA(text, output, size);
}

// ---- Directory search --------------------------------------------------------------------------------------

OsFindHandle OsFindFirstFile(const char* mask, OsFindData* data) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(mask, &fd);
  // data is filled only when the search found a first entry.
  if (h != INVALID_HANDLE_VALUE) CopyFindData(fd, data);
  return FromFind(h);
}

OsFindHandle OsFindFirstFileW(const WChar* mask, OsFindDataW* data) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(W(mask), &fd);
  if (h != INVALID_HANDLE_VALUE) CopyFindData(fd, data);
  return FromFind(h);
}

bool OsFindNextFile(OsFindHandle search, OsFindData* data) {
  WIN32_FIND_DATAA fd;
  // False both at the end of the listing and on an error; the last error, ERROR_NO_MORE_FILES at
  // the end, tells them apart.
  if (FindNextFileA(static_cast<HANDLE>(search), &fd) == 0) return false;
  CopyFindData(fd, data);
  return true;
}

bool OsFindNextFileW(OsFindHandle search, OsFindDataW* data) {
  WIN32_FIND_DATAW fd;
  if (FindNextFileW(static_cast<HANDLE>(search), &fd) == 0) return false;
  CopyFindData(fd, data);
  return true;
}

void OsFindClose(OsFindHandle search) {
  // Null is the failed-search value from FromFind, so there is nothing to close.
  if (search != nullptr) FindClose(static_cast<HANDLE>(search));
}

// ---- Last error --------------------------------------------------------------------------------------------

uint32_t OsGetLastError() { return GetLastError(); }
void OsSetLastError(uint32_t code) { SetLastError(code); }

// ---- Time ----------------------------------------------------------------------------------------------------

bool OsFileTimeToLocalFileTime(uint64_t universal, uint64_t* local) {
  FILETIME in = ToFileTime(universal), out;
  // On failure *local is left untouched.
  if (FileTimeToLocalFileTime(&in, &out) == 0) return false;
  *local = FromFileTime(out);
  return true;
}

bool OsLocalFileTimeToFileTime(uint64_t local, uint64_t* universal) {
  FILETIME in = ToFileTime(local), out;
  if (LocalFileTimeToFileTime(&in, &out) == 0) return false;
  *universal = FromFileTime(out);
  return true;
}

// The fields are copied one by one into the layer's own record.
bool OsFileTimeToSystemTime(uint64_t fileTime, OsSystemTime* out) {
  FILETIME in = ToFileTime(fileTime);
  SYSTEMTIME st;
  if (FileTimeToSystemTime(&in, &st) == 0) return false;
  out->year = st.wYear;
  out->month = st.wMonth;
  out->dayOfWeek = st.wDayOfWeek;
  out->day = st.wDay;
  out->hour = st.wHour;
  out->minute = st.wMinute;
  out->second = st.wSecond;
  out->milliseconds = st.wMilliseconds;
  return true;
}

bool OsSystemTimeToFileTime(const OsSystemTime* in, uint64_t* fileTime) {
  SYSTEMTIME st;
  st.wYear = in->year;
  st.wMonth = in->month;
  st.wDayOfWeek = in->dayOfWeek;
  st.wDay = in->day;
  st.wHour = in->hour;
  st.wMinute = in->minute;
  st.wSecond = in->second;
  st.wMilliseconds = in->milliseconds;
  FILETIME out;
  // The API ignores wDayOfWeek, and an out-of-range field such as month 13 makes it fail.
  if (SystemTimeToFileTime(&st, &out) == 0) return false;
  *fileTime = FromFileTime(out);
  return true;
}

// Milliseconds since start, wrapping to 0 after about 49.7 days, so an interval is the unsigned
// difference of two readings.
uint32_t OsTickCount() { return GetTickCount(); }

// ---- Text and code pages -----------------------------------------------------------------------------------

int OsAnsiToWide(const char* src, WChar* dest, int capacity) {
  // -1 converts through the terminator, which the result counts. 0 means failure or too small a
  // buffer.
  return MultiByteToWideChar(CP_ACP, 0, src, -1, reinterpret_cast<WCHAR*>(dest), capacity);
}

int OsWideToAnsi(const WChar* src, char* dest, int capacity) {
  // A character the ANSI code page lacks becomes its default character.
  return WideCharToMultiByte(CP_ACP, 0, W(src), -1, dest, capacity, nullptr, nullptr);
}

void OsOemToAnsi(const char* src, char* dest, uint32_t length) { OemToCharBuffA(src, dest, length); }
void OsAnsiToOem(const char* src, char* dest, uint32_t length) { CharToOemBuffA(src, dest, length); }

int OsCharUpper(int c) {
  // The single-character form: a pointer value below 0x10000 carries the character itself.
  uintptr_t value = static_cast<byte>(c);
  // c is first taken as an unsigned byte, so a negative char such as 0xE9 still stays below
  // 0x10000 and is not taken for a pointer. Casting back keeps only the converted character.
  return static_cast<byte>(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(value))));
}

int OsCompareIgnoreCase(const char* a, int lengthA, const char* b, int lengthB) {
  // Answers 1, 2 or 3 for less, equal or greater, and 0 on failure, not strcmp's sign. A length of
  // -1 means the text is terminated.
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, lengthA, b, lengthB);
}

bool OsIsLeadByte(byte b) { return IsDBCSLeadByte(b) != 0; }

uint32_t OsMaxCharSize() {
  CPINFO info;
  // Falls back to 1 when the code-page information cannot be read. A double-byte code page gives
  // 2.
  return GetCPInfo(CP_ACP, &info) != 0 ? info.MaxCharSize : 1;
}

// ---- Process -------------------------------------------------------------------------------------------------

bool OsHasFileSecurity() { return true; }
bool OsHasDataStreams() { return true; }

// OsSetFileSecurity passes parts through untranslated, which this check makes valid.
static_assert(kSecurityOwner == OWNER_SECURITY_INFORMATION && kSecurityGroup == GROUP_SECURITY_INFORMATION &&
                  kSecurityDacl == DACL_SECURITY_INFORMATION && kSecuritySacl == SACL_SECURITY_INFORMATION,
              "the security parts are the platform's flags");

bool OsSetFileSecurity(const char* name, uint32_t parts, const void* descriptor) {
  // The API takes a non-const pointer to the descriptor.
  return SetFileSecurityA(name, parts, const_cast<void*>(descriptor)) != 0;
}
bool OsSetFileSecurityW(const WChar* name, uint32_t parts, const void* descriptor) {
  return SetFileSecurityW(W(name), parts, const_cast<void*>(descriptor)) != 0;
}

bool OsOpenProcessToken(OsHandle* token) {
  HANDLE handle = nullptr;
  // The token is opened only to adjust privileges, and the caller closes it with OsCloseHandle.
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &handle) == 0) return false;
  *token = reinterpret_cast<OsHandle>(handle);
  return true;
}

bool OsEnablePrivilege(OsHandle token, const char* privilege) {
  TOKEN_PRIVILEGES wanted;
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueA(nullptr, privilege, &wanted.Privileges[0].Luid) == 0) return false;
  // True only says that the call ran: when the privilege could not be assigned, the call still
  // succeeds with ERROR_NOT_ALL_ASSIGNED as the last error.
  return AdjustTokenPrivileges(reinterpret_cast<HANDLE>(token), FALSE, &wanted, 0, nullptr, nullptr) != 0;
}

bool OsGetVersion(uint32_t* platformId, uint32_t* majorVersion) {
  OSVERSIONINFOA info;
  static_assert(sizeof(info) == 148, "the version record the platform expects");
  MemFill(&info, 0, sizeof(info));
  // The record's size must be set before the call, because the API uses it to tell which version
  // record it fills.
  info.dwOSVersionInfoSize = sizeof(info);
  if (GetVersionExA(&info) == 0) return false;
  *platformId = info.dwPlatformId;
  *majorVersion = info.dwMajorVersion;
  return true;
}

// Ends every thread of the process with code and does not return.
void OsExitProcess(uint32_t code) { ExitProcess(code); }
