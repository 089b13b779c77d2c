/*
 * Converts the module's texts between plain text and HTML and builds a whole page from one.
 * LooksLikeHtml decides by a closing tag whether a text is HTML. PlainToHtml turns plain text into
 * HTML in place, HtmlToPlain strips tags into a new string, and WideToUtf8 writes UTF-8 from wide
 * characters. BuildHtmlPage ties these together: it wraps the text, converts plain text with
 * PlainToHtml in a buffer sized for it, and for UTF-8 goes through wide characters, keeping the
 * 8-bit page when that fails.
 */
#include "ui/html_text.h"

#include "platform/fs.h"

// Put in front of every text PlainToHtml converts; BuildHtmlPage uses its length to find the head
// behind it.
const char kPlainTextStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

// True when some "</" has a '>' within the next 18 characters, e.g. "a</b>" or "</>"; "<b>" alone
// gives false.
bool LooksLikeHtml(const char* text) {
  for (const char* p = text; *p != 0; p++) {
    if (p[0] != '<' || p[1] != '/') continue;
    // The 18 characters after "</", stopping at the end of the text.
    for (const char* q = p + 2; q < p + 20 && *q != 0; q++)
      if (*q == '>') return true;
  }
  return false;
}

// Works in place: the buffer must have room for the converted text, up to six times its length
// plus the style when every character becomes "&nbsp;". False only when the scratch allocation
// fails, with the buffer unchanged.
bool PlainToHtml(char* buffer) {
  const size_t length = StrLen(buffer);
  const size_t room = 6 * length + 256;
  char* out = static_cast<char*>(MemAlloc(room));
  if (out == nullptr) return false;
  StrCopy(out, kPlainTextStyle);
  size_t n = sizeof(kPlainTextStyle) - 1;
  auto put = [&](const char* s) {
    for (; *s != 0; s++) out[n++] = *s;
  };
  for (size_t i = 0; i < length;) {
    // A run of two or more line breaks gives one "<br>" fewer than its pairs, e.g. three pairs
    // give two; a single CRLF is copied as it is.
    if (buffer[i] == '\r' && buffer[i + 1] == '\n' && buffer[i + 2] == '\r' && buffer[i + 3] == '\n') {
      size_t pairs = 0;
      while (buffer[i] == '\r' && buffer[i + 1] == '\n') {
        pairs++;
        i += 2;
      }
      for (size_t k = 1; k < pairs; k++) put("<br>");
      continue;
    }
    // The first blank of a run stays and each further one becomes &nbsp;, so "a   b" gives "a
    // &nbsp;&nbsp;b".
    if (buffer[i] == ' ' && i > 0 && buffer[i - 1] == ' ') {
      put("&nbsp;");
    } else {
      out[n++] = buffer[i];
    }
    i++;
  }
  out[n] = 0;
  MemCopy(buffer, out, n + 1);
  MemFree(out);
  return true;
}

// Returns a new string the caller owns, or null when allocation fails. It never outgrows the
// input: "</p>" becomes four characters, "<br>" two, and entities and other tags shrink.
char* HtmlToPlain(const char* text) {
  const bool html = LooksLikeHtml(text);
  char* out = static_cast<char*>(MemAlloc(StrLen(text) + 2));
  if (out == nullptr) return nullptr;
  size_t n = 0;
  auto endsInBlank = [&] { return n > 0 && out[n - 1] == ' '; };
  for (const char* p = text; *p != 0;) {
    if (*p != '<') {
      // Only in HTML: a line break becomes one blank, none after a blank, and an entity ending in
      // ';' within 20 characters is dropped with nothing in its place.
      if (html && (*p == '\r' || *p == '\n')) {
        if (n == 0 || !endsInBlank()) out[n++] = ' ';
        p++;
        continue;
      }
      if (html && *p == '&') {
        const char* semicolon = nullptr;
        for (const char* q = p + 1; q <= p + 20 && *q != 0; q++)
          if (*q == ';') {
            semicolon = q;
            break;
          }
        if (semicolon != nullptr) {
          p = semicolon + 1;
          continue;
        }
      }
      // Runs of blanks collapse to one, in plain text too.
      if (!(*p == ' ' && endsInBlank())) out[n++] = *p;
      p++;
      continue;
    }
    // "</p>" is matched in any case, "<br>" and "<style>" only in lower case; after a break the
    // tag itself is skipped like any other.
    if (CompareIgnoreCaseN(p, "</p>", 4) == 0) {
      out[n++] = '\r';
      out[n++] = '\n';
      out[n++] = '\r';
      out[n++] = '\n';
    } else if (StrCmpN(p, "<br>", 4) == 0) {
      out[n++] = '\r';
      out[n++] = '\n';
    }
    // A style element is skipped with its content; an unclosed tag or style runs to the end of the
    // text.
    if (StrCmpN(p, "<style>", 7) == 0) {
      const char* end = p + 7;
      while (*end != 0 && StrCmpN(end, "</style>", 8) != 0) end++;
      p = *end != 0 ? end + 8 : end;
    } else {
      while (*p != 0 && *p != '>') p++;
      if (*p == '>') p++;
    }
  }
  out[n] = 0;
  return out;
}

namespace {

// The page wrapper and the head that declares the page's character set; kPageHeadStart ends where the
// value begins, so that the value's first letter can be spoiled.
const char kPageStart[] = "<html>";
const char kPageHeadStart[] = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=";
const char kPageHeadValue[] = "utf-8\"></head>";
const char kPageEnd[] = "</html>";

}  // namespace

// Pairs surrogates and replaces a lone one with U+FFFD, e.g. U+00E9 gives C3 A9. No terminator is
// written; false when the next character does not fit, with the bytes so far left in out.
bool WideToUtf8(const WChar* text, char* out, size_t room, size_t* length) {
  static const byte kLead[4] = {0x00, 0xC0, 0xE0, 0xF0};
  size_t n = 0;
  for (const WChar* p = text; *p != 0; p++) {
    uint32_t c = *p;
    if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      p++;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    const size_t count = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (count > room - n) return false;
    for (size_t i = count - 1; i > 0; i--) {
      out[n + i] = static_cast<char>(0x80 | (c & 0x3F));
      c >>= 6;
    }
    out[n] = static_cast<char>(kLead[count - 1] | c);
    n += count;
  }
  *length = n;
  return true;
}

// Returns the bytes written to block, 0 when allocation fails or the page does not fit. A text
// beginning, after blanks, with "<html>" in any case keeps its own closing tag and loses its
// opening one to the wrapper.
size_t BuildHtmlPage(const char* text, bool utf8, char* block, size_t size) {
  const bool html = LooksLikeHtml(text);
  const char* start = text;
  while (*start == ' ') start++;
  const bool wrapped = CompareIgnoreCaseN(start, kPageStart, 6) == 0;

  // The page is put together in a buffer of its own, with the room PlainToHtml needs for it.
  const size_t most = sizeof(kPageStart) + sizeof(kPageHeadStart) + sizeof(kPageHeadValue) + StrLen(text) +
                      sizeof(kPageEnd);
  char* page = static_cast<char*>(MemAlloc(6 * most + 256));
  if (page == nullptr) return 0;
  char* end = StrCopy(page, kPageStart);
  if (utf8) end = StrCopy(StrCopy(end, kPageHeadStart), kPageHeadValue);
  if (wrapped)
    StrCopy(end, start + 6);  // the text's own html element closes the page
  else
    StrCopy(StrCopy(end, text), kPageEnd);
  size_t length = 0;
  // HTML text is used as it is; plain text, wrapper included, goes through PlainToHtml.
  if (html || PlainToHtml(page)) {
    const size_t pageLength = StrLen(page);
    bool converted = false;
    if (utf8) {
      WChar* wide = static_cast<WChar*>(MemAlloc((pageLength + 1) * sizeof(WChar)));
      // The first three bytes of block are kept for the byte-order mark, so a block under three
      // bytes takes the 8-bit path.
      converted = wide != nullptr && size >= 3 && AnsiToWide(page, wide, pageLength + 1) &&
                  WideToUtf8(wide, block + 3, size - 3, &length);
      MemFree(wide);
      if (converted) {
        MemCopy(block, "\xEF\xBB\xBF", 3);  // the byte-order mark
        length += 3;
      } else {
        // PlainToHtml put its style block in front of the wrapper; the head follows "<html>".
        const size_t head = (html ? 0 : sizeof(kPlainTextStyle) - 1) + sizeof(kPageStart) - 1;
        // Spoils "utf-8" to "_tf-8" before the 8-bit page is copied.
        page[head + sizeof(kPageHeadStart) - 1] = '_';
      }
    }
    if (!converted) {
      // Nothing is copied when the page is longer than the block; no terminator is added.
      length = pageLength <= size ? pageLength : 0;
      MemCopy(block, page, length);
    }
  }
  MemFree(page);
  return length;
}
