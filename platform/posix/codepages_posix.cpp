// Code pages of the posix backend: ANSI is code page 1252 and OEM is code page 437, with full tables for
// their upper halves. Characters without a form in the target code page become '?'.
#include "platform/os.h"
#include "platform/posix/posix_internal.h"

namespace {

// Bytes 0x80..0xFF of code page 1252. The five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the control characters of the same value, as the Windows conversion does.
const uint16_t kCp1252High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Bytes 0x80..0xFF of code page 437.
const uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Maps a Unicode value back to a byte of the code page whose upper half is `high`: values below
// 0x80 stand for themselves, and anything else is looked up by a linear scan of the 128 entries.
// For example, U+20AC sits at index 0 of the 1252 table and gives 0x80. A value found nowhere
// gives -1, which every caller turns into '?' or a refusal.
int ReverseLookup(const uint16_t* high, uint32_t u) {
  if (u < 0x80) return static_cast<int>(u);
  for (int i = 0; i < 128; i++)
    if (high[i] == u) return 0x80 + i;
  return -1;
}

// Upper case of one code page 1252 byte.
byte UpperCp1252(byte c) {
  if (c >= 'a' && c <= 'z') return static_cast<byte>(c - 0x20);
  // Accented lower-case letters sit exactly 0x20 above their capitals, so 0xE9 becomes 0xC9. 0xF7,
  // the division sign in the table above, is left alone.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<byte>(c - 0x20);
  // These four lower-case letters have capitals among 0x80..0x9F, which no fixed offset reaches.
  switch (c) {
    case 0x9A: return 0x8A;  // s with caron
    case 0x9C: return 0x8C;  // oe ligature
    case 0x9E: return 0x8E;  // z with caron
    case 0xFF: return 0x9F;  // y with diaeresis
    default: return c;
  }
}

}  // namespace

WChar Cp1252ToUnicode(byte b) { return b < 0x80 ? b : kCp1252High[b - 0x80]; }
WChar Cp437ToUnicode(byte b) { return b < 0x80 ? b : kCp437High[b - 0x80]; }
int UnicodeToCp1252(uint32_t u) { return ReverseLookup(kCp1252High, u); }
int UnicodeToCp437(uint32_t u) { return ReverseLookup(kCp437High, u); }

// The terminator is counted and converted too, so "ab" needs a capacity of 3. Every byte has a
// wide form, so the only failure is a buffer that is too small, and then nothing is written.
int OsAnsiToWide(const char* src, WChar* dest, int capacity) {
  size_t length = StrLen(src) + 1;
  if (capacity <= 0 || length > static_cast<size_t>(capacity)) {
    PosixSetError(kErrorInsufficientBuffer);
    return 0;
  }
  for (size_t i = 0; i < length; i++) dest[i] = Cp1252ToUnicode(static_cast<byte>(src[i]));
  return static_cast<int>(length);
}

int OsWideToAnsi(const WChar* src, char* dest, int capacity) {
  int written = 0;
  for (size_t i = 0;; i++) {
    uint32_t u = src[i];
    // The high surrogate of a pair is never found in the table, so the whole pair yields one '?'
    // and the low half is skipped.
    if (u >= 0xD800 && u <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) i++;  // one '?' per pair
    // Capacity is checked before every byte, the terminator included, so a full buffer fails with
    // 0 and does not return a truncated text.
    if (written >= capacity) {
      PosixSetError(kErrorInsufficientBuffer);
      return 0;
    }
    int c = UnicodeToCp1252(u);
    dest[written++] = static_cast<char>(c < 0 ? '?' : c);
    // The loop ends only after the terminator has been stored, so the count includes it.
    if (u == 0) return written;
  }
}

// The conversion goes through Unicode, so a letter found in both pages moves to its new byte: OEM
// 0x82 (U+00E9) becomes 0xE9. Box-drawing bytes have no 1252 form and become '?'. Each byte is
// read before its slot is written, which is what lets src and dest be the same buffer.
void OsOemToAnsi(const char* src, char* dest, uint32_t length) {
  for (uint32_t i = 0; i < length; i++) {
    int c = UnicodeToCp1252(Cp437ToUnicode(static_cast<byte>(src[i])));
    dest[i] = static_cast<char>(c < 0 ? '?' : c);
  }
}

void OsAnsiToOem(const char* src, char* dest, uint32_t length) {
  for (uint32_t i = 0; i < length; i++) {
    int c = UnicodeToCp437(Cp1252ToUnicode(static_cast<byte>(src[i])));
    dest[i] = static_cast<char>(c < 0 ? '?' : c);
  }
}

int OsCharUpper(int c) { return UpperCp1252(static_cast<byte>(c)); }

// The comparison is by upper-cased byte value rather than by locale sort order, and it runs up to
// the shorter length. "abc" against "ABD" gives kCompareLess at the third byte; "ab" against "ABC"
// is equal that far, so the shorter text is the lesser. This backend never returns 0.
int OsCompareIgnoreCase(const char* a, int lengthA, const char* b, int lengthB) {
  size_t na = lengthA < 0 ? StrLen(a) : static_cast<size_t>(lengthA);
  size_t nb = lengthB < 0 ? StrLen(b) : static_cast<size_t>(lengthB);
  for (size_t i = 0; i < na && i < nb; i++) {
    byte x = UpperCp1252(static_cast<byte>(a[i]));
    byte y = UpperCp1252(static_cast<byte>(b[i]));
    if (x != y) return x < y ? kCompareLess : kCompareGreater;
  }
  if (na == nb) return kCompareEqual;
  return na < nb ? kCompareLess : kCompareGreater;
}

// Code page 1252 is single-byte, so CharStep and the path searches never pair two bytes here.
bool OsIsLeadByte(byte) { return false; }
uint32_t OsMaxCharSize() { return 1; }

// ---- UTF-8 at the system-call boundary ----------------------------------------------------------------------

namespace {

// Appends the UTF-8 form of u; false when it does not fit (one byte stays free for the terminator).
bool PutUtf8(uint32_t u, char* out, size_t size, size_t& n) {
  char buf[4];
  size_t len;
  if (u < 0x80) {
    buf[0] = static_cast<char>(u);
    len = 1;
  } else if (u < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (u >> 6));
    buf[1] = static_cast<char>(0x80 | (u & 0x3F));
    len = 2;
  } else if (u < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (u >> 12));
    buf[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (u & 0x3F));
    len = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (u >> 18));
    buf[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (u & 0x3F));
    len = 4;
  }
  // A byte is always kept free for the terminator: with size 4 and n 2, a two-byte form needs
  // 2+2+1=5 and is refused. On refusal n stays as it was.
  if (n + len + 1 > size) return false;
  for (size_t i = 0; i < len; i++) out[n++] = buf[i];
  return true;
}

}  // namespace

// Backslashes become '/' and every other byte goes through code page 1252 into UTF-8, so 0xE9 is
// written as C3 A9. A result that does not fit fails with kErrorFilenameTooLong.
bool PosixPathFromAnsi(const char* name, char* out, size_t size) {
  size_t n = 0;
  for (const char* p = name; *p != 0; p++) {
    uint32_t u = *p == '\\' ? '/' : Cp1252ToUnicode(static_cast<byte>(*p));
    if (!PutUtf8(u, out, size, n)) {
      PosixSetError(kErrorFilenameTooLong);
      return false;
    }
  }
  out[n] = 0;
  return true;
}

bool PosixUtf8FromCodePoint(uint32_t u, char* out, size_t size) {
  size_t n = 0;
  if (!PutUtf8(u, out, size, n)) return false;
  out[n] = 0;
  return true;
}

bool PosixPathFromWide(const WChar* name, char* out, size_t size) {
  size_t n = 0;
  for (const WChar* p = name; *p != 0; p++) {
    uint32_t u = *p;
    if (u == '\\') {
      u = '/';
    } else if (u >= 0xD800 && u <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      // A surrogate pair is joined into one code point: D83D followed by DE00 gives 0x1F600. The
      // extra p++ steps over the low half.
      u = 0x10000 + ((u - 0xD800) << 10) + (p[1] - 0xDC00);
      p++;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (!PutUtf8(u, out, size, n)) {
      PosixSetError(kErrorFilenameTooLong);
      return false;
    }
  }
  out[n] = 0;
  return true;
}

// Decodes one UTF-8 sequence at p and steps over it; false (with u = U+FFFD) for a malformed sequence, an
// encoded surrogate or a value past U+10FFFF.
static bool NextUtf8(const byte*& p, uint32_t& u) {
  int extra;
  if (*p < 0x80) {
    u = *p;
    extra = 0;
  } else if ((*p & 0xE0) == 0xC0) {
    u = *p & 0x1F;
    extra = 1;
  } else if ((*p & 0xF0) == 0xE0) {
    u = *p & 0x0F;
    extra = 2;
  } else if ((*p & 0xF8) == 0xF0) {
    u = *p & 0x07;
    extra = 3;
  } else {
    // An invalid lead byte is consumed by itself, so decoding resumes at the next byte.
    p++;
    u = 0xFFFD;
    return false;
  }
  p++;
  for (int i = 0; i < extra; i++) {
    // A missing continuation byte is left unconsumed, so a sequence cut short by the terminator
    // stops at that terminator instead of reading past it.
    if ((*p & 0xC0) != 0x80) {
      u = 0xFFFD;
      return false;
    }
    u = (u << 6) | (*p++ & 0x3F);
  }
  if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) {
    u = 0xFFFD;
    return false;
  }
  return true;
}

bool PosixUtf8ToWide(const char* text, WChar* out, size_t capacity) {
  const byte* p = reinterpret_cast<const byte*>(text);
  size_t n = 0;
  while (*p != 0) {
    uint32_t u;
    // The result of NextUtf8 is ignored on purpose here, so malformed input turns into U+FFFD
    // rather than failing the whole conversion.
    NextUtf8(p, u);
    size_t units = u >= 0x10000 ? 2 : 1;
    // Values from U+10000 up take two UTF-16 units. Room for the terminator is always kept, and
    // running out returns false.
    if (n + units + 1 > capacity) return false;
    if (units == 2) {
      out[n++] = static_cast<WChar>(0xD800 + ((u - 0x10000) >> 10));
      out[n++] = static_cast<WChar>(0xDC00 + ((u - 0x10000) & 0x3FF));
    } else {
      out[n++] = static_cast<WChar>(u);
    }
  }
  // With a capacity of 0 there is no slot even for the terminator; this check covers empty input,
  // which never enters the loop.
  if (capacity == 0) return false;
  out[n] = 0;
  return true;
}

// Converts typed UTF-8 into code page 1252 and stops at the first problem: a malformed sequence, a
// character outside the code page, or a full buffer. Each of these has its own result.
TypedTextResult PosixAnsiFromTypedText(const char* text, char* out, size_t size, uint32_t* unmapped) {
  const byte* p = reinterpret_cast<const byte*>(text);
  size_t n = 0;
  TypedTextResult result = TypedTextResult::Ok;
  while (*p != 0) {
    uint32_t u;
    if (!NextUtf8(p, u)) {
      result = TypedTextResult::NotUtf8;
      break;
    }
    int c = UnicodeToCp1252(u);
    if (c < 0) {
      // The first character that could not be mapped is handed back, so the caller can name it.
      if (unmapped != nullptr) *unmapped = u;
      result = TypedTextResult::NotInCodePage;
      break;
    }
    // The check n + 1 >= size keeps the last byte for the terminator, so size 4 holds at most
    // three characters.
    if (n + 1 >= size) {
      result = TypedTextResult::TooLong;
      break;
    }
    out[n++] = static_cast<char>(c);
  }
  // Every byte written so far is zeroed, so a refused answer leaves an empty text behind.
  if (result != TypedTextResult::Ok) {
    // Nothing of a refused answer stays behind: it may be part of a password.
    for (size_t i = 0; i < n; i++) out[i] = 0;
    n = 0;
  }
  // A size of 0 leaves out untouched, since there is no room even for the terminator.
  if (size > 0) out[n] = 0;
  return result;
}
