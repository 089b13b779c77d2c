// libFuzzer target for a whole extraction run: the input is an archive (or an installer, module and
// archive), written to a file in a scratch folder on a memory file system where possible, and extracted by
// the Extractor into an output folder below it, as the module does. After each input the output folder is
// emptied again, so that an input reproduces its finding alone.
//
// Bounds of the harness, not of the engine: an input whose file entries declare more than kMaxOutput bytes
// in all is walked but not extracted (a few bytes of packed data can legitimately declare and produce
// gigabytes), and encrypted entries and headers get a fixed password instead of a prompt.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "archive/archive_reader.h"
#include "archive/extract_options.h"
#include "extract/extractor.h"
#include "fuzz/fuzz_context.h"
#include "platform/crc32.h"
#include "platform/paths.h"

namespace {

constexpr uint64_t kMaxOutput = 64 << 20;

std::string gRoot;  // the scratch folder: the archive file and the output folder "out"

void RemoveBelow(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600);  // extracted read-only files and folders
    if (S_ISDIR(st.st_mode)) {
      RemoveBelow(path);
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  closedir(dir);
}

// The bytes the file entries declare, walked without extracting; reads and seeks that fail end the walk.
uint64_t DeclaredOutput(const char* archive) {
  ArchiveReader reader;
  if (!reader.Open(archive, nullptr)) return 0;
  reader.reportErrors = false;
  StrCopyBounded(reader.options->password, "pw", kPasswordSize);
  uint64_t total = 0;
  if (!reader.IsArchive(true)) return 0;
  for (int i = 0; i < 100000 && reader.IsOpen(); i++) {
    if (reader.ReadHeader() == 0) break;
    if (reader.lastType == FileBlock) total += reader.entry.unpSize;
    reader.SeekToNext();
    if (reader.Tell() != reader.nextBlockPos) break;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InitCrc32();
  InitCharStep();
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  gRoot = std::string(base) + "/fuzz_extract_" + std::to_string(getpid());
  mkdir(gRoot.c_str(), 0700);
  mkdir((gRoot + "/out").c_str(), 0700);
  atexit([] {
    RemoveBelow(gRoot);
    rmdir(gRoot.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string archive = gRoot + "/input.exe";
  FILE* f = fopen(archive.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) fwrite(data, 1, size, f);
  fclose(f);

  {
    FuzzContext context;  // as at the start of a run
    // The destination is the current folder, as in the module; the fuzzing engine's own files are read
    // relative to the folder it started in, which is restored after the run.
    char started[4096];
    if (DeclaredOutput(archive.c_str()) <= kMaxOutput && getcwd(started, sizeof(started)) != nullptr &&
        chdir((gRoot + "/out").c_str()) == 0) {
      context.state.Reporter.Reset();
      ExtractOptions options;
      options.command = 'X';
      options.masks.Add("*");
      options.AddArchiveName(archive.c_str(), nullptr);
      options.restoreSecurity = true;
      StrCopyBounded(options.password, "pw", kPasswordSize);
      {
        Extractor extractor;
        extractor.Run(options);
      }
      if (chdir(started) != 0) abort();
    }
  }
  RemoveBelow(gRoot + "/out");
  return 0;
}
