// Helpers shared by the files of the posix backend: the last-error value, the mapping of errno to Windows
// error codes, and the conversion of names to the UTF-8 form the system calls take.
#pragma once

#include "platform/base.h"

// Room for a 1023-unit name in UTF-8 (at most three bytes per unit) and a terminator.
constexpr size_t kPosixPathSize = 4 * kNameSize;

void PosixSetError(uint32_t code);
// Records the Windows error code for errno `e`. For ENOENT the code depends on whether the folder that
// holds `path` exists: ERROR_FILE_NOT_FOUND when it does, ERROR_PATH_NOT_FOUND when it does not.
void PosixSetErrno(int e, const char* path);

// Name conversion at the system-call boundary: ANSI (code page 1252) or UTF-16 to UTF-8, '\' becoming '/'.
// False (with ERROR_FILENAME_EXCED_RANGE) when the result does not fit.
bool PosixPathFromAnsi(const char* name, char* out, size_t size);
bool PosixPathFromWide(const WChar* name, char* out, size_t size);
// The other way: a system path (UTF-8, '/') as an ANSI path with '\' separators; false when it does not fit.
// A character the code page lacks becomes '?', so a caller that needs the exact name checks the round trip.
bool PosixAnsiFromSystemPath(const char* path, char* out, size_t size);
// One character's UTF-8 form with a terminator; false when it does not fit.
bool PosixUtf8FromCodePoint(uint32_t u, char* out, size_t size);
// UTF-8 from the system to UTF-16, '/' kept; false when it does not fit. Malformed bytes become U+FFFD.
bool PosixUtf8ToWide(const char* text, WChar* out, size_t capacity);

// Text a person typed (UTF-8 from a terminal or standard input) to the ANSI code page (1252), strictly: a
// character the code page cannot hold is refused instead of becoming '?', because a password or a name that
// silently changed would be wrong without a word. Anything but Ok leaves `out` empty; NotInCodePage also
// tells the first unmappable character in `unmapped` (when not null). `size` counts the terminator.
enum class TypedTextResult { Ok, NotUtf8, NotInCodePage, TooLong };
TypedTextResult PosixAnsiFromTypedText(const char* text, char* out, size_t size, uint32_t* unmapped);

// The code-page tables: the Unicode value of an ANSI (1252) or OEM (437) byte, and the reverse lookups,
// which answer -1 for a character the code page lacks.
WChar Cp1252ToUnicode(byte b);
WChar Cp437ToUnicode(byte b);
int UnicodeToCp1252(uint32_t u);
int UnicodeToCp437(uint32_t u);
