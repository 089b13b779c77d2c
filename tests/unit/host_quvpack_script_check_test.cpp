// quvpack's installer-script check. Its reader is checked against the module's own reader (the same lines,
// names, values, fields and commands for hand-picked and generated scripts); its findings against a table
// of scripts with the line and the gist of every finding they should give.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "script/script_reader.h"
#include "tools/quvpack/script_check.h"

namespace {

// One read line in a form both readers map to, with the command as a plain int so the two can be
// compared.
struct Line {
  std::string name;
  bool hasValue;
  std::string value;
  std::vector<std::string> fields;
  int command;
  bool operator==(const Line& o) const {
    return name == o.name && hasValue == o.hasValue && value == o.value && fields == o.fields && command == o.command;
  }
};

// Lets gtest print mismatching lines field by field.
std::ostream& operator<<(std::ostream& os, const Line& l) {
  os << "name[" << l.name << "] " << (l.hasValue ? "value[" + l.value + "]" : "no value") << " command "
     << l.command << " fields";
  for (const std::string& f : l.fields) os << " [" << f << "]";
  return os;
}

// The lines as the module's reading loop sees them.
std::vector<Line> ModuleLines(const std::string& script) {
  // ReadScriptCommand fills this one ScriptLine for each line. It returns where the next line
  // starts, or null when the script ends.
  static ScriptLine line;
  std::vector<Line> lines;
  for (const char* at = script.c_str(); (at = ReadScriptCommand(at, line)) != nullptr;) {
    // The command number comes from the module's LookupCommand on the name.
    Line l{line.name, line.hasValue, line.value, {}, LookupCommand(line.name)};
    for (const auto& f : line.fields) l.fields.push_back(f);
    lines.push_back(l);
  }
  return lines;
}

std::vector<Line> QuvpackLines(const std::string& script) {
  std::vector<Line> lines;
  for (const quvw::ScriptLineRead& r : quvw::ReadScriptLines(script)) {
    // quvpack's command value is cast to int, so the comparison holds only if both sides number
    // commands alike.
    Line l{r.name, r.hasValue, r.value, {}, static_cast<int>(r.command)};
    for (const std::string& f : r.fields) l.fields.push_back(f);
    lines.push_back(l);
  }
  return lines;
}

// Values hold no "%": the module expands environment references, quvpack's reader keeps them as written.
TEST(QuvpackScriptReader, ReadsLinesAsTheModuleDoes) {
  const std::string longLine(5000, 'x');
  const std::vector<std::string> scripts = {
      "Title=Setup\r\ntitle=Setup\r\nTitle = Setup\r\nSilent\r\nText=a=b\r\n",
      "A=1\r\nB=2\nC=3\rXD=4",            // every line end, a lone CR swallowing the X, no end on the last
      "Path=x\r",                           // a CR at the very end
      "\r\n\r\n\n;Setup=x\r\nSetu=x\r\nSAVEPATH",
      "Shortcut=a, \"b,c\" ,d\r\nShortcut=say \"\"hi\"\",x\r\nShortcut=\"\",x\r\nShortcut=one \"quote\r\n",
      "Shortcut=1,2,3,4,5,6,7,8,9\r\nShortcut=  lead ,\t tab, trail  \r\nShortcut=\"a\"\"\",\"\"\"\"\r\n",
      "Delete=" + longLine + "\r\nTitle=after",       // cut at 4,095 characters, the rest passed over
      "Ti" + longLine + "=beyond the cut\r\n",       // the "=" lies beyond the cut: no value
      "Title=" + longLine.substr(0, 4089) + "=x\r\n",  // the second "=" ends up exactly at the cut
      "Title=before\0Path=after",
  };
  // The failure message shows only the first 80 characters of the script.
  for (const std::string& s : scripts) EXPECT_EQ(QuvpackLines(s), ModuleLines(s)) << s.substr(0, 80);

  // Generated scripts from the characters that matter to the reader.
  const char* const pieces[] = {"Title", "path", "Shortcut", "Text", "Silent", "=", " ", "\t", ",", "\"",
                                "\"\"", "a", "C:\\", "{", "}", ";", "\r\n", "\n", "\r", ", "};
  // The fixed seed makes every run build the same 3,000 scripts.
  std::mt19937 random(20240611);
  for (int n = 0; n < 3000; n++) {
    std::string s;
    // Each script has 0 to 39 pieces, so empty scripts are among them.
    for (int k = random() % 40; k > 0; k--) s += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
    // Stops at the first mismatch and prints the whole script.
    ASSERT_EQ(QuvpackLines(s), ModuleLines(s)) << s;
  }
}

// line counts from 1, as the cases below show.
struct Expected {
  int line;
  std::string gist;  // a part of the finding's text
};

struct Case {
  const char* what;
  std::string script;
  std::vector<Expected> findings;
};

// 4,200 characters, over the 4,095 a line may hold.
const std::string kLongLine(4200, 'x');

TEST(QuvpackScriptCheck, Findings) {
  const Case cases[] = {
      {"a script that means what it says",
       "Title=My App\r\ntitle=Case does not matter\r\nPath=C:\\Apps\\My\r\nPath=\"\\\\server\\share\"\r\n"
       "Path=.\\Sub\r\nPath=%ProgramFiles%\\My\r\nText\r\n{\r\nWelcome to\r\n\r\nthe setup\r\n}\r\nText=More\r\n"
       "License=Terms\r\n{\r\nYou agree.\r\n}\r\nSilent\r\nSilent=1\r\nSilent=%LEVEL%\r\nOverwrite\r\n"
       "Overwrite=0\r\nOverwrite=2\r\nShortcut=D,app.exe\r\nShortcut=Programs,app.exe,My App,App,App\r\n"
       "Shortcut=\"S\",\"My App\\app.exe\" /x\r\nSetup=setup.exe /s\r\nPresetup=pre.exe\r\nDelete=*.tmp\r\n"
       "TempMode=Go on?@Setup\r\nExtSign\r\nSavePath\r\n; a comment\r\n;Path=commented out\r\nFree text, not a command\r\n"
       "\r\n",
       {}},
      {"unknown commands, with a suggestion when one is close",
       "Titel=My App\r\nSave Path\r\nPth=C:\\x\r\nReadme\r\nVersion=1.0\r\n=x\r\nTitle=ok\r\n",
       {{1, "unknown command \"Titel\": the module ignores the line (did you mean \"Title\"?)"},
        {2, "unknown command \"Save Path\": the module ignores the line (did you mean \"SavePath\"?)"},
        {3, "(did you mean \"Path\"?)"},
        {4, "unknown command \"Readme\": the module ignores the line"},
        {5, "unknown command \"Version\": the module ignores the line"},
        {6, "begins with \"=\""}}},
      {"blanks in a command's name",
       "Title = Setup\r\nTitle\t=Setup\r\n Silent\r\nSavePath \r\n Path =C:\\x\r\nExtSign\r\n",
       {{1, "blank before \"=\": the name \"Title \" is no command, so the module ignores the line (write \"Title=\")"},
        {2, "blank before \"=\": the name \"Title\\t\""},
        {3, "blank before \"Silent\""},
        {4, "blank after \"SavePath\""},
        {5, "blanks around \"Path\""}}},
      {"a text block without its closing brace: its lines are text and commands at once",
       "Title=x\r\nText\r\n{\r\nWelcome\r\nPath=C:\\x\r\n",
       {{2, "the text block of \"Text\" has no closing \"}\": it runs to the end of the script"}}},
      {"a brace after blanks ends no block; License's value is only its caption",
       "License=I agree to everything\r\n  }\r\nTitle=x\r\n",
       {{1, "(line 2 has \"}\" after blanks; only a \"}\" at the start of a line ends a block); \"License\" takes its text from the block"}}},
      {"a command inside a closed block acts; its text lines are no unknown commands",
       "Text\r\n{\r\nReadme\r\nSetup=inside.exe\r\n}\r\nTitle=x\r\nText=value opens no block\r\nPath=C:\\x\r\n",
       {{4, "this line of the text block after line 1 is also read as the command \"Setup\""}}},
      {"Silent and Overwrite values that do not do what they say",
       "Silent=x\r\nSilent=12\r\nSilent= 1\r\nSilent=9\r\nOverwrite=5\r\nOverwrite=yes\r\nOverwrite=10\r\nOverwrite= 1\r\n"
       "Overwrite=1 \r\n",
       {{1, "Silent value \"x\" is ignored: it does not begin with a digit, so the level is 2"},
        {2, "only the first character of \"12\" counts: the module reads Silent=1"},
        {3, "Silent value \" 1\" is ignored (it begins with a blank)"},
        {5, "Overwrite value \"5\" changes nothing"},
        {6, "Overwrite value \"yes\" changes nothing"},
        {7, "only the first character of \"10\" counts: the module reads Overwrite=1"},
        {8, "Overwrite value \" 1\" changes nothing (it begins with a blank)"}}},
      {"shortcuts without a target or with a kind that gives the desktop",
       "Shortcut=D\r\nShortcut=\r\nShortcut=D,\"\"\r\nShortcut=Menu,app.exe\r\nShortcut=,app.exe\r\nShortcut= P,app.exe\r\n"
       "Shortcut=startup,app.exe\r\n",
       {{1, "Shortcut has no target"},
        {2, "Shortcut has no target"},
        {3, "Shortcut has no target"},
        {4, "Shortcut kind \"Menu\" makes a desktop shortcut"},
        {5, "Shortcut without a kind makes a desktop shortcut"},
        {6, "Shortcut kind \" P\" (it begins with a blank) makes a desktop shortcut"},
        {7, "Shortcut kind \"startup\" makes a start-menu shortcut: only the first letter counts"}}},
      {"paths below the program-files folder",
       "Path=Apps\\My\r\nPath=\r\nPath=\"My App\"\r\nPath=/opt/app\r\nPath= C:\\x\r\nPath=./Sub\r\nPath=\t.\\Sub\r\n",
       {{1, "Path=Apps\\My resolves below the program-files folder"},
        {2, "an empty Path resolves to the program-files folder itself"},
        {3, "Path=\"My App\" resolves below the program-files folder"},
        {4, "is absolute for the Linux module only: on Windows it resolves below the program-files folder"},
        {5, "\"Path= C:\\x\" begins with a blank"},
        {6, "only \".\\\" makes a path relative to the folder the installer starts in"},
        {7, "begins with a blank"}}},
      {"a lone CR costs the next line its first character; LF alone costs nothing",
       "Title=A\nSilent=1\rPath=C:\\x\r\nSavePath\r\r\nExtSign\n",
       {{3, "the line before ends in a CR without LF, so the module drops the first character (\"P\")"},
        {3, "unknown command \"ath\""}}},
      {"a NUL byte ends the script early", std::string("Title=x\r\nPath=C:\\x\r\n") + '\0' + "Silent\r\n",
       {{3, "a NUL byte ends the script here"}}},
      {"NUL bytes at the very end hide nothing", std::string("Title=x\r\n\0\0", 11), {}},
      {"an empty script", "", {{1, "the script is empty"}}},
      {"a script of blank lines", " \r\n\t\n", {{1, "the script is empty"}}},
      {"a script without a command", "Welcome to the setup\r\n; nothing else\r\n",
       {{1, "no line of the script is a command"}}},
      {"an over-long line", "Title=x\r\nText=" + kLongLine + "\r\n",
       {{2, "longer than 4,095 characters"}}},
      {"an over-long text block", "Text\r\n" + [] {
         // 700 lines of 100 characters plus CR LF make 71,400 characters, over 65,535.
         std::string block;
         for (int i = 0; i < 700; i++) block += std::string(100, 'w') + "\r\n";
         return block;
       }() + "}\r\n",
       {{1, "longer than 65,535 characters"}}},
  };
  for (const Case& c : cases) {
    std::vector<quvw::ScriptFinding> got = quvw::CheckScript(c.script);
    std::string all;
    for (const quvw::ScriptFinding& f : got)
      all += std::to_string(f.line) + ": warning: " + f.text + "\n";
    // The counts must match before findings are compared in pairs. On failure all findings print
    // as "line: warning: text".
    ASSERT_EQ(got.size(), c.findings.size()) << c.what << "\n" << all;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].line, c.findings[i].line) << c.what << "\n" << all;
      // A finding passes if its text contains the gist anywhere.
      EXPECT_NE(got[i].text.find(c.findings[i].gist), std::string::npos) << c.what << "\n" << all;
    }
  }
}

TEST(QuvpackScriptCheck, BlockLengthCountsLikeTheModule) {
  // Trailing blanks are dropped and CR LF added per line, so 600 lines of 110 characters with 10 trailing
  // blanks make 600 * 102 = 61,200 characters: under the limit, although the lines alone hold 66,000.
  std::string block;
  for (int i = 0; i < 600; i++) block += std::string(100, 'w') + std::string(10, ' ') + "\r\n";
  std::string script = "License=Terms\r\n{\r\n" + block + "}\r\n";
  // Skips the 15 characters of "License=Terms\r\n" so reading starts at "{". The result is
  // allocated, and MemFree releases it below.
  char* read = ReadTextBlock(script.c_str() + 15);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::string(read).size(), 61200u);
  MemFree(read);
  // At 61,200 characters the block stays under the limit, so the check must give no finding.
  EXPECT_TRUE(quvw::CheckScript(script).empty());
}

}  // namespace
