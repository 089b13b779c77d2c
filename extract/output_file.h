// Settling the output name of an entry: freeing a name taken only by a short alias, asking about an
// existing file, creating the missing folders and the output file.
#pragma once

#include "platform/base.h"

class DiskFile;

// With a file: true when the file was created and is open for writing. Without one (a folder entry): true
// when the name is free (a file in the way was deleted). False otherwise, `skipped` telling whether the user
// chose to skip. `name` (1024 bytes) may be rewritten by a rename; `wideName` is then emptied.
bool PrepareOutput(DiskFile* file, char* name, uint32_t dosTime, uint64_t unpSize, bool* skipped,
                   WChar* wideName);
bool FreeShortName(const char* name, const WChar* wideName);
