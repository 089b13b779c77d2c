// The thin operating-system layer under the engine. The win32 backend forwards to the Windows API; the
// posix backend emulates an NT-family system (ANSI code page 1252, OEM code page 437, names converted to
// UTF-8 and '\' mapped to '/' only at the system-call boundary), so the engine behaves the same on both.
//
// Every function here has Windows semantics: failures return the Windows failure value and leave a Windows
// error code behind for OsGetLastError. Functions that name a file come in an 8-bit form (ANSI code page)
// and a wide form (UTF-16); which one to call is decided by the shared code (the two-form rule in fs.cpp).
#pragma once

#include "platform/base.h"

typedef intptr_t OsHandle;  // a Windows HANDLE or a POSIX descriptor
constexpr OsHandle kInvalidOsHandle = -1;
typedef void* OsFindHandle;  // null when there is no search

// Windows error codes the shared logic tests for (the posix backend produces the same values).
enum : uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorSharingViolation = 32,
  kErrorHandleDiskFull = 39,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorNegativeSeek = 131,
  kErrorDirNotEmpty = 145,
  kErrorAlreadyExists = 183,
  kErrorFilenameTooLong = 206,
};

// File attribute bits.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  kAttrNormal = 0x80,
  kInvalidAttributes = 0xFFFFFFFFu,
};

// Answers of OsGetFileType.
enum : uint32_t { kFileTypeUnknown = 0, kFileTypeDisk = 1, kFileTypeChar = 2, kFileTypePipe = 3 };

// Access, sharing, disposition and flags of OsCreateFile.
enum : uint32_t { kAccessRead = 1, kAccessWrite = 2 };
enum : uint32_t { kShareRead = 1, kShareWrite = 2 };
enum OsDisposition : uint32_t { kOpenExisting = 0, kCreateAlways = 1 };
enum : uint32_t { kFlagSequentialScan = 1, kFlagBackupSemantics = 2 };

// Seek origins of OsSetFilePointer (the platform's FILE_BEGIN, FILE_CURRENT, FILE_END).
enum : uint32_t { kOsSeekBegin = 0, kOsSeekCurrent = 1, kOsSeekEnd = 2 };

// Results of OsCompareIgnoreCase (CompareStringA's: less, equal, greater; 0 on failure).
enum : int { kCompareLess = 1, kCompareEqual = 2, kCompareGreater = 3 };

// What a directory search reports about one entry. Times are universal file times (100 ns since 1601).
struct OsFindData {
  uint32_t attributes;
  uint64_t creationTime, accessTime, writeTime;
  uint64_t size;
  char name[kNameSize];
  char shortName[14];
};
struct OsFindDataW {
  uint32_t attributes;
  uint64_t creationTime, accessTime, writeTime;
  uint64_t size;
  WChar name[kNameSize];
  WChar shortName[14];
};

// Broken-down time as the platform's SYSTEMTIME.
struct OsSystemTime {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

// ---- Memory ----------------------------------------------------------------------------------------------
void* OsHeapAlloc(size_t size);
// Zero-filled; large blocks come straight from the system's zeroed pages, so untouched pages cost nothing.
void* OsHeapAllocZeroed(size_t size);
void* OsHeapRealloc(void* block, size_t size);  // block is not null
void OsHeapFree(void* block);                   // block is not null

// ---- Files by handle ---------------------------------------------------------------------------------------
OsHandle OsCreateFile(const char* name, uint32_t access, uint32_t share, OsDisposition disposition,
                      uint32_t flags);
OsHandle OsCreateFileW(const WChar* name, uint32_t access, uint32_t share, OsDisposition disposition,
                       uint32_t flags);
bool OsReadFile(OsHandle handle, void* buffer, uint32_t count, uint32_t* done);
bool OsWriteFile(OsHandle handle, const void* buffer, uint32_t count, uint32_t* done);
// SetFilePointer: returns the new position's low half and stores its high half in *high (which also carries
// the offset's high half in). A failure returns 0xFFFFFFFF with a non-zero last error.
uint32_t OsSetFilePointer(OsHandle handle, int32_t low, int32_t* high, uint32_t origin);
bool OsSetEndOfFile(OsHandle handle);
bool OsCloseHandle(OsHandle handle);
uint32_t OsGetFileType(OsHandle handle);
// Each time may be null, which leaves that time unchanged.
bool OsSetFileTime(OsHandle handle, const uint64_t* creation, const uint64_t* access, const uint64_t* write);

// ---- Files by name -----------------------------------------------------------------------------------------
uint32_t OsGetFileAttributes(const char* name);
uint32_t OsGetFileAttributesW(const WChar* name);
bool OsSetFileAttributes(const char* name, uint32_t attributes);
bool OsSetFileAttributesW(const WChar* name, uint32_t attributes);
bool OsDeleteFile(const char* name);
bool OsDeleteFileW(const WChar* name);
bool OsCreateDirectory(const char* name);
// A new folder that only the current user can enter (mode 0700 on posix; the default, per-user security of
// the temporary folder on Windows); false when the name exists already or the folder cannot be made.
bool OsCreatePrivateDirectory(const char* name);
bool OsCreateDirectoryW(const WChar* name);
bool OsRemoveDirectory(const char* name);
bool OsMoveFile(const char* from, const char* to);
// Deletes a file or a folder with everything in it, silently and without asking (the shell's delete
// operation on Windows; on posix a walk that removes links themselves, never what they point to).
bool OsDeleteTree(const char* name);
// Registers a file for deletion when the system next starts (MoveFileExA with no new name); the posix
// backend has nothing of the kind and returns false.
bool OsDeleteAtRestart(const char* name);
// GetFullPathNameA: the length written without the terminator, the size needed (terminator included) when
// the buffer is too small, 0 on failure.
uint32_t OsGetFullPathName(const char* path, uint32_t size, char* output);
// GetCurrentDirectoryA / SetCurrentDirectoryA / GetTempPathA (the temporary folder ends with a separator).
uint32_t OsGetCurrentDirectory(uint32_t size, char* output);
bool OsSetCurrentDirectory(const char* path);
uint32_t OsGetTempPath(uint32_t size, char* output);
// ExpandEnvironmentStringsA: every %NAME% naming a variable of the process environment is replaced by its
// value, other text (an unknown name with its percent signs included) stays as written. Returns the size
// the result needs with its terminator; the output holds it only when that is at most `size`. On the posix
// backend names and values cross the boundary as UTF-8, and a few Windows names that Linux lacks answer
// with their natural counterparts when unset: TEMP and TMP ($TMPDIR or /tmp), USERPROFILE ($HOME), APPDATA
// ($XDG_CONFIG_HOME or ~/.config), ProgramFiles (/opt for root, ~/.local/opt otherwise).
uint32_t OsExpandEnvironmentStrings(const char* text, char* output, uint32_t size);

// The destinations that installers remember, one text per name: on Windows string values of the key
// "Software\Tolvex SFX" under HKEY_CURRENT_USER; on posix the file "destinations" in
// $XDG_CONFIG_HOME/tolvex-sfx/ (default ~/.config), a line "name<TAB>value" each, rewritten whole through a
// temporary file and a rename so that a crash never leaves half a file. Load: false when there is none.
bool OsLoadSavedDestination(const char* name, char* output, size_t size);
bool OsStoreSavedDestination(const char* name, const char* value);
// The program-files folder (empty when it cannot be read): the value "ProgramFilesDir" of
// "Software\Microsoft\Windows\CurrentVersion" under HKEY_LOCAL_MACHINE; on posix /opt for root and
// ~/.local/opt for anyone else.
void OsProgramFilesFolder(char* output, size_t size);

// ---- Directory search --------------------------------------------------------------------------------------
// The mask's name part may hold '*' and '?'. Null when nothing matches or the search cannot start.
OsFindHandle OsFindFirstFile(const char* mask, OsFindData* data);
OsFindHandle OsFindFirstFileW(const WChar* mask, OsFindDataW* data);
bool OsFindNextFile(OsFindHandle search, OsFindData* data);
bool OsFindNextFileW(OsFindHandle search, OsFindDataW* data);
void OsFindClose(OsFindHandle search);  // accepts null

// ---- Last error --------------------------------------------------------------------------------------------
uint32_t OsGetLastError();
void OsSetLastError(uint32_t code);

// ---- Time ----------------------------------------------------------------------------------------------------
bool OsFileTimeToLocalFileTime(uint64_t universal, uint64_t* local);
bool OsLocalFileTimeToFileTime(uint64_t local, uint64_t* universal);
bool OsFileTimeToSystemTime(uint64_t fileTime, OsSystemTime* out);
bool OsSystemTimeToFileTime(const OsSystemTime* in, uint64_t* fileTime);
uint32_t OsTickCount();  // milliseconds, wrapping

// ---- Text and code pages -----------------------------------------------------------------------------------
// MultiByteToWideChar / WideCharToMultiByte on the ANSI code page with a terminated input (the terminator is
// converted too). Return the units/bytes written including the terminator, 0 on failure (output too small).
int OsAnsiToWide(const char* src, WChar* dest, int capacity);
int OsWideToAnsi(const WChar* src, char* dest, int capacity);
// OemToCharBuffA / CharToOemBuffA over `length` bytes; input and output may be the same buffer.
void OsOemToAnsi(const char* src, char* dest, uint32_t length);
void OsAnsiToOem(const char* src, char* dest, uint32_t length);
int OsCharUpper(int c);  // one ANSI character, CharUpperA's single-character form
// CompareStringA with the user's default locale, NORM_IGNORECASE and SORT_STRINGSORT; a length of -1 means
// a terminated text. Returns kCompareLess/Equal/Greater, 0 on failure.
int OsCompareIgnoreCase(const char* a, int lengthA, const char* b, int lengthB);
bool OsIsLeadByte(byte b);     // IsDBCSLeadByte
uint32_t OsMaxCharSize();      // GetCPInfo(CP_ACP).MaxCharSize

// ---- Security descriptors and data streams ------------------------------------------------------------------
// Whether the system keeps security descriptors on files, and alternate data streams in them ("name:stream").
// The win32 backend has both; the posix backend has neither, so the engine passes over archived security
// data and streams there as on a system outside the NT family.
bool OsHasFileSecurity();
bool OsHasDataStreams();
// The parts of a security descriptor that OsSetFileSecurity applies (the platform's *_SECURITY_INFORMATION).
enum : uint32_t { kSecurityOwner = 1, kSecurityGroup = 2, kSecurityDacl = 4, kSecuritySacl = 8 };
// SetFileSecurityA/W: applies the given parts of a self-relative security descriptor to a file or folder.
bool OsSetFileSecurity(const char* name, uint32_t parts, const void* descriptor);
bool OsSetFileSecurityW(const WChar* name, uint32_t parts, const void* descriptor);
// The current process's token, opened for adjusting privileges (closed with OsCloseHandle).
bool OsOpenProcessToken(OsHandle* token);
// Enables one privilege ("SeSecurityPrivilege", ...) in the token. True when the adjustment call succeeded;
// the privilege was really granted only when the last error is then zero (a privilege the account does not
// hold is not refused, the call succeeds with a non-zero last error).
bool OsEnablePrivilege(OsHandle token, const char* privilege);

// ---- Process -------------------------------------------------------------------------------------------------
// GetVersionExA: the platform identifier (2 for the NT family) and the major version.
bool OsGetVersion(uint32_t* platformId, uint32_t* majorVersion);
[[noreturn]] void OsExitProcess(uint32_t code);
