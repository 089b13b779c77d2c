#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "app/app_platform.h"
#include "platform/os.h"
#include "platform/posix/posix_internal.h"

static char gCommandLine[4 * kNameSize];

// Rebuilds a Windows-style command line from argv: the program name in quotes, then the arguments
// separated by blanks, each argument holding a blank put in quotes, so the shared parser sees what a
// Windows process would.
void SetAppArguments(int argc, char** argv) {
  char* out = gCommandLine;
  char* end = gCommandLine + sizeof(gCommandLine) - 1;
  for (int i = 0; i < argc && out < end; i++) {
    bool quote = i == 0 || strchr(argv[i], ' ') != nullptr;
    if (i > 0 && out < end) *out++ = ' ';
    if (quote && out < end) *out++ = '"';
    for (const char* p = argv[i]; *p != 0 && out < end; p++) *out++ = *p;
    if (quote && out < end) *out++ = '"';
  }
  *out = 0;
}

const char* AppCommandLine() { return gCommandLine; }

void AppModulePath(char* output, size_t size) {
  char native[4 * kNameSize];
  ssize_t n = readlink("/proc/self/exe", native, sizeof(native) - 1);
  if (n < 0) n = 0;
  native[n] = 0;
  WChar wide[kNameSize];
  if (!PosixUtf8ToWide(native, wide, kNameSize) || !WideToAnsi(wide, output, size)) StrCopyBounded(output, native, size);
}

void AppSetEnvironment(const char* name, const char* value) {
  char native[4 * kNameSize];
  if (!PosixPathFromAnsi(value, native, sizeof(native))) StrCopyBounded(native, value, sizeof(native));
  setenv(name, native, 1);
}

void AppLoadResources(void** instance, void** icon, void** bitmap) { *instance = *icon = *bitmap = nullptr; }

void AppReleaseResources(void*, void*) {}

void AppExit(int code) { OsExitProcess(static_cast<uint32_t>(code)); }

uint32_t AppTickCount() { return OsTickCount(); }
