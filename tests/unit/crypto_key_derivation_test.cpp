// Key derivation: agreement with the derivation written out round by round, the two SHA-1 variants around the
// length where they part, the empty password, and the cache of the last four derivations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/key_derivation.h"
#include "tests/unit/crypto_hex.h"

using crypto_test::ToHex;

namespace {

typedef std::vector<unsigned char> Bytes;

struct Derived {
  std::string key, iv;
  bool operator==(const Derived& o) const { return key == o.key && iv == o.iv; }
  bool operator!=(const Derived& o) const { return !(*this == o); }
};

Derived Derive(const std::string& password, const Bytes* salt, bool preserveInput) {
  AesDecryptor aes;
  DeriveKey(aes, password.c_str(), salt ? salt->data() : nullptr, preserveInput, false);
  return {ToHex(aes.key, 16), ToHex(aes.derivedIv, 16)};
}

// The derivation as written: ASCII passwords, so the UTF-16 form is each byte followed by a zero byte.
Derived Reference(const std::string& password, const Bytes* salt, bool preserveInput) {
  Bytes input;
  for (char c : password) {
    input.push_back(static_cast<unsigned char>(c));
    input.push_back(0);
  }
  if (salt) input.insert(input.end(), salt->begin(), salt->end());
  Sha1State s;
  Sha1Init(s);
  unsigned char iv[16];
  for (uint32_t i = 0; i < 0x40000; i++) {
    Sha1Update(s, input.data(), input.size(), preserveInput);
    unsigned char counter[3] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i >> 16)};
    Sha1Update(s, counter, 3, preserveInput);
    if (i % 0x4000 == 0) {
      Sha1State t = s;
      uint32_t d[5];
      Sha1Final(t, d, preserveInput);
      iv[i / 0x4000] = static_cast<unsigned char>(d[4]);
    }
  }
  uint32_t d[5];
  Sha1Final(s, d, preserveInput);
  unsigned char key[16];
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 4; j++) key[4 * k + j] = static_cast<unsigned char>(d[k] >> (8 * j));
  return {ToHex(key, 16), ToHex(iv, 16)};
}

class KeyDerivationTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearKeyCache(); }
  void TearDown() override { ClearKeyCache(); }
  Bytes salt_ = {1, 2, 3, 4, 5, 6, 7, 8};
};

TEST_F(KeyDerivationTest, MatchesTheRoundByRoundDerivation) {
  struct Case {
    std::string password;
    bool salted;
    bool preserve;
  } cases[] = {
      {"a", false, true},      {"secret", true, true},   {"secret", true, false},
      {std::string(40, 'x'), true, true},                 // 88 input bytes, preserving
      {std::string(31, 'p'), true, false},                // 70 bytes: hashed in place, not preserving
  };
  for (const Case& c : cases) {
    const Bytes* salt = c.salted ? &salt_ : nullptr;
    EXPECT_EQ(Derive(c.password, salt, c.preserve), Reference(c.password, salt, c.preserve))
        << c.password.size() << " units" << (c.salted ? " with salt" : "") << (c.preserve ? "" : ", not preserving");
  }
}

TEST_F(KeyDerivationTest, VariantsPartFromTwentyNineUnitsWithSaltAndThirtyThreeWithout) {
  struct Case {
    size_t units;
    bool salted;
    bool same;
  } cases[] = {{28, true, true}, {29, true, false}, {32, false, true}, {33, false, false}};
  for (const Case& c : cases) {
    std::string password;
    for (size_t i = 0; i < c.units; i++) password += static_cast<char>('A' + i % 26);
    const Bytes* salt = c.salted ? &salt_ : nullptr;
    EXPECT_EQ(Derive(password, salt, true) == Derive(password, salt, false), c.same)
        << c.units << " units" << (c.salted ? " with salt" : "");
  }
}

TEST_F(KeyDerivationTest, EmptyPasswordOrSkipLeavesTheCipherAlone) {
  AesDecryptor aes;
  Bytes key(16, 0x11), iv(16, 0x22);
  aes.AesInit(key.data(), AesDecryptor::Decrypt, iv.data());
  Bytes roundKeys(&aes.roundKeys[0][0], &aes.roundKeys[0][0] + sizeof(aes.roundKeys));
  DeriveKey(aes, "", salt_.data(), true, false);
  DeriveKey(aes, "password", salt_.data(), true, true);
  EXPECT_EQ(Bytes(&aes.roundKeys[0][0], &aes.roundKeys[0][0] + sizeof(aes.roundKeys)), roundKeys);
  EXPECT_EQ(Bytes(aes.iv, aes.iv + 16), iv);
  for (const KeyCacheEntry& e : GetKeyCache().entries) EXPECT_FALSE(e.used);
}

TEST_F(KeyDerivationTest, DerivationInitialisesTheCipher) {
  AesDecryptor derived, direct;
  DeriveKey(derived, "pw", salt_.data(), true, false);
  direct.AesInit(derived.key, AesDecryptor::Decrypt, derived.derivedIv);
  EXPECT_EQ(Bytes(derived.iv, derived.iv + 16), Bytes(derived.derivedIv, derived.derivedIv + 16));
  EXPECT_EQ(0, memcmp(derived.roundKeys, direct.roundKeys, sizeof(direct.roundKeys)));
}

TEST_F(KeyDerivationTest, CacheServesRepeatsAndKeepsTheLastFour) {
  // A marked cache entry shows whether a derivation was served from the cache.
  auto markAll = [] {
    for (KeyCacheEntry& e : GetKeyCache().entries) e.key[0] ^= 0xFF;
  };
  const Derived first = Derive("one", &salt_, true);
  markAll();
  Derived again = Derive("one", &salt_, true);
  EXPECT_NE(again, first) << "a repeat is served from the cache";
  EXPECT_EQ(again.iv, first.iv);

  // The same password differing only in salt, in case or in variant is a different entry and key.
  ClearKeyCache();
  const Derived withSalt = Derive("one", &salt_, true);
  const Derived noSalt = Derive("one", nullptr, true);
  const Derived upper = Derive("ONE", &salt_, true);
  const Derived other = Derive("one", &salt_, false);  // 14 input bytes: same key under both variants
  EXPECT_NE(withSalt, noSalt);
  EXPECT_NE(withSalt, upper);
  EXPECT_EQ(withSalt, other);
  EXPECT_EQ(GetKeyCache().next, 0u);
  for (const KeyCacheEntry& e : GetKeyCache().entries) EXPECT_TRUE(e.used);

  // A fifth pair replaces the oldest (with salt); the other three still answer from the cache.
  Derive("five", &salt_, true);
  markAll();
  EXPECT_EQ(Derive("one", &salt_, true), withSalt) << "evicted: derived afresh";
  EXPECT_NE(Derive("ONE", &salt_, true), upper) << "still cached";
}

}  // namespace
