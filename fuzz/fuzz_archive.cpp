// libFuzzer target for the archive reader: the input is written to a temporary file, which is opened as an
// archive, walked header by header (with the data of every sub-block read) and asked for its comment.
// Read and seek failures are returned to the reader instead of ending the process, so a damaged archive
// that points far past its end is walked, not stopped.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "archive/archive_reader.h"
#include "fuzz/fuzz_context.h"
#include "platform/crc32.h"
#include "platform/paths.h"

static const char* TempPath() {
  static char path[64];
  if (path[0] == 0) snprintf(path, sizeof(path), "/tmp/fuzz_archive_%d.quv", static_cast<int>(getpid()));
  return path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitCrc32();
  InitCharStep();
  atexit([] { unlink(TempPath()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fopen(TempPath(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);

  FuzzContext context;  // as at the start of a run
  {
    ArchiveReader reader;
    if (!reader.Open(TempPath(), nullptr)) return 0;
    reader.reportErrors = false;
    // Headers marked as encrypted are decrypted with a fixed password instead of asking for one, which
    // would end the process.
    StrCopyBounded(reader.options->password, "pw", kPasswordSize);
    if (reader.IsArchive(size % 2 == 0)) {
      for (int i = 0; i < 100000 && reader.IsOpen(); i++) {
        if (reader.ReadHeader() == 0) break;
        if (reader.lastType == SubBlock) {
          GrowArray<byte> sub;
          reader.ReadSubData(&sub, nullptr);
        }
        if (reader.nextBlockPos <= reader.curBlockPos) abort();  // the chain must always move forward
        reader.SeekToNext();
        if (reader.Tell() != reader.nextBlockPos) break;
      }
      GrowArray<byte> text;
      GrowArray<WChar> wide;
      reader.GetComment(text, &wide);
    }
  }
  return 0;
}
