#include "platform/translation.h"

#include "platform/crc32.h"
#include "platform/disk_file.h"

namespace {

enum : uint32_t {
  kSearchSteps = 64,       // the block is looked for in the first 64 reads of the file
  kSearchRead = 8192,      // bytes per read
  kSearchOverlap = 16,     // consecutive reads overlap by this much, so that a marker across two is seen
  kBlockSize = 65536,      // bytes read from the marker on
  kBlockSlack = 1024,      // room behind them that the entry walk may look into
  kLastEntryLimit = 255,   // characters taken of an entry that no line end closes
  kScaleTextSize = 512,    // the buffer the size entry is read into
  kMarkerLength = 13,
};
static_assert(kMarkerLength < kSearchOverlap, "a marker across two reads lies whole in the second one");
static_assert(kSearchRead <= kBlockSize, "the search reads into the block's buffer");

// The module searches its own file for the marker, so the marker's 13 characters must not occur in a row
// anywhere in the module's code or data: a literal copy would be found in the module itself, before the
// block that follows it, and in a module without a block. They are kept XOR-ed with a key that is read
// through a volatile, so the compiler cannot fold the two back into the plain text.
const byte kMaskedMarker[kMarkerLength] = {'*' ^ 0x5C, '*' ^ 0x5C, '*' ^ 0x5C, 'm' ^ 0x5C, 'e' ^ 0x5C,
                                           's' ^ 0x5C, 's' ^ 0x5C, 'a' ^ 0x5C, 'g' ^ 0x5C, 'e' ^ 0x5C,
                                           's' ^ 0x5C, '*' ^ 0x5C, '*' ^ 0x5C};
volatile byte markerKey = 0x5C;

const MessageTable* currentTable = nullptr;

// The file position of the marker, or -1 when there is none before the archive's signature. The search
// starts where the module's image ends (a Linux module carries its block and archive behind its ELF image;
// a Windows module is searched from its start) and takes 64 reads.
int64_t FindMarker(DiskFile& file, byte* buffer, const byte* signature, uint32_t signatureSize) {
  TOLVEX_ASSERT(signatureSize > 0 && signatureSize <= kSearchOverlap);
  byte marker[kMarkerLength];
  const byte key = markerKey;
  for (uint32_t i = 0; i < kMarkerLength; i++) marker[i] = static_cast<byte>(kMaskedMarker[i] ^ key);

  int64_t position = ElfImageEnd(file);
  for (uint32_t step = 0; step < kSearchSteps; step++) {
    if (!file.TrySeek(position, Begin)) return -1;
    const int32_t read = file.Read(buffer, kSearchRead);
    if (read < static_cast<int32_t>(kSearchOverlap)) return -1;
    // Every offset tested leaves at least 16 bytes in the buffer, more than either pattern needs.
    for (int32_t i = 0; i <= read - static_cast<int32_t>(kSearchOverlap); i++) {
      if (buffer[i] == marker[0] && MemCompare(buffer + i, marker, kMarkerLength) == 0) return position + i;
      if (buffer[i] == signature[0] && MemCompare(buffer + i, signature, signatureSize) == 0) return -1;
    }
    position += read - kSearchOverlap;
  }
  return -1;
}

// Decodes the block in place: the escapes become the characters they name and every line end a form feed,
// which separates the entries. Stops at a NUL (the archive that follows a block begins with one soon).
int32_t DecodeBlock(char* data, int32_t size) {
  const char* in = data;
  const char* end = data + size;
  char* out = data;
  while (in < end && *in != 0) {
    char c = *in++;
    if (c == '\\' && in < end) {
      // Pairs of an escape's letter and the character it stands for; a backslash before anything else
      // stays a backslash.
      for (const char* e = "n\nr\rt\t\"\"\\\\"; *e != 0; e += 2)
        if (*in == e[0]) {
          c = e[1];
          in++;
          break;
        }
    } else if (c == '\r' || c == '\n') {
      c = '\f';
    }
    *out++ = c;
  }
  *out = 0;
  return static_cast<int32_t>(out - data);
}

// The text of the entry whose key is `key`, up to its end (the form feed or the terminator); null when no
// entry has that key. A key matches only as written: 8 characters, then '=' and a double quote.
const char* FindEntry(const char* data, const char* key, const char** end) {
  for (const char* p = data; *p != 0;) {
    if (StrCmpN(p, key, 8) == 0 && p[8] == '=' && p[9] == '"') {
      const char* text = p + 10;
      const char* stop = text;
      while (*stop != 0 && *stop != '\f') stop++;
      *end = stop;
      return text;
    }
    while (*p != 0 && *p != '\f') p++;
    while (*p == '\f') p++;
  }
  return nullptr;
}

}  // namespace

void LoadMessages(MessageTable& table, const char* path, const byte* archiveSignature, uint32_t signatureSize) {
  table.data = nullptr;
  table.size = 0;
  {
    DiskFile file;
    file.reportErrors = false;  // a module without a readable block simply stays untranslated
    char* buffer = nullptr;
    if (file.Open(path, nullptr, false, true) && (buffer = static_cast<char*>(MemAlloc(kBlockSize + kBlockSlack)))) {
      const int64_t marker = FindMarker(file, reinterpret_cast<byte*>(buffer), archiveSignature, signatureSize);
      const int32_t read = marker >= 0 && file.TrySeek(marker, Begin) ? file.Read(buffer, kBlockSize) : -1;
      if (read > 0) {
        buffer[read] = 0;
        table.size = DecodeBlock(buffer, read);
        table.data = buffer;
      } else {
        MemFree(buffer);
      }
    }
  }
  // The layout direction: a module built with a dialog named "RTL" is right to left whatever the block says.
  table.rightToLeft = ModuleHasDialog("RTL");
  if (!table.rightToLeft) {
    char layout[8];
    LookupMessage(&table, "LTR", layout, sizeof(layout), "LTR", MessageDialog);
    table.rightToLeft = StrCmp(layout, "RTL") == 0;
  }
}

void LookupMessage(const MessageTable* table, const char* source, char* output, size_t size, const char* context,
                   MessageKind kind) {
  const char* text = nullptr;
  const char* end = nullptr;
  if (table != nullptr && table->data != nullptr) {
    const char kindChar = kind == MessageString ? 's' : '$';
    uint32_t crc = UpdateCrc32(0xFFFFFFFFu, &kindChar, 1);
    if (context != nullptr) crc = UpdateCrc32(crc, context, StrLen(context));
    crc = UpdateCrc32(crc, source, StrLen(source));
    char key[16];
    FormatText(key, "%08x", ~crc);
    text = FindEntry(table->data, key, &end);
  }
  if (text == nullptr) {
    if (output != source) StrCopyBounded(output, source, size);
    return;
  }
  // The last entry has no line end to stop at: only so much of it is taken.
  if (*end == 0 && end - text > static_cast<ptrdiff_t>(kLastEntryLimit)) end = text + kLastEntryLimit;
  // The text ends at the entry's last double quote (the closing one; what follows it is the line's end).
  for (const char* p = end; p > text; p--)
    if (p[-1] == '"') {
      end = p - 1;
      break;
    }
  // An over-long translation is cut at the buffer.
  size_t length = static_cast<size_t>(end - text);
  if (length > size - 1) length = size - 1;
  MemCopy(output, text, length);
  output[length] = 0;
}

bool DialogScale(const MessageTable* table, const char* templateName, int32_t* width, int32_t* height) {
  char text[kScaleTextSize];
  LookupMessage(table, "", text, sizeof(text), templateName, MessageDialog);
  *width = 100;
  *height = 100;
  if (const char* star = StrChr(text, '*')) {
    // At most ten times the size: the dialog code multiplies pixel sizes by these, which must not overflow.
    const uint32_t widthValue = StrToNum(text), heightValue = StrToNum(star + 1);
    *width = static_cast<int32_t>(widthValue < kMaxDialogScale ? widthValue : kMaxDialogScale);
    *height = static_cast<int32_t>(heightValue < kMaxDialogScale ? heightValue : kMaxDialogScale);
  }
  return *width != 100 || *height != 100;
}

void UseMessageTable(const MessageTable* table) { currentTable = table; }

const MessageTable* CurrentMessageTable() { return currentTable; }
