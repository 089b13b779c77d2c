// AES-128 decryption (FIPS-197) in cipher-block-chaining mode. The chaining value is kept between calls, so
// a stream decrypted in pieces of whole 16-byte blocks gives the same plain text as one call over all of it.
#pragma once

#include "platform/base.h"

enum : uint32_t { kAesBlockSize = 16, kAesRounds = 10 };

class AesDecryptor {
 public:
  enum : uint32_t { Decrypt = 1 };

  // Builds the process-wide tables on first use.
  AesDecryptor();
  // The round keys and key material are wiped.
  ~AesDecryptor();
  AesDecryptor(const AesDecryptor&) = delete;
  AesDecryptor& operator=(const AesDecryptor&) = delete;

  // Expands the key; for mode Decrypt the round keys are put in the form of the equivalent inverse cipher.
  // The chain starts from `initVector`.
  void AesInit(const byte* cipherKey, uint32_t cipherMode, const byte* initVector);
  // Decrypts the whole 16-byte blocks of the buffer in place and returns their byte count; a shorter tail is
  // left untouched. A null buffer or a length of 0 or less decrypts nothing and returns 0.
  int32_t DecryptBlocks(byte* buffer, int32_t length);
  // One block without chaining (input and output may be the same).
  void DecryptBlock(const byte* input, byte* output);

  uint32_t mode = 0;
  byte iv[kAesBlockSize] = {};                         // chaining value: the last cipher block processed
  byte roundKeys[kAesRounds + 1][kAesBlockSize] = {};  // decryption form after AesInit with Decrypt
  byte key[kAesBlockSize] = {};                        // where DeriveKey places the derived key
  byte derivedIv[kAesBlockSize] = {};                  // and the derived initialisation vector
};
