#include "ui/win32/error_output.h"

#include <windows.h>

#include "platform/base.h"

void WriteErrorOutputLine(const char* text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  // The lines are ANSI text; whoever reads the standard error (a terminal, a log) gets UTF-8.
  WCHAR wide[kErrorSinkSize];
  char utf8[3 * kErrorSinkSize];
  int units = MultiByteToWideChar(CP_ACP, 0, text, -1, wide, kErrorSinkSize);
  int bytes = units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, sizeof(utf8), nullptr, nullptr) : 0;
  DWORD written;
  if (bytes > 0)
    WriteFile(err, utf8, static_cast<DWORD>(bytes - 1), &written, nullptr);
  else
    WriteFile(err, text, static_cast<DWORD>(StrLen(text)), &written, nullptr);
  WriteFile(err, "\r\n", 2, &written, nullptr);
}
