#include "tools/quvpack/script_check.h"

#include <algorithm>
#include <cstdio>

namespace quvw {
namespace {

const char* const kKeywords[] = {"Delete",   "Text",    "Title",    "Path",    "Silent",   "Overwrite", "Setup",
                                 "TempMode", "License", "Presetup", "ExtSign", "Shortcut", "SavePath"};
constexpr int kCommandCount = static_cast<int>(ScriptCommand::SavePath) + 1;
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == kCommandCount, "one keyword per command");

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != 0; i++)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return i == a.size() && b[i] == 0;
}

std::string TrimBlanks(const std::string& s) {
  size_t first = 0, last = s.size();
  while (first < last && IsBlank(s[first])) first++;
  while (last > first && IsBlank(s[last - 1])) last--;
  return s.substr(first, last - first);
}

std::string WithoutBlanks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!IsBlank(c)) out += c;
  return out;
}

// Edit distance without regard to case, where swapping two neighbours is one edit ("Titel" is one edit
// from "Title").
size_t Distance(const std::string& a, const std::string& b) {
  auto same = [](char x, char y) { return Upper(x) == Upper(y); };
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      d[i][j] = std::min({d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1), d[i - 1][j] + 1, d[i][j - 1] + 1});
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The keyword a misspelt name most likely meant: one or two edits away (one for short names); none when
// nothing is that close.
ScriptCommand NearestCommand(const std::string& name) {
  ScriptCommand best = ScriptCommand::None;
  size_t bestDistance = name.size() >= 6 ? 3 : 2;
  for (int i = 0; i < kCommandCount; i++) {
    size_t d = Distance(name, kKeywords[i]);
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<ScriptCommand>(i);
    }
  }
  return best;
}

// A text from the script shown in a message: in double quotes (unless asked otherwise), control characters
// escaped, long texts cut.
std::string Shown(const std::string& s, bool quoted = true) {
  const size_t kMost = 60;
  std::string out = quoted ? "\"" : "";
  for (size_t i = 0; i < s.size() && i < kMost; i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > kMost) out += "...";
  return quoted ? out + "\"" : out;
}

std::string Keyword(ScriptCommand c) { return std::string("\"") + ScriptCommandName(c) + "\""; }

// Editor line numbers of offsets in a text, asked in increasing order: LF, CR LF and a lone CR each end
// a line.
class LineCounter {
 public:
  explicit LineCounter(const std::string& text) : text_(text) {}
  int LineAt(size_t offset) {
    for (; at_ < offset && at_ < text_.size(); at_++) {
      char c = text_[at_];
      if (c == '\n' || (c == '\r' && (at_ + 1 >= text_.size() || text_[at_ + 1] != '\n'))) line_++;
    }
    return line_;
  }

 private:
  const std::string& text_;
  size_t at_ = 0;
  int line_ = 1;
};

// The command's text block as the module collects it: braces skipped before the first text line, each
// line without its trailing blanks and with CR LF appended. Returns its length in characters.
size_t BlockLength(const std::vector<ScriptLineRead>& lines, size_t first, size_t end) {
  size_t length = 0;
  for (size_t j = first; j < end; j++) {
    const std::string& t = lines[j].text;
    if (length == 0 && !t.empty() && t[0] == '{') continue;
    // Blanks (not tabs) go from the end of the collected text after each line; the text before the line
    // ends in CR LF, so only the line's own blanks are reached.
    size_t kept = t.size();
    while (kept > 0 && t[kept - 1] == ' ') kept--;
    length += kept + 2;
  }
  return length;
}

class Checker {
 public:
  explicit Checker(const std::string& script) : script_(script) {}

  std::vector<ScriptFinding> Run() {
    size_t nul = script_.find('\0');
    const std::string text = script_.substr(0, nul);
    if (nul != std::string::npos && script_.find_first_not_of(std::string("\0 \t\r\n", 5), nul) != std::string::npos)
      ReportNul(nul);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
      Warn(1, "the script is empty: the module reads no command");
      return Sorted();
    }
    lines_ = ReadScriptLines(text);
    FindBlocks();
    LineCounter dropped(text);
    bool anyCommand = false;
    for (size_t i = 0; i < lines_.size(); i++) {
      const ScriptLineRead& l = lines_[i];
      if (l.cut) Warn(l.line, "the line is longer than 4,095 characters: the module cuts it there");
      CheckLineEnd(text, i, dropped);
      if (blockOf_[i] >= 0 && blockClosed_[i] && l.command != ScriptCommand::None) {
        Warn(l.line, "this line of the text block after line " + std::to_string(lines_[blockOf_[i]].line) +
                         " is also read as the command " + Keyword(l.command));
      } else if (blockOf_[i] < 0 && l.command == ScriptCommand::None) {
        CheckName(l);
      }
      if (l.command != ScriptCommand::None) {
        anyCommand = true;
        CheckCommand(i);
      }
    }
    if (!anyCommand) Warn(1, "no line of the script is a command: the module ignores all of it");
    return Sorted();
  }

 private:
  void Warn(int line, const std::string& text) { findings_.push_back({line, text}); }

  std::vector<ScriptFinding> Sorted() {
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const ScriptFinding& a, const ScriptFinding& b) { return a.line < b.line; });
    return findings_;
  }

  void ReportNul(size_t nul) {
    LineCounter counter(script_);
    std::string text = "a NUL byte ends the script here: the module reads nothing after it";
    // UTF-16LE text has a zero byte after every ASCII character.
    if (script_.size() >= 4 && script_[1] == 0 && script_[3] == 0)
      text += " (the file looks like UTF-16 text without a byte-order mark)";
    Warn(counter.LineAt(nul), text);
  }

  // Lines after "Text" without "=" and after "License" are the command's text block up to a line that
  // begins with "}". A block's lines are text, so names that are no command are not reported there. A block
  // without its "}" runs to the end of the script: the lines after the command are then text and commands
  // at once, and the missing brace is the finding; the commands among them are not reported one by one.
  void FindBlocks() {
    blockOf_.assign(lines_.size(), -1);
    blockClosed_.assign(lines_.size(), false);
    for (size_t i = 0; i < lines_.size(); i++) {
      const ScriptLineRead& l = lines_[i];
      bool opens = (l.command == ScriptCommand::Text && !l.hasValue) || l.command == ScriptCommand::License;
      if (!opens) continue;
      size_t end = i + 1;
      while (end < lines_.size() && (lines_[end].text.empty() || lines_[end].text[0] != '}')) end++;
      const bool closed = end < lines_.size();
      if (!closed) ReportOpenBlock(i);
      for (size_t k = i + 1; k <= end && k < lines_.size(); k++) {
        if (blockOf_[k] >= 0) continue;
        blockOf_[k] = static_cast<int>(i);
        blockClosed_[k] = closed;
      }
      if (BlockLength(lines_, i + 1, end) > kScriptBlockLimit)
        Warn(l.line, "the text block after this line is longer than 65,535 characters: the module cuts it");
    }
  }

  void ReportOpenBlock(size_t i) {
    const ScriptLineRead& l = lines_[i];
    std::string text = "the text block of " + Keyword(l.command) +
                       " has no closing \"}\": it runs to the end of the script, and its lines are read as "
                       "commands too";
    for (size_t k = i + 1; k < lines_.size(); k++) {
      const std::string& t = lines_[k].text;
      size_t first = t.find_first_not_of(" \t");
      if (first != std::string::npos && first > 0 && t[first] == '}') {
        text += " (line " + std::to_string(lines_[k].line) +
                " has \"}\" after blanks; only a \"}\" at the start of a line ends a block)";
        break;
      }
    }
    if (l.command == ScriptCommand::License && l.hasValue)
      text += "; \"License\" takes its text from the block, its value is only the caption";
    Warn(l.line, text);
  }

  // After a CR the module consumes the next character whatever it is, so a lone CR (not CR LF) costs the
  // next line its first character.
  void CheckLineEnd(const std::string& text, size_t i, LineCounter& counter) {
    size_t end = lines_[i].start;
    while (end < text.size() && !IsLineEnd(text[end])) end++;
    if (end + 1 >= text.size() || text[end] != '\r' || IsLineEnd(text[end + 1])) return;
    Warn(counter.LineAt(end + 1), "the line before ends in a CR without LF, so the module drops the first character (" +
                                      Shown(std::string(1, text[end + 1])) + ") of this line");
  }

  void CheckName(const ScriptLineRead& l) {
    const std::string& name = l.name;
    std::string trimmed = TrimBlanks(name);
    if (trimmed.empty()) {
      if (l.hasValue) Warn(l.line, "the line begins with \"=\": it names no command, and the module ignores it");
      return;
    }
    ScriptCommand meant = LookupScriptCommand(trimmed);
    if (meant != ScriptCommand::None) {
      const bool before = IsBlank(name.front()), after = IsBlank(name.back());
      std::string where = !before && l.hasValue ? "blank before \"=\""
                          : !after             ? "blank before " + Keyword(meant)
                          : !before            ? "blank after " + Keyword(meant)
                                               : "blanks around " + Keyword(meant);
      std::string text = where + ": the name " + Shown(name) + " is no command, so the module ignores the line";
      if (!before && l.hasValue) text += std::string(" (write \"") + ScriptCommandName(meant) + "=\")";
      Warn(l.line, text);
      return;
    }
    meant = LookupScriptCommand(WithoutBlanks(name));
    if (meant == ScriptCommand::None && LooksLikeCommand(trimmed, l.hasValue)) {
      meant = NearestCommand(trimmed);
    } else if (meant == ScriptCommand::None) {
      return;  // free text or a comment line: the module skips it, as its writer meant
    }
    std::string text = "unknown command " + Shown(name) + ": the module ignores the line";
    if (meant != ScriptCommand::None) text += std::string(" (did you mean \"") + ScriptCommandName(meant) + "\"?)";
    Warn(l.line, text);
  }

  // A name that was meant as a command: a word beginning with a letter before "=", or a line of one word
  // of letters and digits. Lines of free text and lines beginning with ";" or "#" are not.
  static bool LooksLikeCommand(const std::string& name, bool hasValue) {
    if (!IsLetter(name[0])) return false;
    for (char c : name) {
      if (hasValue ? IsBlank(c) : !(IsLetter(c) || IsDigit(c) || c == '_')) return false;
    }
    return true;
  }

  void CheckCommand(size_t i) {
    const ScriptLineRead& l = lines_[i];
    switch (l.command) {
      case ScriptCommand::Silent: CheckSilent(l); break;
      case ScriptCommand::Overwrite: CheckOverwrite(l); break;
      case ScriptCommand::Shortcut: CheckShortcut(l); break;
      case ScriptCommand::Path: CheckPath(l); break;
      default: break;
    }
  }

  // Only the first character of a Silent or Overwrite value counts.
  void CheckRestIgnored(const ScriptLineRead& l) {
    if (TrimBlanks(l.value.substr(1)).empty()) return;
    Warn(l.line, "only the first character of " + Shown(l.value) + " counts: the module reads " +
                     ScriptCommandName(l.command) + "=" + l.value[0]);
  }

  static std::string BlankHint(const std::string& value) {
    return IsBlank(value[0]) ? " (it begins with a blank)" : "";
  }

  // A digit gives the level; anything else (or nothing) gives level 2.
  void CheckSilent(const ScriptLineRead& l) {
    const std::string& v = l.value;
    if (v.empty() || v[0] == '%') return;  // no value is level 2 as meant; a variable is known only at install
    if (IsDigit(v[0])) {
      CheckRestIgnored(l);
      return;
    }
    Warn(l.line, "Silent value " + Shown(v) + " is ignored" + BlankHint(v) +
                     ": it does not begin with a digit, so the level is 2, as for \"Silent\" alone");
  }

  // No value, "0", "1" or "2"; any other first character changes nothing.
  void CheckOverwrite(const ScriptLineRead& l) {
    const std::string& v = l.value;
    if (v.empty() || v[0] == '%') return;
    if (v[0] >= '0' && v[0] <= '2') {
      CheckRestIgnored(l);
      return;
    }
    Warn(l.line, "Overwrite value " + Shown(v) + " changes nothing" + BlankHint(v) +
                     ": only no value, 0, 1 or 2 have an effect");
  }

  // Field 1 is the kind (its first letter), field 2 the target file.
  void CheckShortcut(const ScriptLineRead& l) {
    if (l.fields[1].empty()) {
      Warn(l.line, "Shortcut has no target: it needs at least a kind and a target file, as in \"Shortcut=D,app.exe\"");
      return;
    }
    const std::string& kind = l.fields[0];
    char letter = kind.empty() ? 0 : Upper(kind[0]);
    if (EqualIgnoringCase(kind.substr(0, 7), "Startup")) {
      Warn(l.line, "Shortcut kind \"" + kind + "\" makes a start-menu shortcut: only the first letter counts, and "
                                               "the startup folder is T");
      return;
    }
    if (letter == 'P' || letter == 'S' || letter == 'T' || letter == 'D') return;
    std::string what = kind.empty() ? "Shortcut without a kind" : "Shortcut kind " + Shown(kind) + BlankHint(kind);
    Warn(l.line, what + " makes a desktop shortcut: the first letter chooses P (programs menu), S (start menu), "
                        "T (startup) or D (desktop)");
  }

  // A value beginning with ".\" is below the folder the installer starts in, one beginning with "\" or a
  // drive is absolute; anything else is appended to the program-files folder.
  void CheckPath(const ScriptLineRead& l) {
    std::string v = l.value;
    if (!v.empty() && v[0] == '"') v.erase(0, 1);
    auto anchored = [](const std::string& s) {
      return s.compare(0, 2, ".\\") == 0 || (!s.empty() && s[0] == '\\') || (s.size() >= 2 && s[1] == ':');
    };
    if (anchored(v) || (!v.empty() && v[0] == '%')) return;  // a variable is known only at install time
    std::string shown = "Path=" + l.value;
    std::string left = v.substr(std::min(v.size(), v.find_first_not_of(" \t")));
    if (left.size() < v.size() && anchored(left)) {
      Warn(l.line, Shown(shown) + " begins with a blank, so it is not taken as absolute: it resolves below the "
                                  "program-files folder");
    } else if (!v.empty() && v[0] == '/') {
      Warn(l.line, Shown(shown) + " is absolute for the Linux module only: on Windows it resolves below the "
                                  "program-files folder (\"\\\" or a drive letter makes it absolute there)");
    } else if (v.compare(0, 2, "./") == 0) {
      Warn(l.line, Shown(shown) + " resolves below the program-files folder: only \".\\\" makes a path relative "
                                  "to the folder the installer starts in");
    } else if (v.empty()) {
      Warn(l.line, "an empty Path resolves to the program-files folder itself");
    } else {
      Warn(l.line, Shown(shown, false) + " resolves below the program-files folder");
    }
  }

  const std::string& script_;
  std::vector<ScriptLineRead> lines_;
  std::vector<int> blockOf_;        // for each line: the command line whose text block holds it, or -1
  std::vector<bool> blockClosed_;   // for each line in a block: the block ends in "}"
  std::vector<ScriptFinding> findings_;
};

}  // namespace

const char* ScriptCommandName(ScriptCommand command) {
  int i = static_cast<int>(command);
  return i >= 0 && i < kCommandCount ? kKeywords[i] : "";
}

ScriptCommand LookupScriptCommand(const std::string& name) {
  for (int i = 0; i < kCommandCount; i++)
    if (EqualIgnoringCase(name, kKeywords[i])) return static_cast<ScriptCommand>(i);
  return ScriptCommand::None;
}

void SplitScriptFields(const std::string& value, std::string (&fields)[kScriptFields]) {
  size_t at = 0;
  bool more = true;  // false once a field was asked for at the end of the value
  for (std::string& field : fields) {
    field.clear();
    if (!more || at >= value.size()) {
      more = false;
      continue;
    }
    const size_t start = at;
    bool inside = false;
    while (at < value.size()) {
      char c = value[at];
      if (c == '"') {
        bool pair = at + 1 < value.size() && value[at + 1] == '"';
        // Two quotes that make up a whole field ("" then a comma or the end) are an empty quoted part;
        // anywhere else a doubled quote stands for one quote.
        bool wholeField = pair && !inside && at == start && (at + 2 == value.size() || value[at + 2] == ',');
        if (pair && !wholeField) {
          field += '"';
          at += 2;
          continue;
        }
        if (inside) {
          inside = false;
        } else if (value.find('"', at + 1) != std::string::npos) {
          inside = true;
        } else {
          field += c;  // a quote without a later partner is an ordinary character
        }
        at++;
        continue;
      }
      if (c == ',' && !inside) {
        at++;
        while (at < value.size() && IsBlank(value[at])) at++;
        break;
      }
      field += c;
      at++;
    }
  }
}

std::vector<ScriptLineRead> ReadScriptLines(const std::string& script) {
  const std::string text = script.substr(0, script.find('\0'));
  std::vector<ScriptLineRead> lines;
  LineCounter counter(text);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at;
    while (end < text.size() && !IsLineEnd(text[end])) end++;
    ScriptLineRead l;
    l.start = at;
    l.line = counter.LineAt(at);
    l.cut = end - at > kScriptLineLimit;
    l.text = text.substr(at, std::min(end - at, static_cast<size_t>(kScriptLineLimit)));
    size_t equals = l.text.find('=');
    l.hasValue = equals != std::string::npos;
    l.name = l.text.substr(0, equals);
    if (l.hasValue) l.value = l.text.substr(equals + 1);
    SplitScriptFields(l.value, l.fields);
    l.command = LookupScriptCommand(l.name);
    lines.push_back(std::move(l));
    // A CR ends the line and takes the character after it along, whatever it is (the LF of CR LF).
    at = end;
    if (at < text.size()) at += text[at] == '\r' && at + 1 < text.size() ? 2 : 1;
  }
  return lines;
}

std::vector<ScriptFinding> CheckScript(const std::string& script) { return Checker(script).Run(); }

}  // namespace quvw
