/*
 * Implements SHA-1 by hand, so that key derivation can use the variant that rewrites the caller's
 * blocks, and builds the password-to-key derivation on it, with OpenSSL doing AES-128-CBC and
 * random bytes. A hash is one Sha1Init, any number of Sha1Update calls and one Sha1Final. Final
 * zeroes the state, so DeriveKey finalizes a copy whenever it needs an intermediate digest.
 * DeriveKey feeds the same input buffer to Update 262144 times, so with preserveInput false each
 * round hashes whatever earlier rounds left in that buffer.
 */
#include "tools/quvpack/crypt.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <stdexcept>

namespace quvw {

namespace {

// Callers pass 1, 5 or 30; an n of 0 would shift by 32, which C++ leaves undefined.
inline uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

}  // namespace

void Sha1Init(Sha1State& s) {
  s.h[0] = 0x67452301u;
  s.h[1] = 0xEFCDAB89u;
  s.h[2] = 0x98BADCFEu;
  s.h[3] = 0x10325476u;
  s.h[4] = 0xC3D2E1F0u;
  s.countLow = s.countHigh = 0;
  std::memset(s.buffer, 0, sizeof s.buffer);
}

void Sha1Transform(Sha1State& s, uint8_t* block, bool preserveInput) {
  // The sixteen-word circular schedule; without preserveInput it is written back into the block at the end,
  // which leaves there exactly what an in-place schedule would: W[64..79], little-endian.
  uint32_t w[16];
  for (int t = 0; t < 16; t++)
    w[t] = (uint32_t(block[4 * t]) << 24) | (uint32_t(block[4 * t + 1]) << 16) | (uint32_t(block[4 * t + 2]) << 8) |
           block[4 * t + 3];
  uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3], e = s.h[4];
  for (int t = 0; t < 80; t++) {
    uint32_t wt;
    if (t < 16) {
      wt = w[t];
    } else {
      // The indexes wrap mod 16. At t=20, slot 1 already holds W[17], slot 12 holds W[12] and slot
      // 6 holds W[6], while slot 4 still holds W[4] = W[t-16] until this round overwrites it.
      wt = Rol(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
      w[t & 15] = wt;
    }
    uint32_t f, k;
    // The four SHA-1 round functions, each used for 20 of the 80 rounds.
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    uint32_t tmp = Rol(a, 5) + f + e + k + wt;
    e = d;
    d = c;
    c = Rol(b, 30);
    b = a;
    a = tmp;
  }
  s.h[0] += a;
  s.h[1] += b;
  s.h[2] += c;
  s.h[3] += d;
  s.h[4] += e;
  // After round 79, slot k holds W[64+k]. It is stored low byte first, the reverse of the
  // big-endian load above.
  if (!preserveInput) {
    for (int k2 = 0; k2 < 16; k2++) {
      block[4 * k2] = static_cast<uint8_t>(w[k2]);
      block[4 * k2 + 1] = static_cast<uint8_t>(w[k2] >> 8);
      block[4 * k2 + 2] = static_cast<uint8_t>(w[k2] >> 16);
      block[4 * k2 + 3] = static_cast<uint8_t>(w[k2] >> 24);
    }
  }
}

void Sha1Update(Sha1State& s, uint8_t* data, size_t length, bool preserveInput) {
  // j counts the bytes already buffered, taken from the bit count mod 512. countLow and countHigh
  // form one 64-bit bit count: a wrap of countLow carries, and length >> 29 supplies the high bits
  // that length << 3 lost in the 32-bit cast.
  size_t j = (s.countLow >> 3) & 63;
  uint32_t bits = static_cast<uint32_t>(length << 3);
  s.countLow += bits;
  if (s.countLow < bits) s.countHigh++;
  s.countHigh += static_cast<uint32_t>(length >> 29);
  size_t i = 0;
  // Example: j=60 and length=10. Four bytes complete the internal buffer, which is compressed with
  // its contents kept; no whole block is left in data, so the remaining six bytes go to
  // buffer[0..5].
  if (j + length >= 64) {
    i = 64 - j;
    std::memcpy(s.buffer + j, data, i);
    Sha1Transform(s, s.buffer, true);
    for (; i + 64 <= length; i += 64) Sha1Transform(s, data + i, preserveInput);
    j = 0;
  }
  if (length > i) std::memcpy(s.buffer + j, data + i, length - i);
}

void Sha1Final(Sha1State& s, uint32_t digest[5], bool preserveInput) {
  // The bit count is captured before padding changes it and is laid out big-endian, high word
  // first.
  uint8_t count[8];
  for (int i = 0; i < 4; i++) {
    count[i] = static_cast<uint8_t>(s.countHigh >> (24 - 8 * i));
    count[4 + i] = static_cast<uint8_t>(s.countLow >> (24 - 8 * i));
  }
  uint8_t pad = 0x80;
  Sha1Update(s, &pad, 1, preserveInput);
  // After the 0x80 byte, zero bytes are added until the count is 448 mod 512, so the eight count
  // bytes end a block exactly. These one- and eight-byte updates never compress straight from
  // their arguments, so preserveInput makes no difference here.
  while ((s.countLow & 511) != 448) {
    pad = 0;
    Sha1Update(s, &pad, 1, preserveInput);
  }
  Sha1Update(s, count, 8, preserveInput);
  for (int i = 0; i < 5; i++) digest[i] = s.h[i];
  std::memset(&s, 0, sizeof s);
}

std::array<uint8_t, 20> Sha1Digest(const void* data, size_t length) {
  Sha1State s;
  Sha1Init(s);
  // Update needs a writable pointer, so the caller's bytes are hashed from a copy.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  Sha1Update(s, copy.data(), copy.size(), true);
  uint32_t d[5];
  Sha1Final(s, d, true);
  std::array<uint8_t, 20> out;
  // Each word is emitted high byte first, giving the standard digest byte order.
  for (int i = 0; i < 20; i++) out[i] = static_cast<uint8_t>(d[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

KeyIv DeriveKey(const std::u16string& password, const uint8_t* salt, bool preserveInput) {
  std::vector<uint8_t> input;
  // The password becomes UTF-16LE bytes from at most 127 code units, followed by the 8 salt bytes
  // when a salt is given.
  size_t units = password.size() < 127 ? password.size() : 127;
  for (size_t i = 0; i < units; i++) {
    input.push_back(static_cast<uint8_t>(password[i]));
    input.push_back(static_cast<uint8_t>(password[i] >> 8));
  }
  if (salt) input.insert(input.end(), salt, salt + 8);

  KeyIv out;
  Sha1State s;
  Sha1Init(s);
  const uint32_t rounds = 0x40000;
  for (uint32_t i = 0; i < rounds; i++) {
    Sha1Update(s, input.data(), input.size(), preserveInput);
    // Each round hashes the whole input and then the round number as three little-endian bytes.
    uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
    Sha1Update(s, counter, 3, preserveInput);
    // At rounds 0, 16384, …, 245760, a copy of the state is finalized and the low byte of its
    // fifth word becomes the IV byte at index i/16384. That yields all 16 IV bytes.
    if (i % (rounds / 16) == 0) {
      Sha1State copy = s;
      uint32_t d[5];
      Sha1Final(copy, d, preserveInput);
      out.iv[i / (rounds / 16)] = static_cast<uint8_t>(d[4]);
    }
  }
  uint32_t d[5];
  Sha1Final(s, d, preserveInput);
  // The key is the first four words of the final digest, each written low byte first. This order
  // differs from Sha1Digest's.
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 4; j++) out.key[4 * k + j] = static_cast<uint8_t>(d[k] >> (8 * j));
  // The password and salt bytes are overwritten before the buffer is released.
  std::fill(input.begin(), input.end(), 0);
  return out;
}

namespace {

void AesCbc(const KeyIv& k, uint8_t* data, size_t length, bool encrypt) {
  // Padding is switched off, so the output length equals the input length. out has 16 spare bytes
  // for whatever Final could write. A zero length returns before any context is created.
  if (length % 16 != 0) throw std::runtime_error("AES-CBC input is not a whole number of blocks");
  if (length == 0) return;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) throw std::runtime_error("cannot create a cipher context");
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k.key.data(), k.iv.data(), encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  std::vector<uint8_t> out(length + 16);
  int n1 = 0, n2 = 0;
  ok = ok && EVP_CipherUpdate(ctx, out.data(), &n1, data, static_cast<int>(length)) == 1 &&
       EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1 && static_cast<size_t>(n1 + n2) == length;
  // The context is freed before any throw, and data is only overwritten after the whole operation
  // succeeded.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("AES-128-CBC failed");
  std::memcpy(data, out.data(), length);
}

}  // namespace

void AesCbcEncrypt(const KeyIv& k, uint8_t* data, size_t length) { AesCbc(k, data, length, true); }
void AesCbcDecrypt(const KeyIv& k, uint8_t* data, size_t length) { AesCbc(k, data, length, false); }

void RandomBytes(uint8_t* out, size_t length) {
  // RAND_bytes returns 1 only when it filled all length bytes.
  if (RAND_bytes(out, static_cast<int>(length)) != 1) throw std::runtime_error("no random bytes available");
}

}  // namespace quvw
