// Run-time choice of the x86 instruction-set extensions that the crypto code can use. The answers are
// asked once; SetCryptoHardwareAllowed(false) makes every caller take the portable code.
#pragma once

#include "platform/base.h"

#if defined(__x86_64__) || defined(__i386__)
#define CRYPTO_X86 1
#endif

namespace crypto_cpu {
bool HaveShaExtensions();  // SHA1RNDS4 and friends, with SSSE3 and SSE4.1
bool HaveAesNi();          // AESDEC and friends, with SSE2
}  // namespace crypto_cpu
