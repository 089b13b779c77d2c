/*
 * Probes the processor once with CPUID, caches what it found as a bit set, and answers the crypto
 * code's hardware questions from that set. A process-wide switch can turn every answer to false
 * without a new probe.
 */
#include "crypto/cpu_features.h"

#include "crypto/sha1.h"

#ifdef CRYPTO_X86
#include <cpuid.h>
#endif

namespace {

bool hardwareAllowed = true;

enum : uint32_t { kProbed = 1, kSha = 2, kAes = 4 };
uint32_t features = 0;

uint32_t Features() {
  // kProbed makes later calls return the cached bits. Non-x86 builds set only kProbed, so both
  // queries answer false.
  if (features & kProbed) return features;
  uint32_t found = kProbed;
#ifdef CRYPTO_X86
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    const bool sse2 = (edx & (1u << 26)) != 0;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (sse2 && (ecx & (1u << 25)) != 0) found |= kAes;
    unsigned eax7 = 0, ebx7 = 0, ecx7 = 0, edx7 = 0;
    // SHA is reported only with SSSE3 and SSE4.1 as well, the other instruction sets CompressShaNi
    // is built for.
    if (ssse3 && sse41 && __get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7) && (ebx7 & (1u << 29)) != 0)
      found |= kSha;
  }
#endif
  features = found;
  return features;
}

}  // namespace

void SetCryptoHardwareAllowed(bool allowed) { hardwareAllowed = allowed; }

namespace crypto_cpu {
bool HaveShaExtensions() { return hardwareAllowed && (Features() & kSha) != 0; }
bool HaveAesNi() { return hardwareAllowed && (Features() & kAes) != 0; }
}  // namespace crypto_cpu

bool Sha1HardwareActive() { return crypto_cpu::HaveShaExtensions(); }
