// Fuzz target for the LZ decoder: arbitrary packed bytes, decoded as one entry or as a solid run of up to
// four entries, into a memory output. Input layout: byte 0 picks the entry count (low two bits) and the
// method (bit 2: 36, else 29); bytes 1-3 the declared size of each entry; the rest is split evenly between
// the entries.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/lz_decoder.h"
#include "extract/data_pipe.h"
#include "platform/grow_array.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // One decoder for the whole run, as in an extraction; every input starts with a non-solid entry.
  static DataPipe pipe;
  static LzDecoder decoder(&pipe);

  const uint32_t entries = (data[0] & 3) + 1;
  const uint32_t method = (data[0] & 4) ? 36 : 29;
  const int64_t declared = static_cast<int64_t>(data[1]) << 16 | static_cast<int64_t>(data[2]) << 8 | data[3];
  const byte* packed = data + 4;
  const size_t packedSize = size - 4;
  const size_t share = packedSize / entries;

  GrowArray<byte> out;
  std::vector<byte> entry;
  for (uint32_t i = 0; i < entries; i++) {
    pipe.Reset();
    const size_t length = i + 1 == entries ? packedSize - share * i : share;
    // The first block of each entry is kept an LZ block (top bit clear); PPM blocks have a target of their
    // own, and opening a PPM heap of up to 256 MiB per input would slow this one down to a crawl.
    entry.assign(packed + share * i, packed + share * i + length);
    if (!entry.empty()) entry[0] &= 0x7F;
    pipe.SetMemoryInput(entry.data(), entry.size());
    out.SetSize(0);
    pipe.SetMemoryOutput(&out, 1u << 24);
    decoder.SetDestSize(declared);
    decoder.DecodeEntry(method, i > 0);
  }
  return 0;
}
