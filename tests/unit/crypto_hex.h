// Hex helpers for the crypto tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/sha1.h"

namespace crypto_test {

inline std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The 20 digest bytes in the usual big-endian order of the five words.
inline std::string DigestHex(const uint32_t words[5]) {
  unsigned char bytes[20];
  for (int k = 0; k < 5; k++)
    for (int j = 0; j < 4; j++) bytes[4 * k + j] = static_cast<unsigned char>(words[k] >> (24 - 8 * j));
  return ToHex(bytes, 20);
}

// A small deterministic generator, so that failures reproduce.
struct Lcg {
  uint32_t x;
  explicit Lcg(uint32_t seed) : x(seed) {}
  uint32_t Next() { return x = x * 1664525u + 1013904223u; }
  unsigned char Byte() { return static_cast<unsigned char>(Next() >> 24); }
};

// Runs the body once with the hardware paths allowed and once with the portable code only.
struct HardwareSwitch {
  explicit HardwareSwitch(bool allowed) { SetCryptoHardwareAllowed(allowed); }
  ~HardwareSwitch() { SetCryptoHardwareAllowed(true); }
};

}  // namespace crypto_test
