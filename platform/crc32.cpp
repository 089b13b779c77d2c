// Reflected CRC-32 with polynomial 0xEDB88320, table driven. Table 0 is the classic byte table; tables 1..15
// extend it so that the main loop folds 16 input bytes per step ("slicing"): table[k][b] is the CRC of byte
// b followed by k zero bytes. The result is the same as the byte-at-a-time update for every input.
#include "platform/crc32.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define CRC_HAVE_CLMUL 1
#endif

namespace {
constexpr int kSlices = 16;
uint32_t table[kSlices][256];
bool tableReady = false;

inline uint32_t Load32(const byte* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

void InitCrc32() {
  if (tableReady) return;
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (int k = 1; k < kSlices; k++) table[k][i] = table[0][table[k - 1][i] & 0xFF] ^ (table[k - 1][i] >> 8);
  tableReady = true;
}

#ifdef CRC_HAVE_CLMUL
namespace {

// Carry-less multiplication folding (x86 PCLMULQDQ). The register is kept as 128 bits of pending input;
// folding it forward over n bits multiplies its halves by x^(n+64) and x^n modulo the polynomial, in the
// bit-reflected domain. The constants are those powers of x modulo P (reflected, 33 bits), and the final
// reduction to 32 bits uses Barrett's method with mu = x^64 / P.
constexpr uint64_t kFold512Low = 0x154442bd4, kFold512High = 0x1c6e41596;  // x^(4*128+32), x^(4*128-32)
constexpr uint64_t kFold128Low = 0x1751997d0, kFold128High = 0x0ccaa009e;  // x^(128+32), x^(128-32)
constexpr uint64_t kFold64 = 0x163cd6124;                                  // x^64
constexpr uint64_t kPoly = 0x1db710641, kMu = 0x1f7011641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// Length at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t UpdateCrc32Clmul(uint32_t crc, const byte* p, size_t size) {
  __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  p += 64;
  size -= 64;
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  while (size >= 64) {
    a = Fold(a, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    b = Fold(b, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    c = Fold(c, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    d = Fold(d, k512, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
    p += 64;
    size -= 64;
  }
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  a = Fold(a, k128, b);
  a = Fold(a, k128, c);
  a = Fold(a, k128, d);
  while (size >= 16) {
    a = Fold(a, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    size -= 16;
  }
  // 128 -> 64 bits, then 64 -> 32 bits by Barrett reduction.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(a, 8), _mm_clmulepi64_si128(a, k128, 0x10));
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00));
  const __m128i poly = _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kPoly));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

bool HaveClmul() {
  static int state = -1;
  if (state < 0) {
    unsigned eax, ebx, ecx, edx;
    const unsigned kPclmul = 1u << 1, kSse41 = 1u << 19;
    state = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & kPclmul) && (ecx & kSse41) ? 1 : 0;
  }
  return state != 0;
}

}  // namespace
#endif

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size) {
  InitCrc32();  // a flag test; the loops below run on ready tables
  const byte* p = static_cast<const byte*>(data);
#ifdef CRC_HAVE_CLMUL
  if (size >= 64 && HaveClmul()) {
    size_t whole = size & ~static_cast<size_t>(15);
    crc = UpdateCrc32Clmul(crc, p, whole);
    p += whole;
    size -= whole;
  }
#endif
  while (size >= kSlices) {
    uint32_t a = Load32(p) ^ crc, b = Load32(p + 4), c = Load32(p + 8), d = Load32(p + 12);
    crc = table[15][a & 0xFF] ^ table[14][(a >> 8) & 0xFF] ^ table[13][(a >> 16) & 0xFF] ^ table[12][a >> 24] ^
          table[11][b & 0xFF] ^ table[10][(b >> 8) & 0xFF] ^ table[9][(b >> 16) & 0xFF] ^ table[8][b >> 24] ^
          table[7][c & 0xFF] ^ table[6][(c >> 8) & 0xFF] ^ table[5][(c >> 16) & 0xFF] ^ table[4][c >> 24] ^
          table[3][d & 0xFF] ^ table[2][(d >> 8) & 0xFF] ^ table[1][(d >> 16) & 0xFF] ^ table[0][d >> 24];
    p += kSlices;
    size -= kSlices;
  }
  while (size-- > 0) crc = table[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}
