// SHA-1: the FIPS 180-1 examples in both variants and with either implementation, feeding in pieces, and the
// non-preserving variant's write-back of the message schedule into the caller's buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "tests/unit/crypto_hex.h"

using crypto_test::DigestHex;
using crypto_test::HardwareSwitch;

namespace {

// Checks the SHA-1 code against published digests, in both the preserving and non-preserving
// variants, with the hardware path allowed or forced off by the suite parameter. Digest feeds a
// buffer to Sha1Update in pieces of a chosen size before Sha1Final, so a digest that changes with
// the cut points to faulty buffering across calls. Schedule and ScheduleTail compute a block's
// message schedule directly, giving the bytes the non-preserving variant is expected to leave over
// a block it hashes in place. HardwareSwitch allows the hardware path again when its scope ends.
std::string Digest(std::vector<unsigned char> data, bool preserveInput, size_t piece) {
  Sha1State state;
  Sha1Init(state);
  for (size_t at = 0; at < data.size(); at += piece) {
    // The last piece is shorter when the size is not a multiple of the piece: 1000000 bytes in
    // pieces of 65 end with 1000000 - 15384 * 65 = 40 bytes.
    size_t n = data.size() - at < piece ? data.size() - at : piece;
    Sha1Update(state, data.data() + at, n, preserveInput);
  }
  uint32_t out[5];
  Sha1Final(state, out, preserveInput);
  return DigestHex(out);
}

std::vector<unsigned char> Text(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

class Sha1Test : public ::testing::TestWithParam<bool> {
 protected:
  // Built before each test body runs: true lets the hardware path be used, false forces the
  // portable code for the whole test.
  HardwareSwitch hardware_{GetParam()};
};

TEST_P(Sha1Test, Fips180Examples) {
  struct Case {
    std::vector<unsigned char> data;
    const char* digest;
  } cases[] = {
      {Text("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::vector<unsigned char>(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {{}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const Case& c : cases) {
    // Both variants give the standard digest of one pass over the data, however it is cut into pieces.
    for (bool preserve : {true, false})
      for (size_t piece : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{1000}, size_t{1} << 20}) {
        // The million-byte input is only cut into pieces of 63 or more, which spares a million
        // single-byte calls.
        if (c.data.size() > 100000 && piece < 63) continue;
        EXPECT_EQ(Digest(c.data, preserve, piece), c.digest) << c.data.size() << " bytes, pieces of " << piece
                                                             << (preserve ? "" : ", not preserving");
      }
  }
}

TEST_P(Sha1Test, PreservingVariantLeavesTheInputAlone) {
  std::vector<unsigned char> data(300);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> copy = data;
  Sha1State state;
  Sha1Init(state);
  Sha1Update(state, data.data(), data.size(), true);
  EXPECT_EQ(data, copy);
}

// The schedule of one block computed the textbook way, W[0..79].
std::vector<uint32_t> Schedule(const unsigned char* block) {
  // W[0..15] are the block's words read big-endian; each later word is the XOR of W[t-3], W[t-8],
  // W[t-14] and W[t-16], rotated left by one.
  std::vector<uint32_t> w(80);
  for (int t = 0; t < 16; t++)
    w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 | uint32_t(block[4 * t + 2]) << 8 | block[4 * t + 3];
  for (int t = 16; t < 80; t++) {
    uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (x << 1) | (x >> 31);
  }
  return w;
}

std::vector<unsigned char> ScheduleTail(const unsigned char* block) {
  std::vector<uint32_t> w = Schedule(block);
  std::vector<unsigned char> out;
  // The last 16 words, W[64..79], each stored low byte first: 64 bytes, one block's worth.
  for (int k = 0; k < 16; k++)
    for (int j = 0; j < 4; j++) out.push_back(static_cast<unsigned char>(w[64 + k] >> (8 * j)));
  return out;
}

TEST_P(Sha1Test, NonPreservingTransformLeavesTheScheduleTail) {
  std::vector<unsigned char> block(64);
  for (int i = 0; i < 64; i++) block[i] = static_cast<unsigned char>(i * 37 + 5);
  std::vector<unsigned char> expected = ScheduleTail(block.data());
  Sha1State a, b;
  Sha1Init(a);
  Sha1Init(b);
  std::vector<unsigned char> kept = block;
  // Only the block passed with preserveInput false is overwritten; the copy hashed with true stays
  // untouched, and both must reach the same chaining values.
  Sha1Transform(a, block.data(), false);
  Sha1Transform(b, kept.data(), true);
  EXPECT_EQ(block, expected);
  EXPECT_EQ(std::vector<uint32_t>(a.h, a.h + 5), std::vector<uint32_t>(b.h, b.h + 5));
}

TEST_P(Sha1Test, NonPreservingUpdateRewritesOnlyBlocksHashedInPlace) {
  // 10 bytes already buffered: the first 54 bytes of the call complete the buffer, the next two runs of 64
  // are compressed in place, and the last 20 go to the buffer.
  std::vector<unsigned char> data(54 + 128 + 20);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<unsigned char>(i ^ 0x5A);
  const std::vector<unsigned char> original = data;
  unsigned char head[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  Sha1State state;
  Sha1Init(state);
  Sha1Update(state, head, sizeof(head), false);
  Sha1Update(state, data.data(), data.size(), false);
  std::vector<unsigned char> expected = original;
  // The in-place runs start at 54 and 118 (54 + 64). The bytes before 54 and from 182 on pass
  // through the internal buffer, so they and head keep their values.
  for (size_t run : {size_t{54}, size_t{118}}) {
    std::vector<unsigned char> tail = ScheduleTail(original.data() + run);
    std::copy(tail.begin(), tail.end(), expected.begin() + run);
  }
  EXPECT_EQ(data, expected);
  EXPECT_EQ(std::vector<unsigned char>(head, head + 10), std::vector<unsigned char>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha1Test, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Hardware" : "Portable"; });

TEST(Sha1PathsTest, HardwareAndPortableAgreeOnEveryLength) {
  // Without SHA extensions both digests would come from the portable code, so the comparison would
  // prove nothing.
  if (!Sha1HardwareActive()) GTEST_SKIP() << "no SHA extensions on this processor";
  crypto_test::Lcg random(7);
  std::vector<unsigned char> data(4096);
  for (auto& b : data) b = random.Byte();
  // Steps of 61 give lengths from 0 to 4087 that fall at many different offsets within a 64-byte
  // block.
  for (size_t length = 0; length < data.size(); length += 61) {
    std::vector<unsigned char> slice(data.begin(), data.begin() + length);
    std::string fast = Digest(slice, true, 1000);
    // Created after the hardware digest and destroyed at the end of each iteration, so the next
    // length is hashed with hardware allowed again.
    HardwareSwitch portable(false);
    EXPECT_EQ(Digest(slice, true, 1000), fast) << length;
  }
}

}  // namespace
