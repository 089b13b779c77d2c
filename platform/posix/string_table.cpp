// The module's string table compiled in, from the same source the Windows resource compiler reads.
#include "platform/messages.h"
#include "platform/translation.h"

namespace {
struct StringEntry {
  uint32_t id;
  const char* text;
};
#define STR(id, text) {id, text},
const StringEntry kStringTable[] = {
#include "resources/strings.def"
};
#undef STR
}  // namespace

const char* StringTableText(uint32_t id) {
  for (const StringEntry& entry : kStringTable)
    if (entry.id == id) return entry.text;
  return nullptr;
}

void LoadResourceText(uint32_t id, char* buffer, size_t size) {
  const char* text = StringTableText(id);
  StrCopyBounded(buffer, text != nullptr ? text : "", size);
}

// The Linux module has no dialogs.
bool ModuleHasDialog(const char*) { return false; }
