// libFuzzer target for the translation block: its search in the module file, its decoding, and the lookup
// of the texts the module translates (resource strings, also through LoadText with the table installed;
// the dialogs' captions and control texts, their size entries, the layout entry) and of a text of the input.
//
// The module file is a memory file written anew for every input: filler bytes (a stand-in for the module's
// code, with neither marker nor archive signature), none when the first input byte is below 128, else 33
// times the square of that byte less 128 (mostly a few reads' worth, at most past the search's limit of 64
// reads); then the input from its third byte on. The second input byte is the size of the output buffers
// (1 to 255; 0: the sizes the module uses). Eight of the string table's texts are looked up, from the one
// the input's size picks on; the text of the input's own is its last 32 bytes up to a NUL.
//
// Checked: nothing is read or written past the file's data, the table or an output buffer (each is of its
// exact size); a table is terminated where its size says and begins with the marker; every lookup gives a
// terminated text within its buffer that is either the source (cut at the buffer) or a piece of the table;
// a size entry's answer agrees with its percentages; an id without text stays without one.
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <initializer_list>

#include "archive/archive_reader.h"
#include "platform/crc32.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/translation.h"

namespace {

#define CHECK(condition) \
  do {                   \
    if (!(condition)) abort(); \
  } while (0)

constexpr size_t kFillerUnit = 33;  // 127 * 127 units pass the 64 reads of the search (523,280 bytes)
constexpr size_t kFuzzMarkerLength = 13;

const char* const kTemplates[] = {"STARTDLG", "LICENSEDLG", "GETPASSWORD1", "ASKNEXTVOL", "REPLACEFILEDLG",
                                  "RENAMEDLG"};
// Captions and control texts of the dialogs, with the template each belongs to.
const char* const kDialogTexts[][2] = {
    {"STARTDLG", "Tolvex self-extracting archive"}, {"STARTDLG", "Install"},
    {"STARTDLG", "&Destination folder"},            {"STARTDLG", "Installation progress"},
    {"LICENSEDLG", "License"},                       {"LICENSEDLG", "Accept"},
    {"GETPASSWORD1", "Enter password"},              {"ASKNEXTVOL", "Next volume is required"},
    {"ASKNEXTVOL", "&Browse..."},                    {"REPLACEFILEDLG", "Confirm file replace"},
    {"REPLACEFILEDLG", "Yes to &All"},               {"RENAMEDLG", "Rename file"},
    {"RENAMEDLG", "Cancel"},                         {"LTR", "LTR"},
};

int gFile = -1;  // the memory file, rewritten for every input
char gPath[64];
char gFiller[127 * 127 * kFillerUnit];
uint32_t gStringIds[1200];  // the ids of the string table's texts
size_t gStringCount = 0;

// The output of a lookup of `source`: within the buffer, and the source or a piece of the table. With
// `inPlace` also translated in its own buffer, as LoadText and the dialogs do.
void CheckLookup(const MessageTable& table, const char* source, size_t size, const char* context, MessageKind kind,
                 bool inPlace = false) {
  char* output = static_cast<char*>(malloc(size));
  LookupMessage(&table, source, output, size, context, kind);
  const size_t length = strnlen(output, size);
  CHECK(length < size);
  const bool isSource = strncmp(output, source, length) == 0 && (length == size - 1 || source[length] == 0);
  CHECK(isSource || (table.data != nullptr && memmem(table.data, table.size, output, length) != nullptr));
  if (inPlace && strlen(source) < size) {
    strcpy(output, source);
    LookupMessage(&table, output, output, size, context, kind);
    CHECK(strnlen(output, size) < size);
  }
  free(output);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitCrc32();
  InitCharStep();
  gFile = memfd_create("fuzz_translation", 0);
  if (gFile < 0) abort();
  snprintf(gPath, sizeof(gPath), "/proc/self/fd/%d", gFile);
  for (size_t i = 0; i < sizeof(gFiller); i++) gFiller[i] = static_cast<char>('A' + i % 23);
  for (uint32_t id = MsgSelectDestination; id <= MsgSubDataCrc; id++)
    if (StringTableText(id) != nullptr && gStringCount < sizeof(gStringIds) / sizeof(gStringIds[0]))
      gStringIds[gStringCount++] = id;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The module file.
  const size_t filler = data[0] < 128 ? 0 : (data[0] - 128) * (data[0] - 128) * kFillerUnit;
  if (ftruncate(gFile, 0) != 0) abort();
  if (pwrite(gFile, gFiller, filler, 0) != static_cast<ssize_t>(filler)) abort();
  if (pwrite(gFile, data + 2, size - 2, filler) != static_cast<ssize_t>(size - 2)) abort();

  byte signature[kMarkerSize];
  MakeArchiveMarker(signature);
  MessageTable table;
  LoadMessages(table, gPath, signature, kMarkerSize - 1);
  if (table.data != nullptr) {
    CHECK(table.size >= 0 && strlen(table.data) == static_cast<size_t>(table.size));
    CHECK(table.size >= static_cast<int32_t>(kFuzzMarkerLength) && memcmp(table.data, "***mes" "sages**", 13) == 0);
  } else {
    CHECK(table.size == 0);
  }

  // The buffers' sizes: the module's (resource strings, dialog texts, the size entry), or the input's.
  auto sized = [&](size_t moduleSize) { return data[1] != 0 ? data[1] : moduleSize; };
  for (size_t i = 0; i < 8 && i < gStringCount; i++)
    CheckLookup(table, StringTableText(gStringIds[(size + i) % gStringCount]), sized(kResourceTextSize), nullptr,
                MessageString);
  for (const auto& text : kDialogTexts) CheckLookup(table, text[1], sized(kNameSize), text[0], MessageDialog);
  for (const char* name : kTemplates) {
    CheckLookup(table, "", sized(512), name, MessageDialog);
    int32_t width = 0, height = 0;
    const bool scaled = DialogScale(&table, name, &width, &height);
    CHECK(scaled == (width != 100 || height != 100));
  }
  char own[33];
  const size_t ownStart = size > 32 ? size - 32 : 2;
  const size_t ownLength = strnlen(reinterpret_cast<const char*>(data + ownStart), size - ownStart);
  memcpy(own, data + ownStart, ownLength);
  own[ownLength] = 0;
  for (MessageKind kind : {MessageString, MessageDialog}) {
    CheckLookup(table, own, sized(kNameSize), nullptr, kind, true);
    CheckLookup(table, own, sized(kNameSize), own, kind, true);
  }

  // LoadText translates with the installed table (the program-wide one, uninstalled after).
  UseMessageTable(&table);
  for (uint32_t id : {MsgError, MsgExtracting, MsgDefaultInfo1})
    CHECK(strnlen(LoadText(id), kResourceTextSize) < kResourceTextSize);
  CHECK(LoadText(MsgSeekError)[0] == 0);  // an id without text stays without one
  UseMessageTable(nullptr);
  MemFree(table.data);
  return 0;
}
