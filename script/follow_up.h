// The rules of the follow-up actions that do not depend on the system: how a command text is split into a
// program and its parameters, how a shortcut line names its target, arguments and link file, and which
// folder is a temporary folder of TempMode. The Windows and the Linux actions both use them.
#pragma once

#include "platform/base.h"

// Appends the module's own arguments to a command text (kScriptTextSize bytes), with a blank between
// unless they begin with one; a command that would not fit is cut at the buffer.
void AppendSetupArgs(char* command, const char* setupArgs);
// Splits a command text into the program (without one leading double quote; a quoted name ends at its
// closing quote) and its parameters (the text after the blank that ends the program name; empty when there
// is none). With slashStartsParameters, as on Windows, a "/" after a character also ends the name and
// begins the parameters. Both outputs have kScriptTextSize bytes.
void SplitProgram(const char* command, bool slashStartsParameters, char* program, char* parameters);
// The target and the arguments of a shortcut from its second field: a quoted target with the arguments
// after the closing quote (the blank before them kept); or the whole field when a file of that name exists;
// or the longest prefix ending at a blank or "/" that names an existing file, the arguments after the blank
// (further blanks skipped) or from the "/" on; else the whole field. Outputs of kScriptTextSize bytes.
void ShortcutTarget(const char* field, char* target, char* arguments);
// The link file's name: the name part of field 5, or of field 2 when field 5 is empty, with `extension`
// ("lnk" on Windows, given without its dot) appended unless the name already has it (compared without case).
void ShortcutLinkName(const char* nameField, const char* targetField, const char* extension, char* name);
// True when the last component of `folder` begins with "QuvSFX" (without case): a folder made by TempMode.
bool IsTempFolderName(const char* folder);
