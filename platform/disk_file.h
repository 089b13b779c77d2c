// DiskFile: the one file object of the engine. Every byte read from the module's own file and every byte
// written to an extracted file goes through it. Failures are reported through the ErrorReporter unless
// reportErrors is cleared; a process-wide table of open files lets the fatal path close them all and delete
// unfinished output.
#pragma once

#include "platform/base.h"
#include "platform/fs.h"
#include "platform/os.h"

enum SeekOrigin { Begin = 0, Current = 1, End = 2 };

class DiskFile {
 public:
  DiskFile();
  virtual ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  bool Open(const char* name, const WChar* wideName, bool forUpdate = false, bool shareWrite = false);
  bool OpenOrReport(const char* name, const WChar* wideName);
  bool Create(const char* name, const WChar* wideName);
  bool CreateOrReport(const char* name, const WChar* wideName);
  bool Close();
  bool Delete();
  int32_t ReadOnce(void* buffer, uint32_t count);
  int32_t Read(void* buffer, uint32_t count);
  byte GetByte();
  void Write(const void* buffer, uint32_t count);
  bool TrySeek(int64_t offset, SeekOrigin origin);
  void Seek(int64_t offset, SeekOrigin origin);
  int64_t Tell();
  int64_t Length();
  void Prealloc(int64_t size);
  bool Truncate();
  bool SetTime(const TimeStamp* mtime, const TimeStamp* ctime, const TimeStamp* atime);
  bool SetAttributes(uint32_t attributes);
  bool IsDevice();
  bool IsOpen() const { return handle != kInvalidOsHandle; }
  static bool CloseAll();

  OsHandle handle;
  bool created;
  bool reportErrors;
  char name[kNameSize];
  WChar wideName[kNameSize];
  uint32_t closeCount;
};

// Where the image of an ELF executable (64-bit, little-endian) at the start of `file` ends: after the last
// of its section and program header tables and of the segments its program headers name. Whatever a
// self-extractor's file carries behind its image (a translation, the archive) begins there. 0 when the file
// does not start with such an image or the image claims to end past the file's end. Keeps the position.
int64_t ElfImageEnd(DiskFile& file);

// Restores a file's position on destruction, unless the file was closed (and maybe reopened) meanwhile.
class FilePositionGuard {
 public:
  explicit FilePositionGuard(DiskFile& file);
  ~FilePositionGuard();
  FilePositionGuard(const FilePositionGuard&) = delete;
  FilePositionGuard& operator=(const FilePositionGuard&) = delete;

 private:
  DiskFile* file_;
  int64_t position_;
  uint32_t closeCount_;
};
