// The text view's window-free text functions: HTML detection, plain text as a page body, the page the
// browser is given, and a page as plain text for the fallback control and the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <codecvt>
#include <locale>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "ui/html_text.h"

namespace {

TEST(HtmlTextTest, LooksLikeHtml) {
  struct Case {
    const char* text;
    bool html;
  } cases[] = {
      {"<p>one</p>", true},
      {"a </li>", true},
      {"</aaaaaaaaaaaaaaaaa>", true},    // ">" is the 18th character after "</"
      {"</aaaaaaaaaaaaaaaaaa>", false},  // the 19th: too far
      {"</aaaa", false},                 // the end of the text comes first
      {"<p>no closing tag", false},
      {"< /p>", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(LooksLikeHtml(c.text), c.html) << c.text;
}

TEST(HtmlTextTest, TheDefaultInformationTextIsHtml) {
  std::string text;
  for (uint32_t id = MsgDefaultInfo1; id <= 155; id++) text += LoadText(id);
  EXPECT_TRUE(LooksLikeHtml(text.c_str()));
}

TEST(HtmlTextTest, PlainToHtml) {
  struct Case {
    const char* plain;
    std::string body;  // after the style block
  } cases[] = {
      {"one\r\n\r\ntwo", "one<br>two"},                   // paragraphs with one empty line: a line break
      {"one\r\n\r\n\r\ntwo", "one<br><br>two"},           // two empty lines: one empty line
      {"one\r\ntwo", "one\r\ntwo"},                       // a single line end is copied
      {"a   b", "a &nbsp;&nbsp;b"},                       // three blanks stay three spaces
      {" lead", " lead"},
      {"<b>&</b>", "<b>&</b>"},                           // markup is not escaped
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.plain;
    std::vector<char> buffer(6 * text.size() + 256);
    std::copy(text.begin(), text.end(), buffer.begin());
    ASSERT_TRUE(PlainToHtml(buffer.data()));
    EXPECT_EQ(std::string(buffer.data()), std::string(kPlainTextStyle) + c.body) << c.plain;
  }
}

TEST(HtmlTextTest, HtmlToPlain) {
  struct Case {
    const char* text;
    const char* plain;
  } cases[] = {
      {"<p>First</p><p>Second</p>", "First\r\n\r\nSecond\r\n\r\n"},
      {"<P>Upper</P>", "Upper\r\n\r\n"},                               // "</p>" in any case
      {"one<br>two</b>", "one\r\ntwo"},
      {"a\r\nb</p>", "a b\r\n\r\n"},                                   // HTML: a line end is a blank
      {"\r\nlead</p>", " lead\r\n\r\n"},                                // at the very start a blank is written
      {"Tom &amp; Jerry</p>", "Tom Jerry\r\n\r\n"},                     // an entity is dropped whole
      {"<style>p{color:red}</style>text</i>", "text"},
      {"plain  text\r\nwith &amp; kept", "plain text\r\nwith &amp; kept"},  // not HTML: only blanks fold
      {"<unclosed", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    char* plain = HtmlToPlain(c.text);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(std::string(plain), c.plain) << c.text;
    MemFree(plain);
  }
}

// ---- The browser's page -----------------------------------------------------------------------------------

const std::string kMark = "\xEF\xBB\xBF";
const std::string kHead = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

// The page of `text` in a block of the room the text view gives it.
std::string Page(const std::string& text, bool utf8) {
  std::vector<char> block(HtmlPageRoom(text.c_str()));
  size_t length = BuildHtmlPage(text.c_str(), utf8, block.data(), block.size());
  return std::string(block.data(), length);
}

std::string DefaultInformationText() {
  std::string text;
  for (uint32_t id = MsgDefaultInfo1; id <= 155; id++) text += std::string(" ") + LoadText(id);
  return text;
}

TEST(HtmlPageTest, WrapsTheTextWithTheMarkAndTheHead) {
  const std::string style = kPlainTextStyle;
  const std::string info = DefaultInformationText();
  struct Case {
    std::string text;
    std::string page;  // ASCII only: the same bytes in UTF-8 and in the ANSI code page
  } cases[] = {
      // HTML (the default text has "</li>"): kept as it is, list and all, with no style block.
      {info, "<html>" + kHead + info + "</html>"},
      // A plain text becomes a page body, its wrapper with it: the style block comes first.
      {"one\r\n\r\ntwo", style + "<html>" + kHead + "one<br>two</html>"},
      {"one\r\n\r\n\r\ntwo", style + "<html>" + kHead + "one<br><br>two</html>"},
      {"a   b", style + "<html>" + kHead + "a &nbsp;&nbsp;b</html>"},
      // The text's own html element (after blanks, in any case) is the page's: no second one around it.
      {"  <HTML><body>x</body></HTML>", "<html>" + kHead + "<body>x</body></HTML>"},
      {"  <Html>plain", style + "<html>" + kHead + "plain"},
      // The blanks stay when the text has no html element of its own.
      {"  <b>x</b>", "<html>" + kHead + "  <b>x</b></html>"},
      {"", style + "<html>" + kHead + "</html>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Page(c.text, true), kMark + c.page) << c.text;
    // Without UTF-8 (the oldest browsers): neither the mark nor the head.
    std::string ansi = c.page;
    ansi.erase(ansi.find(kHead), kHead.size());
    EXPECT_EQ(Page(c.text, false), ansi) << c.text;
  }
}

TEST(HtmlPageTest, ConvertsTheAnsiTextToUtf8) {
  // Letters of the upper half of the ANSI code page, one that takes three bytes in UTF-8 among them.
  const std::string text = "<p>Gr\xFC\xDF" "e, caf\xE9 \x80 5</p>";
  const std::string ansiPage = "<html>" + kHead + text + "</html>";
  std::vector<WChar> wide(ansiPage.size() + 1);
  ASSERT_TRUE(AnsiToWide(ansiPage.c_str(), wide.data(), wide.size()));
  std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> utf8;
  EXPECT_EQ(Page(text, true), kMark + utf8.to_bytes(std::u16string(wide.data())));
  EXPECT_EQ(Page(text, false), "<html>" + text + "</html>");
}

TEST(HtmlPageTest, TheRoomFitsTheLargestPages) {
  // Blanks grow most in the page body, the characters of three UTF-8 bytes most in the conversion.
  for (const std::string& text : {std::string(1000, ' '), std::string(1000, '\x80'), std::string(1, ' ')}) {
    std::string page = Page(text, true);
    EXPECT_EQ(page.compare(0, 3, kMark), 0) << text.size();
    EXPECT_NE(page.find("charset=utf-8"), std::string::npos);
  }
}

TEST(HtmlPageTest, AnAnsiPageWhenUtf8DoesNotFit) {
  // The block holds the ANSI page but not its UTF-8 form: the page stays ANSI and says so by a charset no
  // browser knows, rather than claiming UTF-8.
  const std::string text = "<p>" + std::string(40, '\xE9') + "</p>";
  const std::string ansiPage = "<html>" + kHead + text + "</html>";
  std::vector<char> block(ansiPage.size() + 10);
  size_t length = BuildHtmlPage(text.c_str(), true, block.data(), block.size());
  std::string spoiled = ansiPage;
  spoiled.replace(spoiled.find("charset=utf-8"), 13, "charset=_tf-8");
  EXPECT_EQ(std::string(block.data(), length), spoiled);

  // The same for a plain text, whose head comes after the style block.
  const std::string plain = std::string(40, '\xE9') + "\r\n\r\nx";
  const std::string plainPage = std::string(kPlainTextStyle) + "<html>" + kHead + std::string(40, '\xE9') + "<br>x</html>";
  block.assign(plainPage.size(), 0);
  length = BuildHtmlPage(plain.c_str(), true, block.data(), block.size());
  spoiled = plainPage;
  spoiled.replace(spoiled.find("charset=utf-8"), 13, "charset=_tf-8");
  EXPECT_EQ(std::string(block.data(), length), spoiled);

  // Not even the ANSI page fits: nothing.
  block.assign(ansiPage.size() - 1, 0);
  EXPECT_EQ(BuildHtmlPage(text.c_str(), true, block.data(), block.size()), 0u);
}

TEST(HtmlPageTest, WideToUtf8) {
  std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> oracle;
  struct Case {
    std::u16string wide;
    std::string utf8;  // empty: the oracle's
  } cases[] = {
      {u"plain", ""},
      {u"\u00E9\u20AC\u07FF\u0800\uFFFF", ""},
      {u"a\U0001F600b", ""},            // a surrogate pair is one character of four bytes
      {u"a\xD83D" u"b", "a\xEF\xBF\xBD" "b"},  // a high surrogate alone
      {u"\xDE00", "\xEF\xBF\xBD"},         // a low surrogate alone
      {u"", ""},
  };
  for (const Case& c : cases) {
    const std::string expected = c.utf8.empty() && !c.wide.empty() ? oracle.to_bytes(c.wide) : c.utf8;
    std::vector<char> out(expected.size() + 1);
    size_t length = 99;
    ASSERT_TRUE(WideToUtf8(c.wide.c_str(), out.data(), expected.size(), &length)) << expected;
    EXPECT_EQ(std::string(out.data(), length), expected);
    // One byte less does not fit.
    if (!expected.empty()) {
      EXPECT_FALSE(WideToUtf8(c.wide.c_str(), out.data(), expected.size() - 1, &length)) << expected;
    }
  }
}

}  // namespace
