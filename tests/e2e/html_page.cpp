// Writes the page that the Windows text view streams into its browser for a text, so that a real browser
// engine can be shown the same bytes (tests/e2e/html_page.sh).
// Usage: html_page TEXT_FILE PAGE_FILE [ansi | ROOM]
//   TEXT_FILE holds the text in the ANSI code page (1252 here). "ansi" builds the page for the oldest
//   browsers, without UTF-8; a number builds it in a block of that many bytes instead of the view's room.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ui/html_text.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: html_page TEXT_FILE PAGE_FILE [ansi | ROOM]\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), in)) > 0;) text.append(buffer, n);
  std::fclose(in);

  const bool utf8 = argc < 4 || std::strcmp(argv[3], "ansi") != 0;
  const size_t room = argc == 4 && utf8 ? std::strtoul(argv[3], nullptr, 10) : HtmlPageRoom(text.c_str());
  std::vector<char> block(room);
  const size_t length = BuildHtmlPage(text.c_str(), utf8, block.data(), block.size());
  if (length == 0) {
    std::fprintf(stderr, "html_page: the page does not fit in %zu bytes\n", room);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(block.data(), 1, length, out) != length || std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
