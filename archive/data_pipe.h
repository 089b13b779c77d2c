// The data pipe between the archive and the decoder on one side and the output on the other: it hands out
// an entry's packed bytes (never past its packed size, decrypted when needed, switching volumes for split
// entries) and takes the unpacked bytes to a file or a memory buffer with a running CRC-32.
#pragma once

#include "crypto/aes.h"
#include "decode/byte_streams.h"
#include "platform/base.h"
#include "platform/grow_array.h"

class ArchiveReader;
class DiskFile;
struct EntryHeader;

class DataPipe final : public PackedSource, public UnpackedSink {
 public:
  DataPipe();
  DataPipe(const DataPipe&) = delete;
  DataPipe& operator=(const DataPipe&) = delete;

  void Reset();
  void Attach(ArchiveReader* archiveReader, DiskFile* outputFile);
  void SetMemoryOutput(byte* buffer, uint32_t size);
  // Memory output into a growable array that takes at most `size` bytes: it grows with the bytes actually
  // written, so a size claimed by a header is never allocated on trust.
  void SetMemoryOutput(GrowArray<byte>* output, uint32_t size);
  // Takes the packed bytes from memory instead of the archive: `packedLeft` bytes from data on (decoder
  // tests and fuzzing). Reset returns to the archive.
  void SetMemoryInput(const byte* data, uint64_t size);
  // Prepares decryption for an entry: version 0 (or an empty password) turns it off; from version 29 on the
  // cipher gets the key derived from the password and the salt (8 bytes or null).
  void SetKey(uint32_t version, const char* password, const byte* salt);
  // Bytes delivered, 0 at the end of the entry's packed data, -1 on failure.
  int32_t ReadPacked(byte* buffer, uint32_t count) override;
  void WriteUnpacked(const byte* buffer, uint32_t count) override;
  void CopyStored(uint64_t size);
  // Prepares the counters and CRC registers for one entry of packedSize bytes.
  void StartEntry(uint64_t packedSize);
  // The header whose flags and sizes the reads follow: a sub-block's own, or null for the reader's entry.
  void SetEntry(EntryHeader* header) { entry = header; }
  // The entry goes on in the next volume: reading its last byte here switches volumes.
  void SetContinuesNext(bool continues) { continuesNext = continues; }
  bool ContinuesNext() const { return continuesNext; }
  // After a switch to the next volume: the rest of the entry there (packedSize bytes, going on again when
  // `continues`), in an archive of archiveSize bytes; the packed CRC starts anew.
  void ContinueInVolume(uint64_t packedSize, bool continues, uint64_t archiveSize);
  // A volume switch needed for the entry failed; cleared for each entry with ClearVolumeFailed.
  bool VolumeFailed() const { return volumeFailed; }
  void ClearVolumeFailed() { volumeFailed = false; }
  // The archive's size, the total of the progress reports.
  void SetArchiveSize(uint64_t size) { archiveSize = size; }
  // testMode: decode and check, write nothing; skipCrc: not even the CRC (an entry only passed over).
  void SetModes(bool test, bool noCrc) {
    testMode = test;
    skipCrc = noCrc;
  }
  // The CRC-32 of the unpacked bytes and of the packed bytes of a split entry in this volume, so far.
  uint32_t UnpackedCrc() const { return ~unpackedCrc; }
  uint32_t PackedCrc() const { return ~packedCrc; }
  // Packed bytes of the entry not yet read.
  uint64_t PackedLeft() const { return packedLeft; }

 private:
  bool memoryOutput;
  uint32_t memoryLeft;
  byte* memoryCursor;
  uint64_t packedLeft;
  bool showProgress;
  bool testMode;
  bool skipCrc;
  ArchiveReader* archive;
  DiskFile* outFile;
  EntryHeader* entry;
  AesDecryptor cipher;
  uint32_t decryptVersion;
  bool continuesNext;
  bool volumeFailed;
  uint64_t archiveSize;
  uint64_t packedRead;
  uint64_t unpackedWritten;
  uint32_t unpackedCrc;
  uint32_t packedCrc;
  const byte* memoryInput;
  GrowArray<byte>* memoryArray;
};
