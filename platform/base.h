// Basic types and the shared memory, string and code-page helpers used by every part of the engine.
// Nothing here depends on the C++ library beyond <cstdint>/<cstddef>/<cstdarg>, so the Windows module stays small.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// An invariant that the code relies on: checked in debug builds (the tests and fuzzers), where a failure
// stops at once, and compiled away in release builds.
#ifdef NDEBUG
#define TOLVEX_ASSERT(condition) ((void)0)
#else
#define TOLVEX_ASSERT(condition) ((condition) ? (void)0 : __builtin_trap())
#endif

typedef uint8_t byte;
typedef char16_t WChar;  // one UTF-16 unit; the win32 backend passes it to the wide API as WCHAR

// Fixed buffer sizes shared across the engine.
enum : uint32_t {
  kNameSize = 1024,        // names and paths, 8-bit characters or wide units (terminator included)
  kScriptLineSize = 4096,  // script lines, values and fields
  kMessageSize = 1024,     // one formatted message line
  kErrorSinkSize = 4096,   // ShowErrorLine's formatting buffer
  kResourceTextSize = 256, // one resource string
  kPasswordSize = 128,
};

// ---- Memory (process heap) -------------------------------------------------------------------------------
void* MemAlloc(size_t size);                   // not zeroed; null on failure (the caller reports it)
void* MemAllocZeroed(size_t size);             // zero-filled (lazily, by the system, for large blocks)
void MemFree(void* block);                     // accepts null
void* MemRealloc(void* block, size_t size);    // a null block is allocated afresh; null on failure
void MemFill(void* dest, int value, size_t count);
void MemCopy(void* dest, const void* src, size_t count);
void MemMove(void* dest, const void* src, size_t count);  // overlap-safe
int MemCompare(const void* a, const void* b, size_t count);  // 0 when equal, -1 when different

// ---- 8-bit strings (NUL-terminated) -----------------------------------------------------------------------
size_t StrLen(const char* s);
char* StrChr(const char* s, int c);            // first occurrence (byte-wise), null when absent
char* StrRChr(const char* s, int c);           // last occurrence (byte-wise)
char* StrPBrk(const char* s, const char* set); // first byte of s that belongs to set
char* StrCopy(char* dest, const char* src);    // returns the position of the copied terminator
// Copies at most n bytes; stops after copying a terminator and adds none when the bound is reached.
void StrCopyN(char* dest, const char* src, size_t n);
// Copies at most size-1 bytes and always terminates (size > 0). The engine's bounded copy into a buffer.
void StrCopyBounded(char* dest, const char* src, size_t size);
void StrCat(char* dest, const char* src);
int StrCmp(const char* a, const char* b);            // 0 equal, -1 different
int StrCmpN(const char* a, const char* b, size_t n); // 0 equal over n bytes, -1 different
bool IsDigit(int c);
uint32_t StrToNum(const char* s);                     // decimal number from the leading digits, no sign
// Formatting with wsprintf conventions (%s %c %d %i %u %x %X %lu %ld %08x %-10s %%) into at most
// kMessageSize characters (or the given size), always terminated; returns the length written.
int FormatText(char* dest, const char* format, ...);
int FormatTextV(char* dest, size_t size, const char* format, va_list args);

// ---- Wide strings (16-bit units) --------------------------------------------------------------------------
size_t WStrLen(const WChar* s);
WChar* WStrCopy(WChar* dest, const WChar* src);  // returns the position of the copied terminator
void WStrCopyBounded(WChar* dest, const WChar* src, size_t size);  // at most size-1 units, terminated
void WStrCat(WChar* dest, const WChar* src);
WChar* WStrChr(const WChar* s, WChar c);
WChar* WStrRChr(const WChar* s, WChar c);
WChar* WStrPBrk(const WChar* s, const WChar* set);
uint32_t WStrToNum(const WChar* s);

// ---- Code pages -------------------------------------------------------------------------------------------
// ANSI <-> wide through the platform's ANSI code page (1252 on the posix backend). Input terminated; the
// output holds at most `capacity` units/bytes including the terminator. Characters without an ANSI form
// become '?'. The result is only success or failure (failure: output too small or conversion refused).
bool AnsiToWide(const char* src, WChar* dest, size_t capacity);
bool WideToAnsi(const WChar* src, char* dest, size_t capacity);
// UTF-16 little-endian bytes <-> units; stops after a zero unit. Counts in bytes / units.
void WideToBytes(const WChar* src, byte* dest, size_t destBytes);
void BytesToWide(const byte* src, size_t srcBytes, WChar* dest, size_t capacity);
