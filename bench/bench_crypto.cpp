// AES-128-CBC decryption and the password key derivation against OpenSSL, measured in the same run.
//   aes128_cbc_decrypt_vs_openssl: OpenSSL's time / ours over 64 MiB (higher is better; goal >= 0.8)
//   key_derivation_time_vs_openssl_sha1: one derivation / OpenSSL's SHA-1 over the same byte stream
//   (lower is better; goal <= 1.2)
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "crypto/key_derivation.h"

namespace {

void Fill(std::vector<unsigned char>& v, uint32_t seed) {
  for (auto& b : v) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
}

void BenchAes() {
  std::vector<unsigned char> cipher(64u << 20), ours(cipher.size()), theirs(cipher.size() + 16);
  unsigned char key[16], iv[16];
  Fill(cipher, 1);
  for (int i = 0; i < 16; i++) key[i] = static_cast<unsigned char>(i * 7 + 3), iv[i] = static_cast<unsigned char>(i * 13 + 1);

  // The data pipe decrypts the 64 KiB blocks it reads, in place, the chain going on from call to call.
  double tOurs = BestSeconds(5, [&] {
    std::memcpy(ours.data(), cipher.data(), cipher.size());
    AesDecryptor aes;
    aes.AesInit(key, AesDecryptor::Decrypt, iv);
    for (size_t at = 0; at < ours.size(); at += 0x10000) aes.DecryptBlocks(ours.data() + at, 0x10000);
  });
  double tTheirs = BestSeconds(5, [&] {
    std::memcpy(theirs.data(), cipher.data(), cipher.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    EVP_DecryptUpdate(ctx, theirs.data(), &n, theirs.data(), static_cast<int>(cipher.size()));
    EVP_CIPHER_CTX_free(ctx);
  });
  if (std::memcmp(ours.data(), theirs.data(), ours.size()) != 0) {
    std::fprintf(stderr, "AES-CBC decryption differs from OpenSSL\n");
    std::exit(1);
  }
  const double mib = cipher.size() / 1048576.0;
  std::printf("BENCH aes128_cbc_decrypt_throughput %.1f MiB/s\n", mib / tOurs);
  std::printf("BENCH aes128_cbc_decrypt_openssl_throughput %.1f MiB/s\n", mib / tTheirs);
  std::printf("BENCH aes128_cbc_decrypt_vs_openssl %.2f ratio\n", tTheirs / tOurs);
}

void BenchKeyDerivation() {
  const char password[] = "Install-2024";  // 12 units and a salt: 32 input bytes per round
  const unsigned char salt[8] = {0x91, 0x22, 0x5e, 0x07, 0xc4, 0x38, 0xab, 0x10};
  AesDecryptor aes;
  double tOurs = BestSeconds(5, [&] {
    ClearKeyCache();  // a fresh derivation each time, not a cache hit
    DeriveKey(aes, password, salt, true, false);
  });
  // The same bytes in one buffer: each round's UTF-16 password, salt and three counter bytes.
  std::vector<unsigned char> input;
  for (const char* p = password; *p; p++) input.push_back(static_cast<unsigned char>(*p)), input.push_back(0);
  input.insert(input.end(), salt, salt + 8);
  const size_t unit = input.size() + 3;
  std::vector<unsigned char> stream(unit * 0x40000);
  for (uint32_t i = 0; i < 0x40000; i++) {
    std::memcpy(stream.data() + i * unit, input.data(), input.size());
    stream[i * unit + input.size()] = static_cast<unsigned char>(i);
    stream[i * unit + input.size() + 1] = static_cast<unsigned char>(i >> 8);
    stream[i * unit + input.size() + 2] = static_cast<unsigned char>(i >> 16);
  }
  unsigned char digest[SHA_DIGEST_LENGTH];
  double tTheirs = BestSeconds(5, [&] { SHA1(stream.data(), stream.size(), digest); });
  // The key is the first 16 digest bytes with each word taken least significant byte first.
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 4; j++)
      if (aes.key[4 * k + j] != digest[4 * k + 3 - j]) {
        std::fprintf(stderr, "key derivation differs from SHA-1 over the same stream\n");
        std::exit(1);
      }
  std::printf("BENCH key_derivation_ms %.2f ms\n", tOurs * 1000);
  std::printf("BENCH key_derivation_openssl_sha1_ms %.2f ms\n", tTheirs * 1000);
  std::printf("BENCH key_derivation_time_vs_openssl_sha1 %.2f ratio\n", tOurs / tTheirs);
}

}  // namespace

void BenchCrypto() {
  BenchAes();
  BenchKeyDerivation();
}
