#include "ui/html_text.h"

#include "platform/fs.h"

const char kPlainTextStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

bool LooksLikeHtml(const char* text) {
  for (const char* p = text; *p != 0; p++) {
    if (p[0] != '<' || p[1] != '/') continue;
    // The 18 characters after "</", stopping at the end of the text.
    for (const char* q = p + 2; q < p + 20 && *q != 0; q++)
      if (*q == '>') return true;
  }
  return false;
}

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
    if (buffer[i] == '\r' && buffer[i + 1] == '\n' && buffer[i + 2] == '\r' && buffer[i + 3] == '\n') {
      size_t pairs = 0;
      while (buffer[i] == '\r' && buffer[i + 1] == '\n') {
        pairs++;
        i += 2;
      }
      for (size_t k = 1; k < pairs; k++) put("<br>");
      continue;
    }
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

char* HtmlToPlain(const char* text) {
  const bool html = LooksLikeHtml(text);
  char* out = static_cast<char*>(MemAlloc(StrLen(text) + 2));
  if (out == nullptr) return nullptr;
  size_t n = 0;
  auto endsInBlank = [&] { return n > 0 && out[n - 1] == ' '; };
  for (const char* p = text; *p != 0;) {
    if (*p != '<') {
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
      if (!(*p == ' ' && endsInBlank())) out[n++] = *p;
      p++;
      continue;
    }
    if (CompareIgnoreCaseN(p, "</p>", 4) == 0) {
      out[n++] = '\r';
      out[n++] = '\n';
      out[n++] = '\r';
      out[n++] = '\n';
    } else if (StrCmpN(p, "<br>", 4) == 0) {
      out[n++] = '\r';
      out[n++] = '\n';
    }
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
