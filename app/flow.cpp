/*
 * Implements the flow steps that need no program-wide record. The two archive steps reset the
 * given reporter and prepare the CRC table before anything is read.
 */
#include "app/flow.h"

#include "archive/archive_reader.h"
#include "archive/extract_options.h"
#include "extract/extractor.h"
#include "platform/crc32.h"
#include "platform/grow_array.h"
#include "platform/paths.h"

bool ParseCommandLine(const char* commandLine, char* setupArgs, size_t size) {
  setupArgs[0] = 0;
  const char* p = commandLine;
  if (*p == '"') p = StrChr(p + 1, '"');  // end of the quoted program name, or null when unclosed
  if (p == nullptr) return false;

  // The arguments start at the first blank or slash after the program name. For example, `"my
  // setup.exe" /S` gives " /S", and `setup.exe` alone gives nothing.
  const char* args = StrPBrk(p, " /");
  if (args == nullptr) return false;
  StrCopyBounded(setupArgs, args, size);

  const char* s = setupArgs;
  int quotes = 0;
  bool nonBlank = false;
  bool silent = false;
  for (size_t i = 0; s[i] != 0; i++) {
    char c = s[i];
    if (c != ' ') nonBlank = true;
    if (c == '"') quotes++;
    // An odd quote count means the character is inside a quoted argument, so a switch there is
    // ignored.
    if (quotes & 1) continue;
    bool startsSwitch = c == '/' || (c == '-' && (i == 0 || s[i - 1] == ' '));
    // Only a lone s or S ends the switch: "/s" and "-S" count, "/sx" does not, and a dash counts
    // only at an argument's start.
    if (startsSwitch && (s[i + 1] == 's' || s[i + 1] == 'S') && (s[i + 2] == 0 || s[i + 2] == ' ')) {
      silent = true;
      break;
    }
  }
  if (!nonBlank) setupArgs[0] = 0;
  return silent;
}

void ReadArchiveComment(const char* path, ErrorReporter& reporter, char** text, int32_t* length) {
  reporter.Reset();
  InitCrc32();
  ArchiveReader reader(nullptr);
  if (!reader.OpenArchive(path, nullptr)) return;
  GrowArray<byte> comment;
  if (!reader.GetComment(comment, nullptr)) return;
  size_t n = comment.Size();
  *length = static_cast<int32_t>(n);
  // On a failed allocation, length is still set while text becomes null.
  char* copy = static_cast<char*>(MemAlloc(n + 1));
  *text = copy;
  if (copy != nullptr) {
    MemCopy(copy, comment.Data(), n);
    copy[n] = 0;
  }
}

void RunExtraction(const char* path, ErrorReporter& reporter) {
  reporter.Reset();
  InitCrc32();
  ExtractOptions options;
  options.command = 'X';
  options.masks.Add("*");
  options.AddArchiveName(path, nullptr);
  options.restoreSecurity = true;
  Extractor extractor;
  extractor.Run(options);
}
