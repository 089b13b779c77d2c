// Encryption side of the archive writer: the password-based key derivation (262144 SHA-1 rounds over the
// password's UTF-16 bytes and the salt) and AES-128-CBC encryption of whole 16-byte blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quvw {

// SHA-1 with a switch for the variant used by version-29 key derivation: with preserveInput false, every
// 64-byte block that is compressed straight from the caller's buffer is overwritten there with the last
// sixteen words of its message schedule (little-endian), so later hashing of that buffer sees changed data.
struct Sha1State {
  uint32_t h[5];
  uint32_t countLow, countHigh;
  uint8_t buffer[64];
};

void Sha1Init(Sha1State& s);
void Sha1Transform(Sha1State& s, uint8_t* block, bool preserveInput);
void Sha1Update(Sha1State& s, uint8_t* data, size_t length, bool preserveInput);
void Sha1Final(Sha1State& s, uint32_t digest[5], bool preserveInput);
// Convenience: the standard 20-byte digest of a buffer (preserving variant).
std::array<uint8_t, 20> Sha1Digest(const void* data, size_t length);

struct KeyIv {
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, 16> iv{};
};

// Key and IV for `password` (UTF-16 code units; the first 127 take part) and an optional 8-byte salt.
// preserveInput is true for unpack version 36 and later, false for version 29.
KeyIv DeriveKey(const std::u16string& password, const uint8_t* salt, bool preserveInput);

// AES-128-CBC over `data`, which must be a whole number of 16-byte blocks; encrypted in place.
// Throws std::runtime_error when the cipher library fails.
void AesCbcEncrypt(const KeyIv& k, uint8_t* data, size_t length);
// The inverse, used by tests and by the writer's own checks.
void AesCbcDecrypt(const KeyIv& k, uint8_t* data, size_t length);

// Fills `out` with random bytes from the system's generator; throws when none is available.
void RandomBytes(uint8_t* out, size_t length);

}  // namespace quvw
