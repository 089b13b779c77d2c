// libFuzzer target for the text view's text functions: HTML detection, a plain text as a page body, a page
// as plain text (the console, and the fallback control with the plain text made a page body first), the
// page the browser is given, and UTF-16 to UTF-8.
//
// The first input byte sets a second page, built in a block smaller than the text view gives it: bit 0
// UTF-8 output, bits 1 to 7 the block's share of the room in 128ths (0: none, as when an allocation
// fails). The text is the rest up to the first NUL; the UTF-16 text is the rest read as little-endian
// units up to the first zero unit.
//
// Checked: nothing is read or written past a text or its buffer (each is of its exact size); a page body
// stays within the room it is promised; a plain text is never longer than what it was made from; the room
// the text view gives a page always holds it, and the UTF-8 page, behind its mark and with its charset
// declared, is the ANSI page with the head, converted; a page that is not UTF-8 never declares that it is;
// UTF-8 from UTF-16 decodes back to the same units, a surrogate without its partner as U+FFFD, and is
// refused by a buffer one byte short.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "ui/html_text.h"

namespace {

#define CHECK(condition) \
  do {                   \
    if (!(condition)) abort(); \
  } while (0)

const char kMark[] = "\xEF\xBB\xBF";
#define HEAD_UP_TO_CHARSET "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset="
const char kHead[] = HEAD_UP_TO_CHARSET "utf-8\"></head>";
const char kSpoiledHead[] = HEAD_UP_TO_CHARSET "_tf-8\"></head>";  // an ANSI page that cannot be read as UTF-8

// A copy of `length` bytes and a terminator in a heap block of exactly that size.
char* Copy(const char* text, size_t length, size_t room) {
  char* copy = static_cast<char*>(malloc(room));
  memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

// The page begins with `start`, after the style block when the text was plain.
bool BeginsWith(const char* page, size_t length, const char* start) {
  const size_t style = strlen(kPlainTextStyle);
  if (length >= style && memcmp(page, kPlainTextStyle, style) == 0) page += style, length -= style;
  return length >= strlen(start) && memcmp(page, start, strlen(start)) == 0;
}

// Decodes UTF-8 into UTF-16 units; false on a malformed or over-long sequence or an encoded surrogate.
bool DecodeUtf8(const uint8_t* p, size_t length, std::vector<uint16_t>& out) {
  out.clear();
  for (size_t i = 0; i < length;) {
    const uint8_t b = p[i];
    const size_t count = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (count == 0 || count > length - i) return false;
    uint32_t c = count == 1 ? b : b & (0x7F >> count);
    for (size_t k = 1; k < count; k++) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = c << 6 | (p[i + k] & 0x3F);
    }
    static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[count] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    if (c >= 0x10000) {
      out.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(c));
    }
    i += count;
  }
  return true;
}

void CheckPlain(const char* text, size_t length) {
  char* plain = HtmlToPlain(text);
  CHECK(plain != nullptr);
  CHECK(strlen(plain) <= length);
  free(plain);
}

void CheckText(const char* text, size_t length, uint8_t flags) {
  char* exact = Copy(text, length, length + 1);
  LooksLikeHtml(exact);
  CheckPlain(exact, length);

  // The fallback control's text: the page body made in a buffer of the room it is promised, then plain.
  const size_t room = HtmlPageRoom(exact);
  char* body = Copy(text, length, room);
  CHECK(PlainToHtml(body));
  const size_t bodyLength = strlen(body);
  CHECK(bodyLength < room && strncmp(body, kPlainTextStyle, strlen(kPlainTextStyle)) == 0);
  CheckPlain(body, bodyLength);
  free(body);

  // The browser's page in the room the text view gives it: always whole. The UTF-8 page is the ANSI page
  // with the head after its "<html>", converted.
  char* ansi = static_cast<char*>(malloc(room));
  const size_t ansiLength = BuildHtmlPage(exact, false, ansi, room);
  CHECK(ansiLength > 0 && ansiLength <= room && BeginsWith(ansi, ansiLength, "<html>"));
  char* block = static_cast<char*>(malloc(room));
  const size_t pageLength = BuildHtmlPage(exact, true, block, room);
  CHECK(pageLength >= 3 && pageLength <= room && memcmp(block, kMark, 3) == 0 &&
        BeginsWith(block + 3, pageLength - 3, kHead));
  std::vector<uint16_t> units;
  CHECK(DecodeUtf8(reinterpret_cast<const uint8_t*>(block) + 3, pageLength - 3, units));
  std::string withHead(ansi, ansiLength);
  withHead.insert(withHead.find("<html>") + 6, kHead + 6);
  std::vector<WChar> wide(withHead.size() + 1);
  CHECK(AnsiToWide(withHead.c_str(), wide.data(), wide.size()));
  CHECK(units.size() == withHead.size() && memcmp(units.data(), wide.data(), units.size() * 2) == 0);
  free(block);
  free(ansi);

  const bool utf8 = (flags & 1) != 0;
  // A smaller block: cut off as a whole, or an ANSI page that says so.
  const size_t smaller = room * (flags >> 1) / 128;
  char* cut = static_cast<char*>(malloc(smaller > 0 ? smaller : 1));
  const size_t cutLength = BuildHtmlPage(exact, utf8, cut, smaller);
  CHECK(cutLength <= smaller);
  if (utf8 && cutLength > 0 && (cutLength < 3 || memcmp(cut, kMark, 3) != 0))
    CHECK(BeginsWith(cut, cutLength, kSpoiledHead));
  free(cut);
  free(exact);
}

void CheckWide(const uint8_t* data, size_t size) {
  std::vector<WChar> wide;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const WChar unit = static_cast<WChar>(data[i] | data[i + 1] << 8);
    if (unit == 0) break;
    wide.push_back(unit);
  }
  std::vector<uint16_t> expected;
  for (size_t i = 0; i < wide.size(); i++) {
    const uint16_t unit = wide[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      expected.push_back(unit);
      expected.push_back(wide[++i]);
    } else {
      expected.push_back(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
  }
  wide.push_back(0);
  const size_t room = 3 * wide.size();
  std::vector<char> out(room);
  size_t length = 0;
  CHECK(WideToUtf8(wide.data(), out.data(), room, &length));
  CHECK(length <= room);
  std::vector<uint16_t> units;
  CHECK(DecodeUtf8(reinterpret_cast<const uint8_t*>(out.data()), length, units));
  CHECK(units == expected);
  // One byte less than it needs: refused, nothing written past the room.
  if (length > 0) {
    std::vector<char> tight(length - 1);
    size_t ignored = 0;
    CHECK(!WideToUtf8(wide.data(), tight.data(), tight.size(), &ignored));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitCharStep();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  CheckText(text, strnlen(text, size - 1), data[0]);
  CheckWide(data + 1, size - 1);
  return 0;
}
