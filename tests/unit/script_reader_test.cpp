// The installer script's reader: lines, names and values, fields with their quote rules, text blocks, the
// escapes of question texts, command lookup and environment expansion. Runs natively and under Wine.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/os.h"
#include "script/script_reader.h"

namespace {

void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
#else
  setenv(name, value, 1);
#endif
}

struct Read {
  std::string name;
  bool hasValue;
  std::string value;
  std::vector<std::string> fields;
};

// Every line of a script as the reading loop sees it.
std::vector<Read> ReadAll(const char* script) {
  std::vector<Read> lines;
  static ScriptLine line;
  for (const char* at = script; (at = ReadScriptCommand(at, line)) != nullptr;) {
    Read r{line.name, line.hasValue, line.value, {}};
    for (const auto& f : line.fields) r.fields.push_back(f);
    lines.push_back(r);
  }
  return lines;
}

TEST(ScriptReaderTest, NamesValuesAndCommands) {
  struct Case {
    const char* line;
    std::string name;
    bool hasValue;
    std::string value;
    ScriptCommand command;
  } cases[] = {
      {"Title=Setup", "Title", true, "Setup", CmdTitle},
      {"title=Setup", "title", true, "Setup", CmdTitle},
      {"Title = Setup", "Title ", true, " Setup", CmdNone},  // a blank before "=" belongs to the name
      {"Silent", "Silent", false, "", CmdSilent},
      {"Text=a=b", "Text", true, "a=b", CmdText},
      {"SAVEPATH", "SAVEPATH", false, "", CmdSavePath},
      {"; Setup=x", "; Setup", true, "x", CmdNone},  // no comment syntax: not a command, so skipped
      {"Setu=x", "Setu", true, "x", CmdNone},        // no prefix matching
      {"", "", false, "", CmdNone},
  };
  for (const Case& c : cases) {
    std::string script = std::string(c.line) + "\r\n";
    std::vector<Read> lines = ReadAll(script.c_str());
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0].name, c.name) << c.line;
    EXPECT_EQ(lines[0].hasValue, c.hasValue) << c.line;
    EXPECT_EQ(lines[0].value, c.value) << c.line;
    EXPECT_EQ(LookupCommand(lines[0].name.c_str()), c.command) << c.line;
  }
}

TEST(ScriptReaderTest, LineEnds) {
  // CR LF, a lone LF, a lone CR (which also swallows the next character), and a last line without an end.
  std::vector<Read> lines = ReadAll("A=1\r\nB=2\nC=3\rXD=4");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].name, "A");
  EXPECT_EQ(lines[1].name, "B");
  EXPECT_EQ(lines[2].name, "C");
  EXPECT_EQ(lines[3].name, "D");  // the X after the lone CR was consumed with it
  EXPECT_EQ(lines[3].value, "4");
  // A script ending in a CR ends there, without reading past its end.
  const char ending[] = "Path=x\r";
  char name[kScriptTextSize], value[kScriptTextSize];
  bool hasValue;
  const char* next = ReadScriptLine(ending, name, value, &hasValue);
  EXPECT_EQ(next, ending + sizeof(ending) - 1);
  EXPECT_EQ(ReadScriptLine(next, name, value, &hasValue), nullptr);
  EXPECT_FALSE(hasValue);
}

TEST(ScriptReaderTest, Fields) {
  struct Case {
    const char* value;
    std::vector<std::string> fields;  // the first ones; the rest must be empty
  } cases[] = {
      {"a, \"b,c\" ,d", {"a", "b,c ", "d"}},
      {"say \"\"hi\"\",x", {"say \"hi\"", "x"}},
      {"\"\",x", {"", "x"}},                                  // just the pair: an empty field
      {"one \"quote", {"one \"quote"}},                       // a lone quote is a character
      {"1,2,3,4,5,6,7,8,9", {"1", "2", "3", "4", "5", "6"}},  // past the sixth field: lost
      {"  lead ,\t tab, trail  ", {"  lead ", "tab", "trail  "}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::string script = std::string("Shortcut=") + c.value;
    std::vector<Read> lines = ReadAll(script.c_str());
    ASSERT_EQ(lines.size(), 1u);
    for (size_t i = 0; i < kScriptFieldCount; i++)
      EXPECT_EQ(lines[0].fields[i], i < c.fields.size() ? c.fields[i] : "") << c.value << " field " << i;
  }
}

TEST(ScriptReaderTest, TextBlocks) {
  struct Case {
    const char* afterCommand;
    std::string block;
  } cases[] = {
      {"{\r\nline one   \r\n\r\n}\r\nTitle=x\r\n", "line one\r\n\r\n"},
      {"{ rest of the brace line\r\n\tTabbed\t\r\n} rest\r\nafter\r\n", "\tTabbed\t\r\n"},
      {"no braces\r\nTitle=x", "no braces\r\nTitle=x\r\n"},  // without "}" the block runs to the end
      {"{\r\n{\r\nsecond brace line is text\r\n}", "second brace line is text\r\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char* block = ReadTextBlock(c.afterCommand);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block), c.block) << c.afterCommand;
    MemFree(block);
  }
  // The loop reads a block's lines again as command lines: one that looks like a command takes effect.
  std::vector<Read> lines = ReadAll("Text\r\n{\r\nTitle=inside\r\n}\r\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].name, "Title");
  EXPECT_EQ(lines[2].value, "inside");
}

TEST(ScriptReaderTest, BlockIsCutAtAWholeLine) {
  std::string script;
  const std::string line(100, 'x');
  while (script.size() < 2 * kScriptBlockSize) script += line + "\r\n";
  char* block = ReadTextBlock(script.c_str());
  ASSERT_NE(block, nullptr);
  const std::string got = block;
  EXPECT_LT(got.size(), static_cast<size_t>(kScriptBlockSize));
  EXPECT_EQ(got.size() % (line.size() + 2), 0u);
  MemFree(block);
}

TEST(ScriptReaderTest, OverLongLinesAreCutNotSplit) {
  const std::string longName(kScriptTextSize + 500, 'n');
  std::string script = longName + "\r\nTitle=after\r\n";
  std::vector<Read> lines = ReadAll(script.c_str());
  ASSERT_EQ(lines.size(), 2u);  // the rest of the long line is not read as a line of its own
  EXPECT_EQ(lines[0].name.size(), kScriptTextSize - 1);
  EXPECT_EQ(lines[1].value, "after");
  // A long field is cut at its buffer too.
  std::string value = "Delete=" + std::string(kScriptTextSize - 10, 'v');
  lines = ReadAll(value.c_str());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].fields[0].size(), kScriptTextSize - 10);
}

TEST(ScriptReaderTest, UnescapeText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Line\\nnext", "Line\nnext"}, {"back\\\\slash", "back\\slash"}, {"lone \\ stays", "lone \\ stays"},
      {"\\\\n", "\\n"},              {"end\\", "end\\"},               {"", ""},
  };
  for (const Case& c : cases) {
    char text[64];
    StrCopyBounded(text, c.in, sizeof(text));
    UnescapeText(text);
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(ScriptReaderTest, ValuesExpandTheEnvironmentBlockLinesDoNot) {
  SetVariable("TOLVEX_SCRIPT_TEST", "expanded");
  std::vector<Read> lines = ReadAll("Path=%TOLVEX_SCRIPT_TEST%\\app, %TOLVEX_NO_SUCH_NAME%\r\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].value, "expanded\\app, %TOLVEX_NO_SUCH_NAME%");
  EXPECT_EQ(lines[0].fields[1], "%TOLVEX_NO_SUCH_NAME%");
  char* block = ReadTextBlock("%TOLVEX_SCRIPT_TEST%\r\n");
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "%TOLVEX_SCRIPT_TEST%\r\n");
  MemFree(block);
  // The expansion reports the size it needs; a short buffer gets nothing it could not hold.
  char small[4];
  EXPECT_EQ(OsExpandEnvironmentStrings("%TOLVEX_SCRIPT_TEST%", small, sizeof(small)), 9u);
}

#ifndef _WIN32
// Sets variables for one test and puts the previous values back at its end.
class SavedVariables {
 public:
  explicit SavedVariables(std::vector<std::string> names) {
    for (const std::string& n : names) {
      const char* v = getenv(n.c_str());
      saved_.push_back({n, v != nullptr, v != nullptr ? v : ""});
    }
  }
  ~SavedVariables() {
    for (const Saved& s : saved_) {
      if (s.set)
        setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        unsetenv(s.name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST(ScriptReaderTest, WindowsNamesHaveLinuxCounterpartsWhenUnset) {
  SavedVariables saved({"HOME", "TMPDIR", "XDG_CONFIG_HOME", "TEMP", "APPDATA", "USERPROFILE"});
  setenv("HOME", "/home/someone", 1);
  setenv("TMPDIR", "/var/tmp", 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("TEMP");
  unsetenv("APPDATA");
  unsetenv("USERPROFILE");
  char out[kScriptTextSize];
  ASSERT_GT(OsExpandEnvironmentStrings("%temp%|%USERPROFILE%|%AppData%", out, sizeof(out)), 0u);
  EXPECT_STREQ(out, "\\var\\tmp|\\home\\someone|\\home\\someone\\.config");
  setenv("APPDATA", "/elsewhere", 1);  // a variable that is set wins
  ASSERT_GT(OsExpandEnvironmentStrings("%APPDATA%", out, sizeof(out)), 0u);
  EXPECT_STREQ(out, "\\elsewhere");
}
#endif

}  // namespace
