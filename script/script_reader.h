// The installer script's reader: it cuts the archive comment into command lines, splits a line into its
// command name and value (with environment variables expanded), the value into up to six fields, reads
// multi-line text blocks and looks command names up. It gives commands no meaning; the passes do.
#pragma once

#include "platform/base.h"

enum : size_t {
  kScriptTextSize = 4096,    // a line, an expanded value, a field: at most 4,095 characters
  kScriptFieldCount = 6,
  kScriptBlockSize = 65536,  // a text block: at most 65,535 characters
};

// The commands, numbered by their place in the command table.
enum ScriptCommand : int {
  CmdDelete = 0,
  CmdText = 1,
  CmdTitle = 2,
  CmdPath = 3,
  CmdSilent = 4,
  CmdOverwrite = 5,
  CmdSetup = 6,
  CmdTempMode = 7,
  CmdLicense = 8,
  CmdPresetup = 9,
  CmdExtSign = 10,
  CmdShortcut = 11,
  CmdSavePath = 12,
  CmdNone = -1,
};

// One line as read: one instance serves a whole reading loop and is overwritten by every line.
struct ScriptLine {
  char name[kScriptTextSize];   // up to the first "=" (the whole line without one); never trimmed
  bool hasValue;                // the line holds "="
  char value[kScriptTextSize];  // after the first "=", environment variables expanded; empty without "="
  char fields[kScriptFieldCount][kScriptTextSize];
};

// Reads the line at `at` into `name` (kScriptTextSize bytes) and, when `value` is given, splits it at its
// first "=" and expands the value. Returns the position after the line end, or null at the end of the text.
// A line longer than kScriptTextSize - 1 characters is cut there (its rest is passed over, not read as a
// line of its own); so is an expanded value that would not fit.
const char* ReadScriptLine(const char* at, char* name, char* value = nullptr, bool* hasValue = nullptr);
// Copies the field at `at` (kScriptTextSize bytes, longer fields cut) and returns where the next one begins,
// the value's terminator when it is used up, or null when called at the end (the field is then empty).
const char* NextField(const char* at, char* field);
// Reads the lines after a command line as one text block (lines ending in CR LF) into a new heap buffer of
// kScriptBlockSize bytes, which the caller frees; null when no memory could be had. A block longer than
// kScriptBlockSize - 1 characters is cut at a whole line.
char* ReadTextBlock(const char* at);
// "\n" becomes a line feed and "\\" one backslash; every other character stays.
void UnescapeText(char* text);
ScriptCommand LookupCommand(const char* name);
// One whole line for the reading loop: name, value and the six fields. Returns as ReadScriptLine.
const char* ReadScriptCommand(const char* at, ScriptLine& line);
