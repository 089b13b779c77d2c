// The text functions of the text view that need no window: whether a text is HTML, a plain text turned
// into a page body, and a page turned into plain text for the fallback control and the console.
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
