#include "crypto/aes.h"

#include "crypto/cpu_features.h"

#ifdef CRYPTO_X86
#include <immintrin.h>
#endif

namespace {

// Process-wide tables, built once. td[0][x] is the column that InvMixColumns makes from the byte
// invSbox[x] in row 0 (coefficients 14, 9, 13, 11 from the top, packed little-endian); td[r] is the same for
// row r, which is td[0] rotated left by 8r bits.
struct AesTables {
  byte sbox[256];
  byte invSbox[256];
  byte rcon[kAesRounds];
  uint32_t td[4][256];
};
AesTables tables;

inline uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t Load32(const byte* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void Store32(byte* p, uint32_t v) {
  p[0] = static_cast<byte>(v);
  p[1] = static_cast<byte>(v >> 8);
  p[2] = static_cast<byte>(v >> 16);
  p[3] = static_cast<byte>(v >> 24);
}

inline byte Times2(byte x) { return static_cast<byte>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// The tables count as built once the S-box holds its first entry, 0x63.
void BuildTables() {
  if (tables.sbox[0] != 0) return;
  // Powers of the generator 3 in GF(2^8) with the polynomial 0x11B, and their logarithms.
  byte exp[256], log[256] = {};
  byte x = 1;
  for (int i = 0; i < 255; i++) {
    exp[i] = x;
    log[x] = static_cast<byte>(i);
    x = static_cast<byte>(x ^ Times2(x));
  }
  exp[255] = exp[0];
  auto multiply = [&](byte a, byte b) -> byte {
    return a == 0 || b == 0 ? 0 : exp[(log[a] + log[b]) % 255];
  };
  for (int i = 0; i < 256; i++) {
    const byte inverse = i == 0 ? 0 : exp[(255 - log[i]) % 255];
    uint32_t s = inverse;
    s ^= Rol(s, 1) ^ Rol(s, 2) ^ Rol(s, 3) ^ Rol(s, 4);  // the affine map on 8 bits, folded below
    const byte value = static_cast<byte>((s ^ (s >> 8) ^ 0x63) & 0xFF);
    tables.invSbox[value] = static_cast<byte>(i);
    if (i != 0) tables.sbox[i] = value;
  }
  for (int i = 0; i < 256; i++) {
    const byte s = tables.invSbox[i];
    const uint32_t column = static_cast<uint32_t>(multiply(s, 14)) | static_cast<uint32_t>(multiply(s, 9)) << 8 |
                            static_cast<uint32_t>(multiply(s, 13)) << 16 | static_cast<uint32_t>(multiply(s, 11)) << 24;
    for (int r = 0; r < 4; r++) tables.td[r][i] = r == 0 ? column : Rol(column, 8 * r);
  }
  byte r = 1;
  for (uint32_t i = 0; i < kAesRounds; i++, r = Times2(r)) tables.rcon[i] = r;
  tables.sbox[0] = 0x63;  // last: marks the tables as built
}

inline uint32_t SubWord(uint32_t w) {
  return static_cast<uint32_t>(tables.sbox[w & 0xFF]) | static_cast<uint32_t>(tables.sbox[(w >> 8) & 0xFF]) << 8 |
         static_cast<uint32_t>(tables.sbox[(w >> 16) & 0xFF]) << 16 |
         static_cast<uint32_t>(tables.sbox[w >> 24]) << 24;
}

// InvMixColumns of one column: the td tables undo the S-box, so the bytes go through the S-box first.
inline uint32_t InvMixColumn(uint32_t w) {
  return tables.td[0][tables.sbox[w & 0xFF]] ^ tables.td[1][tables.sbox[(w >> 8) & 0xFF]] ^
         tables.td[2][tables.sbox[(w >> 16) & 0xFF]] ^ tables.td[3][tables.sbox[w >> 24]];
}

// The equivalent inverse cipher on columns packed little-endian (row 0 in the low byte).
void DecryptPortable(const byte roundKeys[kAesRounds + 1][kAesBlockSize], const byte* in, byte* out) {
  const uint32_t(&td)[4][256] = tables.td;
  const byte* rk = roundKeys[kAesRounds];
  uint32_t s0 = Load32(in) ^ Load32(rk), s1 = Load32(in + 4) ^ Load32(rk + 4);
  uint32_t s2 = Load32(in + 8) ^ Load32(rk + 8), s3 = Load32(in + 12) ^ Load32(rk + 12);
  for (uint32_t round = kAesRounds - 1; round >= 1; round--) {
    rk = roundKeys[round];
    const uint32_t t0 = td[0][s0 & 0xFF] ^ td[1][(s3 >> 8) & 0xFF] ^ td[2][(s2 >> 16) & 0xFF] ^ td[3][s1 >> 24] ^ Load32(rk);
    const uint32_t t1 = td[0][s1 & 0xFF] ^ td[1][(s0 >> 8) & 0xFF] ^ td[2][(s3 >> 16) & 0xFF] ^ td[3][s2 >> 24] ^ Load32(rk + 4);
    const uint32_t t2 = td[0][s2 & 0xFF] ^ td[1][(s1 >> 8) & 0xFF] ^ td[2][(s0 >> 16) & 0xFF] ^ td[3][s3 >> 24] ^ Load32(rk + 8);
    const uint32_t t3 = td[0][s3 & 0xFF] ^ td[1][(s2 >> 8) & 0xFF] ^ td[2][(s1 >> 16) & 0xFF] ^ td[3][s0 >> 24] ^ Load32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  const byte* inv = tables.invSbox;
  rk = roundKeys[0];
  auto last = [inv](uint32_t a, uint32_t b, uint32_t c, uint32_t d) -> uint32_t {
    return static_cast<uint32_t>(inv[a & 0xFF]) | static_cast<uint32_t>(inv[(b >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(inv[(c >> 16) & 0xFF]) << 16 | static_cast<uint32_t>(inv[d >> 24]) << 24;
  };
  Store32(out, last(s0, s3, s2, s1) ^ Load32(rk));
  Store32(out + 4, last(s1, s0, s3, s2) ^ Load32(rk + 4));
  Store32(out + 8, last(s2, s1, s0, s3) ^ Load32(rk + 8));
  Store32(out + 12, last(s3, s2, s1, s0) ^ Load32(rk + 12));
}

#ifdef CRYPTO_X86
// The round keys are already in the form AESDEC expects (InvMixColumns applied to keys 1..9).
#if defined(__x86_64__)
constexpr size_t kLanes = 8;  // sixteen vector registers: eight blocks in flight hide the AESDEC latency
#else
constexpr size_t kLanes = 4;  // eight vector registers on 32-bit x86
#endif

__attribute__((target("aes,sse2"))) void DecryptBlockAesNi(const byte roundKeys[kAesRounds + 1][kAesBlockSize],
                                                           const byte* in, byte* out) {
  __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[kAesRounds])));
  for (uint32_t round = kAesRounds - 1; round >= 1; round--)
    x = _mm_aesdec_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[round])));
  x = _mm_aesdeclast_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[0])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

// CBC over `blocks` whole blocks in place; kLanes blocks at a time, since each plain block needs only its
// own and the previous cipher block.
__attribute__((target("aes,sse2"))) void CbcDecryptAesNi(const byte roundKeys[kAesRounds + 1][kAesBlockSize],
                                                         byte* chain, byte* p, size_t blocks) {
  __m128i k[kAesRounds + 1];
  for (uint32_t r = 0; r <= kAesRounds; r++) k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[r]));
  __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (; blocks >= kLanes; blocks -= kLanes, p += kLanes * kAesBlockSize) {
    __m128i c[kLanes], x[kLanes];
#pragma GCC unroll 8
    for (size_t i = 0; i < kLanes; i++) {
      c[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * kAesBlockSize));
      x[i] = _mm_xor_si128(c[i], k[kAesRounds]);
    }
#pragma GCC unroll 9
    for (uint32_t round = kAesRounds - 1; round >= 1; round--) {
#pragma GCC unroll 8
      for (size_t i = 0; i < kLanes; i++) x[i] = _mm_aesdec_si128(x[i], k[round]);
    }
#pragma GCC unroll 8
    for (size_t i = 0; i < kLanes; i++) {
      x[i] = _mm_xor_si128(_mm_aesdeclast_si128(x[i], k[0]), i == 0 ? previous : c[i - 1]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * kAesBlockSize), x[i]);
    }
    previous = c[kLanes - 1];
  }
  for (; blocks > 0; blocks--, p += kAesBlockSize) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x = _mm_xor_si128(c, k[kAesRounds]);
    for (uint32_t round = kAesRounds - 1; round >= 1; round--) x = _mm_aesdec_si128(x, k[round]);
    x = _mm_xor_si128(_mm_aesdeclast_si128(x, k[0]), previous);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
    previous = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), previous);
}
#endif

}  // namespace

AesDecryptor::AesDecryptor() { BuildTables(); }

AesDecryptor::~AesDecryptor() {
  MemFill(roundKeys, 0, sizeof(roundKeys));
  MemFill(key, 0, sizeof(key));
  MemFill(derivedIv, 0, sizeof(derivedIv));
  MemFill(iv, 0, sizeof(iv));
}

void AesDecryptor::AesInit(const byte* cipherKey, uint32_t cipherMode, const byte* initVector) {
  mode = cipherMode;
  MemCopy(iv, initVector, kAesBlockSize);
  // AES-128 key schedule: 44 words, round key r is words 4r..4r+3.
  uint32_t w[4 * (kAesRounds + 1)];
  for (int i = 0; i < 4; i++) w[i] = Load32(cipherKey + 4 * i);
  for (uint32_t i = 4; i < 4 * (kAesRounds + 1); i++) {
    uint32_t temp = w[i - 1];
    if (i % 4 == 0) temp = SubWord((temp >> 8) | (temp << 24)) ^ tables.rcon[i / 4 - 1];  // RotWord, SubWord, Rcon
    w[i] = w[i - 4] ^ temp;
  }
  for (uint32_t r = 0; r <= kAesRounds; r++) {
    for (uint32_t c = 0; c < 4; c++) {
      uint32_t word = w[4 * r + c];
      if (mode == Decrypt && r != 0 && r != kAesRounds) word = InvMixColumn(word);
      Store32(roundKeys[r] + 4 * c, word);
    }
  }
  MemFill(w, 0, sizeof(w));
}

void AesDecryptor::DecryptBlock(const byte* input, byte* output) {
#ifdef CRYPTO_X86
  if (crypto_cpu::HaveAesNi()) {
    DecryptBlockAesNi(roundKeys, input, output);
    return;
  }
#endif
  DecryptPortable(roundKeys, input, output);
}

int32_t AesDecryptor::DecryptBlocks(byte* buffer, int32_t length) {
  if (buffer == nullptr || length <= 0) return 0;
  const size_t blocks = static_cast<uint32_t>(length) / kAesBlockSize;
#ifdef CRYPTO_X86
  if (crypto_cpu::HaveAesNi()) {
    CbcDecryptAesNi(roundKeys, iv, buffer, blocks);
    return static_cast<int32_t>(blocks * kAesBlockSize);
  }
#endif
  byte cipherBlock[kAesBlockSize];
  byte* p = buffer;
  for (size_t n = 0; n < blocks; n++, p += kAesBlockSize) {
    MemCopy(cipherBlock, p, kAesBlockSize);
    DecryptPortable(roundKeys, p, p);
    for (uint32_t i = 0; i < kAesBlockSize; i++) p[i] ^= iv[i];
    MemCopy(iv, cipherBlock, kAesBlockSize);
  }
  return static_cast<int32_t>(blocks * kAesBlockSize);
}
