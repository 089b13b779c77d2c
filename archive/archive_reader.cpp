#include "archive/archive_reader.h"

#include "archive/name_decoder.h"
#include "crypto/key_derivation.h"
#include "platform/crc32.h"
#include "platform/paths.h"
#include "platform/messages.h"
#include "archive/archive_reports.h"

namespace {

// The module searches its own file for the archive marker, so the marker's 7 bytes must not occur anywhere
// in the module's code or data: a literal copy would be found before the joined archive (or in a module
// without one). They are therefore kept XOR-ed with a key that is read through a volatile, so the compiler
// cannot fold the two back into the plain constant.
const byte kMaskedMarker[kMarkerSize] = {'Q' ^ 0xA5, 'u' ^ 0xA5, 'v' ^ 0xA5, '!' ^ 0xA5,
                                         0x1A ^ 0xA5, 0x07 ^ 0xA5, 0x00 ^ 0xA5};
volatile byte markerKey = 0xA5;

// Names that are this long or longer are cut; the buffers hold kNameSize units with the terminator.
constexpr size_t kNameLimit = kNameSize - 1;

bool SameBytes(const byte* a, const byte* b, size_t n) { return MemCompare(a, b, n) == 0; }

// Every '/' becomes '\'. The 8-bit name is walked character by character, so that the trail byte of a
// double-byte character is never changed.
void SlashesToBackslashesInPlace(char* name) {
  for (char* p = name; *p != 0; p = CharStep(p))
    if (*p == '/') *p = '\\';
}

void SlashesToBackslashesInPlace(WChar* name) {
  for (WChar* p = name; *p != 0; p++)
    if (*p == u'/') *p = u'\\';
}

// Decrypts whole 16-byte blocks of an encrypted header in place, continuing the CBC chain.
bool DecryptHeaderBlocks(AesDecryptor* cipher, byte* data, uint32_t size) {
  return cipher->DecryptBlocks(data, static_cast<int32_t>(size)) == static_cast<int32_t>(size);
}

}  // namespace

void MakeArchiveMarker(byte output[kMarkerSize]) {
  const byte key = markerKey;
  for (uint32_t i = 0; i < kMarkerSize; i++) output[i] = static_cast<byte>(kMaskedMarker[i] ^ key);
}

// ---- HeaderBuffer ---------------------------------------------------------------------------------------

void HeaderBuffer::Load(uint32_t n) {
  if (n == 0) return;
  const size_t held = bytes.Size();
  if (cipher == nullptr) {
    bytes.Add(n);
    const int32_t got = reader->Read(bytes.Data() + filled, n);
    if (got > 0) filled += got;
    return;
  }
  // Encrypted headers are read and decrypted in whole 16-byte blocks; bytes decrypted by an earlier Load but
  // not yet made available (the padding of the previous round) are used first.
  const uint32_t decryptedAhead = static_cast<uint32_t>(held - filled);
  if (n <= decryptedAhead) {
    filled += n;
    return;
  }
  const uint32_t missing = (n - decryptedAhead + 15) & ~15u;
  bytes.Add(missing);
  const int32_t got = reader->Read(bytes.Data() + held, missing);
  if (got <= 0) return;
  const uint32_t whole = static_cast<uint32_t>(got) & ~15u;
  if (!DecryptHeaderBlocks(cipher, bytes.Data() + held, whole)) return;
  // Only bytes that were read and decrypted count as held.
  const uint32_t available = decryptedAhead + whole;
  filled += n < available ? n : available;
  bytes.SetSize(held + whole);
}

bool HeaderBuffer::Take(uint32_t n) {
  if (overrun || n > Remaining()) {
    overrun = true;
    return false;
  }
  return true;
}

uint8_t HeaderBuffer::Get8() {
  if (!Take(1)) return 0;
  return bytes[cursor++];
}

uint16_t HeaderBuffer::Get16() {
  if (!Take(2)) return 0;
  const byte* p = bytes.Data() + cursor;
  cursor += 2;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t HeaderBuffer::Get32() {
  if (!Take(4)) return 0;
  const byte* p = bytes.Data() + cursor;
  cursor += 4;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void HeaderBuffer::GetBytes(void* destination, uint32_t n) {
  if (!Take(n)) {
    MemFill(destination, 0, n);
    return;
  }
  MemCopy(destination, bytes.Data() + cursor, n);
  cursor += static_cast<int32_t>(n);
}

void HeaderBuffer::Skip(uint32_t n) {
  if (Take(n)) cursor += static_cast<int32_t>(n);
}

uint32_t HeaderBuffer::Crc(bool partial) const {
  const int32_t last = partial ? cursor : filled;
  if (last < 3) return 0;
  return Crc32(bytes.Data() + 2, static_cast<size_t>(last - 2));
}

// ---- ArchiveReader --------------------------------------------------------------------------------------

ArchiveReader::ArchiveReader(ExtractOptions* runOptions) : options(runOptions ? runOptions : &ownOptions) {
  InitCrc32();
  main.type = MainBlock;
  main.headSize = kMainHeaderSize;
}

ArchiveReader::~ArchiveReader() {
  entry.subData.Free();
  sub.subData.Free();
  Close();
}

bool ArchiveReader::OpenArchive(const char* archiveName, const WChar* wideArchiveName) {
  if (!OpenOrReport(archiveName, wideArchiveName)) return false;
  if (!IsArchive(false)) {
    ShowErrorLine(LoadText(MsgNotArchive), archiveName);
    Close();
    return false;
  }
  return true;
}

bool ArchiveReader::CheckArchive(bool allowBroken) {
  if (IsArchive(allowBroken)) return true;
  ShowErrorLine(LoadText(MsgNotArchive), name);
  Fatal(FatalError);
  return false;
}

bool ArchiveReader::IsArchive(bool allowBroken) {
  encryptedHeaders = false;
  if (Read(marker, kMarkerSize) != static_cast<int32_t>(kMarkerSize)) return false;
  sfxOffset = 0;
  byte expected[kMarkerSize];
  MakeArchiveMarker(expected);
  if (!SameBytes(marker, expected, kMarkerSize)) {
    // A Linux module, linked statically, is larger than the block searched: its archive is searched from
    // the end of its image on.
    const int64_t imageEnd = ElfImageEnd(*this);
    if (imageEnd > static_cast<int64_t>(kMarkerSize)) Seek(imageEnd, Begin);
    // The marker may start anywhere in the first 512 KiB block after the 7 bytes already read. The scan
    // visits the first kMarkerScanSize - 16 bytes; the few bytes after them are read as well, so that a
    // marker starting near the end of the scanned range is compared with real file bytes only.
    const uint32_t scanned = kMarkerScanSize - kMarkerScanSlack;
    const uint32_t wanted = scanned + kMarkerSize - 1;
    static_assert(kMarkerScanSize - kMarkerScanSlack + kMarkerSize - 1 <= kMarkerScanSize,
                  "the compared tail fits the block");
    byte* block = static_cast<byte*>(MemAlloc(kMarkerScanSize));
    if (block == nullptr) ReportMemoryError();
    const int64_t start = Tell();
    const int32_t got = Read(block, wanted);
    const uint32_t held = got > 0 ? static_cast<uint32_t>(got) : 0;
    const uint32_t limit = held < scanned ? held : scanned;
    bool found = false;
    for (uint32_t i = 0; i < limit; i++) {
      if (block[i] == expected[0] && held - i >= kMarkerSize && SameBytes(block + i, expected, kMarkerSize)) {
        sfxOffset = static_cast<uint32_t>(start + i);
        Seek(sfxOffset, Begin);
        Read(marker, kMarkerSize);
        found = true;
        break;
      }
    }
    MemFree(block);
    if (!found) return false;
  }

  // The main block.
  if (ReadHeader() == 0 || lastType != MainBlock) return false;
  SeekToNext();
  if (lastHeaderCrc != main.headCrc) {
    ShowErrorLine(LoadText(MsgArchiveHeaderCorrupt));
    if (!allowBroken) return false;
  }
  isVolume = (main.flags & MainVolume) != 0;
  isSolid = (main.flags & MainSolid) != 0;
  hasComment = (main.flags & MainOldComment) != 0;
  encryptedHeaders = (main.flags & MainEncryptedHeaders) != 0;
  if (main.encryptVersion > 36) {
    RaiseExitCode(Warning);
    return false;
  }

  // Sub-blocks right after the main block: a "CMT" one means the archive has a comment.
  FilePositionGuard keepPosition(*this);
  const int64_t savedCur = curBlockPos;
  const int64_t savedNext = nextBlockPos;
  while (ReadHeader() != 0 && lastType == SubBlock) {
    if (StrCmp(sub.name, "CMT") == 0) hasComment = true;
    SeekToNext();
    if (Tell() != nextBlockPos) break;  // the seek was refused (errors not reported): no progress possible
  }
  curBlockPos = savedCur;
  nextBlockPos = savedNext;
  return true;
}

uint32_t ArchiveReader::RejectHeader() {
  ShowErrorLine(LoadText(MsgHeaderCorrupt), "???");
  brokenHeader = true;
  RaiseExitCode(CrcError);
  return 0;
}

uint32_t ArchiveReader::ReadHeader() {
  if (!IsOpen()) return 0;
  curBlockPos = Tell();
  if (curBlockPos < 0) return 0;  // only when errors are not reported: the position is unknown
  HeaderBuffer buffer(this);

  const bool encrypted = encryptedHeaders && curBlockPos >= static_cast<int64_t>(sfxOffset) + kEncryptedHeaderStart;
  if (encrypted && !StartHeaderDecryption(buffer)) return 0;

  buffer.Load(kBaseHeaderSize);
  if (buffer.filled == 0) {
    const int64_t length = Length();
    if (curBlockPos <= length && nextBlockPos <= length) return 0;  // the clean end of the file
    ShowErrorLine(LoadText(MsgUnexpectedEnd));
    RaiseExitCode(Warning);
    return 0;
  }
  if (buffer.filled < static_cast<int32_t>(kBaseHeaderSize)) return RejectHeader();  // cut short by the end

  BlockHeader base;
  base.headCrc = buffer.Get16();
  base.type = buffer.Get8();
  base.flags = buffer.Get16();
  base.headSize = buffer.Get16();
  if (base.headSize < kBaseHeaderSize) return RejectHeader();

  if (base.type == OldCommentBlock || (base.type == MainBlock && (base.flags & MainOldComment)))
    buffer.Load(kMainHeaderSize - kBaseHeaderSize);
  else
    buffer.Load(base.headSize - kBaseHeaderSize);

  // Positions are computed without overflow: a block whose end does not fit a file position is rejected
  // below together with any block that does not move forward.
  uint64_t next = static_cast<uint64_t>(curBlockPos) + base.headSize;
  bool nextValid = true;

  switch (base.type) {
    case MainBlock:
      static_cast<BlockHeader&>(main) = base;
      main.reserved16 = buffer.Get16();
      main.reserved32 = buffer.Get32();
      main.encryptVersion = (main.flags & MainEncryptVersion) ? buffer.Get8() : 0;
      break;
    case EndBlock:
      static_cast<BlockHeader&>(end) = base;
      end.dataCrc = (end.flags & EndDataCrc) ? buffer.Get32() : 0;
      end.volumeNumber = (end.flags & EndVolumeNumber) ? buffer.Get16() : 0;
      break;
    case FileBlock:
    case SubBlock: {
      EntryHeader& header = base.type == FileBlock ? entry : sub;
      static_cast<BlockHeader&>(header) = base;
      ReadEntry(buffer, header);
      if (buffer.overrun) return RejectHeader();
      if (header.packSize > static_cast<uint64_t>(INT64_MAX) - next) nextValid = false;
      next += header.packSize;
      if ((buffer.Crc((header.flags & EntryPartialCrc) != 0) & 0xFFFF) != header.headCrc) {
        if (base.type == SubBlock) {
          size_t length = StrLen(header.name);
          const char suffix[] = "- ???";
          if (length > kNameLimit - (sizeof(suffix) - 1)) length = kNameLimit - (sizeof(suffix) - 1);
          StrCopy(header.name + length, suffix);
        }
        brokenHeader = true;
        RaiseExitCode(Warning);
        ShowErrorLine(LoadText(MsgHeaderCorrupt), OemToAnsiShared(header.name));
      }
      break;
    }
    case OldCommentBlock:
      break;
    default:
      if (base.flags & BlockHasDataSize) next += buffer.Get32();
      break;
  }
  if (buffer.overrun) return RejectHeader();

  lastHeaderCrc = static_cast<uint16_t>(buffer.Crc(false));
  lastType = base.type;

  if (encrypted) {
    // The block also holds its salt and the padding up to whole cipher blocks.
    next += buffer.bytes.Size() - static_cast<size_t>(buffer.filled) + sizeof(headerSalt);
    if (base.headCrc != lastHeaderCrc && !AcceptEncryptedMismatch()) {
      ShowErrorLine(LoadText(MsgEncryptedCrcFailed), name);
      Close();
      brokenHeader = true;
      RaiseExitCode(CrcError);
      return 0;
    }
  }

  if (!nextValid || next > static_cast<uint64_t>(INT64_MAX) || static_cast<int64_t>(next) <= curBlockPos)
    return RejectHeader();
  nextBlockPos = static_cast<int64_t>(next);
  return static_cast<uint32_t>(buffer.filled);
}

void ArchiveReader::ReadEntry(HeaderBuffer& buffer, EntryHeader& header) {
  const uint32_t packLow = buffer.Get32();
  const uint32_t unpLow = buffer.Get32();
  header.hostOs = buffer.Get8();
  header.fileCrc = buffer.Get32();
  header.dosTime = buffer.Get32();
  header.unpVersion = buffer.Get8();
  header.method = buffer.Get8();
  header.nameSize = buffer.Get16();
  header.attributes = buffer.Get32();
  if (header.flags & EntryLargeSizes) {
    const uint32_t packHigh = buffer.Get32();
    const uint32_t unpHigh = buffer.Get32();
    header.packSize = (static_cast<uint64_t>(packHigh) << 32) | packLow;
    header.unpSize = (static_cast<uint64_t>(unpHigh) << 32) | unpLow;
  } else {
    header.packSize = packLow;
    // An unpacked size of 0xFFFFFFFF without high halves means "not known".
    header.unpSize = unpLow == 0xFFFFFFFFu ? 0x7FFFFFFF00000000ull : unpLow;
  }

  ReadEntryName(buffer, header);

  if (header.type == SubBlock) {
    // The data area fills the header up to the salt (and the extended times, which sub-blocks do not use).
    const uint32_t headerLeft = header.headSize > static_cast<uint32_t>(buffer.cursor)
                                    ? header.headSize - static_cast<uint32_t>(buffer.cursor)
                                    : 0;
    const uint32_t saltSize = (header.flags & EntrySalt) ? sizeof(header.salt) : 0;
    const uint32_t areaSize = headerLeft > saltSize ? headerLeft - saltSize : 0;
    header.subData.SetSize(0);
    if (areaSize > 0 && areaSize <= buffer.Remaining()) {
      header.subData.SetSize(areaSize);
      buffer.GetBytes(header.subData.Data(), areaSize);
    } else if (areaSize > 0) {
      buffer.Skip(areaSize);  // marks the overrun
    }
  } else {
    // Directories of old archives are marked only by their attribute; systems from code 6 on store no
    // attribute word that the platform understands.
    if (header.unpVersion < 20 && (header.attributes & 0x10)) header.flags |= EntryDirectory;
    if (header.hostOs >= 6) header.attributes = IsDirectory() ? 0x10 : 0x20;
    SlashesToBackslashesInPlace(header.name);
    SlashesToBackslashesInPlace(header.wideName);
  }

  if (header.flags & EntrySalt) buffer.GetBytes(header.salt, sizeof(header.salt));

  UnpackDosTime(header.mtime, header.dosTime);
  header.ctime = TimeStamp{};
  header.atime = TimeStamp{};
  header.arctime = TimeStamp{};
  if (header.flags & EntryExtTime) ReadExtendedTimes(buffer, header);
}

void ArchiveReader::ReadEntryName(HeaderBuffer& buffer, EntryHeader& header) {
  // The field as read, terminated. Over-long fields are passed over after the first 4095 bytes.
  char field[kNameFieldLimit + 1];
  const uint32_t taken = header.nameSize < kNameFieldLimit ? header.nameSize : uint32_t{kNameFieldLimit};
  buffer.GetBytes(field, taken);
  field[taken] = 0;
  buffer.Skip(header.nameSize - taken);
  StrCopyBounded(header.name, field, kNameSize);
  header.wideName[0] = 0;
  if (header.type != FileBlock || !(header.flags & EntryUnicodeName)) return;

  const size_t textLength = StrLen(field);
  if (textLength == header.nameSize) {
    // No zero byte inside the field: it is UTF-8. The 8-bit name is derived from the wide one and kept in
    // the OEM code page like every 8-bit name in an archive.
    DecodeUtf8(field, header.wideName, kNameLimit);
    header.name[0] = 0;
    if (!WideToAnsi(header.wideName, header.name, kNameLimit)) header.name[kNameLimit - 1] = 0;
    AnsiToOem(header.name, header.name);
  } else {
    // The 8-bit name, a zero byte, and the compact form of the wide name in the rest of the bytes taken.
    const size_t encodedSize = taken > textLength ? taken - textLength - 1 : 0;
    NameDecoder decoder;
    decoder.Decode(field, taken, reinterpret_cast<const byte*>(field) + textLength + 1, encodedSize,
                   header.wideName, kNameSize);
  }
  if (header.wideName[0] == 0) header.flags &= static_cast<uint16_t>(~EntryUnicodeName);
}

void ArchiveReader::ReadExtendedTimes(HeaderBuffer& buffer, EntryHeader& header) {
  const uint32_t timeFlags = buffer.Get16();
  TimeStamp* times[4] = {&header.mtime, &header.ctime, &header.atime, &header.arctime};
  for (uint32_t i = 0; i < 4; i++) {
    const uint32_t bits = (timeFlags >> (12 - 4 * i)) & 0x0F;
    if (!(bits & 8)) continue;
    TimeStamp& time = *times[i];
    if (i != 0) UnpackDosTime(time, buffer.Get32());
    if (bits & 4) time.second++;
    const uint32_t count = bits & 3;
    for (uint32_t j = 0; j < count; j++) time.fraction |= static_cast<int32_t>(buffer.Get8()) << (8 * (j + 3 - count));
  }
}

bool ArchiveReader::StartHeaderDecryption(HeaderBuffer& buffer) {
  if (Read(headerSalt, sizeof(headerSalt)) != static_cast<int32_t>(sizeof(headerSalt))) return false;
  if (options->password[0] == 0 && !AskPassword(name, options->password)) {
    // No password, no headers: the run ends as cancelled.
    Close();
    Fatal(UserBreak);
    return false;
  }
  DeriveKey(headerCipher, options->password, headerSalt, main.encryptVersion >= 36, false);
  buffer.cipher = &headerCipher;
  return true;
}

bool ArchiveReader::AcceptEncryptedMismatch() {
  // An end block of an encrypted-header archive may fail its CRC when it is followed by 7 zero bytes.
  if (lastType != EndBlock || !(end.flags & EndEncryptedZero)) return false;
  FilePositionGuard keepPosition(*this);
  Seek(-static_cast<int64_t>(kMarkerSize), Current);
  for (uint32_t i = 0; i < kMarkerSize; i++)
    if (GetByte() != 0) return false;
  return true;
}

void ArchiveReader::SeekToNext() { Seek(nextBlockPos, Begin); }

uint32_t ArchiveReader::SearchBlock(uint8_t blockType) {
  for (uint32_t count = 1;; count++) {
    if (count % kPumpInterval == 0) PumpIfDue();
    const uint32_t size = ReadHeader();
    if (size == 0) return 0;
    if (lastType == blockType) return size;
    if (lastType == EndBlock) return 0;
    SeekToNext();
    if (Tell() != nextBlockPos) return 0;  // the seek was refused (errors not reported)
  }
}

uint32_t ArchiveReader::SearchSubBlock(const char* subName) {
  for (;;) {
    const uint32_t size = ReadHeader();
    if (size == 0 || lastType == EndBlock) return 0;
    if (lastType == SubBlock && StrCmp(sub.name, subName) == 0) return size;
    SeekToNext();
    if (Tell() != nextBlockPos) return 0;  // the seek was refused (errors not reported)
  }
}

void ArchiveReader::ConvertAttributes() {
  if (entry.hostOs >= 3) entry.attributes = IsDirectory() ? 0x10 : 0x20;
}
