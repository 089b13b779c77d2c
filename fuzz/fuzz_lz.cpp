// Fuzz target for the LZ decoder: arbitrary packed bytes, decoded as one entry or as a run of up to four
// entries, into a memory output. Input layout: byte 0 picks the entry count (bits 0-1), the method (bit 2:
// 36, else 29) and how the entries after the first start (bit 3: afresh on the same window, else solid);
// bytes 1-3 the declared size of each entry; the rest is split evenly between the entries.
//
// The decoder and its 4 MiB window live for the whole run, but every input leaves it in the state of a new
// decoder, so an input reproduces its result alone. Two seeds check that: truncated_stream reads past its
// end and window_before_start copies from before its first byte, where a new decoder holds zeros and one
// that kept an earlier input's buffer or window does not; replayed in name order, they follow the others.
//
// The first entry is also decoded by the plain rendering of the decoding steps the unit tests use as their
// yardstick. Where that rendering covers the whole entry, both must give the same bytes, which also means
// that they stop at the same place on a damaged stream. Where it stops at a PPM block or a filter record,
// what it gave must be where the decoder's output starts: neither can change bytes decoded before them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decode/lz_decoder.h"
#include "archive/data_pipe.h"
#include "platform/grow_array.h"
#include "tests/unit/decode_lz_reference.h"

namespace {

// The output of every entry is taken up to this size; the declared size (three bytes) stays below it.
constexpr uint32_t kOutputLimit = 1u << 24;
// Endless filter programs would take the full budget of every run; a small one reaches the same code.
constexpr int32_t kFuzzBudget = 20000;
// A PPM block here may ask for a heap of at most this many MiB (larger ones fail the entry): heaps of up to
// 256 MiB, mapped and given back for every input, were most of this target's time. The PPM target covers
// the model with every heap size.
constexpr uint32_t kPpmMemoryLimit = 2;

// The first entry against the plain rendering; traps on a difference.
void CheckAgainstReference(const std::vector<byte>& entry, int64_t declared, const GrowArray<byte>& out) {
  bool outside = false;
  const lzref::Bytes want = lzref::Decode(entry, declared, &outside);
  const bool sizeAgrees = outside ? want.size() <= out.Size() : want.size() == out.Size();
  if (!sizeAgrees || (!want.empty() && memcmp(want.data(), out.Data(), want.size()) != 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  static DataPipe pipe;
  static LzDecoder decoder(&pipe, &pipe);
  static GrowArray<byte> out;
  static std::vector<byte> entry;
  decoder.SetFilterStepBudget(kFuzzBudget);
  decoder.SetPpmMemoryLimit(kPpmMemoryLimit);

  const uint32_t entries = (data[0] & 3) + 1;
  const uint32_t method = (data[0] & 4) ? 36 : 29;
  const bool solid = (data[0] & 8) == 0;
  const int64_t declared = static_cast<int64_t>(data[1]) << 16 | static_cast<int64_t>(data[2]) << 8 | data[3];
  const byte* packed = data + 4;
  const size_t packedSize = size - 4;
  const size_t share = packedSize / entries;

  for (uint32_t i = 0; i < entries; i++) {
    pipe.Reset();
    const size_t length = i + 1 == entries ? packedSize - share * i : share;
    // The first block of each entry is kept an LZ block (top bit clear): PPM blocks have a target of their
    // own. A later block can still be one, with a heap of at most kPpmMemoryLimit.
    entry.assign(packed + share * i, packed + share * i + length);
    if (!entry.empty()) entry[0] &= 0x7F;
    pipe.SetMemoryInput(entry.data(), entry.size());
    out.SetSize(0);
    pipe.SetMemoryOutput(&out, kOutputLimit);
    decoder.SetDestSize(declared);
    decoder.DecodeEntry(method, i > 0 && solid);
    if (i == 0) CheckAgainstReference(entry, declared, out);
  }
  // Reset here rather than at the start: a PPM heap or filter records this input allocated are released
  // within it, and libFuzzer, which finds more allocations than releases in an input, runs it a second time
  // to look for a leak.
  decoder.Reset();
  return 0;
}
