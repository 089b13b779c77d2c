// The installer script as the module reads it, and quvpack's checks of it (`quvpack check-script`, and
// `create --comment`). The module accepts every script without a word: a misspelt command, a blank before
// "=" or a text block without its closing "}" change what it does without any message. The reader here
// follows the module's rules (lines, the name before the first "=", six comma-separated fields, the command
// table compared without regard to case) so that the checks see the lines exactly as the module will.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quvw {

// The installer commands, numbered by their place in the module's command table.
enum class ScriptCommand : int {
  None = -1,
  Delete = 0,
  Text,
  Title,
  Path,
  Silent,
  Overwrite,
  Setup,
  TempMode,
  License,
  Presetup,
  ExtSign,
  Shortcut,
  SavePath,
};

enum : size_t {
  kScriptLineLimit = 4095,    // characters of a line the module keeps; the rest of the line is passed over
  kScriptBlockLimit = 65535,  // characters of a text block the module keeps
  kScriptFields = 6,
};

const char* ScriptCommandName(ScriptCommand command);
// The command a name gives: the whole name, compared with each keyword without regard to ASCII case.
ScriptCommand LookupScriptCommand(const std::string& name);

// One line as the module's reading loop sees it.
struct ScriptLineRead {
  size_t start = 0;     // offset of the line's first character in the script
  int line = 0;         // the line's number as an editor shows it (1-based; CR LF, LF and a lone CR end a line)
  std::string text;     // the whole line, cut at kScriptLineLimit characters
  bool cut = false;     // the line was longer than that
  std::string name;     // up to the first "=", or the whole line; never trimmed
  bool hasValue = false;
  std::string value;    // after the first "="; environment references stay as written (the module expands them)
  std::string fields[kScriptFields];
  ScriptCommand command = ScriptCommand::None;
};

// Every line of `script` in reading order. The module reads the comment as a NUL-terminated string, so the
// lines end at the first NUL byte.
std::vector<ScriptLineRead> ReadScriptLines(const std::string& script);

// Splits a value into fields: quotes group a field (and are dropped), a doubled quote is one quote, a comma
// outside quotes ends a field and the blanks and tabs after it are skipped; text after the sixth field is
// lost.
void SplitScriptFields(const std::string& value, std::string (&fields)[kScriptFields]);

struct ScriptFinding {
  int line = 0;
  std::string text;
};

// The findings for a script (the 8-bit text the module will read), ordered by line.
std::vector<ScriptFinding> CheckScript(const std::string& script);

}  // namespace quvw
