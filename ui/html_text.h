// The text functions of the text view that need no window: whether a text is HTML, a plain text turned
// into a page body, the page handed to the browser, and a page turned into plain text for the fallback
// control and the console.
#pragma once

#include "platform/base.h"

// The style block that PlainToHtml puts before a plain text.
extern const char kPlainTextStyle[];

// True when somewhere a "<" is directly followed by "/" and a ">" comes within 20 characters of the "<".
bool LooksLikeHtml(const char* text);
// Rewrites a plain text in place as a page body: the style block first, a run of n CR LF pairs (n >= 2)
// becomes n - 1 "<br>", the second and later blanks of a run become "&nbsp;". `buffer` has room for 6 times
// its text's length plus 256 bytes. Markup characters are not escaped. False (the text unchanged) when no
// memory could be had for the work.
bool PlainToHtml(char* buffer);
// A new heap text (the caller frees it; null when no memory could be had) with the tags removed: "</p>"
// gives an empty line, "<br>" a line break, a style element is dropped whole. In a text that looks like
// HTML, line ends become blanks and entities are dropped; runs of blanks become one blank.
char* HtmlToPlain(const char* text);

// UTF-16 to UTF-8 without a terminator into at most `room` bytes, the number of bytes in `length`; false
// when it does not fit. A surrogate pair is one character (an ANSI code page that is UTF-8 has such
// characters); a surrogate without its partner becomes U+FFFD.
bool WideToUtf8(const WChar* text, char* out, size_t room, size_t* length);

// The room the page of `text` is built in: every character may grow to six ("&nbsp;"), and the wrapper,
// the head and the style block take less than 256.
inline size_t HtmlPageRoom(const char* text) { return 6 * StrLen(text) + 256; }
// Writes the page that the browser is given for `text` into `block` (`size` bytes) and returns its length
// in bytes (0 when no memory could be had for the work or the page does not fit). The text is wrapped in an
// html element unless it begins with "<html>" after blanks; a text that does not look like HTML is turned
// into a page body (PlainToHtml) together with its wrapper. With `utf8` the page carries a head that
// declares UTF-8 and is converted from the ANSI code page to UTF-8 after a byte-order mark; when that
// conversion fails or its result does not fit, the page stays ANSI and its declaration is spoiled
// ("charset=_tf-8") so that the browser does not read ANSI bytes as UTF-8.
size_t BuildHtmlPage(const char* text, bool utf8, char* block, size_t size);
