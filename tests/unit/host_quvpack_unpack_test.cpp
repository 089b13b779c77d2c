// quvpack's own unpacker (what `quvpack list` shows comments with) against quvpack's packers: every stream
// the LZ levels, the PPM coder and the mixed PPM/LZ coder write comes back as the bytes that went in, and
// streams it cannot or must not unpack are refused with a reason.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/quvpack/filter_packer.h"
#include "tools/quvpack/lz_packer.h"
#include "tools/quvpack/ppm_mixed.h"
#include "tools/quvpack/ppm_packer.h"
#include "tools/quvpack/unpack.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Script() {
  std::string s = "Title=Example Setup\r\nPath=%ProgramFiles%\\Example\r\nSavePath\r\nText\r\n{\r\n<html><body>\r\n";
  for (int i = 0; i < 60; i++) s += "<p>Line " + std::to_string(i) + " of the information text, welcome.</p>\r\n";
  s += "</body></html>\r\n}\r\nShortcut=D, example.exe, , Example\r\nSetup=example.exe /quiet\r\n";
  return Bytes(s.begin(), s.end());
}

Bytes Random(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Pieces that come back from far away: the script again after more than 8192 bytes and noise again after
// more than 262144, where new matches are one and two bytes longer than their slots say, with long
// distances and their low-distance codes.
Bytes FarRepeats() {
  const Bytes noise = Random(300000, 3);
  const Bytes text = Script();
  Bytes out = text;
  out.insert(out.end(), noise.begin(), noise.begin() + 10000);
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), noise.begin() + 10000, noise.end());
  out.insert(out.end(), noise.begin() + 5000, noise.begin() + 60000);
  return out;
}

struct Input {
  const char* name;
  Bytes data;
  bool farRepeats = false;
};

std::vector<Input> Inputs() {
  Bytes sameBytes(100000, 'x');
  Bytes shortText = {'S', 'i', 'l', 'e', 'n', 't'};
  return {{"script", Script()}, {"short", shortText}, {"empty", {}}, {"runs", sameBytes},
          {"random", Random(20000, 1)}, {"far repeats", FarRepeats(), true}};
}

struct Coder {
  const char* name;
  std::unique_ptr<quvw::Packer> (*make)();
  bool lz;  // far repeats are for the LZ coders' distances (the PPM coders take long to go through them)
};

// LZ levels that code every input, also one that does not get smaller.
template <int kLevel>
std::unique_ptr<quvw::Packer> Lz() {
  auto p = std::make_unique<quvw::LzPacker>(kLevel);
  p->SetStoreFallback(false);
  return p;
}

const Coder kCoders[] = {
    {"lz1", Lz<1>, true},
    {"lz3", Lz<3>, true},
    {"lz5", Lz<5>, true},
    {"ppm2", [] { return std::unique_ptr<quvw::Packer>(new quvw::PpmPacker({2, 1, true})); }, false},
    {"ppm6", [] { return std::unique_ptr<quvw::Packer>(new quvw::PpmPacker({6, 16, true})); }, false},
    // A 1 MiB heap fills up on the larger inputs, and the model restarts in the middle of the entry.
    {"ppm16 in 1 MiB", [] { return std::unique_ptr<quvw::Packer>(new quvw::PpmPacker({16, 1, true})); }, false},
    {"mixed", [] { return std::unique_ptr<quvw::Packer>(new quvw::MixedPacker(quvw::PpmOptions{})); }, false},
};

TEST(QuvpackUnpack, EveryCoderComesBackAsItsInput) {
  for (const Coder& coder : kCoders) {
    for (const Input& input : Inputs()) {
      if (input.farRepeats && !coder.lz) continue;
      std::unique_ptr<quvw::Packer> packer = coder.make();
      const Bytes packed = packer->Pack(input.data.data(), input.data.size(), false);
      Bytes out = {1, 2, 3};
      std::string why;
      EXPECT_TRUE(quvw::UnpackEntry(packed.data(), packed.size(), input.data.size(), out, why))
          << coder.name << " " << input.name << ": " << why;
      EXPECT_TRUE(out == input.data) << coder.name << " " << input.name;
    }
  }
}

TEST(QuvpackUnpack, RefusesWhatItCannotUnpack) {
  const Bytes text = Script();
  auto pack = [&](quvw::Packer& p) { return p.Pack(text.data(), text.size(), false); };
  quvw::LzPacker lz(3);
  const Bytes lzStream = pack(lz);
  quvw::PpmPacker ppm({6, 16, true});
  const Bytes ppmStream = pack(ppm);
  quvw::FilterPacker filtered(std::make_unique<quvw::LzPacker>(3));
  filtered.SetEntryFilter("delta:2");
  const Bytes filterStream = pack(filtered);
  ASSERT_EQ(filtered.Method(), 0x33);

  struct Case {
    const char* name;
    Bytes stream;
    size_t unpSize;
    const char* why;
  };
  const Case cases[] = {
      {"LZ cut short", Bytes(lzStream.begin(), lzStream.begin() + lzStream.size() / 2), text.size(), "ends early"},
      {"PPM cut short", Bytes(ppmStream.begin(), ppmStream.begin() + ppmStream.size() / 2), text.size(), "ends early"},
      {"a size other than the header's", lzStream, text.size() + 1, "bytes where the header says"},
      {"more than the header's size", lzStream, 100, "more data than the header says"},
      {"a filter record", filterStream, text.size(), "filter record"},
      // A PPM block without the reset flag as the first block: there is no model to continue.
      {"PPM block without a model", {0x80, 0, 0, 0, 0, 0}, 10, "never started"},
  };
  for (const Case& c : cases) {
    Bytes out;
    std::string why;
    EXPECT_FALSE(quvw::UnpackEntry(c.stream.data(), c.stream.size(), c.unpSize, out, why)) << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
  }
}

}  // namespace
