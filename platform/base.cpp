// The shared memory, string, formatting and code-page helpers.
#include "platform/base.h"

#include "platform/os.h"

// ---- Memory ----------------------------------------------------------------------------------------------

void* MemAlloc(size_t size) { return OsHeapAlloc(size); }
void* MemAllocZeroed(size_t size) { return OsHeapAllocZeroed(size); }

// Null is accepted and ignored, so a pointer whose allocation failed or never happened can be
// passed straight here.
void MemFree(void* block) {
  if (block != nullptr) OsHeapFree(block);
}

// A null block is sent to a fresh allocation instead of to the OS reallocation, giving the usual
// realloc contract for null.
void* MemRealloc(void* block, size_t size) {
  if (block == nullptr) return OsHeapAlloc(size);
  return OsHeapRealloc(block, size);
}

// Only the low byte of value is stored, as with memset: a value of 0x1FF fills every byte with
// 0xFF.
void MemFill(void* dest, int value, size_t count) {
  byte* d = static_cast<byte*>(dest);
  for (size_t i = 0; i < count; i++) d[i] = static_cast<byte>(value);
}

// Copies in ascending order with no overlap handling; overlapping ranges go through MemMove.
void MemCopy(void* dest, const void* src, size_t count) {
  byte* d = static_cast<byte*>(dest);
  const byte* s = static_cast<const byte*>(src);
  for (size_t i = 0; i < count; i++) d[i] = s[i];
}

void MemMove(void* dest, const void* src, size_t count) {
  byte* d = static_cast<byte*>(dest);
  const byte* s = static_cast<const byte*>(src);
  if (d == s || count == 0) return;
  // Compare as integers: the two blocks may be unrelated, where pointer ordering is unspecified.
  if (reinterpret_cast<uintptr_t>(d) < reinterpret_cast<uintptr_t>(s)) {
    // Destination below source: a forward copy reads each source byte before the destination
    // reaches it.
    for (size_t i = 0; i < count; i++) d[i] = s[i];
  } else {
    // Destination above source: copy from the end down, so for dest = src + 1 and count 3 the
    // bytes at src+2, src+1 and src move in that order, each before it is overwritten.
    for (size_t i = count; i > 0; i--) d[i - 1] = s[i - 1];
  }
}

// Reports equality only: any differing byte gives -1 whichever is larger, so the result cannot
// order blocks. A count of 0 gives 0.
int MemCompare(const void* a, const void* b, size_t count) {
  const byte* x = static_cast<const byte*>(a);
  const byte* y = static_cast<const byte*>(b);
  for (size_t i = 0; i < count; i++)
    if (x[i] != y[i]) return -1;
  return 0;
}

// ---- 8-bit strings ---------------------------------------------------------------------------------------

size_t StrLen(const char* s) {
  size_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

// The character is checked before the terminator, so searching for 0 returns a pointer to the
// terminator rather than null.
char* StrChr(const char* s, int c) {
  char ch = static_cast<char>(c);
  for (;; s++) {
    if (*s == ch) return const_cast<char*>(s);
    if (*s == 0) return nullptr;
  }
}

// Keeps the latest match while scanning to the end; as in StrChr, c == 0 finds the terminator.
char* StrRChr(const char* s, int c) {
  char ch = static_cast<char>(c);
  const char* found = nullptr;
  for (;; s++) {
    if (*s == ch) found = s;
    if (*s == 0) return const_cast<char*>(found);
  }
}

// An empty set or an empty s gives null; the terminator of s is never matched.
char* StrPBrk(const char* s, const char* set) {
  for (; *s != 0; s++)
    for (const char* t = set; *t != 0; t++)
      if (*s == *t) return const_cast<char*>(s);
  return nullptr;
}

// The assignment copies the terminator before the loop stops, and the returned pointer sits on
// that copied terminator, so a following copy can continue from it without another StrLen.
char* StrCopy(char* dest, const char* src) {
  while ((*dest = *src) != 0) {
    dest++;
    src++;
  }
  return dest;
}

// No zero padding follows a short source; with n = 3 and src "abcd", dest receives "abc" and no
// terminator.
void StrCopyN(char* dest, const char* src, size_t n) {
  for (size_t i = 0; i < n; i++) {
    dest[i] = src[i];
    if (src[i] == 0) break;
  }
}

// Stops at size-1 characters or at the source terminator and writes the terminator at the stop
// index: size 4 and "hello" give "hel" then 0. Size 0 writes nothing.
void StrCopyBounded(char* dest, const char* src, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  for (; i + 1 < size && src[i] != 0; i++) dest[i] = src[i];
  dest[i] = 0;
}

// dest must already be terminated and have room for both strings; nothing here is bounded.
void StrCat(char* dest, const char* src) { StrCopy(dest + StrLen(dest), src); }

// The first differing byte returns -1 whatever the order, and reaching a shared terminator returns
// 0.
int StrCmp(const char* a, const char* b) {
  for (;; a++, b++) {
    if (*a != *b) return -1;
    if (*a == 0) return 0;
  }
}

// Stops early at a shared terminator, so "ab" against "ab" over n = 10 is equal; n = 0 is always
// equal.
int StrCmpN(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    if (a[i] != b[i]) return -1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Stops at the first non-digit, so "12a" gives 12 while "" and "-5" give 0; values past 4294967295
// wrap modulo 2^32.
uint32_t StrToNum(const char* s) {
  uint32_t n = 0;
  for (; IsDigit(*s); s++) n = n * 10 + static_cast<uint32_t>(*s - '0');
  return n;
}

// ---- Formatting --------------------------------------------------------------------------------------------

namespace {

// A bounded output: characters past the capacity are dropped; one byte is always kept for the terminator.
struct FormatSink {
  // Caller's buffer, at least size bytes.
  char* dest;
  // Capacity including the terminator.
  size_t size;
  // Characters stored so far; never exceeds size-1.
  size_t length;
  // With size 4 at most three characters are stored; later calls are dropped and length stays 3.
  void Put(char c) {
    if (length + 1 < size) dest[length++] = c;
  }
  void Repeat(char c, int n) {
    for (int i = 0; i < n; i++) Put(c);
  }
};

// Writes `digits` (already converted, most significant first) with sign/prefix, precision, width and flags.
void PutField(FormatSink& out, const char* prefix, const char* digits, int digitCount, int precision,
              int width, bool leftAlign, bool zeroPad) {
  // The field is laid out as padding, prefix, precision zeros, then digits, or with the padding
  // after the digits when left-aligned.
  int prefixLength = static_cast<int>(StrLen(prefix));
  // Precision is a minimum digit count: precision 5 with digits "42" gives 3 zeros, "00042".
  int zeros = precision > digitCount ? precision - digitCount : 0;
  int total = prefixLength + zeros + digitCount;
  int padding = width > total ? width - total : 0;
  // The 0 flag turns padding into zeros after the prefix, only when right-aligned and without
  // precision: width 8, prefix "-", digits "42" give "-0000042" rather than "     -42".
  if (zeroPad && !leftAlign && precision < 0) {
    zeros += padding;
    padding = 0;
  }
  if (!leftAlign) out.Repeat(' ', padding);
  for (int i = 0; i < prefixLength; i++) out.Put(prefix[i]);
  out.Repeat('0', zeros);
  for (int i = 0; i < digitCount; i++) out.Put(digits[i]);
  if (leftAlign) out.Repeat(' ', padding);
}

// Precision caps how many characters of text are printed, -1 meaning no cap; width pads on the
// left, or on the right when leftAlign.
void PutText(FormatSink& out, const char* text, int precision, int width, bool leftAlign) {
  int length = 0;
  while (text[length] != 0 && (precision < 0 || length < precision)) length++;
  int padding = width > length ? width - length : 0;
  if (!leftAlign) out.Repeat(' ', padding);
  for (int i = 0; i < length; i++) out.Put(text[i]);
  if (leftAlign) out.Repeat(' ', padding);
}

}  // namespace

// Decodes each conversion as flags, width, precision, length modifier and type, in that fixed
// order. Returns the characters kept, always below size; size 0 writes nothing, not even a
// terminator.
int FormatTextV(char* dest, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  FormatSink out{dest, size, 0};
  for (const char* f = format; *f != 0; f++) {
    if (*f != '%') {
      out.Put(*f);
      continue;
    }
    f++;
    bool leftAlign = false, zeroPad = false, alternate = false;
    // Flags may repeat and come in any order; the loop ends at the first other character.
    for (;; f++) {
      if (*f == '-')
        leftAlign = true;
      else if (*f == '0')
        zeroPad = true;
      else if (*f == '#')
        alternate = true;
      else
        break;
    }
    int width = 0;
    // '*' reads the width from the next int argument, before the value itself; a negative width
    // gives no padding.
    if (*f == '*') {
      width = va_arg(args, int);
      f++;
    } else {
      while (IsDigit(*f)) width = width * 10 + (*f++ - '0');
    }
    if (width > static_cast<int>(kMessageSize)) width = kMessageSize;  // the output is bounded anyway
    int precision = -1;
    // A '.' with no digits means precision 0, which for integers suppresses a lone zero.
    if (*f == '.') {
      f++;
      precision = 0;
      while (IsDigit(*f)) precision = precision * 10 + (*f++ - '0');
      if (precision > static_cast<int>(kMessageSize)) precision = kMessageSize;
    }
    bool wide = false, is64 = false;
    if (*f == 'l') {
      f++;
      if (*f == 'l') {
        is64 = true;
        f++;
      } else {
        wide = true;  // %ls, %lc; %ld and friends are 32-bit as on the platform
      }
    } else if (*f == 'h') {
      f++;
    } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
      is64 = true;
      f += 3;
    }
    char c = *f;
    // A format ending right after '%' or its modifiers stops here instead of reading past the
    // terminator.
    if (c == 0) break;
    switch (c) {
      case 's':
      case 'S': {
        // Wide strings are converted into a kNameSize local buffer; a string the conversion
        // refuses or that does not fit prints as empty, and null prints as (null).
        if (wide || c == 'S') {
          const WChar* w = va_arg(args, const WChar*);
          char converted[kNameSize];
          if (w == nullptr)
            StrCopy(converted, "(null)");
          else if (!WideToAnsi(w, converted, sizeof(converted)))
            converted[0] = 0;
          PutText(out, converted, precision, width, leftAlign);
        } else {
          const char* s = va_arg(args, const char*);
          PutText(out, s != nullptr ? s : "(null)", precision, width, leftAlign);
        }
        break;
      }
      case 'c':
      case 'C': {
        // Characters arrive promoted to int through the variable arguments.
        int v = va_arg(args, int);
        char text = static_cast<char>(v);
        if (wide || c == 'C') {  // a wide character, converted through the code page
          WChar w[2] = {static_cast<WChar>(v), 0};
          char a[4];
          // A failed conversion prints '?'.
          text = WideToAnsi(w, a, sizeof(a)) ? a[0] : '?';
        }
        // Width pads the single character; precision is ignored.
        int padding = width > 1 ? width - 1 : 0;
        if (!leftAlign) out.Repeat(' ', padding);
        out.Put(text);
        if (leftAlign) out.Repeat(' ', padding);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        uint64_t value;
        bool negative = false;
        if (c == 'd' || c == 'i') {
          // Without ll or I64 the argument is read as 32 bits and sign-extended.
          int64_t v = is64 ? va_arg(args, int64_t) : static_cast<int64_t>(va_arg(args, int32_t));
          negative = v < 0;
          // The magnitude is taken in unsigned arithmetic so the most negative value works: 0 -
          // 2^63 modulo 2^64 is 2^63, printed as 9223372036854775808 after the "-" prefix.
          value = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        } else {
          value = is64 ? va_arg(args, uint64_t) : static_cast<uint64_t>(va_arg(args, uint32_t));
        }
        // 24 bytes cover the longest case, the 20 decimal digits of 2^64-1.
        char digits[24];
        int count = 0;
        char reversed[24];
        unsigned base = (c == 'x' || c == 'X') ? 16 : 10;
        const char* table = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        // The do-while emits at least one digit, so zero prints as "0"; digits come least
        // significant first and are reversed below, e.g. 300 gives '0','0','3'.
        do {
          reversed[count++] = table[value % base];
          value /= base;
        } while (value != 0);
        for (int i = 0; i < count; i++) digits[i] = reversed[count - 1 - i];
        // Precision 0 with a zero value prints no digits: "%.0d" of 0 gives an empty field, though
        // width padding still applies.
        if (precision == 0 && count == 1 && digits[0] == '0') count = 0;
        const char* prefix = negative ? "-" : "";
        // The # flag adds 0x or 0X for hexadecimal only, zero included; hexadecimal is unsigned,
        // so no sign prefix is lost.
        if (alternate && base == 16) prefix = c == 'X' ? "0X" : "0x";
        PutField(out, prefix, digits, count, precision, width, leftAlign, zeroPad);
        break;
      }
      default:
        // '%%' and any unknown type character stand for themselves.
        out.Put(c);
        break;
    }
  }
  // length is at most size-1 by Put's rule, so the terminator always fits.
  dest[out.length] = 0;
  return static_cast<int>(out.length);
}

// dest must hold kMessageSize bytes, the bound passed on.
int FormatText(char* dest, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatTextV(dest, kMessageSize, format, args);
  va_end(args);
  return n;
}

// ---- Wide strings ------------------------------------------------------------------------------------------

size_t WStrLen(const WChar* s) {
  size_t n = 0;
  while (s[n] != 0) n++;
  return n;
}

// As StrCopy, the returned pointer sits on the copied terminator.
WChar* WStrCopy(WChar* dest, const WChar* src) {
  while ((*dest = *src) != 0) {
    dest++;
    src++;
  }
  return dest;
}

// Same rule as StrCopyBounded, counted in 16-bit units.
void WStrCopyBounded(WChar* dest, const WChar* src, size_t size) {
  if (size == 0) return;
  size_t i = 0;
  for (; i + 1 < size && src[i] != 0; i++) dest[i] = src[i];
  dest[i] = 0;
}

void WStrCat(WChar* dest, const WChar* src) { WStrCopy(dest + WStrLen(dest), src); }

// As StrChr, searching for 0 returns the terminator.
WChar* WStrChr(const WChar* s, WChar c) {
  for (;; s++) {
    if (*s == c) return const_cast<WChar*>(s);
    if (*s == 0) return nullptr;
  }
}

WChar* WStrRChr(const WChar* s, WChar c) {
  const WChar* found = nullptr;
  for (;; s++) {
    if (*s == c) found = s;
    if (*s == 0) return const_cast<WChar*>(found);
  }
}

WChar* WStrPBrk(const WChar* s, const WChar* set) {
  for (; *s != 0; s++)
    for (const WChar* t = set; *t != 0; t++)
      if (*s == *t) return const_cast<WChar*>(s);
  return nullptr;
}

// Only the units for ASCII '0' to '9' count as digits; any other unit ends the number.
uint32_t WStrToNum(const WChar* s) {
  uint32_t n = 0;
  for (; *s >= '0' && *s <= '9'; s++) n = n * 10 + static_cast<uint32_t>(*s - '0');
  return n;
}

// ---- Code pages --------------------------------------------------------------------------------------------

static int ClampCapacity(size_t capacity) {
  // The OS conversion takes an int count; larger capacities are cut to 0x7FFFFFFF rather than
  // turning negative.
  return capacity > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(capacity);
}

// Zero capacity fails without touching dest, since there is no room even for a terminator.
bool AnsiToWide(const char* src, WChar* dest, size_t capacity) {
  if (capacity == 0) return false;
  if (OsAnsiToWide(src, dest, ClampCapacity(capacity)) != 0) return true;
  dest[0] = 0;  // a cut name must never be used as if it were whole
  return false;
}

bool WideToAnsi(const WChar* src, char* dest, size_t capacity) {
  if (capacity == 0) return false;
  if (OsWideToAnsi(src, dest, ClampCapacity(capacity)) != 0) return true;
  // As in AnsiToWide, a failed conversion leaves an empty string, not a partial one.
  dest[0] = 0;
  return false;
}

// Each unit is written low byte first. With destBytes 5 only two units fit, the fifth byte is
// untouched and no terminator is added unless the source ended within those two.
void WideToBytes(const WChar* src, byte* dest, size_t destBytes) {
  for (size_t i = 0; 2 * i + 1 < destBytes; i++) {
    dest[2 * i] = static_cast<byte>(src[i] & 0xFF);
    dest[2 * i + 1] = static_cast<byte>(src[i] >> 8);
    if (src[i] == 0) break;
  }
}

// Units are rebuilt from byte pairs, low byte first; an odd trailing byte is ignored.
void BytesToWide(const byte* src, size_t srcBytes, WChar* dest, size_t capacity) {
  if (capacity == 0) return;
  size_t i = 0;
  for (; i < capacity && 2 * i + 1 < srcBytes; i++) {
    dest[i] = static_cast<WChar>(src[2 * i] | (src[2 * i + 1] << 8));
    if (dest[i] == 0) return;
  }
  // The source ran out, or the output is full, before a zero unit: terminate within the capacity.
  dest[i < capacity ? i : capacity - 1] = 0;
}
