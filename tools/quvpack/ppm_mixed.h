// Entries that switch between PPM blocks and LZ blocks inside one entry (`--method mixed`, for tests of the
// decoders' block switching): PPM, then an LZ block, then PPM continuing the same model, then a final LZ
// block that ends the entry. The LZ blocks hold literals only, behind a table block without a delta base.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/quvpack/packer.h"
#include "tools/quvpack/ppm_packer.h"

namespace quvw {

// Appends a literal-only LZ block (a table block with fresh code lengths, then the bytes) for `size` bytes
// to `out`, followed by the end-of-block symbol and its bits: with `entryEnds` false, "a new block follows"
// (the caller appends that block's header); with it true, "the entry ends, the next entry reads new tables".
// The output is padded to a whole byte.
void AppendLiteralLzBlock(std::vector<uint8_t>& out, const uint8_t* data, size_t size, bool entryEnds);

class MixedPacker : public Packer {
 public:
  explicit MixedPacker(PpmOptions options) : enc_(options) {}
  uint8_t Method() const override { return 0x35; }
  std::vector<uint8_t> Pack(const uint8_t* data, size_t size, bool solid) override;

 private:
  PpmStreamEncoder enc_;
};

}  // namespace quvw
