// quvpack's PPM entries decoded by the module's own LZ/PPM decoder (a separate implementation of the same
// model): pure PPM entries across orders and heap sizes, restarts on heap exhaustion, solid sequences that
// continue one model, and entries that switch between PPM and LZ blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/lz_decoder.h"
#include "archive/data_pipe.h"
#include "platform/grow_array.h"
#include "tools/quvpack/ppm_mixed.h"
#include "tools/quvpack/ppm_packer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One decoder for a whole run, as in an extraction.
class EngineRun {
 public:
  EngineRun() : decoder_(&pipe_, &pipe_) {}
  Bytes Decode(const Bytes& packed, size_t size, bool solid) {
    pipe_.Reset();
    pipe_.SetMemoryInput(packed.data(), packed.size());
    GrowArray<byte> out;
    pipe_.SetMemoryOutput(&out, static_cast<uint32_t>(size));
    decoder_.SetDestSize(static_cast<int64_t>(size));
    decoder_.DecodeEntry(29, solid);
    return Bytes(out.Data(), out.Data() + out.Size());
  }

 private:
  DataPipe pipe_;
  LzDecoder decoder_;
};

Bytes Words(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the ", "model ", "context ", "of ", "an ", "escape ", "symbol ",
                                       "in ", "window ", "and ", "frequency ", "table. ", "is ", "it\n"};
  std::mt19937 rng(seed);
  std::geometric_distribution<int> pick(0.15);
  Bytes out;
  while (out.size() < size) {
    const char* w = kWords[static_cast<size_t>(pick(rng)) % (sizeof kWords / sizeof kWords[0])];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(size);
  return out;
}

Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng() & (rng() % 3 ? 0x0F : 0xFF));
  return out;
}

TEST(PpmEngineRoundTrip, OrdersAndHeaps) {
  const Bytes text = Words(150000, 1), noise = Noise(60000, 2);
  struct Case {
    int order;
    uint32_t mib;
  };
  for (const Case c : {Case{2, 1}, Case{6, 16}, Case{16, 4}, Case{64, 1}, Case{22, 256}}) {
    for (const Bytes* data : {&text, &noise}) {
      quvw::PpmPacker packer(quvw::PpmOptions{c.order, c.mib, true});
      const Bytes packed = packer.Pack(data->data(), data->size(), false);
      EngineRun run;
      EXPECT_TRUE(run.Decode(packed, data->size(), false) == *data) << "order " << c.order << ", " << c.mib << " MiB";
    }
  }
}

TEST(PpmEngineRoundTrip, RestartsOnHeapExhaustion) {
  // 8 MiB through a 1 MiB heap: the model restarts many times, and both sides must restart at the same byte.
  Bytes data;
  for (uint32_t i = 0; data.size() < (8u << 20); i++) {
    Bytes part = i % 4 ? Words(300000, 10 + i) : Noise(20000, 10 + i);
    data.insert(data.end(), part.begin(), part.end());
  }
  quvw::PpmPacker packer(quvw::PpmOptions{16, 1, true});
  const Bytes packed = packer.Pack(data.data(), data.size(), false);
  ASSERT_GT(packer.encoder().model().restarts(), 3u);
  EngineRun run;
  EXPECT_TRUE(run.Decode(packed, data.size(), false) == data);
}

TEST(PpmEngineRoundTrip, SolidEntriesAndMixedBlocks) {
  const Bytes a = Words(80000, 21), b = Noise(30000, 22), c = Words(50000, 23);
  for (bool mixed : {false, true}) {
    std::unique_ptr<quvw::Packer> packer;
    if (mixed)
      packer = std::make_unique<quvw::MixedPacker>(quvw::PpmOptions{6, 8, true});
    else
      packer = std::make_unique<quvw::PpmPacker>(quvw::PpmOptions{6, 8, true});
    EngineRun run;
    bool solid = false;
    for (const Bytes* e : {&a, &b, &c, &a}) {
      const Bytes packed = packer->Pack(e->data(), e->size(), solid);
      EXPECT_TRUE(run.Decode(packed, e->size(), solid) == *e) << (mixed ? "mixed" : "ppm");
      solid = true;
    }
  }
}

}  // namespace
