// Host-side helpers of the archive writer: CRC-32, text conversions between UTF-8, UTF-16 and the two 8-bit
// code pages that archives use (OEM 437 for 8-bit entry names, Windows-1252 for 8-bit comments), DOS time
// packing and the compact Unicode name form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace quvw {

// Standard CRC-32 (reflected, polynomial 0xEDB88320). UpdateCrc32 neither inverts on entry nor on exit;
// Crc32 gives the complemented, standard value.
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t size);
inline uint32_t Crc32(const void* data, size_t size) { return ~UpdateCrc32(0xFFFFFFFFu, data, size); }

// UTF-8 to UTF-16. Returns false for malformed input (bad lead or continuation bytes, overlong forms,
// surrogate code points, values above 0x10FFFF); `out` then holds what was decoded so far.
bool Utf8ToUtf16(const std::string& in, std::u16string& out);
// UTF-16 to UTF-8; an unpaired surrogate is written as U+FFFD.
std::string Utf16ToUtf8(const std::u16string& in);

bool IsAscii(const std::string& s);
bool IsAscii(const std::u16string& s);

// One byte per UTF-16 unit in the OEM 437 code page; a unit without a 437 form becomes `replacement`.
// Returns the number of replaced units.
size_t Utf16ToOem(const std::u16string& in, std::string& out, char replacement = '_');
std::u16string OemToUtf16(const std::string& in);
// The same for Windows-1252.
size_t Utf16ToAnsi(const std::u16string& in, std::string& out, char replacement = '?');
std::u16string AnsiToUtf16(const std::string& in);

// The compact form of a wide name that accompanies the 8-bit name `oem` (the bytes stored after the name's
// zero byte). `oem` should hold one byte per unit of `wide`; the shorter the runs that match, the longer the
// encoding, but every input pair gives a correct encoding.
std::vector<uint8_t> EncodeCompactName(const std::string& oem, const std::u16string& wide);

// Broken-down local time.
struct DateTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint32_t fraction = 0;  // sub-second part in 100 ns units (0..9999999)
};

// DOS date and time: years 1980..2107; the seconds are halved (an odd second is lost here).
uint32_t PackDosTime(const DateTime& t);
DateTime UnpackDosTime(uint32_t dos);
// Local time of a POSIX time with nanoseconds.
DateTime LocalDateTime(time_t seconds, long nanoseconds);
// The same in UTC, which does not depend on the machine's time zone.
DateTime UtcDateTime(time_t seconds, long nanoseconds);
// Parses "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.fraction]]" (also with a blank instead of "T").
bool ParseIsoTime(const std::string& text, DateTime& out);

}  // namespace quvw
