/*
 * Provides the byte-level helpers the packer needs: a CRC-32 update, strict UTF-8 to UTF-16
 * decoding and lenient encoding back, mapping between UTF-16 and two 8-bit code pages, a compact
 * encoding of a name against its 8-bit form, and DOS packed times. Both code pages share
 * EncodeCodePage: units below 0x80 pass through, and the rest are found in a table whose index
 * plus 0x80 is the byte. The time helpers all meet in DateTime, whose fraction counts 100 ns
 * units.
 */
#include "tools/quvpack/text.h"

#include <cstring>

namespace quvw {

namespace {

// Built once, through the function-local static in UpdateCrc32. Entry i is byte i run through
// eight shift-and-xor steps, so the update loop needs one lookup per input byte.
struct CrcTable {
  uint32_t v[256];
  CrcTable() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      v[i] = c;
    }
  }
};

// Unicode values of the bytes 0x80..0xFF.
const uint16_t kOem437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Windows-1252 bytes 0x80..0x9F (0 where the code page has no character); 0xA0..0xFF equal Latin-1.
const uint16_t kAnsi1252Low[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                   0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                   0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

// Only bytes 0x80..0x9F go through the table. A byte whose entry is 0, such as 0x81, comes back as
// the unit 0x0081.
uint16_t AnsiByteToUnit(uint8_t b) {
  if (b < 0x80 || b >= 0xA0) return b;
  uint16_t u = kAnsi1252Low[b - 0x80];
  return u ? u : b;  // undefined bytes map to the control character of the same value
}

}  // namespace

// Applies no initial or final inversion, so the caller owns both. Because the running value is
// passed in and returned, feeding "ab" and then "c" gives the same result as feeding "abc".
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size) {
  static const CrcTable table;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) crc = table.v[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Returns false on a stray continuation byte, a lead byte of 0xF8 or above, a truncated sequence,
// an overlong form, a surrogate or a value above 0x10FFFF. `out` then keeps the units decoded
// before that point.
bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
  out.clear();
  size_t i = 0, n = in.size();
  while (i < n) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    uint32_t cp;
    int extra;
    if (b < 0x80) {
      cp = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // The last byte of the sequence is at i + extra, so that index must be below n.
    if (i + extra >= n && extra > 0) return false;
    for (int k = 1; k <= extra; k++) {
      uint8_t c = static_cast<uint8_t>(in[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by the number of continuation bytes, this rejects overlong forms. For example, C0 80
    // decodes to 0 with extra 1, which is below 0x80, so it fails.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Example: for U+1F600, 0x1F600 - 0x10000 = 0xF600. Shifting right by 10 gives 0x3D, so the
    // high unit is 0xD83D; the low 10 bits are 0x200, so the low unit is 0xDE00.
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += 1 + extra;
  }
  return true;
}

// Never fails. A surrogate without its partner is written as U+FFFD.
std::string Utf16ToUtf8(const std::u16string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); i++) {
    uint32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

bool IsAscii(const std::string& s) {
  for (char c : s)
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  return true;
}

bool IsAscii(const std::u16string& s) {
  for (char16_t c : s)
    if (c >= 0x80) return false;
  return true;
}

namespace {

// Encodes UTF-16 text in an 8-bit code page whose bytes below 0x80 are ASCII: `direct` tells which units
// stand for themselves; the others are looked up in `high`, the units of bytes 0x80 onwards. Units the code
// page lacks become `replacement`; returns how many did.
template <typename Direct>
size_t EncodeCodePage(const std::u16string& in, std::string& out, char replacement, const uint16_t* high,
                      int highCount, Direct direct) {
  out.clear();
  size_t replaced = 0;
  for (char16_t u : in) {
    if (direct(u)) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    // A linear search where the first match wins. Units equal to 0 are always direct, so the
    // table's 0 entries are never matched.
    int found = -1;
    for (int k = 0; k < highCount; k++)
      if (high[k] == u) {
        found = k;
        break;
      }
    if (found < 0) {
      out.push_back(replacement);
      replaced++;
    } else {
      // The table index becomes the byte. The Windows-1252 table has 32 entries, so that path
      // yields only 0x80..0x9F.
      out.push_back(static_cast<char>(0x80 + found));
    }
  }
  return replaced;
}

}  // namespace

size_t Utf16ToOem(const std::u16string& in, std::string& out, char replacement) {
  return EncodeCodePage(in, out, replacement, kOem437High, 128, [](char16_t u) { return u < 0x80; });
}

std::u16string OemToUtf16(const std::string& in) {
  std::u16string out;
  for (char c : in) {
    uint8_t b = static_cast<uint8_t>(c);
    // Every byte has a unit, so decoding cannot fail.
    out.push_back(b < 0x80 ? b : kOem437High[b - 0x80]);
  }
  return out;
}

size_t Utf16ToAnsi(const std::u16string& in, std::string& out, char replacement) {
  return EncodeCodePage(in, out, replacement, kAnsi1252Low, 32,
                        [](char16_t u) { return u < 0x80 || (u >= 0xA0 && u <= 0xFF); });
}

std::u16string AnsiToUtf16(const std::string& in) {
  std::u16string out;
  for (char c : in) out.push_back(AnsiByteToUnit(static_cast<uint8_t>(c)));
  return out;
}

// Output layout: the chosen high byte, then groups of up to four operations. Each group is a flag
// byte holding 2-bit kinds, followed by their operands. Kind 0 is a unit with high byte 0, kind 1
// a unit with the chosen high byte, and kind 2 a low byte then a high byte. Kind 3 is a run whose
// operand holds length - 2, with the top bit set for a shifted run, followed by the delta.
std::vector<uint8_t> EncodeCompactName(const std::string& oem, const std::u16string& wide) {
  // The high byte that the one-byte operations supply: the most common non-zero high byte of the name.
  unsigned counts[256] = {};
  for (char16_t u : wide)
    if (u >> 8) counts[u >> 8]++;
  // Stays 0 when no unit has a non-zero high byte. Ties go to the lowest value, because only a
  // strictly larger count replaces it.
  unsigned highByte = 0;
  for (unsigned h = 1; h < 256; h++)
    if (counts[h] > counts[highByte]) highByte = h;

  struct Op {
    unsigned pair;
    uint8_t operand[2];
    unsigned operandCount;
  };
  std::vector<Op> ops;
  auto nameByte = [&](size_t k) { return static_cast<uint8_t>(oem[k]); };
  const size_t n = wide.size();
  size_t k = 0;
  while (k < n) {
    // A run copied from the 8-bit name as it is.
    size_t plain = 0;
    while (k + plain < n && k + plain < oem.size() && plain < 129 && wide[k + plain] == nameByte(k + plain)) plain++;
    // A run of the high byte with the name bytes shifted by a constant.
    size_t shifted = 0;
    uint8_t delta = 0;
    // The delta wraps modulo 256. For example, with high byte 0x04, unit 0x0430 over name byte
    // 0xA0 gives delta 0x90, and unit 0x0431 over 0xA1 extends the run.
    if (k < oem.size() && (wide[k] >> 8) == highByte) {
      delta = static_cast<uint8_t>((wide[k] & 0xFF) - nameByte(k));
      while (k + shifted < n && k + shifted < oem.size() && shifted < 129 && (wide[k + shifted] >> 8) == highByte &&
             static_cast<uint8_t>(nameByte(k + shifted) + delta) == (wide[k + shifted] & 0xFF))
        shifted++;
    }
    // Runs stop at 129, so length - 2 fits in 7 bits and leaves the top bit free for the shifted
    // flag. On a tie the plain run wins, since it needs one operand byte rather than two.
    if (plain >= 2 && plain >= shifted) {
      ops.push_back({3, {static_cast<uint8_t>(plain - 2), 0}, 1});
      k += plain;
    } else if (shifted >= 2) {
      ops.push_back({3, {static_cast<uint8_t>(0x80 | (shifted - 2)), delta}, 2});
      k += shifted;
    } else {
      char16_t u = wide[k];
      if ((u >> 8) == 0)
        ops.push_back({0, {static_cast<uint8_t>(u), 0}, 1});
      else if ((u >> 8) == highByte)
        ops.push_back({1, {static_cast<uint8_t>(u & 0xFF), 0}, 1});
      else
        ops.push_back({2, {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)}, 2});
      k++;
    }
  }

  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(highByte));
  for (size_t i = 0; i < ops.size(); i += 4) {
    uint8_t flags = 0;
    // The first operation goes in bits 7..6. Slots past the last operation stay zero.
    for (size_t j = 0; j < 4 && i + j < ops.size(); j++) flags |= static_cast<uint8_t>(ops[i + j].pair << (6 - 2 * j));
    out.push_back(flags);
    for (size_t j = 0; j < 4 && i + j < ops.size(); j++)
      for (unsigned b = 0; b < ops[i + j].operandCount; b++) out.push_back(ops[i + j].operand[b]);
  }
  return out;
}

// Packs year - 1980 into bits 31..25, then month, day, hour and minute, with seconds / 2 in the
// low 5 bits. Years outside 1980..2107 clamp to the earliest or latest value. Odd seconds lose
// one: 59 packs as 29.
uint32_t PackDosTime(const DateTime& t) {
  if (t.year < 1980) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  if (t.year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  return (static_cast<uint32_t>(t.year - 1980) << 25) | (static_cast<uint32_t>(t.month) << 21) |
         (static_cast<uint32_t>(t.day) << 16) | (static_cast<uint32_t>(t.hour) << 11) |
         (static_cast<uint32_t>(t.minute) << 5) | static_cast<uint32_t>(t.second / 2);
}

// Returns even seconds only, and leaves the fraction at its default.
DateTime UnpackDosTime(uint32_t dos) {
  DateTime t;
  t.year = 1980 + static_cast<int>(dos >> 25);
  t.month = (dos >> 21) & 0x0F;
  t.day = (dos >> 16) & 0x1F;
  t.hour = (dos >> 11) & 0x1F;
  t.minute = (dos >> 5) & 0x3F;
  t.second = (dos & 0x1F) * 2;
  return t;
}

namespace {

// tm_sec can be 60 for a leap second, so it is capped at 59. Nanoseconds become 100 ns units:
// 123456789 gives 1234567.
DateTime FromTm(const struct tm& tmv, long nanoseconds) {
  DateTime t;
  t.year = tmv.tm_year + 1900;
  t.month = tmv.tm_mon + 1;
  t.day = tmv.tm_mday;
  t.hour = tmv.tm_hour;
  t.minute = tmv.tm_min;
  t.second = tmv.tm_sec > 59 ? 59 : tmv.tm_sec;
  t.fraction = nanoseconds > 0 ? static_cast<uint32_t>(nanoseconds / 100) : 0;
  return t;
}

}  // namespace

DateTime LocalDateTime(time_t seconds, long nanoseconds) {
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  // The memset means a failed conversion leaves all fields zero rather than undefined.
  localtime_r(&seconds, &tmv);
  return FromTm(tmv, nanoseconds);
}

DateTime UtcDateTime(time_t seconds, long nanoseconds) {
  struct tm tmv;
  std::memset(&tmv, 0, sizeof tmv);
  gmtime_r(&seconds, &tmv);
  return FromTm(tmv, nanoseconds);
}

// Accepts a date as YYYY-MM-DD, optionally followed by "T" or a space and HH:MM, then optionally
// ":SS", then optionally "." and at least one digit. Anything else after these, such as a zone
// suffix, makes it fail.
bool ParseIsoTime(const std::string& text, DateTime& out) {
  auto digits = [&](size_t pos, size_t count, int& value) {
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + count; i++) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  DateTime t;
  if (!digits(0, 4, t.year) || text.size() < 10 || text[4] != '-' || !digits(5, 2, t.month) || text[7] != '-' ||
      !digits(8, 2, t.day))
    return false;
  size_t pos = 10;
  if (pos < text.size()) {
    if ((text[pos] != 'T' && text[pos] != ' ') || !digits(pos + 1, 2, t.hour) || pos + 3 >= text.size() ||
        text[pos + 3] != ':' || !digits(pos + 4, 2, t.minute))
      return false;
    pos += 6;
    if (pos < text.size()) {
      if (text[pos] != ':' || !digits(pos + 1, 2, t.second)) return false;
      pos += 3;
      if (pos < text.size()) {
        if (text[pos] != '.' || pos + 1 >= text.size()) return false;
        // The first fraction digit is worth 1000000 units, so ".5" gives 5000000. After seven
        // digits the scale reaches 0, but later characters must still be digits.
        uint32_t scale = 1000000;
        for (pos++; pos < text.size(); pos++) {
          if (text[pos] < '0' || text[pos] > '9') return false;
          t.fraction += static_cast<uint32_t>(text[pos] - '0') * scale;
          scale /= 10;  // digits past the seventh add nothing
        }
      }
    }
  }
  // Ranges are checked only after parsing, and `out` is written only on success.
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > kDays[t.month - 1] || t.hour > 23 || t.minute > 59 ||
      t.second > 59)
    return false;
  out = t;
  return true;
}

}  // namespace quvw
