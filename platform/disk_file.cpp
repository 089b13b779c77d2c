// DiskFile: the engine's file object, with the process-wide table of open files that the fatal path uses
// to close everything and delete unfinished output.
#include "platform/disk_file.h"

#include "platform/report.h"

namespace {

// CloseAll can reach at most this many files at once.
constexpr int kOpenFileSlots = 256;
DiskFile* openFiles[kOpenFileSlots];  // null at process start
// Counted, so it stays non-zero until every running CloseAll has returned.
uint32_t closingAll = 0;              // non-zero while CloseAll runs

// A console or pipe may refuse a large read; such a read is tried again with this count.
constexpr uint32_t kDeviceReadSize = 20000;

// Takes the first free slot; Open and Create call this once they hold a handle.
void Register(DiskFile* file) {
  for (DiskFile*& slot : openFiles)
    if (slot == nullptr) {
      slot = file;
      return;
    }
  // All slots taken: the file works normally but CloseAll will not see it.
}

// Clears every slot holding this file.
void Unregister(DiskFile* file) {
  for (DiskFile*& slot : openFiles)
    if (slot == file) slot = nullptr;
}

// The wide name is used only when it is non-empty and NtMajorVersion is non-zero; otherwise the
// 8-bit name goes to the ANSI call.
bool UseWide(const WChar* wideName) {
  return wideName != nullptr && wideName[0] != 0 && NtMajorVersion() != 0;
}

}  // namespace

// reportErrors starts true; CloseAll clears it so that closing everything reports nothing.
DiskFile::DiskFile() : handle(kInvalidOsHandle), created(false), reportErrors(true), closeCount(0) {
  name[0] = 0;
  wideName[0] = 0;
}

// A still-open file that this object created is deleted rather than closed, so output unfinished
// at destruction does not stay on disk.
DiskFile::~DiskFile() {
  if (handle != kInvalidOsHandle) {
    if (created)
      Delete();
    else
      Close();
  }
  Unregister(this);  // a file left in the table by a failed close must not outlive its object there
}

// Stores both names after an open or create. The 8-bit name comes from the wide one when it is missing.
static void StoreNames(DiskFile& file, const char* name, const WChar* wideName) {
  if (wideName != nullptr)
    WStrCopyBounded(file.wideName, wideName, kNameSize);
  else
    file.wideName[0] = 0;
  if (name != nullptr)
    StrCopyBounded(file.name, name, kNameSize);
  else if (wideName == nullptr || !WideToAnsi(wideName, file.name, kNameSize))
    file.name[0] = 0;
}

// Opens an existing file with a sequential-scan hint; shareWrite lets others write meanwhile. On
// failure the object keeps the file it held; only success closes it and takes the new handle.
bool DiskFile::Open(const char* fileName, const WChar* wideFileName, bool forUpdate, bool shareWrite) {
  uint32_t access = forUpdate ? kAccessRead | kAccessWrite : kAccessRead;
  uint32_t share = shareWrite ? kShareRead | kShareWrite : kShareRead;
  OsHandle h = UseWide(wideFileName)
                   ? OsCreateFileW(wideFileName, access, share, kOpenExisting, kFlagSequentialScan)
                   : OsCreateFile(fileName != nullptr ? fileName : "", access, share, kOpenExisting,
                                  kFlagSequentialScan);
  // Cleared even on failure, so a previous file still held would later be closed rather than
  // deleted.
  created = false;
  if (h == kInvalidOsHandle) return false;
  if (handle != kInvalidOsHandle) Close();  // reopening replaces the file this object held
  handle = h;
  StoreNames(*this, fileName, wideFileName);
  Register(this);
  return true;
}

// The message uses the 8-bit name, which is empty when only the wide name was given.
bool DiskFile::OpenOrReport(const char* fileName, const WChar* wideFileName) {
  if (Open(fileName, wideFileName)) return true;
  ReportOpenError(TextOrEmpty(fileName));
  return false;
}

// Unlike Open, the previous file is closed before the attempt, and the names and created flag are
// stored even when the create fails; kCreateAlways truncates an existing file.
bool DiskFile::Create(const char* fileName, const WChar* wideFileName) {
  if (handle != kInvalidOsHandle) Close();  // the previous file is kept; only this object moves on
  handle = UseWide(wideFileName)
               ? OsCreateFileW(wideFileName, kAccessRead | kAccessWrite, kShareRead, kCreateAlways, 0)
               : OsCreateFile(fileName != nullptr ? fileName : "", kAccessRead | kAccessWrite, kShareRead,
                              kCreateAlways, 0);
  created = true;
  StoreNames(*this, fileName, wideFileName);
  if (handle == kInvalidOsHandle) return false;
  Register(this);
  return true;
}

bool DiskFile::CreateOrReport(const char* fileName, const WChar* wideFileName) {
  if (Create(fileName, wideFileName)) return true;
  // The exit code is raised before the error is reported.
  RaiseExitCode(CreateError);
  ReportCreateError(TextOrEmpty(fileName));
  return false;
}

// Closing without a handle succeeds; every call advances closeCount, which FilePositionGuard
// compares to see whether the file was closed while it was alive.
bool DiskFile::Close() {
  bool ok = true;
  if (handle != kInvalidOsHandle) {
    ok = OsCloseHandle(handle);
    // While CloseAll runs, a file whose close failed stays in the table and CloseAll returns
    // false; otherwise the slot is cleared here.
    if (ok || closingAll == 0) Unregister(this);
    handle = kInvalidOsHandle;
    if (!ok && reportErrors) {
      closeCount++;
      ReportCloseError(name);
    }
  }
  closeCount++;
  return ok;
}

// Deletion goes by the stored names after closing, so it also works when the handle is already
// closed.
bool DiskFile::Delete() {
  if (handle != kInvalidOsHandle) Close();
  return DeleteByName(name, wideName);
}

// Returns the bytes read, 0 at end of file, or -1. A device or pipe refusing a large read is
// retried once with kDeviceReadSize bytes, so fewer bytes than asked may come back.
int32_t DiskFile::ReadOnce(void* buffer, uint32_t count) {
  uint32_t done = 0;
  if (OsReadFile(handle, buffer, count, &done)) return static_cast<int32_t>(done);
  if (IsDevice() && count > kDeviceReadSize) return ReadOnce(buffer, kDeviceReadSize);
  return -1;
}

int32_t DiskFile::Read(void* buffer, uint32_t count) {
  int32_t n = ReadOnce(buffer, count);
  if (n == -1 && reportErrors) ReportReadError(name);
  return n;
}

// Returns 0 at end of file or on error, the same as a zero byte.
byte DiskFile::GetByte() {
  byte b = 0;
  Read(&b, 1);
  return b;
}

// With reportErrors off a failed write returns silently; otherwise the user is asked about
// retrying, and the OS error code is restored around the question so the report shows the write's
// own error.
void DiskFile::Write(const void* buffer, uint32_t count) {
  if (count == 0) return;
  for (;;) {
    uint32_t written = 0;
    bool ok = OsWriteFile(handle, buffer, count, &written);
    if (ok || !reportErrors) return;
    uint32_t error = OsGetLastError();
    bool retry = AskWriteRetry(name);
    OsSetLastError(error);
    if (!retry) ReportWriteError(name);
    // Undo a partial write so that the whole buffer lands at its place again.
    if (written > 0 && written < count) Seek(Tell() - written, Begin);
  }
}

// Negative offsets from Current or End become absolute first: -10 from End on a 100-byte file
// becomes 90 from Begin. Without a handle it does nothing and reports success.
bool DiskFile::TrySeek(int64_t offset, SeekOrigin origin) {
  if (handle == kInvalidOsHandle) return true;
  if (offset < 0 && origin != Begin) {
    offset += origin == Current ? Tell() : Length();
    origin = Begin;
  }
  int32_t high = static_cast<int32_t>(static_cast<uint64_t>(offset) >> 32);
  // 0xFFFFFFFF is also a valid low half, so failure needs a non-zero last error; clearing it first
  // keeps a stale error from counting.
  OsSetLastError(0);
  uint32_t low = OsSetFilePointer(handle, static_cast<int32_t>(static_cast<uint32_t>(offset)), &high,
                                  static_cast<uint32_t>(origin));
  return !(low == 0xFFFFFFFFu && OsGetLastError() != 0);
}

void DiskFile::Seek(int64_t offset, SeekOrigin origin) {
  if (!TrySeek(offset, origin) && reportErrors) ReportSeekError(name);
}

// Returns -1 on failure; otherwise joins the high and low halves the OS returned.
int64_t DiskFile::Tell() {
  int32_t high = 0;
  OsSetLastError(0);
  uint32_t low = OsSetFilePointer(handle, 0, &high, kOsSeekCurrent);
  if (low == 0xFFFFFFFFu && OsGetLastError() != 0) {
    if (reportErrors) ReportSeekError(name);
    return -1;
  }
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

int64_t DiskFile::Length() {
  // Restores the current position afterwards, so Length can be called in the middle of reading.
  FilePositionGuard guard(*this);
  Seek(0, End);
  return Tell();
}

// Sets the length to exactly size by moving there and ending the file, then returns to the start;
// if the first seek fails nothing changes.
void DiskFile::Prealloc(int64_t size) {
  if (TrySeek(size, Begin)) {
    Truncate();
    Seek(0, Begin);
  }
}

bool DiskFile::Truncate() { return OsSetEndOfFile(handle); }

bool DiskFile::SetTime(const TimeStamp* mtime, const TimeStamp* ctime, const TimeStamp* atime) {
  uint64_t m = 0, c = 0, a = 0;
  // A record that converts to no time at all leaves that time unchanged instead of setting 1601.
  bool hasM = mtime != nullptr && mtime->year != 0 && (m = ToFileTime(*mtime)) != 0;
  bool hasC = ctime != nullptr && ctime->year != 0 && (c = ToFileTime(*ctime)) != 0;
  bool hasA = atime != nullptr && atime->year != 0 && (a = ToFileTime(*atime)) != 0;
  // The OS call takes creation, access and write times in that order, unlike this method's
  // parameters.
  return OsSetFileTime(handle, hasC ? &c : nullptr, hasA ? &a : nullptr, hasM ? &m : nullptr);
}

// Acts by name, so it works whether or not the handle is open.
bool DiskFile::SetAttributes(uint32_t attributes) { return SetAttributesByName(name, wideName, attributes); }

bool DiskFile::IsDevice() {
  if (handle == kInvalidOsHandle) return false;
  uint32_t type = OsGetFileType(handle);
  return type == kFileTypeChar || type == kFileTypePipe;
}

// Files are closed with errors unreported, and those created by their objects are deleted. A slot
// is cleared only on success; the result is false if any close or delete failed.
bool DiskFile::CloseAll() {
  closingAll++;
  bool result = true;
  for (DiskFile*& slot : openFiles) {
    DiskFile* file = slot;
    if (file == nullptr) continue;
    file->reportErrors = false;
    bool ok = file->created ? file->Delete() : file->Close();
    if (ok)
      slot = nullptr;
    else
      result = false;
  }
  closingAll--;
  return result;
}

FilePositionGuard::FilePositionGuard(DiskFile& file)
    : file_(&file), position_(file.Tell()), closeCount_(file.closeCount) {}

// Restores the position only when the file was not closed meanwhile.
FilePositionGuard::~FilePositionGuard() {
  if (file_->closeCount == closeCount_) file_->Seek(position_, Begin);
}

namespace {
// Assembles bytes least significant first: bytes 0x34, 0x12 with count 2 give 0x1234.
uint64_t LittleEndian(const byte* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | p[i];
  return v;
}
}  // namespace

// Returns the largest end among the header, the section table, the program table and each
// segment's file extent of a 64-bit little-endian ELF image, or 0 when the file is not one, the
// header read fails, or that end passes the file's length.
int64_t ElfImageEnd(DiskFile& file) {
  FilePositionGuard keepPosition(file);
  // Magic bytes, then class 2 (64-bit) and data 1 (little-endian).
  static const byte kElfStart[6] = {0x7F, 'E', 'L', 'F', 2, 1};
  byte header[64];
  if (!file.TrySeek(0, Begin) || file.Read(header, sizeof(header)) != static_cast<int32_t>(sizeof(header)) ||
      MemCompare(header, kElfStart, sizeof(kElfStart)) != 0)
    return 0;
  // ELF64 header fields: program and section table offsets, then entry sizes and counts.
  const uint64_t programTable = LittleEndian(header + 0x20, 8), sectionTable = LittleEndian(header + 0x28, 8);
  const uint64_t programSize = LittleEndian(header + 0x36, 2), programCount = LittleEndian(header + 0x38, 2);
  const uint64_t sectionSize = LittleEndian(header + 0x3A, 2), sectionCount = LittleEndian(header + 0x3C, 2);
  const int64_t fileLength = file.Length();
  if (fileLength <= 0) return 0;
  const uint64_t length = static_cast<uint64_t>(fileLength);
  uint64_t end = sizeof(header);
  // Each table is at most 65535 entries of at most 65535 bytes and starts before the file's end (below
  // 2^63), so none of these sums can overflow.
  if (sectionTable < length && sectionTable + sectionSize * sectionCount > end) end = sectionTable + sectionSize * sectionCount;
  if (programTable < length && programTable + programSize * programCount > end) end = programTable + programSize * programCount;
  // An entry needs 0x28 bytes to reach the segment size field, so smaller entry sizes skip the
  // loop; a failed seek or short read ends the scan with what was gathered.
  for (uint64_t i = 0; i < programCount && programSize >= 0x28 && programTable < length; i++) {
    byte entry[0x28];
    if (!file.TrySeek(static_cast<int64_t>(programTable + i * programSize), Begin) ||
        file.Read(entry, sizeof(entry)) != static_cast<int32_t>(sizeof(entry)))
      break;
    const uint64_t offset = LittleEndian(entry + 0x08, 8), fileSize = LittleEndian(entry + 0x20, 8);
    // Segments whose offset or size lie outside the file are ignored.
    if (offset < length && fileSize <= length && offset + fileSize > end) end = offset + fileSize;
  }
  // An end past the file length, such as a table claimed beyond a truncated file, gives 0.
  return end > length ? 0 : static_cast<int64_t>(end);
}
