// libFuzzer target for the names of a volume set: where a name's volume number stands, and the name of the
// next volume, called again on its own result as the extraction does from volume to volume.
//
// The first input byte sets the run: bit 0 old numbering, bit 1 a double-byte code page (lead bytes 0x81 to
// 0x9F and 0xE0 to 0xFC; reset to single bytes after the input), bits 2 and 3 how many names follow the
// first (1 to 4). The name is the rest up to the first NUL, at most as long as a name buffer holds.
//
// Checked, on a name buffer of exactly kNameSize bytes: nothing is read or written past it; the name stays
// terminated within it; a call lengthens a name by at most five characters (".quv" added, then a '1' in
// front of a run of nines); the number's position lies inside the name. With single bytes, every name that
// fits is also the one given by a plain rendering of the naming rules written here apart from the engine.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/paths.h"

namespace {

#define CHECK(condition) \
  do {                   \
    if (!(condition)) abort(); \
  } while (0)

constexpr size_t kMostAdded = 5;

bool Digit(char c) { return c >= '0' && c <= '9'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNoCase(const std::string& a, const char* b) {
  if (a.size() != strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// The plain rendering, single bytes only: the name part follows the last '\' or '/', or a drive's ':';
// the extension is the last '.' in it.
size_t NamePartAt(const std::string& s) {
  const size_t slash = s.find_last_of("\\/");
  if (slash != std::string::npos) return slash + 1;
  return s.size() >= 2 && s[1] == ':' ? 2 : 0;
}

size_t ExtensionDot(const std::string& s) {
  const size_t dot = s.rfind('.');
  return dot != std::string::npos && dot >= NamePartAt(s) ? dot : std::string::npos;
}

// The last digit of the name; but of a name like name.part2of5.quv the last digit of the first run after
// the name part's first '.'.
size_t NumberAt(const std::string& s) {
  if (s.empty()) return 0;
  size_t i = s.size() - 1;
  while (i > 0 && !Digit(s[i])) i--;
  const size_t last = i;
  while (i > 0 && Digit(s[i])) i--;
  for (; i > 0 && s[i] != '.'; i--) {
    if (!Digit(s[i])) continue;
    const size_t dot = s.find('.', NamePartAt(s));
    return dot != std::string::npos && dot < i ? i : last;
  }
  return last;
}

std::string PlainNextName(std::string name, bool oldNumbering) {
  size_t dot = ExtensionDot(name);
  if (dot == std::string::npos) {
    name += ".quv";
  } else {
    const std::string extension = name.substr(dot + 1);
    if (extension.empty() || SameNoCase(extension, "exe") || SameNoCase(extension, "sfx"))
      name = name.substr(0, dot + 1) + "quv";
  }
  if (!oldNumbering) {
    // Add one at the number with a decimal carry; a carry out of the run becomes a new leading '1'. A name
    // without a digit has its first character counted up.
    for (size_t i = NumberAt(name);;) {
      if (name[i] != '9') {
        name[i] = static_cast<char>(name[i] + 1);
        break;
      }
      name[i] = '0';
      if (i == 0 || !Digit(name[i - 1])) {
        name.insert(i, 1, '1');
        break;
      }
      i--;
    }
    return name;
  }
  // Old numbering: the extension's last two characters count 00 to 99 with a carry into its first (a '9'
  // there becomes 'A'); an extension without those two digits starts at "00".
  const size_t e = ExtensionDot(name) + 1;
  if (name.size() >= e + 3 && Digit(name[e + 1]) && Digit(name[e + 2])) {
    for (size_t i = e + 2;; i--) {
      if (i == e) {
        name[e] = name[e] == '9' ? 'A' : static_cast<char>(name[e] + 1);
        break;
      }
      if (name[i] != '9') {
        name[i]++;
        break;
      }
      name[i] = '0';
    }
  } else {
    name = name.substr(0, e + 1) + "00";
  }
  return name;
}

void UseDoubleBytes(bool on) {
  static bool lead[256];
  for (int b = 0; b < 256; b++) lead[b] = on && ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC));
  SetCharStepTable(lead, on);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool oldNumbering = (data[0] & 1) != 0;
  const bool doubleBytes = (data[0] & 2) != 0;
  const int calls = 1 + ((data[0] >> 2) & 3);
  UseDoubleBytes(doubleBytes);

  char* name = static_cast<char*>(malloc(kNameSize));
  size_t length = strnlen(reinterpret_cast<const char*>(data + 1), size - 1);
  if (length > kNameSize - 1) length = kNameSize - 1;
  memcpy(name, data + 1, length);
  name[length] = 0;

  for (int call = 0; call < calls; call++) {
    const char* number = VolumeNumberPosition(name);
    CHECK(number >= name && (length == 0 ? number == name : number < name + length));
    const std::string before = name;
    NextVolumeName(name, oldNumbering);
    const size_t after = strnlen(name, kNameSize);
    CHECK(after < kNameSize && after <= length + kMostAdded);
    if (!doubleBytes) {
      const std::string expected = PlainNextName(before, oldNumbering);
      // Compared as the terminated string the name is (a character counted up from 0xFF ends it).
      if (expected.size() < kNameSize) CHECK(strcmp(name, expected.c_str()) == 0);
    }
    length = after;
  }
  free(name);
  UseDoubleBytes(false);
  return 0;
}
