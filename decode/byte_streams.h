// Where a decoder takes its packed bytes from and where it puts the unpacked ones. The decoders own these
// two interfaces; the data pipe of the archive layer implements both (archive, decryption, volumes on one
// side, the output file and its CRC on the other), and tests, benchmarks and fuzzers use memory.
#pragma once

#include "platform/base.h"

class PackedSource {
 public:
  // Up to count packed bytes into buffer: the number delivered, 0 at the end of the data, -1 on failure.
  virtual int32_t ReadPacked(byte* buffer, uint32_t count) = 0;

 protected:
  ~PackedSource() {}
};

class UnpackedSink {
 public:
  virtual void WriteUnpacked(const byte* data, uint32_t count) = 0;

 protected:
  ~UnpackedSink() {}
};
