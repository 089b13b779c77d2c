// AES-128 decryption: the FIPS-197 examples, CBC decryption across calls, the length rules of DecryptBlocks,
// and agreement of the hardware and portable code.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/aes.h"
#include "tests/unit/crypto_hex.h"

using crypto_test::FromHex;
using crypto_test::HardwareSwitch;
using crypto_test::ToHex;

namespace {

typedef std::vector<unsigned char> Bytes;

// The CBC example with the FIPS-197 appendix key (four blocks).
const char kCbcKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kCbcIv[] = "000102030405060708090a0b0c0d0e0f";
const char kCbcCipher[] =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";
const char kCbcPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

void Init(AesDecryptor& aes, const char* keyHex, const char* ivHex) {
  Bytes key = FromHex(keyHex), iv = FromHex(ivHex);
  aes.AesInit(key.data(), AesDecryptor::Decrypt, iv.data());
}

class AesTest : public ::testing::TestWithParam<bool> {
 protected:
  HardwareSwitch hardware_{GetParam()};
};

TEST_P(AesTest, Fips197Examples) {
  struct Case {
    const char* key;
    const char* cipher;
    const char* plain;
  } cases[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", "00112233445566778899aabbccddeeff"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3925841d02dc09fbdc118597196a0b32", "3243f6a8885a308d313198a2e0370734"},
  };
  for (const Case& c : cases) {
    AesDecryptor aes;
    Init(aes, c.key, "00000000000000000000000000000000");
    Bytes in = FromHex(c.cipher), out(16);
    aes.DecryptBlock(in.data(), out.data());
    EXPECT_EQ(ToHex(out.data(), 16), c.plain);
    // In place, and as the first block of a chain that starts from a zero vector.
    aes.DecryptBlock(in.data(), in.data());
    EXPECT_EQ(ToHex(in.data(), 16), c.plain);
    Bytes chained = FromHex(c.cipher);
    EXPECT_EQ(aes.DecryptBlocks(chained.data(), 16), 16);
    EXPECT_EQ(ToHex(chained.data(), 16), c.plain);
  }
}

TEST_P(AesTest, CbcGivesTheSameResultHoweverTheStreamIsCut) {
  const std::vector<std::vector<int>> cuts = {{64}, {16, 16, 16, 16}, {16, 48}, {48, 16}, {32, 32}};
  for (const auto& pieces : cuts) {
    AesDecryptor aes;
    Init(aes, kCbcKey, kCbcIv);
    Bytes data = FromHex(kCbcCipher);
    int at = 0;
    for (int n : pieces) {
      EXPECT_EQ(aes.DecryptBlocks(data.data() + at, n), n);
      at += n;
    }
    EXPECT_EQ(ToHex(data.data(), data.size()), kCbcPlain);
    EXPECT_EQ(ToHex(aes.iv, 16), std::string(kCbcCipher).substr(96));  // the last cipher block
  }
}

TEST_P(AesTest, LengthRules) {
  const Bytes cipher = FromHex(kCbcCipher);
  const std::string plain = kCbcPlain;
  {
    // 20 bytes: one block is decrypted, the 4-byte tail is left as it was, the chain is the first block.
    AesDecryptor aes;
    Init(aes, kCbcKey, kCbcIv);
    Bytes data(cipher.begin(), cipher.begin() + 20);
    EXPECT_EQ(aes.DecryptBlocks(data.data(), 20), 16);
    EXPECT_EQ(ToHex(data.data(), 16), plain.substr(0, 32));
    EXPECT_EQ(Bytes(data.begin() + 16, data.end()), Bytes(cipher.begin() + 16, cipher.begin() + 20));
    EXPECT_EQ(Bytes(aes.iv, aes.iv + 16), Bytes(cipher.begin(), cipher.begin() + 16));
  }
  // Nothing to do: no change, no count, the chain is kept.
  struct Case {
    bool nullBuffer;
    int32_t length;
  } cases[] = {{false, 0}, {false, -16}, {true, 32}, {false, 15}};
  for (const Case& c : cases) {
    AesDecryptor aes;
    Init(aes, kCbcKey, kCbcIv);
    Bytes data = cipher;
    EXPECT_EQ(aes.DecryptBlocks(c.nullBuffer ? nullptr : data.data(), c.length), 0) << c.length;
    EXPECT_EQ(data, cipher);
    EXPECT_EQ(ToHex(aes.iv, 16), kCbcIv);
  }
}

TEST_P(AesTest, InitRestartsTheChain) {
  AesDecryptor aes;
  Init(aes, kCbcKey, kCbcIv);
  Bytes first = FromHex(kCbcCipher);
  aes.DecryptBlocks(first.data(), 32);
  Init(aes, kCbcKey, kCbcIv);
  Bytes again = FromHex(kCbcCipher);
  aes.DecryptBlocks(again.data(), 64);
  EXPECT_EQ(ToHex(again.data(), 64), kCbcPlain);
}

INSTANTIATE_TEST_SUITE_P(Paths, AesTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Hardware" : "Portable"; });

TEST(AesPathsTest, HardwareAndPortableAgree) {
  // Long runs exercise the interleaved hardware loop and its tail; the results must match block for block.
  crypto_test::Lcg random(99);
  for (int round = 0; round < 20; round++) {
    Bytes key(16), iv(16), data(16 * (1 + random.Next() % 40));
    for (auto& b : key) b = random.Byte();
    for (auto& b : iv) b = random.Byte();
    for (auto& b : data) b = random.Byte();
    Bytes portable = data;
    AesDecryptor fast, slow;
    fast.AesInit(key.data(), AesDecryptor::Decrypt, iv.data());
    fast.DecryptBlocks(data.data(), static_cast<int32_t>(data.size()));
    {
      HardwareSwitch off(false);
      slow.AesInit(key.data(), AesDecryptor::Decrypt, iv.data());
      slow.DecryptBlocks(portable.data(), static_cast<int32_t>(portable.size()));
    }
    EXPECT_EQ(data, portable);
    EXPECT_EQ(Bytes(fast.iv, fast.iv + 16), Bytes(slow.iv, slow.iv + 16));
  }
}

}  // namespace
