// The archive reader: finds the archive joined to a file, reads its main header and walks the chain of blocks
// (file entries, sub-blocks, the end block), checking every header's CRC and decoding entry names. Entry data
// is not read here: the extraction driver and the data pipe read it. The comment and sub-block data
// operations (GetComment, ReadCommentData, ReadSubData) live in archive/comment.cpp.
#pragma once

#include "crypto/aes.h"
#include "archive/data_pipe.h"
#include "archive/extract_options.h"
#include "platform/base.h"
#include "platform/disk_file.h"
#include "platform/fs.h"
#include "platform/grow_array.h"

class ArchiveReader;

// Block types.
enum BlockType : uint8_t {
  MainBlock = 0x73,
  FileBlock = 0x74,
  OldCommentBlock = 0x75,
  SubBlock = 0x7a,
  EndBlock = 0x7b,
};

// Flag bit 0x8000 on any block: a 4-byte data size follows the 7 common bytes.
enum : uint16_t { BlockHasDataSize = 0x8000 };

// Main block flags.
enum : uint16_t {
  MainVolume = 0x0001,
  MainOldComment = 0x0002,
  MainSolid = 0x0008,
  MainNewNumbering = 0x0010,
  MainEncryptedHeaders = 0x0080,
  MainEncryptVersion = 0x0200,
};

// File and sub-block flags.
enum : uint16_t {
  EntrySplitBefore = 0x0001,
  EntrySplitAfter = 0x0002,
  EntryEncrypted = 0x0004,
  EntryPartialCrc = 0x0008,
  EntrySolid = 0x0010,
  EntryDirectory = 0x00E0,  // all three bits together
  EntryLargeSizes = 0x0100,
  EntryUnicodeName = 0x0200,
  EntrySalt = 0x0400,
  EntryExtTime = 0x1000,
};

// End block flags.
enum : uint16_t {
  EndNextVolume = 0x0001,
  EndDataCrc = 0x0002,
  EndEncryptedZero = 0x0004,
  EndVolumeNumber = 0x0008,
};

enum : uint32_t {
  kMarkerSize = 7,
  kBaseHeaderSize = 7,         // headCrc, type, flags, headSize
  kMainHeaderSize = 13,        // the fixed part of the main block
  kEntryFixedSize = 32,        // file and sub-block fields up to the name (without the high size halves)
  kNameFieldLimit = 4095,      // bytes of a name field that are taken
  kMarkerScanSize = 0x80000,   // one 512 KiB block is searched for the marker
  kMarkerScanSlack = 16,       // the scan reads 16 bytes fewer than the block holds
  kEncryptedHeaderStart = 20,  // headers from sfxOffset + 20 on are encrypted (marker + 13-byte main header)
  kPumpInterval = 128,         // SearchBlock lets the window run every 128 headers
};

// The fields every block starts with.
struct BlockHeader {
  uint16_t headCrc = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t headSize = 0;
};

struct MainHeader : BlockHeader {
  uint16_t reserved16 = 0;
  uint32_t reserved32 = 0;
  uint8_t encryptVersion = 0;
};

struct EndHeader : BlockHeader {
  uint32_t dataCrc = 0;
  uint16_t volumeNumber = 0;
};

// A file block or a sub-block.
struct EntryHeader : BlockHeader {
  uint64_t packSize = 0;
  uint64_t unpSize = 0;
  uint8_t hostOs = 0;
  uint32_t fileCrc = 0;
  uint32_t dosTime = 0;
  uint8_t unpVersion = 0;
  uint8_t method = 0;
  uint16_t nameSize = 0;
  uint32_t attributes = 0;
  char name[kNameSize] = {};       // OEM code page
  WChar wideName[kNameSize] = {};  // empty when the header has no Unicode name
  GrowArray<byte> subData;         // sub-blocks: the header's data area
  byte salt[8] = {};
  TimeStamp mtime{}, ctime{}, atime{}, arctime{};
};

// The raw bytes of one header. Field reads never go past the bytes held (`filled`): a read that would is
// answered with zeros and sets `overrun`, and the reader then treats the header as corrupt.
class HeaderBuffer {
 public:
  explicit HeaderBuffer(ArchiveReader* source) : reader(source) {}
  HeaderBuffer(const HeaderBuffer&) = delete;
  HeaderBuffer& operator=(const HeaderBuffer&) = delete;

  // Makes n more header bytes available (fewer when the file ends).
  void Load(uint32_t n);
  uint8_t Get8();
  uint16_t Get16();
  uint32_t Get32();
  void GetBytes(void* destination, uint32_t n);
  void Skip(uint32_t n);
  // Bytes held and not yet read.
  uint32_t Remaining() const { return static_cast<uint32_t>(filled - cursor); }
  // The header CRC: CRC-32 of bytes 2 up to `cursor` (partial) or `filled`; 0 for fewer than 3 bytes.
  uint32_t Crc(bool partial) const;

  GrowArray<byte> bytes;
  ArchiveReader* reader;
  int32_t filled = 0;
  int32_t cursor = 0;
  AesDecryptor* cipher = nullptr;
  bool overrun = false;

 private:
  bool Take(uint32_t n);  // true when n bytes are held at cursor; else marks the overrun
};

class ArchiveReader : public DiskFile {
 public:
  explicit ArchiveReader(ExtractOptions* runOptions = nullptr);
  ~ArchiveReader() override;

  bool OpenArchive(const char* archiveName, const WChar* wideArchiveName);
  bool CheckArchive(bool allowBroken);
  bool IsArchive(bool allowBroken);
  // Number of header bytes read; 0 at the end of the archive or on error.
  uint32_t ReadHeader();
  void SeekToNext();
  uint32_t SearchBlock(uint8_t blockType);
  uint32_t SearchSubBlock(const char* subName);
  bool IsDirectory() const { return (entry.flags & EntryDirectory) == EntryDirectory; }
  bool IsLabel() const { return entry.hostOs <= 2 && (entry.attributes & 0x08) != 0; }
  void ConvertAttributes();

  // archive/comment.cpp
  bool GetComment(GrowArray<byte>& text, GrowArray<WChar>* wideText);
  uint32_t ReadCommentData(GrowArray<byte>& text, GrowArray<WChar>* wideText);
  // Data unpacked into memory (comments, security descriptors) is refused when it goes on past this size,
  // so that gigabytes of well-compressible data can make the module neither hold them nor spend the time
  // to unpack them: an installer script or a descriptor is never near it. Data written to a file
  // (streams) is bounded by the disk only.
  static constexpr uint64_t kMaxSubDataInMemory = 16u << 20;
  bool ReadSubData(GrowArray<byte>* memoryOut, DiskFile* fileOut);

  ExtractOptions* options;
  AesDecryptor headerCipher;  // key of the header being read, when headers are encrypted
  byte headerSalt[8] = {};
  byte marker[kMarkerSize] = {};
  uint32_t sfxOffset = 0;
  MainHeader main;
  EndHeader end;
  EntryHeader entry;
  EntryHeader sub;
  uint8_t lastType = 0;
  int64_t curBlockPos = 0;
  int64_t nextBlockPos = 0;
  uint16_t lastHeaderCrc = 0;
  bool isVolume = false;
  bool isSolid = false;
  bool hasComment = false;
  bool encryptedHeaders = false;
  bool brokenHeader = false;
  DataPipe subPipe;  // carries the data of comments and sub-blocks (archive/comment.cpp)

 private:
  void ReadEntry(HeaderBuffer& buffer, EntryHeader& header);
  void ReadEntryName(HeaderBuffer& buffer, EntryHeader& header);
  void ReadExtendedTimes(HeaderBuffer& buffer, EntryHeader& header);
  bool StartHeaderDecryption(HeaderBuffer& buffer);
  bool AcceptEncryptedMismatch();
  uint32_t RejectHeader();  // message 104 with "???", CrcError; returns 0

  ExtractOptions ownOptions;
};

// The 7 marker bytes, built at run time (see archive_reader.cpp for why).
void MakeArchiveMarker(byte output[kMarkerSize]);
