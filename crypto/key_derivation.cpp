#include "crypto/key_derivation.h"

namespace {

KeyCache cache;

enum : uint32_t {
  kIvStep = kDerivationRounds / kAesBlockSize,  // an IV byte is taken every 16384 rounds
  kCounterSize = 3,
  kInputLimit = 2 * kPasswordUnits + kSaltSize,
  kChunkRounds = 64,  // rounds hashed per call on the fast path
  kSha1BlockSize = 64,
};
static_assert(kIvStep % kChunkRounds == 0, "the rounds between two IV points make whole chunks");

void DigestOfPassword(const char* password, uint32_t digest[5]) {
  byte text[kPasswordSize];
  size_t length = StrLen(password);
  if (length >= sizeof(text)) length = sizeof(text) - 1;
  MemCopy(text, password, length);
  Sha1State state;
  Sha1Init(state);
  Sha1Update(state, text, length, true);
  Sha1Final(state, digest, true);
  MemFill(text, 0, sizeof(text));
}

bool SameDigest(const uint32_t a[5], const uint32_t b[5]) {
  return (a[0] ^ b[0]) == 0 && (a[1] ^ b[1]) == 0 && (a[2] ^ b[2]) == 0 && (a[3] ^ b[3]) == 0 && (a[4] ^ b[4]) == 0;
}

void TakeIvByte(const Sha1State& state, bool preserveInput, byte* ivByte) {
  Sha1State copy = state;
  uint32_t digest[5];
  Sha1Final(copy, digest, preserveInput);
  *ivByte = static_cast<byte>(digest[4]);  // the twentieth byte of the digest
  MemFill(digest, 0, sizeof(digest));
}

// Round by round, the reference form of the derivation: each round hashes the input and then the three
// counter bytes. With the non-preserving variant a long input is changed by the hashing itself, and the next
// round hashes what it has become.
void HashRoundByRound(Sha1State& state, byte* input, size_t length, bool preserveInput, byte* iv) {
  for (uint32_t i = 0; i < kDerivationRounds; i++) {
    Sha1Update(state, input, length, preserveInput);
    byte counter[kCounterSize] = {static_cast<byte>(i), static_cast<byte>(i >> 8), static_cast<byte>(i >> 16)};
    Sha1Update(state, counter, kCounterSize, preserveInput);
    if (i % kIvStep == 0) TakeIvByte(state, preserveInput, iv + i / kIvStep);
  }
}

// The same byte stream when the input never changes (the preserving variant, or an input of at most 64 bytes,
// which no round ever compresses in place): kChunkRounds rounds are laid out one after another once, only
// their counter bytes change, and each chunk is hashed in one call.
void HashInChunks(Sha1State& state, const byte* input, size_t length, bool preserveInput, byte* iv) {
  const size_t unit = length + kCounterSize;
  byte chunk[kChunkRounds * (kInputLimit + kCounterSize)];
  for (uint32_t s = 0; s < kChunkRounds; s++) MemCopy(chunk + s * unit, input, length);
  auto hashRounds = [&](uint32_t first, uint32_t count) {
    for (uint32_t s = 0; s < count; s++) {
      byte* counter = chunk + s * unit + length;
      const uint32_t i = first + s;
      counter[0] = static_cast<byte>(i);
      counter[1] = static_cast<byte>(i >> 8);
      counter[2] = static_cast<byte>(i >> 16);
    }
    Sha1Update(state, chunk, count * unit, true);
  };
  // Round 0 is followed by the first IV byte; every later IV point i (a multiple of 16384) closes a run of
  // rounds i - 16383 .. i, and the rounds after the last point run to the end.
  hashRounds(0, 1);
  TakeIvByte(state, preserveInput, iv);
  uint32_t i = 1;
  for (uint32_t point = kIvStep; point <= kDerivationRounds; point += kIvStep) {
    const uint32_t end = point < kDerivationRounds ? point + 1 : kDerivationRounds;
    // 16384 rounds between two points make whole chunks; the 16383 after the last point end with a short one.
    while (end - i >= kChunkRounds) {
      hashRounds(i, kChunkRounds);
      i += kChunkRounds;
    }
    if (end > i) {
      hashRounds(i, end - i);
      i = end;
    }
    if (point < kDerivationRounds) TakeIvByte(state, preserveInput, iv + point / kIvStep);
  }
  MemFill(chunk, 0, sizeof(chunk));
}

}  // namespace

KeyCache& GetKeyCache() { return cache; }

void ClearKeyCache() { MemFill(&cache, 0, sizeof(cache)); }

void DeriveKey(AesDecryptor& cipher, const char* password, const byte* salt, bool preserveInput, bool skip) {
  if (password == nullptr || password[0] == 0 || skip) return;

  uint32_t digest[5];
  DigestOfPassword(password, digest);
  const KeyCacheEntry* hit = nullptr;
  for (uint32_t n = 0; n < kKeyCacheSize && hit == nullptr; n++) {
    const KeyCacheEntry& e = cache.entries[n];
    if (e.used && SameDigest(e.passwordDigest, digest) && e.hasSalt == (salt != nullptr) &&
        (salt == nullptr || MemCompare(e.salt, salt, kSaltSize) == 0) && e.preserveInput == preserveInput)
      hit = &e;
  }

  if (hit != nullptr) {
    MemCopy(cipher.key, hit->key, kAesBlockSize);
    MemCopy(cipher.derivedIv, hit->iv, kAesBlockSize);
  } else {
    // The password as UTF-16 units, low byte first, without terminator; then the salt.
    WChar wide[kPasswordUnits + 1];
    if (!AnsiToWide(password, wide, kPasswordUnits + 1)) {
      // Longer than 127 units: convert what fits and cut there.
      char cut[kPasswordUnits + 1];
      StrCopyBounded(cut, password, sizeof(cut));
      if (!AnsiToWide(cut, wide, kPasswordUnits + 1)) wide[0] = 0;
      MemFill(cut, 0, sizeof(cut));
    }
    byte input[kInputLimit];
    size_t length = 0;
    for (size_t u = 0; u < kPasswordUnits && wide[u] != 0; u++) {
      input[length++] = static_cast<byte>(wide[u]);
      input[length++] = static_cast<byte>(wide[u] >> 8);
    }
    if (salt != nullptr) {
      MemCopy(input + length, salt, kSaltSize);
      length += kSaltSize;
    }

    Sha1State state;
    Sha1Init(state);
    if (!preserveInput && length > kSha1BlockSize)
      HashRoundByRound(state, input, length, preserveInput, cipher.derivedIv);
    else
      HashInChunks(state, input, length, preserveInput, cipher.derivedIv);
    uint32_t words[5];
    Sha1Final(state, words, preserveInput);
    for (uint32_t k = 0; k < 4; k++)
      for (uint32_t j = 0; j < 4; j++) cipher.key[4 * k + j] = static_cast<byte>(words[k] >> (8 * j));

    KeyCacheEntry& slot = cache.entries[cache.next];
    slot.used = true;
    MemCopy(slot.passwordDigest, digest, sizeof(digest));
    slot.hasSalt = salt != nullptr;
    if (salt != nullptr)
      MemCopy(slot.salt, salt, kSaltSize);
    else
      MemFill(slot.salt, 0, kSaltSize);
    slot.preserveInput = preserveInput;
    MemCopy(slot.key, cipher.key, kAesBlockSize);
    MemCopy(slot.iv, cipher.derivedIv, kAesBlockSize);
    cache.next = (cache.next + 1) % kKeyCacheSize;

    MemFill(wide, 0, sizeof(wide));
    MemFill(input, 0, sizeof(input));
    MemFill(words, 0, sizeof(words));
    MemFill(&state, 0, sizeof(state));
  }
  MemFill(digest, 0, sizeof(digest));

  cipher.AesInit(cipher.key, AesDecryptor::Decrypt, cipher.derivedIv);
}
