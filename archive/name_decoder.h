// Recovery of an entry's wide (UTF-16) name from its name field: either the whole field is UTF-8, or the
// field holds the 8-bit name, a zero byte and a compact encoding of the wide name that borrows the
// characters it shares with the 8-bit name.
#pragma once

#include "platform/base.h"

// State of one compact-form decoding; a fresh decoder is used for every name.
class NameDecoder {
 public:
  // nameField/fieldSize: the name field as read (byte k of it is the 8-bit character at output position k;
  // positions at or past fieldSize count as 0). encoded/encodedSize: the bytes after the zero byte. The
  // output always ends up terminated when capacity > 0; nothing past encodedSize or fieldSize is read.
  void Decode(const char* nameField, size_t fieldSize, const byte* encoded, size_t encodedSize, WChar* output,
              size_t capacity);

  uint8_t flags = 0;     // current flag byte, shifted left by two after each operation
  uint32_t flagBits = 0; // flag bits not yet used
};

// Decodes terminated UTF-8 text into at most capacity - 1 units plus a terminator (capacity > 0). Decoding
// stops at an invalid lead byte, a missing or malformed continuation byte, a code point above 0x10FFFF, or
// when the next character does not fit.
void DecodeUtf8(const char* text, WChar* output, size_t capacity);
