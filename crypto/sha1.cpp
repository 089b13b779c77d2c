#include "crypto/sha1.h"

#include "crypto/cpu_features.h"

#ifdef CRYPTO_X86
#include <immintrin.h>
#endif

namespace {

inline uint32_t Rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t LoadBigEndian(const byte* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

inline void StoreLittleEndian(byte* p, uint32_t v) {
  p[0] = static_cast<byte>(v);
  p[1] = static_cast<byte>(v >> 8);
  p[2] = static_cast<byte>(v >> 16);
  p[3] = static_cast<byte>(v >> 24);
}

// The 80 steps on a sixteen-word circular schedule. With writeBack the schedule is stored over the block in
// the machine's little-endian order, which leaves there exactly what working on the block in place would:
// word k holds W[64 + k].
void CompressPortable(uint32_t h[5], byte* block, bool writeBack) {
  uint32_t w[16];
  for (int t = 0; t < 16; t++) w[t] = LoadBigEndian(block + 4 * t);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#define SHA1_SCHEDULE(t) (w[(t) & 15] = Rol(w[((t) - 3) & 15] ^ w[((t) - 8) & 15] ^ w[((t) - 14) & 15] ^ w[(t) & 15], 1))
#define SHA1_STEP(f, k, wt)                         \
  do {                                              \
    const uint32_t temp = Rol(a, 5) + (f) + e + (k) + (wt); \
    e = d;                                          \
    d = c;                                          \
    c = Rol(b, 30);                                 \
    b = a;                                          \
    a = temp;                                       \
  } while (0)
  for (int t = 0; t < 16; t++) SHA1_STEP((b & c) | (~b & d), 0x5A827999u, w[t]);
  for (int t = 16; t < 20; t++) SHA1_STEP((b & c) | (~b & d), 0x5A827999u, SHA1_SCHEDULE(t));
  for (int t = 20; t < 40; t++) SHA1_STEP(b ^ c ^ d, 0x6ED9EBA1u, SHA1_SCHEDULE(t));
  for (int t = 40; t < 60; t++) SHA1_STEP((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, SHA1_SCHEDULE(t));
  for (int t = 60; t < 80; t++) SHA1_STEP(b ^ c ^ d, 0xCA62C1D6u, SHA1_SCHEDULE(t));
#undef SHA1_STEP
#undef SHA1_SCHEDULE
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  if (writeBack)
    for (int k = 0; k < 16; k++) StoreLittleEndian(block + 4 * k, w[k]);
}

#ifdef CRYPTO_X86
// Whole blocks with the SHA extensions, the chaining value kept in registers between blocks. ABCD holds
// a..d with a in the top lane; E rides in the top lane of e0/e1. Group g covers steps 4g..4g+3: its schedule
// words are finished by SHA1MSG1 three groups ahead, an XOR two groups ahead and SHA1MSG2 one group ahead.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaNi(uint32_t h[5], const byte* data, size_t blocks) {
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; blocks > 0; blocks--, data += 64) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    __m128i e1;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), reverse);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), reverse);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), reverse);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), reverse);
    // Groups 0-3: the message words themselves.
    e0 = _mm_add_epi32(e0, m0);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    m0 = _mm_sha1msg1_epu32(m0, m1);
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    m0 = _mm_sha1msg2_epu32(m0, m3);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    // Groups 4-16: W is the group's schedule words; N1, N2, N3 are the groups one, two and three ahead.
#define SHA1_GROUP(W, N1, N2, N3, EIN, EOUT, F) \
  EIN = _mm_sha1nexte_epu32(EIN, W);            \
  EOUT = abcd;                                  \
  N1 = _mm_sha1msg2_epu32(N1, W);               \
  abcd = _mm_sha1rnds4_epu32(abcd, EIN, F);     \
  N3 = _mm_sha1msg1_epu32(N3, W);               \
  N2 = _mm_xor_si128(N2, W)
    SHA1_GROUP(m0, m1, m2, m3, e0, e1, 0);
    SHA1_GROUP(m1, m2, m3, m0, e1, e0, 1);
    SHA1_GROUP(m2, m3, m0, m1, e0, e1, 1);
    SHA1_GROUP(m3, m0, m1, m2, e1, e0, 1);
    SHA1_GROUP(m0, m1, m2, m3, e0, e1, 1);
    SHA1_GROUP(m1, m2, m3, m0, e1, e0, 1);
    SHA1_GROUP(m2, m3, m0, m1, e0, e1, 2);
    SHA1_GROUP(m3, m0, m1, m2, e1, e0, 2);
    SHA1_GROUP(m0, m1, m2, m3, e0, e1, 2);
    SHA1_GROUP(m1, m2, m3, m0, e1, e0, 2);
    SHA1_GROUP(m2, m3, m0, m1, e0, e1, 2);
    SHA1_GROUP(m3, m0, m1, m2, e1, e0, 3);
    SHA1_GROUP(m0, m1, m2, m3, e0, e1, 3);
#undef SHA1_GROUP
    // Groups 17-19: only the schedule words still needed are finished.
    e1 = _mm_sha1nexte_epu32(e1, m1);
    e0 = abcd;
    m2 = _mm_sha1msg2_epu32(m2, m1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    m3 = _mm_xor_si128(m3, m1);
    e0 = _mm_sha1nexte_epu32(e0, m2);
    e1 = abcd;
    m3 = _mm_sha1msg2_epu32(m3, m2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
    e1 = _mm_sha1nexte_epu32(e1, m3);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    e0 = _mm_sha1nexte_epu32(e0, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#endif

// Compresses whole blocks that are only read.
void CompressBlocks(uint32_t h[5], const byte* data, size_t blocks) {
#ifdef CRYPTO_X86
  if (crypto_cpu::HaveShaExtensions()) {
    CompressShaNi(h, data, blocks);
    return;
  }
#endif
  // Without writeBack the portable compression only reads the block.
  for (; blocks > 0; blocks--, data += 64) CompressPortable(h, const_cast<byte*>(data), false);
}

}  // namespace

void Sha1Init(Sha1State& state) {
  state.h[0] = 0x67452301u;
  state.h[1] = 0xEFCDAB89u;
  state.h[2] = 0x98BADCFEu;
  state.h[3] = 0x10325476u;
  state.h[4] = 0xC3D2E1F0u;
  state.countLow = state.countHigh = 0;
}

void Sha1Transform(Sha1State& state, byte* block, bool preserveInput) {
  if (preserveInput)
    CompressBlocks(state.h, block, 1);
  else
    CompressPortable(state.h, block, true);
}

void Sha1Update(Sha1State& state, byte* data, size_t length, bool preserveInput) {
  size_t j = (state.countLow >> 3) & 63;
  const uint32_t low = state.countLow + static_cast<uint32_t>(length << 3);
  if (low < state.countLow) state.countHigh++;
  state.countHigh += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 29);
  state.countLow = low;

  size_t i = 0;
  if (j + length >= 64) {
    i = 64 - j;
    MemCopy(state.buffer + j, data, i);
    // What a transform leaves in `buffer` is never read again, so the read-only path serves both variants.
    CompressBlocks(state.h, state.buffer, 1);
    const size_t blocks = (length - i) / 64;
    if (preserveInput) {
      CompressBlocks(state.h, data + i, blocks);
      i += 64 * blocks;
    } else {
      for (size_t k = 0; k < blocks; k++, i += 64) CompressPortable(state.h, data + i, true);
    }
    j = 0;
  }
  MemCopy(state.buffer + j, data + i, length - i);
}

void Sha1Final(Sha1State& state, uint32_t out[5], bool preserveInput) {
  byte count[8];
  for (int k = 0; k < 4; k++) {
    count[k] = static_cast<byte>(state.countHigh >> (24 - 8 * k));
    count[4 + k] = static_cast<byte>(state.countLow >> (24 - 8 * k));
  }
  // 0x80 and the zero bytes up to 56 mod 64 in one call: at most 64 bytes, so, as with byte-by-byte
  // padding, no block is compressed straight from this array.
  byte padding[64] = {0x80};
  const size_t used = (state.countLow >> 3) & 63;
  const size_t padLength = used < 56 ? 56 - used : 120 - used;
  Sha1Update(state, padding, padLength, preserveInput);
  Sha1Update(state, count, sizeof(count), preserveInput);
  for (int k = 0; k < 5; k++) out[k] = state.h[k];
  MemFill(&state, 0, sizeof(state));
}
