/*
 * Collects the installer module's translatable texts into one ordered list of ModuleText, taken
 * either from the built-in string table and dialog script or from the string and dialog resources
 * of a Windows module. TranslationTemplate writes that list as a UTF-8 file of commented
 * KEY="text" entries. Each key is a CRC-32 of the text's kind, context and English text.
 * TranslationBlock reads such a file back, matches each entry against the same keys, converts
 * changed texts to the chosen 8-bit code page through iconv, and packs them after a marker line
 * into a NUL-terminated block of bounded size. Keys match only when the template and the block are
 * built from lists with the same English texts.
 */
#include "tools/quvpack/translation.h"

#include <iconv.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "tools/quvpack/text.h"

namespace quvw {

// The module's string table, from the file the resource compiler and the Linux module read too.
namespace {
// Each STR(id, text) line of strings.def expands to an {id, text} initializer; the macro is
// undefined right after the include so it does not reach later code.
const StringText kStringTable[] = {
#define STR(id, text) {id, text},
#include "resources/strings.def"
#undef STR
};
}  // namespace

// resources/dialogs.rc as it was when quvpack was built (dialogs_rc.cpp, made by the build).
extern const char kDialogScript[];

namespace {

// The first line of every translation block, and the bytes HasTranslationBlock looks for; only its
// characters before the terminating zero are compared.
const char kMarker[] = "***messages**";

// ---- Resource script -----------------------------------------------------------------------------------------

// Controls whose first argument is their text (ICON's is an icon's name; EDITTEXT, COMBOBOX, LISTBOX and
// SCROLLBAR have none).
const char* const kTextControls[] = {"LTEXT",       "RTEXT",           "CTEXT",       "PUSHBUTTON", "DEFPUSHBUTTON",
                                     "GROUPBOX",    "CHECKBOX",        "AUTOCHECKBOX", "RADIOBUTTON",
                                     "AUTORADIOBUTTON", "STATE3",      "AUTO3STATE",  "PUSHBOX",    "CONTROL"};
// A control keyword found in neither list makes ParseDialogScript throw, so a keyword newly used
// in the script must be added to one of them.
const char* const kOtherControls[] = {"EDITTEXT", "COMBOBOX", "LISTBOX", "SCROLLBAR", "ICON"};

// Only blanks, tabs, CR and LF at the two ends are removed, e.g. " a b\r" gives "a b"; an
// all-blank string gives "".
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// A string literal of the resource script starting at text[at] == '"': a doubled quote is one quote, and
// the resource compiler's backslash escapes apply. `at` is left after the closing quote.
std::string ScriptString(const std::string& text, size_t& at, int line) {
  std::string out;
  // The loop starts one past the opening quote.
  for (at++; at < text.size(); at++) {
    char c = text[at];
    if (c == '"') {
      // A doubled quote inside the literal is one quote: "a""b" gives a"b.
      if (at + 1 < text.size() && text[at + 1] == '"') {
        out += '"';
        at++;
        continue;
      }
      // `at` moves past the closing quote, so the caller can go on searching the line from there.
      at++;
      return out;
    }
    // Only the six escapes listed are decoded. For an unknown one such as \x, the backslash is
    // kept and the next character is copied on the following turn; a backslash as the text's last
    // character is copied too.
    if (c == '\\' && at + 1 < text.size()) {
      char e = text[at + 1];
      const char* names = "ntr\\\"a";
      const char* values = "\n\t\r\\\"\a";
      if (const char* p = std::strchr(names, e)) {
        out += values[p - names];
        at++;
        continue;
      }
    }
    out += c;
  }
  // Reached only when the text ends before a closing quote.
  throw std::invalid_argument("dialogs.rc line " + std::to_string(line) + ": a text without its closing quote");
}

// A number as the resource script writes a control's id (decimal or 0x hexadecimal, maybe negative).
uint32_t ScriptNumber(const std::string& text) {
  std::string t = Trim(text);
  bool negative = !t.empty() && t[0] == '-';
  if (negative) t = t.substr(1);
  // Base 0 takes decimal, 0x hexadecimal and leading-zero octal; text that is not a number gives
  // 0.
  unsigned long value = std::strtoul(t.c_str(), nullptr, 0);
  // The sign is applied in unsigned arithmetic and the result is cut to 16 bits, so "-1" gives
  // 0xFFFF.
  return static_cast<uint32_t>(negative ? 0 - value : value) & 0xFFFF;
}

}  // namespace

// Reads the script one line at a time, holding `current` (the dialog whose header came last) and
// `inBody`. Outside a body, a line whose second word is DIALOG or DIALOGEX opens a dialog named by
// its first word. CAPTION and BEGIN or { count only after such a header, and any other statement
// there is skipped. Inside a body, every line is one control until END or }. `current` is set
// again after each push_back, because growing the vector can move earlier elements.
std::vector<DialogTexts> ParseDialogScript(const std::string& script) {
  std::vector<DialogTexts> dialogs;
  DialogTexts* current = nullptr;
  bool inBody = false;
  int lineNumber = 0;
  for (size_t at = 0; at < script.size();) {
    size_t end = script.find('\n', at);
    if (end == std::string::npos) end = script.size();
    std::string line = Trim(script.substr(at, end - at));
    at = end + 1;
    lineNumber++;
    // Blank lines and // lines are skipped, but they are still counted, so error messages give the
    // script's own line numbers.
    if (line.empty() || line.compare(0, 2, "//") == 0) continue;
    // The first word ends at a blank, tab or comma; for example, `LTEXT "Name:",101,...` gives
    // LTEXT.
    size_t wordEnd = line.find_first_of(" \t,");
    std::string word = line.substr(0, wordEnd);
    std::string rest = wordEnd == std::string::npos ? "" : Trim(line.substr(wordEnd));
    if (!inBody) {
      std::string second = rest.substr(0, rest.find_first_of(" \t"));
      if (second == "DIALOG" || second == "DIALOGEX") {
        dialogs.push_back(DialogTexts{word, "", {}});
        current = &dialogs.back();
      } else if (current != nullptr && word == "CAPTION") {
        size_t q = line.find('"');
        if (q == std::string::npos) throw std::invalid_argument("dialogs.rc line " + std::to_string(lineNumber) + ": CAPTION without text");
        current->caption = ScriptString(line, q, lineNumber);
      } else if (current != nullptr && (word == "BEGIN" || word == "{")) {
        inBody = true;
      }
      continue;
    }
    // END clears `current`, so a later BEGIN without a new dialog header is ignored.
    if (word == "END" || word == "}") {
      inBody = false;
      current = nullptr;
      continue;
    }
    bool hasText = std::find_if(std::begin(kTextControls), std::end(kTextControls),
                                [&](const char* k) { return word == k; }) != std::end(kTextControls);
    bool other = std::find_if(std::begin(kOtherControls), std::end(kOtherControls),
                              [&](const char* k) { return word == k; }) != std::end(kOtherControls);
    if (!hasText && !other) {
      throw std::invalid_argument("dialogs.rc line " + std::to_string(lineNumber) + ": unknown control '" + word + "'");
    }
    size_t pos = 0;
    std::string text;
    // The quoted first argument is read, and the id is the field after the next comma following
    // it; for example, `PUSHBUTTON "OK",1,10,10,50,14` gives text OK and id 1. ICON's name is read
    // only to get past it, then dropped.
    if (hasText || word == "ICON") {
      pos = line.find_first_not_of(" \t", word.size());
      if (pos == std::string::npos || line[pos] != '"')
        throw std::invalid_argument("dialogs.rc line " + std::to_string(lineNumber) + ": " + word + " without text");
      text = ScriptString(line, pos, lineNumber);
      pos = line.find(',', pos);
      if (pos == std::string::npos) throw std::invalid_argument("dialogs.rc line " + std::to_string(lineNumber) + ": no id");
      pos++;
      if (word == "ICON") text.clear();
    } else {
      // Controls without text have their id as the first argument, between the keyword and the
      // first comma; for example, `EDITTEXT 104,10,...` gives " 104", which ScriptNumber trims.
      pos = word.size();
    }
    size_t idEnd = line.find(',', pos);
    // Each control becomes an (id, text) pair; controls without text get an empty text.
    current->controls.emplace_back(ScriptNumber(line.substr(pos, idEnd == std::string::npos ? std::string::npos : idEnd - pos)), text);
  }
  return dialogs;
}

// ---- Windows module --------------------------------------------------------------------------------------------

namespace {

// Bounds-checked little-endian reads of a module's bytes.
class Bytes {
 public:
  explicit Bytes(const std::vector<uint8_t>& data) : d_(data) {}
  // The check is written as n <= size - at after at <= size, so no sum can overflow.
  bool Has(uint64_t at, uint64_t n) const { return at <= d_.size() && n <= d_.size() - at; }
  uint32_t U8(uint64_t at) const { Need(at, 1); return d_[at]; }
  uint32_t U16(uint64_t at) const { Need(at, 2); return d_[at] | d_[at + 1] << 8; }
  uint32_t U32(uint64_t at) const {
    Need(at, 4);
    // The top byte is widened before the shift so the shift happens in unsigned 32-bit arithmetic
    // rather than in int.
    return d_[at] | d_[at + 1] << 8 | d_[at + 2] << 16 | static_cast<uint32_t>(d_[at + 3]) << 24;
  }

 private:
  void Need(uint64_t at, uint64_t n) const {
    if (!Has(at, n)) throw std::invalid_argument("the module's resources reach past its end");
  }
  // Only a reference is held, so the module's vector must outlive this object and every
  // WindowsResources built on it.
  const std::vector<uint8_t>& d_;
};

struct Section {
  // The fields are filled from each 40-byte section header at offsets 12, 8, 20 and 16: virtual
  // address, virtual size, file offset and size in the file.
  uint32_t address, size, fileOffset, fileSize;
};

class WindowsResources {
 public:
  explicit WindowsResources(const std::vector<uint8_t>& module) : b_(module) {
    if (!IsWindowsModule(module)) throw std::invalid_argument("not a Windows module");
    // The PE header's offset is at 0x3C. The section count is 6 bytes into that header, the
    // optional header's size 20 bytes in, and the optional header itself starts after the 24-byte
    // signature and file header.
    const uint32_t pe = b_.U32(0x3C);
    const uint32_t sections = b_.U16(pe + 6);
    const uint32_t optionalSize = b_.U16(pe + 20);
    const uint32_t optional = pe + 24;
    const uint32_t magic = b_.U16(optional);
    if (magic != 0x10B && magic != 0x20B) throw std::invalid_argument("unknown optional header");
    // 0x10B is PE32 and 0x20B is PE32+. Their data directories start at 96 or 112, and the
    // directory count sits 4 bytes earlier.
    const uint32_t directories = optional + (magic == 0x10B ? 96 : 112);
    const uint32_t directoryCount = b_.U32(optional + (magic == 0x10B ? 92 : 108));
    if (directoryCount < 3) throw std::invalid_argument("the module has no resources");
    // Each directory entry takes 8 bytes, and the third one (index 2) is the resource directory;
    // its first field is the resource directory's address.
    base_ = b_.U32(directories + 2 * 8);  // the resource directory
    if (base_ == 0) throw std::invalid_argument("the module has no resources");
    for (uint32_t i = 0; i < sections; i++) {
      // The section headers follow the optional header, using its declared size rather than a
      // fixed one.
      const uint64_t s = optional + optionalSize + 40ull * i;
      sections_.push_back({b_.U32(s + 12), b_.U32(s + 8), b_.U32(s + 20), b_.U32(s + 16)});
    }
  }

  // The file offset of an address of the loaded module.
  uint64_t Offset(uint32_t address) const {
    for (const Section& s : sections_) {
      uint32_t span = std::max(s.size, s.fileSize);
      // An address counts only when it lies within the bytes the section keeps in the file. The
      // first matching section wins, and an address past all of them throws.
      if (address >= s.address && address - s.address < span && address - s.address < s.fileSize)
        return static_cast<uint64_t>(s.fileOffset) + (address - s.address);
    }
    throw std::invalid_argument("a resource lies outside the module's sections");
  }

  struct Entry {
    bool named;
    uint32_t id;
    std::string name;
    uint32_t target;  // directory offset (subdirectory) or data entry offset, from the resource base
    bool directory;
  };

  // The entries of a resource directory (offset from the resource base).
  std::vector<Entry> Directory(uint32_t offset) const {
    const uint64_t at = Offset(base_) + offset;
    // A directory header is 16 bytes, with the named-entry count at 12 and the id-entry count at
    // 14; 8-byte entries follow it.
    const uint32_t count = b_.U16(at + 12) + b_.U16(at + 14);
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < count; i++) {
      const uint64_t e = at + 16 + 8ull * i;
      const uint32_t name = b_.U32(e), target = b_.U32(e + 4);
      // A set high bit of the first field marks a name given by offset, otherwise the low 16 bits
      // are the id. A set high bit of the second field marks a subdirectory.
      Entry entry{(name & 0x80000000u) != 0, name & 0xFFFF, "", target & 0x7FFFFFFFu, (target & 0x80000000u) != 0};
      if (entry.named) {
        const uint64_t s = Offset(base_) + (name & 0x7FFFFFFFu);
        std::u16string wide;
        // A resource name is a 16-bit length followed by that many UTF-16 units, with no
        // terminator.
        for (uint32_t k = 0, n = b_.U16(s); k < n; k++) wide.push_back(static_cast<char16_t>(b_.U16(s + 2 + 2 * k)));
        entry.name = Utf16ToUtf8(wide);
      }
      entries.push_back(entry);
    }
    return entries;
  }

  // The data of the first language of every name below a type: (entry, file offset, size).
  std::vector<std::pair<Entry, std::pair<uint64_t, uint32_t>>> Resources(uint32_t type) const {
    std::vector<std::pair<Entry, std::pair<uint64_t, uint32_t>>> found;
    // Resources form three levels, type, then name, then language. Named types and type entries
    // that are not directories are skipped.
    for (const Entry& t : Directory(0)) {
      if (t.named || t.id != type || !t.directory) continue;
      for (const Entry& n : Directory(t.target)) {
        if (!n.directory) continue;
        std::vector<Entry> languages = Directory(n.target);
        // Only the first language of each name is taken, and only when it points to data rather
        // than to a further directory.
        if (languages.empty() || languages[0].directory) continue;
        const uint64_t data = Offset(base_) + languages[0].target;
        // A data entry holds the data's address, then its size at offset 4.
        const uint32_t size = b_.U32(data + 4);
        const uint64_t at = Offset(b_.U32(data));
        if (!b_.Has(at, size)) throw std::invalid_argument("a resource reaches past the module's end");
        found.push_back({n, {at, size}});
      }
    }
    return found;
  }

  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
  uint32_t base_ = 0;
  std::vector<Section> sections_;
};

// A terminated UTF-16 string or an ordinal (0xFFFF and a number) in a dialog template; `at` moves past it.
std::u16string TemplateString(const Bytes& b, uint64_t& at, uint64_t end, bool* ordinal = nullptr) {
  // An ordinal's number is skipped, not returned; the caller learns only that it was an ordinal.
  // Every step checks against the template's end and throws before going past it.
  if (ordinal) *ordinal = false;
  if (at + 2 > end) throw std::invalid_argument("a dialog template is cut short");
  if (b.U16(at) == 0xFFFF) {
    at += 4;
    if (ordinal) *ordinal = true;
    return u"";
  }
  std::u16string s;
  for (;;) {
    if (at + 2 > end) throw std::invalid_argument("a dialog template is cut short");
    char16_t c = static_cast<char16_t>(b.U16(at));
    at += 2;
    if (c == 0) return s;
    s.push_back(c);
  }
}

std::string AnsiText(const std::u16string& wide) {
  std::string ansi;
  // Texts of a read module are kept in Windows-1252, like the built-in ones, and units without a
  // form there become '?'.
  Utf16ToAnsi(wide, ansi, '?');
  return ansi;
}

// A dialog template (DLGTEMPLATE or DLGTEMPLATEEX) at `at`, `size` bytes.
DialogTexts ReadDialog(const Bytes& b, const std::string& name, uint64_t start, uint32_t size) {
  const uint64_t end = start + size;
  // An extended template starts with version 1 and the signature 0xFFFF.
  const bool extended = b.U16(start) == 1 && b.U16(start + 2) == 0xFFFF;
  uint64_t at = start;
  uint32_t style, count;
  if (extended) {
    // DLGTEMPLATEEX has its style at 12 and item count at 16 in a 26-byte header; DLGTEMPLATE has
    // them at 0 and 8 in an 18-byte header.
    style = b.U32(start + 12);
    count = b.U16(start + 16);
    at += 26;
  } else {
    style = b.U32(start);
    count = b.U16(start + 8);
    at += 18;
  }
  DialogTexts dialog{name, "", {}};
  TemplateString(b, at, end);  // menu
  TemplateString(b, at, end);  // class
  dialog.caption = AnsiText(TemplateString(b, at, end));
  const uint32_t kSetFont = 0x40;  // DS_SETFONT (also part of DS_SHELLFONT): a font follows the caption
  if ((style & kSetFont) != 0) {
    // The extended form adds a 16-bit weight, an italic byte and a character set byte after the
    // point size.
    at += extended ? 6 : 2;  // point size (and weight, italic, character set)
    TemplateString(b, at, end);
  }
  for (uint32_t i = 0; i < count; i++) {
    at = start + ((at - start + 3) & ~3ull);  // every item starts on a 4-byte boundary
    uint32_t id;
    if (extended) {
      // An extended item has help id, extended style, style and four 16-bit coordinates (20 bytes)
      // before a 32-bit id. A plain item has style, extended style and coordinates (16 bytes)
      // before a 16-bit id.
      id = b.U32(at + 20);
      at += 24;
    } else {
      id = b.U16(at + 16);
      at += 18;
    }
    TemplateString(b, at, end);  // class
    bool ordinal = false;
    std::u16string title = TemplateString(b, at, end, &ordinal);
    // The creation data is a 16-bit byte count followed by that many bytes.
    at += 2 + b.U16(at);  // creation data
    // A control whose title is an ordinal, such as an icon given by number, gets an empty text.
    dialog.controls.emplace_back(id & 0xFFFF, ordinal ? std::string() : AnsiText(title));
  }
  return dialog;
}

}  // namespace

bool IsWindowsModule(const std::vector<uint8_t>& module) {
  Bytes b(module);
  // Anything too short or without the MZ and "PE\0\0" signatures gives false, not an exception.
  // Room for the 24-byte signature and file header is required.
  if (!b.Has(0, 0x40) || module[0] != 'M' || module[1] != 'Z') return false;
  const uint32_t pe = b.U32(0x3C);
  return b.Has(pe, 24) && std::memcmp(&module[pe], "PE\0\0", 4) == 0;
}

std::vector<ModuleText> WindowsModuleTexts(const std::vector<uint8_t>& module) {
  WindowsResources resources(module);
  const Bytes& b = resources.bytes();
  const uint32_t kTypeDialog = 5, kTypeString = 6;
  std::vector<StringText> strings;
  for (const auto& block : resources.Resources(kTypeString)) {
    // A block holds 16 strings, each a length and that many UTF-16 units; ids (block - 1) * 16 + index.
    uint64_t at = block.second.first;
    const uint64_t end = at + block.second.second;
    // Reading stops early when the block's data ends before all 16 strings.
    for (uint32_t i = 0; i < 16 && at + 2 <= end; i++) {
      const uint32_t length = b.U16(at);
      std::u16string text;
      for (uint32_t k = 0; k < length; k++) text.push_back(static_cast<char16_t>(b.U16(at + 2 + 2 * k)));
      at += 2 + 2ull * length;
      // Empty slots are unused ids and are left out.
      if (length > 0) strings.push_back({(block.first.id - 1) * 16 + i, AnsiText(text)});
    }
  }
  std::vector<DialogTexts> dialogs;
  for (const auto& d : resources.Resources(kTypeDialog))
    dialogs.push_back(ReadDialog(b, d.first.named ? d.first.name : "#" + std::to_string(d.first.id), d.second.first,
                                 d.second.second));
  return ListModuleTexts(strings, dialogs);
}

// ---- The list of texts -------------------------------------------------------------------------------------------

std::string TranslationKey(char kind, const std::string& context, const std::string& text) {
  // The kind byte, context and text are fed to one running CRC, so the key equals the standard
  // CRC-32 of their concatenation. It is printed as eight lowercase hexadecimal digits, and
  // TranslationBlock relies on that case.
  uint32_t crc = UpdateCrc32(0xFFFFFFFFu, &kind, 1);
  crc = UpdateCrc32(crc, context.data(), context.size());
  crc = UpdateCrc32(crc, text.data(), text.size());
  char key[9];
  std::snprintf(key, sizeof(key), "%08x", ~crc);
  return key;
}

// The order is the strings by id, then the dialogs by name, each with its caption, its controls
// and a Size entry, and finally one Layout entry. The sorts are stable, so equal ids or names keep
// their input order.
std::vector<ModuleText> ListModuleTexts(std::vector<StringText> strings, std::vector<DialogTexts> dialogs) {
  std::vector<ModuleText> texts;
  std::stable_sort(strings.begin(), strings.end(), [](const StringText& a, const StringText& b) { return a.id < b.id; });
  for (const StringText& s : strings) {
    ModuleText t;
    t.role = ModuleText::String;
    t.id = s.id;
    t.english = s.text;
    texts.push_back(t);
  }
  std::stable_sort(dialogs.begin(), dialogs.end(), [](const DialogTexts& a, const DialogTexts& b) { return a.name < b.name; });
  for (const DialogTexts& d : dialogs) {
    std::set<std::string> seen;
    auto add = [&](ModuleText::Role role, uint32_t id, const std::string& english) {
      // Within one dialog, empty texts and texts already seen (including the caption) are dropped,
      // so two "OK" buttons share one entry. A Size entry is kept though empty. Strings are never
      // merged.
      if (role != ModuleText::Size && (english.empty() || !seen.insert(english).second)) return;
      ModuleText t;
      t.role = role;
      t.id = id;
      t.dialog = d.name;
      t.english = english;
      texts.push_back(t);
    };
    add(ModuleText::Caption, 0, d.caption);
    for (const auto& c : d.controls) add(ModuleText::Control, c.first, c.second);
    add(ModuleText::Size, 0, "");
  }
  ModuleText layout;
  layout.role = ModuleText::Layout;
  // LTR is the English value, so a Layout entry left as LTR adds nothing to a block.
  layout.english = "LTR";
  texts.push_back(layout);
  return texts;
}

std::vector<ModuleText> BuiltInModuleTexts() {
  // These are the same sources the module is built from, so a template made by quvpack alone fits
  // such a module.
  return ListModuleTexts(std::vector<StringText>(std::begin(kStringTable), std::end(kStringTable)),
                         ParseDialogScript(kDialogScript));
}

// ---- The template ---------------------------------------------------------------------------------------------------

namespace {

// A text as an entry writes it: the escapes for the characters that cannot stand in a line.
std::string Escape(const std::string& text) {
  // The inverse of Unescape for these five characters; all other bytes, including non-ASCII ones,
  // pass through unchanged.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// A text as its comment line shows it: only the characters that would end or bend the line are escaped.
std::string ShowInComment(const std::string& text) {
  std::string out;
  // Quotes and backslashes stay as they are, since comment lines are never parsed back.
  for (char c : text) out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
  return out;
}

// English texts are held in Windows-1252, while the template file is UTF-8.
std::string AnsiToUtf8(const std::string& ansi) { return Utf16ToUtf8(AnsiToUtf16(ansi)); }

}  // namespace

std::string TranslationTemplate(const std::vector<ModuleText>& texts) {
  std::string out =
      "; Translation of the texts of the Tolvex SFX installer module.\n"
      ";\n"
      "; Replace the text between the quotes of each entry; the comment line above an entry shows the English\n"
      "; text. Keep the key before the \"=\": it names the text. Entries left in English, or removed, keep\n"
      "; the English text. In a text, \\n is a line feed, \\t a tab, \\\" a double quote and \\\\ a backslash;\n"
      "; in the dialogs, & marks the letter of a keyboard shortcut. Lines that begin with \";\" are comments.\n"
      ";\n"
      "; This file is UTF-8. The module shows its texts in one 8-bit Windows code page, 1252 (Western European)\n"
      "; unless quvpack is told another: quvpack create --sfx MODULE --translation FILE\n"
      ";   [--translation-codepage CODEPAGE] ...\n";
  std::string section;
  for (const ModuleText& t : texts) {
    std::string heading = t.role == ModuleText::String   ? "Messages"
                          : t.role == ModuleText::Layout ? "Layout of every dialog"
                                                         : "Dialog " + t.dialog;
    // The list is grouped, so each heading is written once, before the first entry of its group.
    if (heading != section) {
      out += "\n; ---- " + heading + "\n";
      section = heading;
    }
    out += "\n";
    if (t.role == ModuleText::Size)
      out += "; The size of " + t.dialog + ": WIDTH*HEIGHT in per cent of the English one, such as 120*110\n";
    else if (t.role == ModuleText::Layout)
      out += "; LTR: left to right; RTL: right to left (for Arabic, Hebrew, ...)\n";
    else
      out += "; " + ShowInComment(AnsiToUtf8(t.english)) + "\n";
    // The key is computed from the stored 8-bit English text, as TranslationBlock computes it. The
    // value starts as the English text, so an untouched entry converts back to it and is skipped
    // in the block.
    out += TranslationKey(t.Kind(), t.Context(), t.english) + "=\"" + Escape(AnsiToUtf8(t.english)) + "\"\n";
  }
  return out;
}

// ---- The block -----------------------------------------------------------------------------------------------------

namespace {

// UTF-8 text in an 8-bit code page, through the C library's converter.
class CodePage {
 public:
  explicit CodePage(uint32_t number) : number_(number) {
    // For example, 1252 gives "CP1252"; which names are known depends on the C library's iconv.
    handle_ = iconv_open(("CP" + std::to_string(number)).c_str(), "UTF-8");
    if (handle_ == reinterpret_cast<iconv_t>(-1)) throw TranslationError("code page " + std::to_string(number) + " is not known");
  }
  ~CodePage() { iconv_close(handle_); }
  // Copying is deleted because the destructor closes the handle, and a copy would close it a
  // second time.
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  // False when a character has no form in the code page.
  bool Convert(const std::string& utf8, std::string& out) {
    // Resets the converter's shift state left from an earlier call.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    // An 8-bit target needs at most one byte per character, so four bytes per input byte plus four
    // leave ample room.
    out.assign(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = &out[0];
    size_t outLeft = out.size();
    // Any iconv failure gives false, including input it cannot decode, not only characters missing
    // from the code page.
    if (iconv(handle_, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) return false;
    out.resize(out.size() - outLeft);
    return true;
  }

  uint32_t number() const { return number_; }

 private:
  uint32_t number_;
  iconv_t handle_;
};

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool IsHex(char c) { return IsLowerHex(c) || (c >= 'A' && c <= 'F'); }

// The text of an entry's value as the translator wrote it, escapes decoded (a backslash before another
// character stays, as the module reads it).
std::string Unescape(const std::string& value) {
  // For example, `a\"b` gives a"b, while `a\qb` stays as written, and so does a trailing
  // backslash.
  std::string out;
  for (size_t i = 0; i < value.size(); i++) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      const char* names = "nrt\"\\";
      const char* values = "\n\r\t\"\\";
      if (const char* p = std::strchr(names, value[i + 1])) {
        out += values[p - names];
        i++;
        continue;
      }
    }
    out += c;
  }
  return out;
}

bool ValidSize(const std::string& text) {
  size_t star = text.find('*');
  // There must be one star with one to four digits on each side, e.g. "120*110". "*5" and
  // "12345*1" fail, and a second star fails the digit test below. Four digits cannot overflow
  // stoi.
  if (star == std::string::npos || star == 0 || star + 1 == text.size() || star > 4 || text.size() - star - 1 > 4)
    return false;
  for (size_t i = 0; i < text.size(); i++)
    if (i != star && (text[i] < '0' || text[i] > '9')) return false;
  int width = std::stoi(text.substr(0, star)), height = std::stoi(text.substr(star + 1));
  return width >= 10 && width <= 1000 && height >= 10 && height <= 1000;
}

std::string Describe(const ModuleText& t) {
  switch (t.role) {
    case ModuleText::String: return "string " + std::to_string(t.id);
    case ModuleText::Caption: return "the caption of " + t.dialog;
    case ModuleText::Control: return "a text of " + t.dialog;
    case ModuleText::Size: return "the size of " + t.dialog;
    case ModuleText::Layout: return "the layout";
  }
  return "";
}

}  // namespace

// Builds the map of keys of the module's texts. It then checks that the file is UTF-8 and reads it
// line by line, turning every entry that differs from the English text into a KEY="text" CRLF line
// in the code page, after the marker line. Any malformed line, unknown or repeated key, bad value
// or unconvertible text throws TranslationError. Texts over the module's length limits only add to
// `warnings`. The finished block must fit kTranslationReadSize.
std::vector<uint8_t> TranslationBlock(const std::string& fileText, const std::vector<ModuleText>& texts,
                                      uint32_t codePage, std::vector<std::string>& warnings) {
  CodePage converter(codePage);
  std::map<std::string, const ModuleText*> known;
  // When two texts give the same key, emplace keeps the first.
  for (const ModuleText& t : texts) known.emplace(TranslationKey(t.Kind(), t.Context(), t.english), &t);

  std::string file = fileText;
  // A leading UTF-8 byte order mark is dropped.
  if (file.compare(0, 3, "\xEF\xBB\xBF") == 0) file.erase(0, 3);
  std::u16string ignored;
  // The conversion is only a UTF-8 check; its result is not used.
  if (!Utf8ToUtf16(file, ignored)) throw TranslationError("the file is not UTF-8 text");

  std::string block = std::string(kMarker) + "\r\n";
  std::set<std::string> given;
  int lineNumber = 0;
  for (size_t at = 0; at < file.size();) {
    size_t end = file.find_first_of("\r\n", at);
    if (end == std::string::npos) end = file.size();
    const std::string line = file.substr(at, end - at);
    // A line ends at CR, LF or CRLF; only CRLF is skipped as one ending, so "\r\r" counts as two
    // lines.
    at = end + (end + 1 < file.size() && file[end] == '\r' && file[end + 1] == '\n' ? 2 : 1);
    lineNumber++;
    const std::string where = "line " + std::to_string(lineNumber) + ": ";
    // Blank lines and lines with ';' in the first column are skipped. An indented ';' line is not
    // a comment and fails as an entry.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == ';') continue;

    // Trailing blanks are removed but leading ones are not, so an entry must start in the first
    // column.
    const std::string stripped = line.substr(0, line.find_last_not_of(" \t") + 1);
    bool hexKey = stripped.size() >= 8 && std::all_of(stripped.begin(), stripped.begin() + 8, IsHex);
    // An entry needs eight hex digits, `="` and a final quote. The shortest form, `0123abcd=""`,
    // is 11 characters and gives an empty text. Capital digits pass here so the next check can
    // name the fault.
    if (!hexKey || stripped.compare(8, 2, "=\"") != 0 || stripped.size() < 11 || stripped.back() != '"')
      throw TranslationError(where + "not an entry (KEY=\"text\", a comment beginning with \";\" or an empty line)");
    const std::string key = stripped.substr(0, 8);
    if (!std::all_of(key.begin(), key.end(), IsLowerHex))
      throw TranslationError(where + "the key " + key + " has capital letters; keys are written in lower case");
    auto found = known.find(key);
    if (found == known.end()) throw TranslationError(where + "the key " + key + " names no text of the module");
    if (!given.insert(key).second) throw TranslationError(where + "the key " + key + " is given a second time");
    const ModuleText& text = *found->second;

    // The value runs from after `="` to the last quote, so quotes inside it need no escape.
    const std::string value = Unescape(stripped.substr(10, stripped.size() - 11));
    if (value.find('\0') != std::string::npos) throw TranslationError(where + "the text holds a NUL character");
    // An empty size value is accepted.
    if (text.role == ModuleText::Size && !value.empty() && !ValidSize(value))
      throw TranslationError(where + "the size of " + text.dialog + " is WIDTH*HEIGHT in per cent (10 to 1000), such as 120*110");
    if (text.role == ModuleText::Layout && value != "LTR" && value != "RTL")
      throw TranslationError(where + "the layout is LTR or RTL");
    std::string translated;
    if (!converter.Convert(value, translated))
      throw TranslationError(where + "the text has characters without a form in code page " + std::to_string(codePage) +
                             " (see --translation-codepage)");
    if (translated == text.english) continue;  // the module shows the English text without an entry
    // Passing the limit only warns; the entry is still written.
    const size_t limit = text.role == ModuleText::String ? kStringTextLimit : kDialogTextLimit;
    if (translated.size() > limit)
      warnings.push_back(where + "the module shows only the first " + std::to_string(limit) + " of the " +
                         std::to_string(translated.size()) + " characters of " + Describe(text));
    // The converted text is escaped again, so the block uses the same escapes as the file, but its
    // bytes are in the code page.
    block += key + "=\"" + Escape(translated) + "\"\r\n";
  }
  // The module reads the entries up to a NUL.
  block += '\0';
  // The size compared includes the marker line and the final NUL.
  if (block.size() > kTranslationReadSize)
    throw TranslationError("the translation takes " + std::to_string(block.size()) + " bytes; the module reads " +
                           std::to_string(kTranslationReadSize));
  return std::vector<uint8_t>(block.begin(), block.end());
}

bool HasTranslationBlock(const std::vector<uint8_t>& module, size_t searchStart) {
  if (searchStart >= module.size()) return false;
  const size_t length = std::strlen(kMarker);
  const auto from = module.begin() + static_cast<std::ptrdiff_t>(searchStart);
  // The search covers kTranslationSearchEnd bytes from searchStart, plus the marker's length, or
  // up to the module's end if that comes first. The extra length lets a marker that starts on the
  // last searched byte be found.
  const auto limit = from + static_cast<std::ptrdiff_t>(std::min<size_t>(module.size() - searchStart, kTranslationSearchEnd + length));
  return std::search(from, limit, kMarker, kMarker + length) != limit;
}

}  // namespace quvw
