// What the program flow needs from the process it runs in: the command line, its own path, the
// environment and the way out. One small file per backend.
#pragma once

#include "platform/base.h"

// The process command line in the Windows form: the program name (quoted when it holds blanks) followed
// by the arguments as typed.
const char* AppCommandLine();
// The running module's own full path in the ANSI code page.
void AppModulePath(char* output, size_t size);
void AppSetEnvironment(const char* name, const char* value);
// The module's instance, its icon (resource 100) and its bitmap (resource 101, null when the module has
// none) for the windows; all null where there are no windows. Release gives back what Load took.
void AppLoadResources(void** instance, void** icon, void** bitmap);
void AppReleaseResources(void* icon, void* bitmap);
[[noreturn]] void AppExit(int code);
// Milliseconds since some fixed point (wraps).
uint32_t AppTickCount();
