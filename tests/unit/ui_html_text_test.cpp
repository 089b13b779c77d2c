// The text view's window-free text functions: HTML detection, plain text as a page body, and a page as
// plain text for the fallback control and the console.
#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
