#include <windows.h>

#include "app/app_platform.h"

const char* AppCommandLine() { return GetCommandLineA(); }

void AppModulePath(char* output, size_t size) {
  DWORD n = GetModuleFileNameA(nullptr, output, static_cast<DWORD>(size));
  if (n == 0 || n >= size) output[n == 0 ? 0 : size - 1] = 0;
}

void AppSetEnvironment(const char* name, const char* value) { SetEnvironmentVariableA(name, value); }

void AppLoadResources(void** instance, void** icon, void** bitmap) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  *instance = module;
  *icon = LoadIconA(module, MAKEINTRESOURCEA(100));
  *bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(101));
}

// An icon from LoadIconA is shared and owned by the system; only the bitmap is the module's to delete.
void AppReleaseResources(void*, void* bitmap) {
  if (bitmap != nullptr) DeleteObject(static_cast<HBITMAP>(bitmap));
}

void AppExit(int code) { ExitProcess(static_cast<UINT>(code)); }

uint32_t AppTickCount() { return GetTickCount(); }

// A pure virtual call can only come from a programming error. The C++ runtime's handler would pull in its
// verbose terminate machinery (a demangler and the unwinder, most of the module's size); end quietly instead.
extern "C" void __cxa_pure_virtual() { ExitProcess(2); }
