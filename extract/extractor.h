// One extraction run: walks every archive of the options and produces the selected entries below the
// current folder, verifying each by its CRC-32.
#pragma once

#include "archive/data_pipe.h"
#include "archive/extract_options.h"
#include "platform/base.h"
#include "platform/fs.h"
#include "platform/grow_array.h"

class ArchiveReader;
class DiskFile;
class LzDecoder;
struct EntryHeader;

class Extractor {
 public:
  Extractor();
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  void Run(ExtractOptions& options);
  int ExtractArchive(ExtractOptions& options);
  bool ProcessBlock(ExtractOptions& options, ArchiveReader& reader, uint32_t size);
  uint32_t MatchEntry(ExtractOptions& options, const EntryHeader& header, bool* exact);

  DataPipe pipe;
  LzDecoder* decoder = nullptr;  // owned; one for the whole run, so solid archives continue across entries
  uint32_t writtenCount = 0;
  uint32_t matchedCount = 0;
  bool allExact = true;
  char archiveName[kNameSize] = {};
  WChar archiveNameW[kNameSize] = {};
  char password[kPasswordSize] = {};
  bool lastFileOk = false;
  bool stopAtNextFile = false;
  char destName[kNameSize] = {};
  WChar destNameW[kNameSize] = {};
  bool passwordRefused = false;

 private:
  bool ProcessFile(ExtractOptions& options, ArchiveReader& reader);
  // True when the entry needs no password or one is there (asked for once); false stops the run.
  bool HavePassword(const EntryHeader& e, const char* outName);
  // Writes (or, in a solid archive, only decodes) a file entry; `wanted` says whether it is to be
  // written. False when nothing was decoded; skipThis becomes true for an entry decoded only to keep a
  // solid stream going.
  bool ExtractFile(ArchiveReader& reader, const char* outName, bool wanted, bool& skipThis);
  // Creates the output file at destName (asking about an existing one); a name the system cannot create
  // is tried once more in a usable form. False when nothing is to be written.
  bool OpenOutput(DiskFile& output, const EntryHeader& e);
  // Runs the entry's packed data through the pipe (and the decoder) into the output.
  void DecodeData(ArchiveReader& reader, DiskFile& output, bool testThis, bool skipThis);
  void ExtractFolder(ArchiveReader& reader);
  void RestoreFolderTimes();

  // Folders made in the current archive with their stored times. Files created inside a folder change its
  // time, so the times are set once more when the archive is done.
  TextList folderNames_;
  GrowArray<TimeStamp> folderTimes_;
};
