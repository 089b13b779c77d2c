#include "extract/extractor.h"

#include "archive/archive_reader.h"
#include "archive/volume.h"
#include "decode/lz_decoder.h"
#include "extract/output_file.h"
#include "extract/sub_blocks.h"
#include "platform/disk_file.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/messages.h"
#include "extract/extract_reports.h"

namespace {
constexpr uint8_t kStored = 0x30;
constexpr uint64_t kLargeOutput = 100000000;
}  // namespace

Extractor::Extractor() {
  pipe.Reset();
  decoder = new LzDecoder(&pipe, &pipe);  // a failed allocation ends the run with the memory report
}

Extractor::~Extractor() {
  delete decoder;
  MemFill(password, 0, sizeof(password));
}

void Extractor::Run(ExtractOptions& options) {
  passwordRefused = false;
  options.archiveNames.Rewind();
  while (options.NextArchiveName(archiveName, archiveNameW, kNameSize)) ExtractArchive(options);
  if (writtenCount == 0) {
    if (!passwordRefused) ShowErrorLine(LoadText(MsgNothingExtracted), archiveName);
    RaiseExitCode(Warning);
  }
}

int Extractor::ExtractArchive(ExtractOptions& options) {
  ArchiveReader reader(&options);
  if (!reader.OpenOrReport(archiveName, archiveNameW[0] != 0 ? archiveNameW : nullptr)) {
    RaiseExitCode(OpenError);
    return 0;
  }
  if (!reader.IsArchive(true)) {
    if (ExtensionIs(archiveName, "quv")) RaiseExitCode(Warning);
    return 0;
  }
  if (!reader.IsOpen()) return 0;

  pipe.SetArchiveSize(static_cast<uint64_t>(reader.Length()));
  matchedCount = 0;
  if (options.password[0] != 0) StrCopyBounded(password, options.password, sizeof(password));
  pipe.SetContinuesNext(false);
  lastFileOk = stopAtNextFile = false;
  allExact = true;
  for (;;) {
    uint32_t size = reader.ReadHeader();
    if (!ProcessBlock(options, reader, size)) break;
  }
  RestoreFolderTimes();
  return 0;
}

void Extractor::RestoreFolderTimes() {
  folderNames_.Rewind();
  const char* name;
  const WChar* wide;
  for (size_t i = 0; folderNames_.Next(&name, &wide); i++) SetTimeByName(name, &folderTimes_[i], nullptr, nullptr);
  folderNames_.Clear();
  folderTimes_.Free();
}

uint32_t Extractor::MatchEntry(ExtractOptions& options, const EntryHeader& header, bool* exact) {
  if (StrLen(header.name) >= kNameSize || WStrLen(header.wideName) >= kNameSize) return 0;
  options.masks.Rewind();
  const char* mask;
  const WChar* wideMask;
  for (uint32_t index = 1; options.masks.Next(&mask, &wideMask); index++) {
    if (MaskMatch(mask, header.name)) {
      *exact = CompareNames(mask, header.name, false) == 0;
      return index;
    }
  }
  return 0;
}

bool Extractor::ProcessBlock(ExtractOptions& options, ArchiveReader& reader, uint32_t size) {
  if (size == 0) {
    if (!pipe.ContinuesNext()) return false;
    // The last entry goes on in the next volume: the switch reads its continuation header.
    if (!SwitchVolume(reader, nullptr)) {
      RaiseExitCode(Warning);
      return false;
    }
    stopAtNextFile = false;
  }

  switch (reader.lastType) {
    case FileBlock:
      return ProcessFile(options, reader);
    case 0x76:
    case 0x79:
      stopAtNextFile = true;
      break;
    case SubBlock:
      if (StrCmp(reader.sub.name, "AV") == 0) stopAtNextFile = true;
      // Security and stream sub-blocks belong to the file or folder just before them, and only one that
      // was produced completely takes them.
      if (lastFileOk) HandleSubBlock(options, reader, destName, destNameW[0] != 0 ? destNameW : nullptr);
      break;
    case EndBlock:
      if ((reader.end.flags & EndNextVolume) == 0) return false;
      if (!SwitchVolume(reader, nullptr)) {
        RaiseExitCode(Warning);
        return false;
      }
      stopAtNextFile = false;
      reader.Seek(reader.curBlockPos, Begin);
      return true;
    default:
      break;
  }
  reader.SeekToNext();
  return true;
}

void Extractor::ExtractFolder(ArchiveReader& reader) {
  EntryHeader& e = reader.entry;
  writtenCount++;
  WChar* wide = destNameW[0] != 0 ? destNameW : nullptr;
  bool created = CreateFolder(destName, wide, e.attributes) == 0;
  bool existed = false;
  if (!created) {
    uint32_t attributes = GetAttributes(destName, wide);
    if (attributes != kInvalidAttributes) {
      if (IsDirectoryAttr(attributes))
        existed = true;
      else
        PrepareOutput(nullptr, destName, e.dosTime, e.unpSize, nullptr, destNameW);
    }
    wide = destNameW[0] != 0 ? destNameW : nullptr;
    CreatePath(destName, wide, true);
    created = CreateFolder(destName, wide, e.attributes) == 0;
  }
  if (created) {
    lastFileOk = true;
  } else if (existed) {
    SetAttributesByName(destName, wide, e.attributes);
    lastFileOk = true;
  } else {
    ShowErrorLine(LoadText(MsgCannotCreateFolder), destName);
    RaiseExitCode(CreateError);
  }
  if (lastFileOk) {
    SetTimeByName(destName, &e.mtime, nullptr, nullptr);
    folderNames_.Add(destName);
    folderTimes_.Push(e.mtime);
  }
}

// The entry's name made safe for output below the current folder: the 8-bit name, replaced by the
// converted Unicode name when that has a usable 8-bit form; safeWide gets the safe Unicode name (empty
// when the entry has none).
static void SafeOutputName(const EntryHeader& e, char* outName, WChar* safeWide) {
  StrCopyBounded(outName, e.name, kNameSize);
  safeWide[0] = 0;
  if ((e.flags & EntryUnicodeName) != 0) {
    SafeRelativePathW(e.wideName, safeWide);
    char converted[kNameSize];
    if (WideToAnsi(safeWide, converted, kNameSize) && IsUsableName(converted)) StrCopy(outName, converted);
  }
  SafeRelativePath(outName, outName);
}

bool Extractor::HavePassword(const EntryHeader& e, const char* outName) {
  if ((e.flags & EntryEncrypted) == 0 || password[0] != 0) return true;
  if (AskPassword(outName, password)) return true;
  AddErrorLine(nullptr);
  AddErrorLine(LoadText(MsgWrongPassword), outName);
  // The entry is left out, so the run must not end as a success. A refused prompt is a cancel and ends
  // with UserBreak at exit; an empty password accepted without a cancel raises the warning.
  if (!IsCancelled()) RaiseExitCode(Warning);
  passwordRefused = true;
  return false;
}

bool Extractor::OpenOutput(DiskFile& output, const EntryHeader& e) {
  bool skipped = false;
  WChar* wide = destNameW[0] != 0 ? destNameW : nullptr;
  // A name that Windows takes for a device ends the run as an opened device would, but before anything
  // opens it: writing an archive's bytes to a port or the console is never wanted.
  if (IsDeviceName(destName)) {
    ShowErrorLine(LoadText(MsgDeviceName), destName);
    ReportWriteError(destName);  // ends the process
  }
  if (PrepareOutput(&output, destName, e.dosTime, e.unpSize, &skipped, wide)) return true;
  if (skipped) return false;
  ReportCreateError(destName);
  RaiseExitCode(CreateError);
  if (IsUsableName(destName)) return false;
  // A name the system cannot create: one more try under a usable form of it.
  ShowErrorLine(LoadText(MsgUnusableName), destName);
  MakeUsableName(destName, true);
  CreatePath(destName, nullptr, true);
  if (PrepareOutput(&output, destName, e.dosTime, e.unpSize, nullptr, nullptr)) return true;
  ReportCreateError(destName);
  return false;
}

void Extractor::DecodeData(ArchiveReader& reader, DiskFile& output, bool testThis, bool skipThis) {
  const EntryHeader& e = reader.entry;
  pipe.StartEntry(e.packSize);
  pipe.SetKey((e.flags & EntryEncrypted) != 0 ? e.unpVersion : 0, password,
              (e.flags & EntrySalt) != 0 ? e.salt : nullptr);
  pipe.SetEntry(nullptr);
  pipe.Attach(&reader, &output);
  pipe.SetModes(testThis, skipThis);
  if (!testThis && !reader.brokenHeader) {
    bool plausible = e.unpSize < e.packSize * 2048 &&
                     (e.unpSize < kLargeOutput || static_cast<uint64_t>(reader.Length()) > e.packSize);
    if (plausible) output.Prealloc(static_cast<int64_t>(e.unpSize));
  }
  if ((e.flags & EntrySplitBefore) == 0) {
    if (e.method == kStored) {
      pipe.CopyStored(e.unpSize);
    } else {
      decoder->SetDestSize(static_cast<int64_t>(e.unpSize));
      decoder->DecodeEntry(e.unpVersion, (e.flags & EntrySolid) != 0);
    }
  }
}

bool Extractor::ExtractFile(ArchiveReader& reader, const char* outName, bool wanted, bool& skipThis) {
  const EntryHeader& e = reader.entry;
  DiskFile output;
  bool doExtract = wanted && OpenOutput(output, e);
  bool testThis = false;
  // In a solid archive an entry that is not written is still decoded (and not checked), so that the
  // stream goes on for the next one.
  if (!doExtract && reader.isSolid) skipThis = testThis = doExtract = true;
  if (!doExtract) return false;

  if (!skipThis) {
    if (output.IsDevice()) {
      ShowErrorLine(LoadText(MsgDeviceName), destName);
      ReportWriteError(destName);
    }
    writtenCount++;
  }
  DecodeData(reader, output, testThis, skipThis);
  if (reader.IsOpen()) reader.SeekToNext();
  bool crcFailed = false;
  if (!skipThis && pipe.UnpackedCrc() != e.fileCrc) {
    ShowErrorLine(LoadText((e.flags & EntryEncrypted) != 0 ? MsgEncryptedCrcFailed : MsgCrcFailed), outName);
    crcFailed = true;
    RaiseExitCode(CrcError);
  }
  if (!testThis && !crcFailed) {
    output.SetTime(&e.mtime, nullptr, nullptr);
    output.Close();
    output.SetAttributes(e.attributes);
    lastFileOk = true;
  }
  return true;
}

bool Extractor::ProcessFile(ExtractOptions& options, ArchiveReader& reader) {
  EntryHeader& e = reader.entry;
  lastFileOk = false;
  if (stopAtNextFile) return false;
  if (matchedCount >= options.masks.Count() && allExact) return false;

  // Names in archives are OEM text; the output name is ANSI.
  OemToAnsi(e.name, e.name);
  bool exact = false;
  bool matched = MatchEntry(options, e, &exact) != 0;
  if (matched && !exact) allExact = false;
  char outName[kNameSize];
  WChar safeWide[kNameSize];
  SafeOutputName(e, outName, safeWide);

  if (reader.IsLabel()) return true;
  if ((e.flags & 0x0800) != 0 && !exact) matched = false;

  reader.ConvertAttributes();
  pipe.SetContinuesNext((e.flags & EntrySplitAfter) != 0);
  pipe.ClearVolumeFailed();
  reader.Seek(reader.nextBlockPos - static_cast<int64_t>(e.packSize), Begin);

  bool doExtract = false;
  bool skipThis = !matched && reader.isSolid;
  if (matched || reader.isSolid) {
    if (!ReportExtracting(outName, skipThis)) return false;
    if (!HavePassword(e, outName)) return false;

    // The destination is the current folder: the output path is the safe relative name itself.
    StrCopyBounded(destName, outName, sizeof(destName));
    if (safeWide[0] != 0)
      WStrCopyBounded(destNameW, safeWide, kNameSize);
    else
      destNameW[0] = 0;

    doExtract = !skipThis && (e.flags & EntrySplitBefore) == 0;
    if (e.unpVersion != 29 && e.unpVersion != 36 && e.method != kStored) {
      ShowErrorLine(LoadText(MsgUnknownMethod), outName);
      doExtract = false;
      RaiseExitCode(Warning);
    }

    if (reader.IsDirectory()) {
      if (doExtract) ExtractFolder(reader);
      return true;
    }
    doExtract = ExtractFile(reader, outName, doExtract, skipThis);
  }

  if (matched) matchedCount++;
  if (pipe.VolumeFailed() || !reader.IsOpen()) return false;
  if (!doExtract) {
    if (!reader.isSolid) {
      reader.SeekToNext();
      return true;
    }
    return skipThis;
  }
  return true;
}
