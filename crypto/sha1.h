// SHA-1 for the password-based key derivation. It follows FIPS 180-1 with one switch: with `preserveInput`
// false, a 64-byte block that is compressed straight from the caller's buffer is overwritten there with the
// last sixteen words of its message schedule (W[64..79], each stored little-endian), so that a caller who
// hashes the same buffer again hashes the changed bytes. Keys of older archives depend on that behaviour.
#pragma once

#include "platform/base.h"

struct Sha1State {
  uint32_t h[5];
  uint32_t countLow;   // message length in bits, low half
  uint32_t countHigh;  // and high half
  byte buffer[64];     // bytes of the current, incomplete block
};

void Sha1Init(Sha1State& state);
// Compresses one 64-byte block. With preserveInput false the block is left holding W[64..79].
void Sha1Transform(Sha1State& state, byte* block, bool preserveInput);
// Absorbs `length` bytes. Only whole 64-byte runs compressed directly inside `data` can change it, and only
// with preserveInput false.
void Sha1Update(Sha1State& state, byte* data, size_t length, bool preserveInput);
// Pads, writes the five chaining words to `out` and clears the state.
void Sha1Final(Sha1State& state, uint32_t out[5], bool preserveInput);

// Hardware paths (x86 SHA extensions, AES-NI) are chosen at run time when the processor has them; they give
// the same results as the portable code. Tests switch them off to check the portable code on any machine.
void SetCryptoHardwareAllowed(bool allowed);
bool Sha1HardwareActive();
