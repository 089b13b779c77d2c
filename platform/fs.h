// File-system helpers that work by name: time records and conversions, the directory scanner, folder
// creation, attributes, existence, deletion, full paths, OEM/ANSI conversion and name comparison.
// Every operation that names a file takes an 8-bit ANSI name and an optional wide name and uses the wide
// call when NtMajorVersion() is non-zero and the wide name is present and not empty.
#pragma once

#include "platform/base.h"
#include "platform/os.h"

// Broken-down local time. year 0 means "no time".
struct TimeStamp {
  int32_t year = 0;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  int32_t fraction;  // below one second, in 100 ns units
  int32_t weekDay;
  int32_t yearDay;
};

void FromFileTime(TimeStamp& t, uint64_t fileTime);  // universal file time -> local broken-down
uint64_t ToFileTime(const TimeStamp& t);             // local broken-down -> universal file time
uint64_t ToFileTime64(const TimeStamp& t);           // 0 for year 0
bool SameTime(const TimeStamp& a, const TimeStamp& b);
bool IsNewer(const TimeStamp& a, const TimeStamp& b);
bool IsNewerOrSame(const TimeStamp& a, const TimeStamp& b);
uint32_t PackDosTime(const TimeStamp& t);
void UnpackDosTime(TimeStamp& t, uint32_t value);
bool IsLeapYear(int32_t year);

struct FoundFile {
  char name[kNameSize];
  WChar nameW[kNameSize];
  uint64_t size;
  uint32_t attributes;
  bool isDir;
  TimeStamp mtime, ctime, atime;
  char shortName[14];
  uint64_t creationTime, accessTime, writeTime;  // as the platform reported them (universal)
  bool searchError;
};

class DirScanner {
 public:
  DirScanner();
  ~DirScanner();
  DirScanner(const DirScanner&) = delete;
  DirScanner& operator=(const DirScanner&) = delete;
  void SetMask(const char* mask);
  bool Next(FoundFile& found);

  char mask[kNameSize];
  WChar maskW[kNameSize];
  bool first;
  OsFindHandle findHandle;
};

bool FindFile(const char* name, const WChar* wideName, FoundFile& found);
int CreateFolder(const char* name, const WChar* wideName, uint32_t attributes);  // 0 ok, 1 failed, 2 no parent
void CreatePath(const char* path, const WChar* widePath, bool lastIsFile);
void SetTimeByName(const char* name, const TimeStamp* mtime, const TimeStamp* ctime, const TimeStamp* atime);
bool FileExists(const char* name, const WChar* wideName);
bool IsDirectoryAttr(uint32_t attributes);
uint32_t GetAttributes(const char* name, const WChar* wideName);  // 0xFFFFFFFF when absent
bool SetAttributesByName(const char* name, const WChar* wideName, uint32_t attributes);
bool ClearAttributes(const char* name, const WChar* wideName);
bool DeleteByName(const char* name, const WChar* wideName);
void FullPathName(const char* path, char* output);
void AnsiToOem(const char* input, char* output);  // may be the same buffer
void OemToAnsi(const char* input, char* output);  // may be the same buffer
const char* OemToAnsiShared(const char* oem);     // one process-wide buffer, overwritten by the next call
const char* TextOrEmpty(const char* text);
int CompareIgnoreCase(const char* a, const char* b);
int CompareIgnoreCaseN(const char* a, const char* b, size_t n);
bool IsPlainAscii(const char* s);
bool IsPlainAsciiW(const WChar* s);

// Major version of an NT-family system, 0 on any other family; asked once.
uint32_t NtMajorVersion();
