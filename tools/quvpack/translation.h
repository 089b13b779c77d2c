// Translations of the module's texts: the template a translator fills in (`quvpack translation-template`)
// and the block that `create --translation` places between the module and the archive, where the module
// looks for it.
//
// Every text of the module has a key: the standard CRC-32 of a kind character, a context and the English
// text, written as 8 lower-case hexadecimal digits. Resource strings have the kind "s" and no context;
// dialog captions and control texts the kind "$" and the dialog's template name. A dialog's size entry
// (the template name and the empty text) holds "WIDTH*HEIGHT" in per cent; the layout entry (context and
// text "LTR") holds "LTR" or "RTL". The texts are those of the module's resources: resources/strings.def
// and resources/dialogs.rc of this tree, compiled in as data, or the resources of a given Windows module.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quvw {

// One text of the module that a translation can replace.
struct ModuleText {
  enum Role { String, Caption, Control, Size, Layout };
  Role role = String;
  uint32_t id = 0;       // the string's id or the control's id
  std::string dialog;    // the template name (dialog texts and sizes)
  std::string english;   // in the module's 8-bit code page (Windows-1252)
  char Kind() const { return role == String ? 's' : '$'; }
  std::string Context() const { return role == Layout ? "LTR" : dialog; }
};

// A dialog of the module as its template describes it: the caption and the controls' texts in creation
// order (empty texts included).
struct DialogTexts {
  std::string name;
  std::string caption;
  std::vector<std::pair<uint32_t, std::string>> controls;  // id (as a 16-bit value), text
};

struct StringText {
  uint32_t id;
  std::string text;
};

std::string TranslationKey(char kind, const std::string& context, const std::string& text);

// Every text a translation can replace, in the template's order: the strings by id, then per dialog
// (sorted by name) its caption, its controls' texts that are not empty (each once) and its size entry, then
// the layout entry.
std::vector<ModuleText> ListModuleTexts(std::vector<StringText> strings, std::vector<DialogTexts> dialogs);

// The texts of this tree's module: resources/strings.def and the dialogs of resources/dialogs.rc.
std::vector<ModuleText> BuiltInModuleTexts();
// The dialogs of a resource script (the subset the module's script uses). Throws std::invalid_argument.
std::vector<DialogTexts> ParseDialogScript(const std::string& script);

// Whether the bytes are a Windows executable (an MZ header with a PE header behind it).
bool IsWindowsModule(const std::vector<uint8_t>& module);
// The texts of a Windows module's string table and dialog resources. Throws std::invalid_argument for a
// module whose resources cannot be read.
std::vector<ModuleText> WindowsModuleTexts(const std::vector<uint8_t>& module);

// The file a translator fills in (UTF-8): a comment with the English text above each entry, the entry
// holding the English text.
std::string TranslationTemplate(const std::vector<ModuleText>& texts);

// A translation that cannot be used; the message names the line.
struct TranslationError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

enum : uint32_t {
  kTranslationReadSize = 65536,        // the module reads this much from the marker on
  kTranslationSearchEnd = 64 * 8176,   // how far past the search's start the module tests for the marker
  kStringTextLimit = 255,              // characters of a resource string the module keeps
  kDialogTextLimit = 1023,             // characters of a dialog text the module keeps
};

// The block for the module (the marker line, the entries that differ from the English text, a NUL) from a
// filled-in template. `codePage` names the 8-bit code page the module's texts are shown in (1252 unless
// the installer is for systems with another). Refuses (TranslationError) a malformed line, a key of
// capital digits, a key that matches none of `texts`, a key given twice, a size or layout entry with
// another value, a character the code page lacks, and a block larger than the module reads. Texts that
// the module would cut are reported in `warnings`.
std::vector<uint8_t> TranslationBlock(const std::string& file, const std::vector<ModuleText>& texts,
                                      uint32_t codePage, std::vector<std::string>& warnings);

// Whether a module already carries a translation block where the module would find it: in the range
// searched from `searchStart` (0 for a Windows module, the end of a Linux module's image).
bool HasTranslationBlock(const std::vector<uint8_t>& module, size_t searchStart);

}  // namespace quvw
