// The translation of the module's texts: a block of entries placed in the module file between the module
// and the joined archive, which replaces resource strings, dialog captions and control texts, and can scale
// the dialogs and lay them out right to left.
//
// The block begins with a marker line (three asterisks, "messages", two asterisks). Each further line holds
// one entry: the key, 8 lower-case hexadecimal digits, then ="text" with the escapes \n \r \t \" \\. The key
// is the standard CRC-32 (complemented, "%08x") of a kind character, a context and the English text:
// "s" and no context for a resource string, "$" and the dialog's template name for a dialog text. A dialog's
// size entry has the template name and the empty text ("120*110": 20 % wider, 10 % taller); the layout entry
// has the context "LTR" and the text "LTR" ("RTL": right to left).
#pragma once

#include "platform/base.h"

enum MessageKind { MessageString = 0, MessageDialog = 1 };

// The decoded block: entries separated by form feeds (0x0C), terminated. `data` is null without a block.
struct MessageTable {
  char* data;
  int32_t size;
  bool rightToLeft;
};

// Reads the block from the file `path` (the module's own file), stopping at `archiveSignature` (the first
// `signatureSize` bytes of the archive's marker: a block after the archive's start is not the module's),
// then decides the layout direction. Anything missing or unreadable leaves the table without data.
void LoadMessages(MessageTable& table, const char* path, const byte* archiveSignature, uint32_t signatureSize);

// Writes the translation of `source` into `output` (at most size - 1 characters, terminated), or the source
// itself when the table has none; `output` may be `source`. `context` may be null. `table` may be null.
void LookupMessage(const MessageTable* table, const char* source, char* output, size_t size, const char* context,
                   MessageKind kind);

constexpr uint32_t kMaxDialogScale = 1000;  // percent; a larger size entry is taken as this
// The width and height percentages of the dialog `templateName` from its size entry (100 and 100 without
// one); true when the dialog is to be scaled.
bool DialogScale(const MessageTable* table, const char* templateName, int32_t* width, int32_t* height);

// The table that LoadText and the dialogs use (null: the texts stay English). The main routine installs
// the program's table once, before any window exists.
void UseMessageTable(const MessageTable* table);
const MessageTable* CurrentMessageTable();

// Whether the module carries a dialog resource of that name (per backend; never on posix).
bool ModuleHasDialog(const char* name);
