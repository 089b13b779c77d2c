#include "archive/data_pipe.h"

#include "archive/archive_reader.h"
#include "archive/volume.h"
#include "crypto/key_derivation.h"
#include "platform/crc32.h"
#include "platform/disk_file.h"
#include "archive/archive_reports.h"

DataPipe::DataPipe() { Reset(); }

void DataPipe::Reset() {
  memoryOutput = testMode = skipCrc = continuesNext = volumeFailed = false;
  memoryLeft = 0;
  memoryCursor = nullptr;
  memoryInput = nullptr;
  memoryArray = nullptr;
  packedLeft = 0;
  decryptVersion = 0;
  archiveSize = packedRead = unpackedWritten = 0;
  archive = nullptr;
  outFile = nullptr;
  entry = nullptr;
  showProgress = true;
  unpackedCrc = packedCrc = 0xFFFFFFFFu;
}

void DataPipe::Attach(ArchiveReader* archiveReader, DiskFile* outputFile) {
  if (archiveReader != nullptr) archive = archiveReader;
  if (outputFile != nullptr) outFile = outputFile;
}

void DataPipe::SetMemoryOutput(byte* buffer, uint32_t size) {
  memoryOutput = true;
  memoryCursor = buffer;
  memoryArray = nullptr;
  memoryLeft = size;
}

void DataPipe::SetMemoryOutput(GrowArray<byte>* output, uint32_t size) {
  memoryOutput = true;
  memoryCursor = nullptr;
  memoryArray = output;
  memoryLeft = size;
}

void DataPipe::SetKey(uint32_t version, const char* password, const byte* salt) {
  const bool havePassword = password != nullptr && password[0] != 0;
  decryptVersion = havePassword ? version : 0;
  // Entries older than version 29 use a cipher this module does not have; they get no key.
  if (havePassword) DeriveKey(cipher, password, salt, version >= 36, version < 29);
}

void DataPipe::SetMemoryInput(const byte* data, uint64_t size) {
  static const byte kNoData = 0;
  memoryInput = data != nullptr ? data : &kNoData;  // never null while memory input is on
  packedLeft = size;
}

void DataPipe::StartEntry(uint64_t packedSize) {
  packedRead = unpackedWritten = 0;
  unpackedCrc = packedCrc = 0xFFFFFFFFu;
  packedLeft = packedSize;
}

void DataPipe::ContinueInVolume(uint64_t packedSize, bool continues, uint64_t size) {
  continuesNext = continues;
  packedLeft = packedSize;
  archiveSize = size;
  packedRead = 0;
  packedCrc = 0xFFFFFFFFu;
}

int32_t DataPipe::ReadPacked(byte* buffer, uint32_t count) {
  if (memoryInput != nullptr) {
    const uint32_t n = count < packedLeft ? count : static_cast<uint32_t>(packedLeft);
    MemCopy(buffer, memoryInput, n);
    memoryInput += n;
    packedLeft -= n;
    packedRead += n;
    return static_cast<int32_t>(n);
  }
  const uint32_t requested = count;
  int32_t total = 0;
  int32_t last = 0;
  byte* cursor = buffer;
  while (count > 0) {
    uint32_t chunk = count;
    if (chunk > packedLeft) chunk = static_cast<uint32_t>(packedLeft);
    if (!archive->IsOpen()) return -1;
    // The decoder keeps asking after the entry's last byte (a dozen times per entry at its end); with
    // nothing left there is nothing to read, and a system call for no bytes costs more than the entry.
    last = chunk != 0 ? archive->Read(cursor, chunk) : 0;
    if (last < 0) break;
    const EntryHeader& header = entry != nullptr ? *entry : archive->entry;
    if (header.flags & EntrySplitAfter) packedCrc = UpdateCrc32(packedCrc, cursor, static_cast<uint32_t>(last));
    packedRead += static_cast<uint32_t>(last);
    cursor += last;
    total += last;
    count -= static_cast<uint32_t>(last);
    packedLeft -= static_cast<uint32_t>(last);
    if (packedLeft == 0 && continuesNext) {
      if (!SwitchVolume(*archive, this)) {
        volumeFailed = true;
        return -1;
      }
      if (count > 0) continue;
    }
    break;
  }
  if (archive != nullptr && showProgress)
    ReportProgress(archiveSize, static_cast<uint64_t>(archive->curBlockPos) + packedRead,
                   (entry != nullptr ? *entry : archive->entry).unpSize, unpackedWritten);
  if (last != -1 && decryptVersion != 0) {
    // Encrypted data comes in whole cipher blocks; a short final read is rounded up to one, but never past
    // the bytes the caller asked for. The chain goes on from the previous call, also across volumes.
    uint32_t span = (static_cast<uint32_t>(total) + kAesBlockSize - 1) & ~(kAesBlockSize - 1);
    if (span > requested) span = requested;
    cipher.DecryptBlocks(buffer, static_cast<int32_t>(span));
  }
  PumpIfDue();
  return last == -1 ? -1 : total;
}

void DataPipe::WriteUnpacked(const byte* buffer, uint32_t count) {
  if (memoryOutput) {
    if (count <= memoryLeft) {
      if (memoryArray != nullptr) {
        const size_t at = memoryArray->Size();
        memoryArray->Add(count);
        MemCopy(memoryArray->Data() + at, buffer, count);
      } else {
        MemCopy(memoryCursor, buffer, count);
        memoryCursor += count;
      }
      memoryLeft -= count;
    }
  } else if (!testMode) {
    outFile->Write(buffer, count);
  }
  unpackedWritten += count;
  if (!skipCrc) unpackedCrc = UpdateCrc32(unpackedCrc, buffer, count);
  PumpIfDue();
}

void DataPipe::CopyStored(uint64_t size) {
  // Large blocks: each takes a read and a write call, whose fixed cost shows at disk-cache speed. A small
  // entry gets a buffer just past its own size, not a large one to allocate and free. Blocks are whole
  // cipher blocks, as decryption reads them.
  const uint32_t kMaxBlock = 0x100000;
  static_assert(kMaxBlock % kAesBlockSize == 0, "whole cipher blocks");
  const uint32_t kBlock = size < kMaxBlock ? static_cast<uint32_t>((size + kAesBlockSize) & ~uint64_t{kAesBlockSize - 1})
                                           : kMaxBlock;
  byte* buffer = static_cast<byte*>(MemAlloc(kBlock));
  if (buffer == nullptr) ReportMemoryError();
  uint64_t left = size;
  for (;;) {
    int32_t n = ReadPacked(buffer, kBlock);
    if (n <= 0) break;
    uint32_t take = static_cast<uint32_t>(n);
    if (left < take) take = static_cast<uint32_t>(left);
    WriteUnpacked(buffer, take);
    left -= take;
  }
  MemFree(buffer);
}
