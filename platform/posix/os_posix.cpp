// The posix backend: files, folders, searches, times and the process, with Windows semantics (error codes,
// attribute words, file times since 1601) so that the shared code above it is the same on both platforms.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/os.h"
#include "platform/posix/posix_internal.h"

namespace {

// The last error for the whole process, read through OsGetLastError. It is a plain global, so
// every thread shares one value. A call that fails overwrites it, and most calls that succeed
// leave it as it was.
uint32_t lastError = 0;

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;
// Ticks per second in the 100 ns units of a file time. For example, 1.5 s is 15000000 ticks.
constexpr int64_t kTicksPerSecond = 10000000;

// Division that rounds toward minus infinity where C++ truncates toward zero. For example,
// FloorDiv(-7, 2): -7 / 2 is -3, the remainder -1 is not zero and the signs differ, so the result
// is -4.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// Sub-100 ns parts of tv_nsec are dropped. For example, tv_sec 1 with tv_nsec 250 gives 10000000 +
// 2 ticks after the 1970 epoch. Instants before 1601 become 0 because a file time cannot be
// negative.
uint64_t FileTimeFromTimespec(const struct timespec& ts) {
  int64_t t = static_cast<int64_t>(ts.tv_sec) * kTicksPerSecond + ts.tv_nsec / 100 + kUnixEpochFileTime;
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}

// FloorDiv keeps tv_nsec within 0..999999999 for times before 1970. For example, 5 ticks before
// the epoch gives t = -5, seconds = -1 and tv_nsec = (-5 + 10000000) * 100 = 999999500.
struct timespec TimespecFromFileTime(uint64_t fileTime) {
  int64_t t = static_cast<int64_t>(fileTime) - kUnixEpochFileTime;
  int64_t seconds = FloorDiv(t, kTicksPerSecond);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((t - seconds * kTicksPerSecond) * 100);
  return ts;
}

// Any of the owner, group or other write bits counts as writable, so only a mode with none of them
// reads as read-only.
bool HasWriteBits(const struct stat& st) { return (st.st_mode & 0222) != 0; }

// A folder gets the directory attribute and anything else gets archive. For example, a regular
// file with mode 0444 maps to archive plus read-only.
uint32_t AttributesOf(const struct stat& st) {
  uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if (!HasWriteBits(st)) attributes |= kAttrReadOnly;
  return attributes;
}

// ---- Names -------------------------------------------------------------------------------------------------

// A converted name; `ok` is false (with the error set) when the name could not be converted.
struct PathA {
  // Holds the converted name as system text. Its size bounds every path that the calls taking this
  // type can reach.
  char path[kPosixPathSize];
  bool ok;
  explicit PathA(const char* name) { ok = PosixPathFromAnsi(name, path, sizeof(path)); }
};
// The wide-name counterpart of PathA. It converts through PosixPathFromWide into the same kind of
// buffer.
struct PathW {
  char path[kPosixPathSize];
  bool ok;
  explicit PathW(const WChar* name) { ok = PosixPathFromWide(name, path, sizeof(path)); }
};

// Copies text into a Windows-style output buffer: the length without the terminator when it fits, else
// the size needed with the terminator.
uint32_t CopyOut(const char* text, uint32_t size, char* output) {
  // Example: with text "abc", a size of 4 copies four bytes (terminator included) and returns 3,
  // while a size of 3 writes nothing and returns 4.
  uint32_t length = static_cast<uint32_t>(StrLen(text));
  // The comparison has to count the terminator, so a buffer exactly as long as the text is still
  // too small.
  if (length + 1 > size) return length + 1;
  MemCopy(output, text, length + 1);
  return length;
}

// ---- Files by handle helpers ----------------------------------------------------------------------------

OsHandle OpenPath(const char* path, uint32_t access, OsDisposition disposition, uint32_t flags) {
  // Only the access bits matter here. The share argument of the public calls never reaches this
  // function.
  bool write = (access & kAccessWrite) != 0;
  // Read with write opens O_RDWR, write alone opens O_WRONLY, and anything else, including no
  // access bits at all, opens O_RDONLY.
  int mode = (access & kAccessRead) != 0 && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (disposition == kCreateAlways) {
    // Extraction creates nearly every file anew: a name that does not exist yet needs none of the tests
    // below, and the exclusive create tells that in the one call. Only a name that exists (a file, a
    // folder, a link) goes on to them.
    int fd = open(path, mode | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    // Only an existing name goes on to the checks below; every other failure of the exclusive
    // create is final.
    if (errno != EEXIST) {
      PosixSetErrno(errno, path);
      return kInvalidOsHandle;
    }
  }
  struct stat st;
  // stat follows links, so a link to a folder is treated as that folder. A name that is missing
  // leaves exists false and falls through to the plain open.
  bool exists = stat(path, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    // Folders open only with backup semantics (to set their times), and then read-only here.
    if ((flags & kFlagBackupSemantics) == 0 || disposition == kCreateAlways) {
      PosixSetError(kErrorAccessDenied);
      return kInvalidOsHandle;
    }
    // The folder opens read-only whatever access was asked for, so later calls such as
    // OsSetFileTime can set its times through futimens.
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      PosixSetErrno(errno, path);
      return kInvalidOsHandle;
    }
    return fd;
  }
  // A file without write bits carries the read-only attribute: nobody may write it, whoever runs.
  if (write && exists && S_ISREG(st.st_mode) && !HasWriteBits(st)) {
    PosixSetError(kErrorAccessDenied);
    return kInvalidOsHandle;
  }
  // Without O_CREAT, every other disposition opens only a name that already exists, so a missing
  // one fails with ENOENT and maps to file-not-found or path-not-found.
  if (disposition == kCreateAlways) mode |= O_CREAT | O_TRUNC;
  // The mode 0666 is further reduced by the process umask when a file is created.
  int fd = open(path, mode | O_CLOEXEC, 0666);
  if (fd < 0) {
    PosixSetErrno(errno, path);
    return kInvalidOsHandle;
  }
  return fd;
}

}  // namespace

// The route back to engine text: system UTF-8 to wide, '/' turned into '\', then wide to ANSI. For
// example, "/tmp" comes back as "\tmp". OsWideToAnsi returning 0 counts as failure.
bool PosixAnsiFromSystemPath(const char* path, char* out, size_t size) {
  WChar wide[kNameSize];
  if (!PosixUtf8ToWide(path, wide, kNameSize)) return false;
  for (WChar* w = wide; *w != 0; w++)
    if (*w == '/') *w = '\\';
  return OsWideToAnsi(wide, out, static_cast<int>(size)) != 0;
}

// ---- Errors ------------------------------------------------------------------------------------------------

void PosixSetError(uint32_t code) { lastError = code; }

// Maps an errno value to a Windows error code and stores it as the last error. The path is needed
// only for ENOENT, to tell a missing file apart from a missing folder.
void PosixSetErrno(int e, const char* path) {
  uint32_t code;
  switch (e) {
    case ENOENT: {
      code = kErrorPathNotFound;
      // Without a path the ENOENT case stays at path-not-found.
      if (path != nullptr && path[0] != 0) {
        const char* slash = StrRChr(path, '/');
        struct stat st;
        // A name with no slash lives in the current folder, which exists, so only the file itself
        // can be missing.
        if (slash == nullptr) {
          code = kErrorFileNotFound;  // the current folder holds it
        } else {
          char parent[kPosixPathSize];
          size_t length = static_cast<size_t>(slash - path);
          // For "/b" the slash is at index 0, and a length of 1 keeps "/" as the parent instead of
          // an empty text.
          if (length == 0) length = 1;  // the root
          // The bound of length + 1 cuts the copy at the last slash. For example, "/a/b" gives the
          // parent "/a", and if "/a" is a folder the result is file-not-found.
          StrCopyBounded(parent, path, length + 1 < sizeof(parent) ? length + 1 : sizeof(parent));
          if (stat(parent, &st) == 0 && S_ISDIR(st.st_mode)) code = kErrorFileNotFound;
        }
      }
      break;
    }
    case ENOTDIR: code = kErrorPathNotFound; break;
    case EACCES:
    case EPERM:
    case EISDIR: code = kErrorAccessDenied; break;
    case EEXIST: code = kErrorAlreadyExists; break;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      code = kErrorDiskFull;
      break;
    case EROFS: code = kErrorWriteProtect; break;
    case EMFILE:
    case ENFILE: code = kErrorTooManyOpenFiles; break;
    case ENAMETOOLONG: code = kErrorFilenameTooLong; break;
    case ENOTEMPTY: code = kErrorDirNotEmpty; break;
    case EBADF: code = kErrorInvalidHandle; break;
    case EINVAL: code = kErrorInvalidParameter; break;
    case ENOMEM: code = kErrorNotEnoughMemory; break;
    case EBUSY:
    case ETXTBSY: code = kErrorSharingViolation; break;
    default: code = 31; break;  // ERROR_GEN_FAILURE
  }
  lastError = code;
}

// Reports the shared lastError value.
uint32_t OsGetLastError() { return lastError; }
// Lets callers set or clear the value, for example to 0 before a call whose failure value is also
// a valid result.
void OsSetLastError(uint32_t code) { lastError = code; }

// ---- Memory ----------------------------------------------------------------------------------------------

void* OsHeapAlloc(size_t size) { return malloc(size); }
// calloc zeroes the block, so the result starts all zero.
void* OsHeapAllocZeroed(size_t size) { return calloc(1, size); }
// A request of 0 asks realloc for 1 byte, so a zero-size resize still yields a block instead of
// depending on what realloc does with size 0.
void* OsHeapRealloc(void* block, size_t size) { return realloc(block, size != 0 ? size : 1); }
// free ignores a null block.
void OsHeapFree(void* block) { free(block); }

// ---- Files by handle ---------------------------------------------------------------------------------------

OsHandle OsCreateFile(const char* name, uint32_t access, uint32_t share, OsDisposition disposition,
                      uint32_t flags) {
  // The share argument is not used. A name that fails to convert returns an invalid handle, and
  // PathA has already set the error.
  PathA p(name);
  return p.ok ? OpenPath(p.path, access, disposition, flags) : kInvalidOsHandle;
}

// The wide form of OsCreateFile. The only difference is that PathW converts the name.
OsHandle OsCreateFileW(const WChar* name, uint32_t access, uint32_t share, OsDisposition disposition,
                       uint32_t flags) {
  PathW p(name);
  return p.ok ? OpenPath(p.path, access, disposition, flags) : kInvalidOsHandle;
}

// A read interrupted by a signal is retried. A successful read of 0 bytes means end of file and
// still returns true.
bool OsReadFile(OsHandle handle, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  for (;;) {
    // Only one read is made. A short count is returned as success, and the caller has to ask again
    // for the rest.
    ssize_t n = read(static_cast<int>(handle), buffer, count);
    if (n >= 0) {
      *done = static_cast<uint32_t>(n);
      return true;
    }
    if (errno != EINTR) {
      PosixSetErrno(errno, nullptr);
      return false;
    }
  }
}

bool OsWriteFile(OsHandle handle, const void* buffer, uint32_t count, uint32_t* done) {
  // A file write completes in full or fails; short writes are continued like the platform does.
  const byte* p = static_cast<const byte*>(buffer);
  // Counts the bytes written so far, so each retry continues from p + written. On failure, done
  // reports how many bytes did land.
  uint32_t written = 0;
  while (written < count) {
    ssize_t n = write(static_cast<int>(handle), p + written, count - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      PosixSetErrno(errno, nullptr);
      *done = written;
      return false;
    }
    // A write that returns 0 without an error would make this loop spin forever, so it is reported
    // as a full disk.
    if (n == 0) {
      PosixSetError(kErrorDiskFull);
      *done = written;
      return false;
    }
    written += static_cast<uint32_t>(n);
  }
  *done = written;
  return true;
}

uint32_t OsSetFilePointer(OsHandle handle, int32_t low, int32_t* high, uint32_t origin) {
  // With high present, the two halves form one signed 64-bit offset. For example, high 1 and low 0
  // give 4294967296. Without high, low alone is sign-extended, so -1 means one byte back.
  int64_t offset = high != nullptr
                       ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                              static_cast<uint32_t>(low))
                       : static_cast<int64_t>(low);
  // Any origin that is neither begin nor current is taken as the end.
  int whence = origin == kOsSeekBegin ? SEEK_SET : origin == kOsSeekCurrent ? SEEK_CUR : SEEK_END;
  off_t position = lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
  if (position < 0) {
    // EINVAL from lseek covers a result before the start of the file, and ESPIPE covers a pipe or
    // socket that cannot seek.
    if (errno == EINVAL)
      PosixSetError(kErrorNegativeSeek);
    else if (errno == ESPIPE)
      PosixSetError(kErrorInvalidFunction);
    else
      PosixSetErrno(errno, nullptr);
    // This is the failure value, but a position whose low half is all ones returns the same value,
    // so callers have to check the last error as well.
    return 0xFFFFFFFFu;
  }
  // high receives the upper half of the new position only when the caller passed it.
  if (high != nullptr) *high = static_cast<int32_t>(static_cast<uint64_t>(position) >> 32);
  lastError = 0;  // a position whose low half is all ones is not a failure
  return static_cast<uint32_t>(position);
}

// Cuts the file at the current position, or extends it with zeros when the position lies past the
// end. A failure of either step reports errno from the step that failed.
bool OsSetEndOfFile(OsHandle handle) {
  int fd = static_cast<int>(handle);
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(fd, position) != 0) {
    PosixSetErrno(errno, nullptr);
    return false;
  }
  return true;
}

bool OsCloseHandle(OsHandle handle) {
  // A negative handle never reaches close and fails as an invalid handle.
  if (handle < 0 || close(static_cast<int>(handle)) != 0) {
    // When close is interrupted, the descriptor is still released, and retrying could close an
    // unrelated descriptor opened meanwhile, so this counts as success.
    if (handle >= 0 && errno == EINTR) return true;  // the descriptor is gone all the same
    PosixSetError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

// The handle type is read from the descriptor's mode. Anything that is neither a character device,
// a pipe nor a socket (regular files and folders included) is reported as a disk file.
uint32_t OsGetFileType(OsHandle handle) {
  struct stat st;
  if (handle < 0 || fstat(static_cast<int>(handle), &st) != 0) {
    PosixSetError(kErrorInvalidHandle);
    return kFileTypeUnknown;
  }
  if (S_ISCHR(st.st_mode)) return kFileTypeChar;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return kFileTypePipe;
  return kFileTypeDisk;
}

// Each time given as null is left unchanged. Only the access time and the write time reach the
// file.
bool OsSetFileTime(OsHandle handle, const uint64_t* creation, const uint64_t* access, const uint64_t* write) {
  // The creation time has no settable counterpart here and is left alone.
  struct timespec times[2];
  // futimens ignores tv_sec when tv_nsec is UTIME_OMIT. Zeroing tv_sec only keeps the struct fully
  // set.
  times[0].tv_sec = times[1].tv_sec = 0;
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  // times[0] is the access time and times[1] the modification time, the order futimens expects.
  if (access != nullptr) times[0] = TimespecFromFileTime(*access);
  if (write != nullptr) times[1] = TimespecFromFileTime(*write);
  if (futimens(static_cast<int>(handle), times) != 0) {
    PosixSetErrno(errno, nullptr);
    return false;
  }
  return true;
}

// ---- Files by name -----------------------------------------------------------------------------------------

namespace {

// What a link points to, or the link itself when it points nowhere. The link is looked at first: a name
// that does not exist (what extraction asks about most) then costs one call instead of two.
uint32_t GetAttributesOfPath(const char* path) {
  struct stat st;
  // lstat fails only when the name itself is missing, so a missing name costs one call and a link
  // that points nowhere is still found.
  if (lstat(path, &st) != 0) {
    PosixSetErrno(errno, path);
    return kInvalidAttributes;
  }
  struct stat target;
  // A dangling link fails the second stat and falls back to the link's own mode, which reads as
  // archive and writable.
  if (S_ISLNK(st.st_mode) && stat(path, &target) == 0) return AttributesOf(target);
  return AttributesOf(st);
}

// Changes only the read-only bit of a file. Every other attribute bit passed in is ignored.
bool SetAttributesOfPath(const char* path, uint32_t attributes) {
  struct stat st;
  if (stat(path, &st) != 0) {
    PosixSetErrno(errno, path);
    return false;
  }
  // Only the read-only bit has a form here, and only for files: a folder without write bits would refuse
  // new entries, which the platform's read-only folders do not.
  if (S_ISDIR(st.st_mode)) return true;
  // Keeps only the permission and special bits, since chmod takes nothing else.
  mode_t mode = st.st_mode & 07777;
  // Setting read-only clears all three write bits, for example 0644 becomes 0444. Clearing it on a
  // file with no write bits restores only the owner's, for example 0444 becomes 0644. A file that
  // already has a write bit stays as it is.
  mode_t wanted = (attributes & kAttrReadOnly) != 0 ? (mode & ~0222) : HasWriteBits(st) ? mode : (mode | S_IWUSR);
  // chmod runs only when the mode really changes, so a repeated call costs no write to the inode.
  if (wanted != mode && chmod(path, wanted) != 0) {
    PosixSetErrno(errno, path);
    return false;
  }
  return true;
}

bool DeletePath(const char* path) {
  struct stat st;
  // lstat is used so that a link is judged and removed as itself, never as what it points to. A
  // link to a folder is therefore deleted, not refused.
  if (lstat(path, &st) != 0) {
    PosixSetErrno(errno, path);
    return false;
  }
  // Folders and read-only files are refused, as the platform does.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !HasWriteBits(st))) {
    PosixSetError(kErrorAccessDenied);
    return false;
  }
  // The unlink can still fail after the checks, for example when the parent folder is not
  // writable; that errno is mapped as usual.
  if (unlink(path) != 0) {
    PosixSetErrno(errno, path);
    return false;
  }
  return true;
}

bool CreateDirectoryPath(const char* path) {
  // Mode 0777 is reduced by the umask. An existing name fails with EEXIST, which maps to
  // already-exists.
  if (mkdir(path, 0777) != 0) {
    PosixSetErrno(errno, path);
    return false;
  }
  return true;
}

}  // namespace

// Returns kInvalidAttributes both when the name cannot be converted and when it does not exist.
uint32_t OsGetFileAttributes(const char* name) {
  PathA p(name);
  return p.ok ? GetAttributesOfPath(p.path) : kInvalidAttributes;
}
uint32_t OsGetFileAttributesW(const WChar* name) {
  PathW p(name);
  return p.ok ? GetAttributesOfPath(p.path) : kInvalidAttributes;
}
bool OsSetFileAttributes(const char* name, uint32_t attributes) {
  PathA p(name);
  return p.ok && SetAttributesOfPath(p.path, attributes);
}
bool OsSetFileAttributesW(const WChar* name, uint32_t attributes) {
  PathW p(name);
  return p.ok && SetAttributesOfPath(p.path, attributes);
}
bool OsDeleteFile(const char* name) {
  PathA p(name);
  return p.ok && DeletePath(p.path);
}
bool OsDeleteFileW(const WChar* name) {
  PathW p(name);
  return p.ok && DeletePath(p.path);
}
bool OsCreateDirectory(const char* name) {
  PathA p(name);
  return p.ok && CreateDirectoryPath(p.path);
}
// Differs from OsCreateDirectory only in mode 0700, so only the owner can list or enter the new
// folder.
bool OsCreatePrivateDirectory(const char* name) {
  PathA p(name);
  if (!p.ok) return false;
  if (mkdir(p.path, 0700) != 0) {
    PosixSetErrno(errno, p.path);
    return false;
  }
  return true;
}
bool OsCreateDirectoryW(const WChar* name) {
  PathW p(name);
  return p.ok && CreateDirectoryPath(p.path);
}

// rmdir removes only an empty folder. A folder with entries fails with ENOTEMPTY, which maps to
// dir-not-empty.
bool OsRemoveDirectory(const char* name) {
  PathA p(name);
  if (!p.ok) return false;
  if (rmdir(p.path) != 0) {
    PosixSetErrno(errno, p.path);
    return false;
  }
  return true;
}

// Both names are converted before anything else, and a failed conversion returns false with the
// conversion's error.
bool OsMoveFile(const char* from, const char* to) {
  PathA a(from), b(to);
  if (!a.ok || !b.ok) return false;
  struct stat st;
  // lstat also counts a dangling link as an existing target, so the move is refused even though
  // the link points nowhere.
  if (lstat(b.path, &st) == 0) {  // the platform's move never replaces
    PosixSetError(kErrorAlreadyExists);
    return false;
  }
  // The errno is mapped against the source path, so a missing source reports file-not-found or
  // path-not-found.
  if (rename(a.path, b.path) != 0) {
    PosixSetErrno(errno, a.path);
    return false;
  }
  return true;
}

namespace {

// Removes what `path` names below the open folder `parent`: a folder after its contents, anything else
// (a link included) as itself. Links are never followed, so nothing outside the tree is touched.
bool RemoveTreeAt(int parent, const char* path) {
  struct stat st;
  // Nothing here sets an error code. OsDeleteTree maps errno from whichever call failed last.
  if (fstatat(parent, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return unlinkat(parent, path, 0) == 0;
  // O_NOFOLLOW makes the open fail if the entry was swapped for a link after the fstatat above.
  int folder = openat(parent, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return false;
  // The listing owns the descriptor from here on, so closedir releases it as well. Only the
  // failure branch has to close it by hand.
  DIR* listing = fdopendir(folder);
  if (listing == nullptr) {
    close(folder);
    return false;
  }
  bool ok = true;
  // readdir also reports "." and "..", and recursing into them would climb out of the tree or loop
  // forever, so they are skipped.
  for (struct dirent* entry; (entry = readdir(listing)) != nullptr;) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    // A failed entry does not stop the walk. The rest are still removed, and the failure is kept
    // in ok.
    if (!RemoveTreeAt(dirfd(listing), entry->d_name)) ok = false;
  }
  closedir(listing);
  // The folder is removed even after a child failed, but in that case it is normally still not
  // empty, so the unlinkat fails as well and the whole call returns false.
  return unlinkat(parent, path, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

bool OsDeleteTree(const char* name) {
  PathA p(name);
  if (!p.ok) return false;
  // AT_FDCWD makes a relative name resolve against the current folder, just like the other calls
  // that take names.
  if (!RemoveTreeAt(AT_FDCWD, p.path)) {
    PosixSetErrno(errno, p.path);
    return false;
  }
  return true;
}

// Scheduling a delete for the next restart has no counterpart here, so this call always fails as
// an invalid function.
bool OsDeleteAtRestart(const char*) {
  PosixSetError(kErrorInvalidFunction);
  return false;
}

uint32_t OsGetCurrentDirectory(uint32_t size, char* output) {
  char cwd[kPosixPathSize];
  char ansi[kNameSize];
  // A conversion failure leaves errno from some earlier call, so the reported code can be stale.
  if (getcwd(cwd, sizeof(cwd)) == nullptr || !PosixAnsiFromSystemPath(cwd, ansi, sizeof(ansi))) {
    PosixSetErrno(errno, nullptr);
    return 0;
  }
  return CopyOut(ansi, size, output);
}

bool OsSetCurrentDirectory(const char* path) {
  PathA p(path);
  if (!p.ok) return false;
  if (chdir(p.path) != 0) {
    PosixSetErrno(errno, p.path);
    return false;
  }
  return true;
}

// The result always ends with '\'. For example, with TMPDIR unset or empty it is "\tmp\".
uint32_t OsGetTempPath(uint32_t size, char* output) {
  const char* tmp = getenv("TMPDIR");
  if (tmp == nullptr || tmp[0] == 0) tmp = "/tmp";
  char ansi[kNameSize];
  // One byte is left free so that the StrCat below can add the separator.
  if (!PosixAnsiFromSystemPath(tmp, ansi, sizeof(ansi) - 1)) return 0;
  size_t length = StrLen(ansi);
  if (length == 0 || ansi[length - 1] != '\\') StrCat(ansi, "\\");
  return CopyOut(ansi, size, output);
}

namespace {

// The Linux counterparts of Windows variables that are not set here (names compared without case, as
// Windows does), as system text; false for any other name.
bool FallbackValue(const char* name, char* out, size_t size) {
  // An unset HOME becomes an empty text, so the built paths fall back to the root, for example
  // "/.config".
  const char* home = getenv("HOME");
  if (home == nullptr) home = "";
  const char* value = nullptr;
  char built[kPosixPathSize];
  // The names compare without case, so "temp" and "Temp" match as well.
  if (OsCompareIgnoreCase(name, -1, "TEMP", -1) == kCompareEqual || OsCompareIgnoreCase(name, -1, "TMP", -1) == kCompareEqual) {
    value = getenv("TMPDIR");
    if (value == nullptr || value[0] == 0) value = "/tmp";
  } else if (OsCompareIgnoreCase(name, -1, "USERPROFILE", -1) == kCompareEqual) {
    value = home;
  } else if (OsCompareIgnoreCase(name, -1, "APPDATA", -1) == kCompareEqual) {
    // Empty XDG_CONFIG_HOME falls back to HOME/.config.
    value = getenv("XDG_CONFIG_HOME");
    if (value == nullptr || value[0] == 0) {
      snprintf(built, sizeof(built), "%s/.config", home);
      value = built;
    }
  } else if (OsCompareIgnoreCase(name, -1, "ProgramFiles", -1) == kCompareEqual) {
    // Root (effective user 0) gets /opt, and every other user gets a folder under the home. The
    // same rule appears in OsProgramFilesFolder.
    if (geteuid() == 0) {
      value = "/opt";
    } else {
      snprintf(built, sizeof(built), "%s/.local/opt", home);
      value = built;
    }
  }
  if (value == nullptr) return false;
  // Returns true even when StrCopyBounded cuts a long value to size.
  StrCopyBounded(out, value, size);
  return true;
}

// Output of a Windows-style expansion: counts what the whole result needs, writes what fits.
struct ExpandOutput {
  char* output;
  uint32_t size;
  // needed keeps counting past size, so a short buffer still learns the full size, terminator
  // included.
  uint32_t needed = 0;
  // Characters past size are counted but not stored. In that case the output holds no terminator,
  // and only the returned count is meaningful.
  void Put(char c) {
    if (needed < size) output[needed] = c;
    needed++;
  }
  void Put(const char* text, size_t n) {
    for (size_t i = 0; i < n; i++) Put(text[i]);
  }
};

}  // namespace

uint32_t OsExpandEnvironmentStrings(const char* text, char* output, uint32_t size) {
  ExpandOutput out{output, size};
  for (const char* p = text; *p != 0;) {
    // A '%' with no closing partner is copied as is. For example, "100%" stays "100%".
    const char* close = *p == '%' ? StrChr(p + 1, '%') : nullptr;
    // "%%" has no name between the signs. The first '%' is copied, and the second is examined
    // again as a possible opening.
    if (close == nullptr || close == p + 1) {
      out.Put(*p++);
      continue;
    }
    char name[kNameSize];
    char system[kPosixPathSize];
    char value[kPosixPathSize];
    // The name is the text strictly between the two signs, so for "%TEMP%" the length is 4.
    size_t length = static_cast<size_t>(close - p - 1);
    bool known = false;
    // A name too long for the buffer is never looked up and is copied unchanged like an unknown
    // one.
    if (length < sizeof(name)) {
      MemCopy(name, p + 1, length);
      name[length] = 0;
      // The name is converted to system text first, because getenv looks up the environment by its
      // bytes.
      const char* found = PosixPathFromAnsi(name, system, sizeof(system)) ? getenv(system) : nullptr;
      if (found != nullptr) {
        StrCopyBounded(value, found, sizeof(value));
        known = true;
      } else {
        // Only when the variable is unset is FallbackValue asked. A variable set to an empty value
        // wins over the fallback.
        known = FallbackValue(name, value, sizeof(value));
      }
    }
    char ansi[kNameSize];
    // The value goes back through PosixAnsiFromSystemPath, which also turns '/' into '\'. A value
    // that fails to convert is handled like an unknown name.
    if (known && PosixAnsiFromSystemPath(value, ansi, sizeof(ansi))) {
      out.Put(ansi, StrLen(ansi));
      p = close + 1;
    } else {
      // An unknown name stays as written; the closing percent sign may open the next reference.
      out.Put(p, length + 1);
      p = close;
    }
  }
  // The terminator goes through Put as well, so it is counted in needed even when it does not fit.
  out.Put('\0');
  return out.needed;
}

namespace {

// $XDG_CONFIG_HOME/tolvex-sfx (default ~/.config/tolvex-sfx), as system text; false without a home.
bool SettingsFolder(char* folder, size_t size) {
  // XDG_CONFIG_HOME counts only when it starts with '/'. A relative or empty value falls back to
  // HOME.
  const char* config = getenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  if (config != nullptr && config[0] == '/')
    snprintf(folder, size, "%s/tolvex-sfx", config);
  else if (home != nullptr && home[0] != 0)
    snprintf(folder, size, "%s/.config/tolvex-sfx", home);
  else
    return false;
  return true;
}

// The destinations file whole, as a heap text (null when absent or unreadable).
char* ReadDestinations(const char* path) {
  // The whole file is loaded so that a lookup or a rewrite can run over one text.
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return nullptr;
  char* text = nullptr;
  size_t length = 0;
  char chunk[4096];
  size_t n;
  // Each chunk grows the text by its own length plus one byte for the terminator.
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
    char* grown = static_cast<char*>(realloc(text, length + n + 1));
    if (grown == nullptr) {
      free(text);
      fclose(f);
      return nullptr;
    }
    text = grown;
    memcpy(text + length, chunk, n);
    length += n;
  }
  fclose(f);
  // An empty file never allocates, so it returns null just like a missing file.
  if (text != nullptr) text[length] = 0;
  return text;
}

// Whether a line of the file is the one of `name` ("name<TAB>value").
bool IsLineOf(const char* line, const char* name) {
  // The name must be followed directly by a tab. For example, name "a" matches the line "a\tx" but
  // not "ab\tx".
  size_t n = strlen(name);
  return strncmp(line, name, n) == 0 && line[n] == '\t';
}

// The line of `name`, or null.
const char* FindDestination(const char* text, const char* name) {
  // Walks line by line from one '\n' to the next and returns the first line that matches. A line
  // without a newline is the last one.
  for (const char* line = text; line != nullptr && *line != 0;) {
    if (IsLineOf(line, name)) return line;
    line = strchr(line, '\n');
    if (line != nullptr) line++;
  }
  return nullptr;
}

// A tab or line break in a name or a value would break the one-line "name<TAB>value" format, so
// OsStoreSavedDestination refuses them.
bool HasLineBreakOrTab(const char* text) { return strpbrk(text, "\t\r\n") != nullptr; }

}  // namespace

// Looks up name in the destinations file and writes its value, as engine text, to output. Returns
// false when the file, the name or the conversion fails.
bool OsLoadSavedDestination(const char* name, char* output, size_t size) {
  char folder[kPosixPathSize], path[kPosixPathSize + 32], key[kPosixPathSize];
  // The key is the name converted to system text, the same form OsStoreSavedDestination writes.
  if (!SettingsFolder(folder, sizeof(folder)) || !PosixPathFromAnsi(name, key, sizeof(key))) return false;
  snprintf(path, sizeof(path), "%s/destinations", folder);
  char* text = ReadDestinations(path);
  const char* line = text != nullptr ? FindDestination(text, key) : nullptr;
  bool found = false;
  if (line != nullptr) {
    // The value starts just past the key and its tab, which IsLineOf has already confirmed.
    const char* value = line + strlen(key) + 1;
    // The value runs to the end of the line, or to the end of the text on a last line without
    // '\n'.
    size_t n = strcspn(value, "\n");
    char system[kPosixPathSize];
    // A value that does not fit the buffer is treated as not found rather than cut short.
    if (n < sizeof(system)) {
      memcpy(system, value, n);
      system[n] = 0;
      // output also gets the '/' to '\' rewrite of PosixAnsiFromSystemPath.
      found = PosixAnsiFromSystemPath(system, output, size);
    }
  }
  free(text);
  return found;
}

// Writes name's line into the destinations file and replaces any earlier line for the same name.
// The new text is written to a temporary file and renamed over the old one, so a reader sees
// either the old file or the new one.
bool OsStoreSavedDestination(const char* name, const char* value) {
  char folder[kPosixPathSize], path[kPosixPathSize + 32], temp[kPosixPathSize + 64];
  char key[kPosixPathSize], data[kPosixPathSize];
  // The name and the value are both converted to system text before anything on disk is touched.
  if (!SettingsFolder(folder, sizeof(folder)) || !PosixPathFromAnsi(name, key, sizeof(key)) ||
      !PosixPathFromAnsi(value, data, sizeof(data)) || HasLineBreakOrTab(key) || HasLineBreakOrTab(data))
    return false;
  // The folder and its parent as needed, private to the user.
  char parent[kPosixPathSize];
  // The parent folder of the settings folder is created too, because mkdir makes one level only.
  snprintf(parent, sizeof(parent), "%s", folder);
  char* slash = strrchr(parent, '/');
  if (slash != nullptr && slash != parent) {
    *slash = 0;
    // The results of both mkdir calls are ignored because an existing folder is expected. A real
    // failure shows up when fopen of the temporary file fails.
    mkdir(parent, 0700);
  }
  mkdir(folder, 0700);
  snprintf(path, sizeof(path), "%s/destinations", folder);
  // The process id keeps two processes from writing the same temporary file.
  snprintf(temp, sizeof(temp), "%s/destinations.%d.tmp", folder, static_cast<int>(getpid()));
  char* old = ReadDestinations(path);
  FILE* f = fopen(temp, "wb");
  if (f == nullptr) {
    free(old);
    return false;
  }
  // Every other line as it was, then this name's line.
  for (const char* line = old; line != nullptr && *line != 0;) {
    const char* end = strchr(line, '\n');
    size_t n = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
    // The old line for this name is dropped, along with empty lines, which keeps repeated stores
    // from growing the file.
    if (!IsLineOf(line, key) && n > 0) {
      fwrite(line, 1, n, f);
      fputc('\n', f);
    }
    line = end != nullptr ? end + 1 : nullptr;
  }
  free(old);
  // The new line always goes last, so the newest store ends up at the bottom of the file.
  fprintf(f, "%s\t%s\n", key, data);
  // fsync makes the data reach the disk before the rename makes it the live file.
  bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  // fclose runs even when the flush failed, so the stream is always released.
  ok = fclose(f) == 0 && ok;
  // rename replaces an existing destinations file in one step.
  if (ok && rename(temp, path) == 0) return true;
  // On any failure, the temporary file is removed and the old file stays untouched.
  unlink(temp);
  return false;
}

// output stays empty when the call is not made as root and HOME is unset or empty.
void OsProgramFilesFolder(char* output, size_t size) {
  output[0] = 0;
  char system[kPosixPathSize];
  if (geteuid() == 0) {
    snprintf(system, sizeof(system), "/opt");
  } else {
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] == 0) return;
    snprintf(system, sizeof(system), "%s/.local/opt", home);
  }
  // A conversion failure also leaves output empty instead of holding part of a text.
  if (!PosixAnsiFromSystemPath(system, output, size)) output[0] = 0;
}

uint32_t OsGetFullPathName(const char* path, uint32_t size, char* output) {
  // The current folder joined with a relative path, then "." and ".." resolved by their text, as the
  // platform does; the result uses '\' like every engine path.
  char joined[2 * kNameSize];
  // A name that starts with either separator is already absolute and needs no current folder.
  if (path[0] == '\\' || path[0] == '/') {
    StrCopyBounded(joined, path, sizeof(joined));
  } else {
    // OsGetCurrentDirectory returns the needed size when the buffer is too small, so that case is
    // caught by the length check.
    if (OsGetCurrentDirectory(kNameSize, joined) == 0 || StrLen(joined) >= kNameSize) return 0;
    size_t length = StrLen(joined);
    // A separator is appended only when the current folder lacks one, so the root "\" does not
    // become "\\".
    if (length == 0 || joined[length - 1] != '\\') StrCat(joined, "\\");
    // Leaves room for the terminator of the joined text.
    if (StrLen(joined) + StrLen(path) >= sizeof(joined)) {
      PosixSetError(kErrorFilenameTooLong);
      return 0;
    }
    StrCat(joined, path);
  }
  // Built from a leading '\' followed by "component\" pieces. n counts the characters written so
  // far.
  char result[2 * kNameSize];
  size_t n = 0;
  result[n++] = '\\';
  const char* p = joined;
  while (*p != 0) {
    while (*p == '\\' || *p == '/') p++;
    // Runs of separators were skipped just above, so "a\\b" gives the same components as "a\b".
    const char* start = p;
    while (*p != 0 && *p != '\\' && *p != '/') p++;
    size_t length = static_cast<size_t>(p - start);
    // An empty component (at the end of the text) or "." adds nothing.
    if (length == 0 || (length == 1 && start[0] == '.')) continue;
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      // ".." at the root stays at the root. For example, "\.." gives "\".
      if (n > 1) {
        n--;  // drop the separator, then the component before it
        while (n > 1 && result[n - 1] != '\\') n--;
      }
      continue;
    }
    // Leaves room for the component, its '\' and the terminator.
    if (n + length + 2 > sizeof(result)) {
      PosixSetError(kErrorFilenameTooLong);
      return 0;
    }
    MemCopy(result + n, start, length);
    n += length;
    result[n++] = '\\';
  }
  // Keep the trailing separator only when the path had one (the root always has it).
  size_t pathLength = StrLen(path);
  bool trailing = pathLength > 0 && (path[pathLength - 1] == '\\' || path[pathLength - 1] == '/');
  // n > 1 keeps the root's separator even when the path has no trailing separator.
  if (n > 1 && !trailing) n--;
  result[n] = 0;
  return CopyOut(result, size, output);
}

// ---- Directory search --------------------------------------------------------------------------------------

namespace {

// Folds a-z to A-Z, and the codes from 0xE0 to 0xFE, all but 0xF7, down by 0x20 as well. Every
// other code is left unchanged.
WChar FoldCase(WChar c) {
  if (c >= 'a' && c <= 'z') return static_cast<WChar>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WChar>(c - 0x20);
  return c;
}

// '*' any run, '?' one character, case ignored; "*.*" also matches a name without a dot.
bool MatchPattern(const WChar* pattern, const WChar* name) {
  if (pattern[0] == '*' && pattern[1] == '.' && pattern[2] == '*' && pattern[3] == 0) return true;
  // star marks the most recent '*' in the pattern, and resume marks the name position that the
  // star has taken so far.
  const WChar* star = nullptr;
  const WChar* resume = nullptr;
  // The loop runs over the name. A pattern that ends first can fall back only through a stored
  // star.
  while (*name != 0) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || (*pattern != 0 && FoldCase(*pattern) == FoldCase(*name))) {
      pattern++;
      name++;
    } else if (star != nullptr) {
      // On a mismatch, the last star takes one more character of the name and matching restarts
      // after the star. For example, "a*c" against "abbc" tries "bbc", then "bc", then "c", and
      // matches.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') pattern++;
  // Trailing stars match an empty rest, so "ab*" matches "ab".
  return *pattern == 0;
}

// Heap state behind an OsFindHandle, made by OsFindFirstFileW and freed by OsFindClose.
struct PosixSearch {
  // Stays null for a single-name search, and NextMatch then reports nothing.
  DIR* dir;
  bool single;  // a name without wildcards: the one entry has been reported
  char folder[kPosixPathSize];  // UTF-8 with a trailing '/', or empty for the current folder
  WChar pattern[kNameSize];
};

// Fills one find record from the entry in folder. Returns false when the joined path is too long,
// when the entry is gone, or when the name does not convert.
bool FillFromStat(const char* folder, const char* entry, OsFindDataW* data) {
  char full[kPosixPathSize];
  if (StrLen(folder) + StrLen(entry) + 1 > sizeof(full)) return false;
  StrCopy(StrCopy(full, folder), entry);
  struct stat st;
  // stat reports what a link points to. When it fails, lstat still finds a dangling link by
  // itself.
  if (stat(full, &st) != 0 && lstat(full, &st) != 0) return false;
  if (!PosixUtf8ToWide(entry, data->name, kNameSize)) return false;
  data->attributes = AttributesOf(st);
  // A folder reports size 0, and a link that stat could follow reports its target's size.
  data->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data->writeTime = FileTimeFromTimespec(st.st_mtim);
  data->accessTime = FileTimeFromTimespec(st.st_atim);
  data->creationTime = data->writeTime;  // no portable creation time: the last write stands in
  data->shortName[0] = 0;
  return true;
}

// Returns the next entry that matches the pattern and can be filled. "." and ".." count as well
// when the pattern matches them.
bool NextMatch(PosixSearch* search, OsFindDataW* data) {
  if (search->dir == nullptr) return false;
  for (;;) {
    struct dirent* entry = readdir(search->dir);
    if (entry == nullptr) return false;
    WChar name[kNameSize];
    // Entries whose names cannot be converted are skipped silently rather than ending the search.
    if (!PosixUtf8ToWide(entry->d_name, name, kNameSize)) continue;
    if (!MatchPattern(search->pattern, name)) continue;
    // An entry removed between readdir and stat fails here and is skipped as well.
    if (FillFromStat(search->folder, entry->d_name, data)) return true;
  }
}

// Only '*' and '?' count, so a name without them opens no listing and is looked up directly.
bool HasWildcardsW(const WChar* s) {
  for (; *s != 0; s++)
    if (*s == '*' || *s == '?') return true;
  return false;
}

// Copies the times, size and attributes as they are and converts both names. A name that does not
// convert becomes empty instead of ending the search.
void ToAnsiFindData(const OsFindDataW& wide, OsFindData* data) {
  data->attributes = wide.attributes;
  data->size = wide.size;
  data->creationTime = wide.creationTime;
  data->accessTime = wide.accessTime;
  data->writeTime = wide.writeTime;
  if (OsWideToAnsi(wide.name, data->name, sizeof(data->name)) == 0) data->name[0] = 0;
  if (OsWideToAnsi(wide.shortName, data->shortName, sizeof(data->shortName)) == 0) data->shortName[0] = 0;
}

}  // namespace

// Starts a search and fills data with the first match. Returns null with the error set when
// nothing matches or the mask is unusable.
OsFindHandle OsFindFirstFileW(const WChar* mask, OsFindDataW* data) {
  // The struct is raw heap memory and never constructed. Every field that a later call reads is
  // set before it can be used.
  PosixSearch* search = static_cast<PosixSearch*>(OsHeapAlloc(sizeof(PosixSearch)));
  if (search == nullptr) {
    PosixSetError(kErrorNotEnoughMemory);
    return nullptr;
  }
  search->dir = nullptr;
  search->single = false;
  // Split the mask into its folder (with the separator) and the pattern of the name part.
  const WChar* namePart = mask;
  // The name part starts after the last separator of either kind. For example, "dir\*.txt" splits
  // into the folder "dir\" and the pattern "*.txt".
  for (const WChar* p = mask; *p != 0; p++)
    if (*p == '\\' || *p == '/') namePart = p + 1;
  WChar folderW[kNameSize];
  size_t folderLength = static_cast<size_t>(namePart - mask);
  // Both parts must fit their WChar buffers with their terminators before anything is copied.
  bool ok = folderLength < kNameSize && WStrLen(namePart) < kNameSize;
  if (ok) {
    MemCopy(folderW, mask, folderLength * sizeof(WChar));
    folderW[folderLength] = 0;
    WStrCopy(search->pattern, namePart);
    ok = PosixPathFromWide(folderW, search->folder, sizeof(search->folder));
  } else {
    PosixSetError(kErrorFilenameTooLong);
  }
  // A mask that ends in a separator has no name part to match.
  if (ok && search->pattern[0] == 0) {
    PosixSetError(kErrorFileNotFound);
    ok = false;
  }
  if (ok && !HasWildcardsW(search->pattern)) {
    // One named entry: report it if it exists.
    char entry[kPosixPathSize];
    ok = PosixPathFromWide(search->pattern, entry, sizeof(entry));
    // A failed lookup is mapped through ENOENT with the full path, so a missing folder reads as
    // path-not-found and a missing entry as file-not-found.
    if (ok && !FillFromStat(search->folder, entry, data)) {
      char full[2 * kPosixPathSize];
      StrCopy(StrCopy(full, search->folder), entry);
      PosixSetErrno(ENOENT, full);
      ok = false;
    }
    // single is set even on failure, which is harmless because a failed search is closed right
    // below.
    search->single = true;
  } else if (ok) {
    // An empty folder part lists the current folder.
    search->dir = opendir(search->folder[0] != 0 ? search->folder : ".");
    if (search->dir == nullptr) {
      PosixSetError(errno == EACCES ? kErrorAccessDenied : kErrorPathNotFound);
      ok = false;
    } else if (!NextMatch(search, data)) {
      PosixSetError(kErrorFileNotFound);
      ok = false;
    }
  }
  if (!ok) {
    // The error is saved first so that closing the search cannot change what the caller sees.
    uint32_t error = lastError;
    OsFindClose(search);
    lastError = error;
    return nullptr;
  }
  return search;
}

// A single-name search has already reported its one entry, so every later call reports no more
// files.
bool OsFindNextFileW(OsFindHandle handle, OsFindDataW* data) {
  PosixSearch* search = static_cast<PosixSearch*>(handle);
  if (search == nullptr) {
    PosixSetError(kErrorInvalidHandle);
    return false;
  }
  if (search->single || !NextMatch(search, data)) {
    PosixSetError(kErrorNoMoreFiles);
    return false;
  }
  return true;
}

// The ANSI form converts the mask, runs the wide search and converts the first record back.
// OsAnsiToWide returning 0 is taken to mean the mask did not fit.
OsFindHandle OsFindFirstFile(const char* mask, OsFindData* data) {
  WChar wide[kNameSize];
  if (OsAnsiToWide(mask, wide, kNameSize) == 0) {
    PosixSetError(kErrorFilenameTooLong);
    return nullptr;
  }
  // The wide record is kept only for the length of this call.
  OsFindDataW* found = static_cast<OsFindDataW*>(OsHeapAlloc(sizeof(OsFindDataW)));
  if (found == nullptr) return nullptr;
  OsFindHandle search = OsFindFirstFileW(wide, found);
  // data is written only when a match was found.
  if (search != nullptr) ToAnsiFindData(*found, data);
  OsHeapFree(found);
  return search;
}

// Uses the same heap record and conversion as OsFindFirstFile, once per call.
bool OsFindNextFile(OsFindHandle search, OsFindData* data) {
  OsFindDataW* found = static_cast<OsFindDataW*>(OsHeapAlloc(sizeof(OsFindDataW)));
  if (found == nullptr) return false;
  bool ok = OsFindNextFileW(search, found);
  if (ok) ToAnsiFindData(*found, data);
  OsHeapFree(found);
  return ok;
}

// Accepts null, and closes the listing only when one was opened.
void OsFindClose(OsFindHandle handle) {
  PosixSearch* search = static_cast<PosixSearch*>(handle);
  if (search == nullptr) return;
  if (search->dir != nullptr) closedir(search->dir);
  OsHeapFree(search);
}

// ---- Time ----------------------------------------------------------------------------------------------------

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  // Counting from a March-first year puts the leap day at the end, and FloorDiv keeps the 400-year
  // era right for years before 1970.
  int64_t era = FloorDiv(y, 400);
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. For example, z = 0 gives 1970-01-01 and z = -134774 gives
// 1601-01-01.
void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  int64_t era = FloorDiv(z, 146097);
  int64_t doe = z - era * 146097;
  // Subtracting the leap days contained in doe gives the year within the 400-year era.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-first year before, so one is added back for them.
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

// For example, 2000 is a leap year while 1900 is not.
bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

}  // namespace

// Adds the local offset that applies at the universal instant. For example, a 3600-second offset
// adds 36000000000 ticks. Values with the top bit set are refused because they do not fit int64_t.
bool OsFileTimeToLocalFileTime(uint64_t universal, uint64_t* local) {
  if (universal >= 0x8000000000000000ULL) {
    PosixSetError(kErrorInvalidParameter);
    return false;
  }
  // The offset is looked up for the whole second, and the remaining ticks are kept unchanged by
  // the addition below.
  time_t seconds = static_cast<time_t>(FloorDiv(static_cast<int64_t>(universal) - kUnixEpochFileTime,
                                                kTicksPerSecond));
  struct tm tm;
  if (localtime_r(&seconds, &tm) == nullptr) {
    PosixSetError(kErrorInvalidParameter);
    return false;
  }
  *local = static_cast<uint64_t>(static_cast<int64_t>(universal) + static_cast<int64_t>(tm.tm_gmtoff) * kTicksPerSecond);
  return true;
}

// The local value's fields are read as if they were UTC, and mktime then reads them back as local
// time, which yields the universal instant including daylight saving time.
bool OsLocalFileTimeToFileTime(uint64_t local, uint64_t* universal) {
  if (local >= 0x8000000000000000ULL) {
    PosixSetError(kErrorInvalidParameter);
    return false;
  }
  // The remaining sub-second ticks are split off so that the round trip through whole seconds
  // keeps them.
  int64_t t = static_cast<int64_t>(local) - kUnixEpochFileTime;
  int64_t seconds = FloorDiv(t, kTicksPerSecond);
  int64_t rest = t - seconds * kTicksPerSecond;
  time_t asUtc = static_cast<time_t>(seconds);
  struct tm tm;
  if (gmtime_r(&asUtc, &tm) == nullptr) {
    PosixSetError(kErrorInvalidParameter);
    return false;
  }
  // -1 lets mktime decide for itself whether daylight saving time applies to that wall-clock time.
  tm.tm_isdst = -1;
  tm.tm_wday = -1;  // mktime sets it on success, which tells -1 the time from -1 the failure
  time_t utc = mktime(&tm);
  if (tm.tm_wday == -1) {
    PosixSetError(kErrorInvalidParameter);
    return false;
  }
  int64_t result = static_cast<int64_t>(utc) * kTicksPerSecond + rest + kUnixEpochFileTime;
  // A local time that maps to before 1601 cannot be stored as a file time.
  if (result < 0) {
    PosixSetError(kErrorInvalidParameter);
    return false;
  }
  *universal = static_cast<uint64_t>(result);
  return true;
}

// Splits a file time into calendar fields. Only non-negative values reach the arithmetic, so plain
// / and % give correct days and times of day.
bool OsFileTimeToSystemTime(uint64_t fileTime, OsSystemTime* out) {
  if (fileTime >= 0x8000000000000000ULL) {
    PosixSetError(kErrorInvalidParameter);
    return false;
  }
  int64_t t = static_cast<int64_t>(fileTime);
  // 864000000000 ticks make one day. For example, a value of 0 gives day 0 at midnight, which is
  // 1601-01-01 00:00:00.000.
  int64_t days = t / (kTicksPerSecond * 86400);
  int64_t rest = t % (kTicksPerSecond * 86400);
  int64_t y, m, d;
  // Shifts the day count from the 1601 epoch to the 1970 epoch that CivilFromDays uses.
  // DaysFromCivil(1601, 1, 1) is -134774.
  CivilFromDays(days + DaysFromCivil(1601, 1, 1), y, m, d);
  out->year = static_cast<uint16_t>(y);
  out->month = static_cast<uint16_t>(m);
  out->day = static_cast<uint16_t>(d);
  out->dayOfWeek = static_cast<uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  out->hour = static_cast<uint16_t>(rest / (kTicksPerSecond * 3600));
  out->minute = static_cast<uint16_t>(rest / (kTicksPerSecond * 60) % 60);
  out->second = static_cast<uint16_t>(rest / kTicksPerSecond % 60);
  // 10000 ticks make one millisecond, and the rest of a millisecond is dropped.
  out->milliseconds = static_cast<uint16_t>(rest / 10000 % 1000);
  return true;
}

bool OsSystemTimeToFileTime(const OsSystemTime* in, uint64_t* fileTime) {
  static const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Every field is range-checked before the conversion. For example, 1900-02-29 is refused because
  // IsLeap(1900) is false.
  if (in->year < 1601 || in->year > 30827 || in->month < 1 || in->month > 12 || in->day < 1 ||
      in->day > kMonthDays[in->month - 1] + (in->month == 2 && IsLeap(in->year) ? 1 : 0) || in->hour > 23 ||
      in->minute > 59 || in->second > 59 || in->milliseconds > 999) {
    PosixSetError(kErrorInvalidParameter);
    return false;
  }
  // Days since 1601-01-01, taken as the difference of two day counts from 1970.
  int64_t days = DaysFromCivil(in->year, in->month, in->day) - DaysFromCivil(1601, 1, 1);
  // The fields are validated small integers, so this fits easily in int64_t for every accepted
  // year.
  int64_t seconds = days * 86400 + in->hour * 3600 + in->minute * 60 + in->second;
  *fileTime = static_cast<uint64_t>(seconds * kTicksPerSecond + in->milliseconds * 10000LL);
  return true;
}

// Milliseconds from a monotonic clock, so changing the wall clock does not move it.
uint32_t OsTickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The cast wraps modulo 2^32, about every 49.7 days, so callers should compare ticks by unsigned
  // difference.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

// ---- Process -------------------------------------------------------------------------------------------------

// Linux file systems keep neither NT security descriptors nor alternate data streams.
bool OsHasFileSecurity() { return false; }
// Both queries report no support, so callers take the paths that do without security data or data
// streams.
bool OsHasDataStreams() { return false; }
// Both security setters fail as an invalid function without looking at their arguments.
bool OsSetFileSecurity(const char*, uint32_t, const void*) {
  PosixSetError(kErrorInvalidFunction);
  return false;
}
bool OsSetFileSecurityW(const WChar*, uint32_t, const void*) {
  PosixSetError(kErrorInvalidFunction);
  return false;
}
// Token and privilege calls fail the same way, leaving their output arguments untouched.
bool OsOpenProcessToken(OsHandle*) {
  PosixSetError(kErrorInvalidFunction);
  return false;
}
bool OsEnablePrivilege(OsHandle, const char*) {
  PosixSetError(kErrorInvalidFunction);
  return false;
}

// Reports fixed values rather than reading anything from the running system.
bool OsGetVersion(uint32_t* platformId, uint32_t* majorVersion) {
  *platformId = 2;  // the NT family
  *majorVersion = 6;
  return true;
}

// exit runs atexit handlers and flushes stdio streams. Only the low 8 bits of the code reach the
// parent, so 256 is seen as 0.
void OsExitProcess(uint32_t code) { exit(static_cast<int>(code)); }
