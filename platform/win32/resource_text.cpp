/*
 * Reads string and dialog resources from the running program's own module through the Win32
 * resource calls.
 */
#include <windows.h>

#include "platform/messages.h"
#include "platform/translation.h"

void LoadResourceText(uint32_t id, char* buffer, size_t size) {
  buffer[0] = 0;
  // Any failed or empty load leaves the buffer as an empty text.
  if (LoadStringA(GetModuleHandleA(nullptr), id, buffer, static_cast<int>(size)) <= 0) buffer[0] = 0;
}

bool ModuleHasDialog(const char* name) { return FindResourceA(GetModuleHandleA(nullptr), name, RT_DIALOG) != nullptr; }
