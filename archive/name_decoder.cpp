#include "archive/name_decoder.h"

namespace {

// Operations of the compact form, by the top two bits of the flag byte.
enum : uint8_t { OpLowByte = 0, OpHighByte = 1, OpFullChar = 2, OpCopyRun = 3 };

// Reads the encoded bytes one at a time; a byte asked for past the end reads as 0 and leaves the position at
// the end, which stops the decoding after the current operation.
struct EncodedInput {
  const byte* data;
  size_t size;
  size_t pos;
  byte Next() { return pos < size ? data[pos++] : 0; }
  bool More() const { return pos < size; }
};

}  // namespace

void NameDecoder::Decode(const char* nameField, size_t fieldSize, const byte* encoded, size_t encodedSize,
                         WChar* output, size_t capacity) {
  if (capacity == 0) return;
  if (encodedSize == 0) {
    output[0] = 0;
    return;
  }
  auto nameByte = [&](size_t k) -> uint32_t {
    return k < fieldSize ? static_cast<byte>(nameField[k]) : 0;
  };
  EncodedInput in{encoded, encodedSize, 0};
  const uint32_t high = static_cast<uint32_t>(in.Next()) << 8;
  size_t out = 0;
  while (in.More() && out < capacity) {
    if (flagBits == 0) {
      flags = in.Next();
      flagBits = 8;
    }
    switch (flags >> 6) {
      case OpLowByte:
        output[out++] = static_cast<WChar>(in.Next());
        break;
      case OpHighByte:
        output[out++] = static_cast<WChar>(high | in.Next());
        break;
      case OpFullChar: {
        const uint32_t lo = in.Next();
        const uint32_t hi = in.Next();
        output[out++] = static_cast<WChar>((hi << 8) | lo);
        break;
      }
      case OpCopyRun: {
        const uint32_t length = in.Next();
        if (length & 0x80) {
          const uint32_t correction = in.Next();
          for (uint32_t n = (length & 0x7F) + 2; n > 0 && out < capacity; n--, out++)
            output[out] = static_cast<WChar>(high | ((nameByte(out) + correction) & 0xFF));
        } else {
          for (uint32_t n = length + 2; n > 0 && out < capacity; n--, out++)
            output[out] = static_cast<WChar>(nameByte(out));
        }
        break;
      }
    }
    flags = static_cast<uint8_t>(flags << 2);
    flagBits -= 2;
  }
  output[out < capacity ? out : capacity - 1] = 0;
}

void DecodeUtf8(const char* text, WChar* output, size_t capacity) {
  if (capacity == 0) return;
  const size_t room = capacity - 1;
  const byte* p = reinterpret_cast<const byte*>(text);
  size_t out = 0;
  while (*p != 0) {
    uint32_t c = *p++;
    int extra;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      c &= 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      c &= 0x07;
      extra = 3;
    } else {
      break;
    }
    bool complete = true;
    for (int i = 0; i < extra; i++) {
      // The terminator is not a continuation byte, so this never reads past it.
      if ((*p & 0xC0) != 0x80) {
        complete = false;
        break;
      }
      c = (c << 6) | (*p++ & 0x3F);
    }
    if (!complete || c > 0x10FFFF) break;
    if (c > 0xFFFF) {
      if (room - out < 2) break;
      c -= 0x10000;
      output[out++] = static_cast<WChar>(0xD800 + (c >> 10));
      output[out++] = static_cast<WChar>(0xDC00 + (c & 0x3FF));
    } else {
      if (room - out < 1) break;
      output[out++] = static_cast<WChar>(c);
    }
  }
  output[out] = 0;
}
