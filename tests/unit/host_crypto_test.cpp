// The crypto code against OpenSSL and against the archive writer's own, independent derivation: SHA-1 over
// random data, the key derivation for random passwords, salts and lengths in both variants, and AES-CBC
// decryption of random streams cut into random pieces.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "crypto/key_derivation.h"
#include "tests/unit/crypto_hex.h"
#include "tools/quvpack/crypt.h"

using crypto_test::HardwareSwitch;
using crypto_test::Lcg;
using crypto_test::ToHex;

namespace {

typedef std::vector<unsigned char> Bytes;

std::string OpensslSha1(const Bytes& data) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(data.data(), data.size(), digest);
  return ToHex(digest, sizeof(digest));
}

std::string OurSha1(Bytes data, bool preserveInput, Lcg& random) {
  Sha1State s;
  Sha1Init(s);
  for (size_t at = 0; at < data.size();) {
    size_t n = random.Next() % 300;
    if (n > data.size() - at) n = data.size() - at;
    Sha1Update(s, data.data() + at, n, preserveInput);
    at += n;
  }
  uint32_t out[5];
  Sha1Final(s, out, preserveInput);
  return crypto_test::DigestHex(out);
}

class HostCryptoTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ClearKeyCache(); }
  void TearDown() override { ClearKeyCache(); }
  HardwareSwitch hardware_{GetParam()};
};

TEST_P(HostCryptoTest, Sha1MatchesOpenssl) {
  Lcg random(GetParam() ? 1 : 2);
  for (int round = 0; round < 200; round++) {
    Bytes data(random.Next() % 5000);
    for (auto& b : data) b = random.Byte();
    const std::string expected = OpensslSha1(data);
    EXPECT_EQ(OurSha1(data, true, random), expected) << data.size();
    EXPECT_EQ(OurSha1(data, false, random), expected) << data.size();  // one pass: the write-back is not seen
  }
}

// The derivation in terms of a standard SHA-1 over the whole byte stream: the key from the digest of all
// 262144 rounds, IV byte k from the digest of the stream up to round 16384k.
struct Stream {
  std::string key, iv;
};
Stream OpensslDerivation(const Bytes& input) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  unsigned char iv[16], digest[20];
  unsigned int length = 0;
  for (uint32_t i = 0; i < 0x40000; i++) {
    EVP_DigestUpdate(ctx, input.data(), input.size());
    unsigned char counter[3] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i >> 16)};
    EVP_DigestUpdate(ctx, counter, 3);
    if (i % 0x4000 == 0) {
      EVP_MD_CTX* copy = EVP_MD_CTX_new();
      EVP_MD_CTX_copy_ex(copy, ctx);
      EVP_DigestFinal_ex(copy, digest, &length);
      EVP_MD_CTX_free(copy);
      iv[i / 0x4000] = digest[19];
    }
  }
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  unsigned char key[16];
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 4; j++) key[4 * k + j] = digest[4 * k + 3 - j];  // each word least significant byte first
  return {ToHex(key, 16), ToHex(iv, 16)};
}

struct RandomPassword {
  std::string text;      // 8-bit, code page 1252 (the posix backend's ANSI code page): ASCII and Latin-1
  std::u16string units;  // the same as UTF-16
  Bytes salt;            // empty: none
};

RandomPassword MakePassword(Lcg& random, size_t units, bool salted) {
  RandomPassword p;
  for (size_t i = 0; i < units; i++) {
    // Printable ASCII mostly, some Latin-1 letters whose code-page byte equals their code point.
    unsigned char c = random.Next() % 5 == 0 ? static_cast<unsigned char>(0xC0 + random.Next() % 0x3F)
                                             : static_cast<unsigned char>(0x21 + random.Next() % 0x5E);
    p.text += static_cast<char>(c);
    p.units += static_cast<char16_t>(c);
  }
  if (salted)
    for (int i = 0; i < 8; i++) p.salt.push_back(random.Byte());
  return p;
}

Stream OurDerivation(const RandomPassword& p, bool preserveInput) {
  AesDecryptor aes;
  DeriveKey(aes, p.text.c_str(), p.salt.empty() ? nullptr : p.salt.data(), preserveInput, false);
  return {ToHex(aes.key, 16), ToHex(aes.derivedIv, 16)};
}

TEST_P(HostCryptoTest, PreservingDerivationMatchesOpensslOverTheSameStream) {
  Lcg random(GetParam() ? 11 : 12);
  const int rounds = GetParam() ? 8 : 3;  // the portable code is slow under the sanitizers
  for (int round = 0; round < rounds; round++) {
    const size_t units = 1 + random.Next() % 127;
    RandomPassword p = MakePassword(random, units, round % 2 == 0);
    Bytes input;
    for (char16_t u : p.units) {
      input.push_back(static_cast<unsigned char>(u));
      input.push_back(static_cast<unsigned char>(u >> 8));
    }
    input.insert(input.end(), p.salt.begin(), p.salt.end());
    Stream expected = OpensslDerivation(input);
    Stream ours = OurDerivation(p, true);
    EXPECT_EQ(ours.key, expected.key) << units << " units";
    EXPECT_EQ(ours.iv, expected.iv) << units << " units";
  }
}

TEST(HostKeyDerivationTest, BothVariantsMatchTheWritersDerivation) {
  // The writer's code was written separately; it is the reference for the non-preserving variant, whose
  // results depend on the in-place rewriting of long inputs (from 29 units with a salt, 33 without).
  ClearKeyCache();
  Lcg random(21);
  struct Case {
    size_t units;
    bool salted;
    bool preserve;
  } cases[] = {{5, true, false},    {28, true, false},  {29, true, false}, {33, false, false},
               {64, true, false},   {127, false, false}, {127, true, false}, {40, true, true}};
  for (const Case& c : cases) {
    RandomPassword p = MakePassword(random, c.units, c.salted);
    quvw::KeyIv theirs = quvw::DeriveKey(p.units, p.salt.empty() ? nullptr : p.salt.data(), c.preserve);
    Stream ours = OurDerivation(p, c.preserve);
    EXPECT_EQ(ours.key, ToHex(theirs.key.data(), 16)) << c.units << " units, salt " << c.salted << ", preserve " << c.preserve;
    EXPECT_EQ(ours.iv, ToHex(theirs.iv.data(), 16)) << c.units << " units, salt " << c.salted << ", preserve " << c.preserve;
  }
  ClearKeyCache();
}

TEST_P(HostCryptoTest, CbcDecryptionMatchesOpensslInAnyPieces) {
  Lcg random(GetParam() ? 31 : 32);
  for (int round = 0; round < 50; round++) {
    Bytes key(16), iv(16), cipher(16 * (1 + random.Next() % 300));
    for (auto& b : key) b = random.Byte();
    for (auto& b : iv) b = random.Byte();
    for (auto& b : cipher) b = random.Byte();
    Bytes expected(cipher.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0, tail = 0;
    ASSERT_EQ(EVP_DecryptUpdate(ctx, expected.data(), &n, cipher.data(), static_cast<int>(cipher.size())), 1);
    ASSERT_EQ(EVP_DecryptFinal_ex(ctx, expected.data() + n, &tail), 1);
    EVP_CIPHER_CTX_free(ctx);
    expected.resize(static_cast<size_t>(n + tail));

    AesDecryptor aes;
    aes.AesInit(key.data(), AesDecryptor::Decrypt, iv.data());
    Bytes data = cipher;
    for (size_t at = 0; at < data.size();) {
      size_t piece = 16 * (random.Next() % 20);
      if (piece > data.size() - at) piece = data.size() - at;
      EXPECT_EQ(aes.DecryptBlocks(data.data() + at, static_cast<int32_t>(piece)), static_cast<int32_t>(piece));
      at += piece;
    }
    EXPECT_EQ(data, expected) << cipher.size() << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, HostCryptoTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Hardware" : "Portable"; });

}  // namespace
