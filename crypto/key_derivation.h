// The key and initialisation vector of an encrypted entry or header, derived from the password and an
// optional 8-byte salt by 262144 rounds of SHA-1, and a small process-wide cache of the last four results.
#pragma once

#include "crypto/aes.h"
#include "crypto/sha1.h"

enum : uint32_t {
  kKeyCacheSize = 4,
  kSaltSize = 8,
  kDerivationRounds = 0x40000,
  kPasswordUnits = 127,  // UTF-16 units of the password that take part
};

// One remembered derivation. The password itself is not kept: `passwordDigest` is the SHA-1 of its bytes,
// which identifies it for the lookup without leaving the text in memory for the rest of the process.
struct KeyCacheEntry {
  bool used;
  uint32_t passwordDigest[5];
  bool hasSalt;
  byte salt[kSaltSize];
  bool preserveInput;
  byte key[kAesBlockSize];
  byte iv[kAesBlockSize];
};

struct KeyCache {
  KeyCacheEntry entries[kKeyCacheSize];
  uint32_t next;  // the entry written by the next derivation (the oldest once all are used)
};

// Initialises `cipher` for decryption with the key and IV for the password (8-bit, ANSI code page) and salt
// (8 bytes, or null). An empty password or `skip` leaves the cipher as it was.
void DeriveKey(AesDecryptor& cipher, const char* password, const byte* salt, bool preserveInput, bool skip);

// The process-wide cache, and a way back to its empty start state (tests).
KeyCache& GetKeyCache();
void ClearKeyCache();
