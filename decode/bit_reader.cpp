/*
 * Owns the reader's buffer, zeroed with its padding so reads past the data see zero bits, and
 * fills it from an array, rewinding the position.
 */
#include "decode/bit_reader.h"

#include "platform/report.h"

BitReader::BitReader() {
  buffer = static_cast<byte*>(MemAlloc(kBufferSize + kPadding));
  if (buffer == nullptr) ReportMemoryError();
  MemFill(buffer, 0, kBufferSize + kPadding);
}

BitReader::~BitReader() { MemFree(buffer); }

uint32_t BitReader::Load(const byte* data, uint32_t size) {
  const uint32_t n = size < kBufferSize ? size : static_cast<uint32_t>(kBufferSize);
  MemCopy(buffer, data, n);
  bytePos = bitPos = 0;
  return n;
}
