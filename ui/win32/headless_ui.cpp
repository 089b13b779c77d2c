#include "ui/win32/headless_ui.h"

#include <windows.h>

void HeadlessUi::WriteLine(const char* text, bool isError) {
  (void)isError;
  lines.Add(text);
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

void HeadlessUi::PumpOneMessage() {
  MSG msg;
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

bool HeadlessUi::WriteRetryPrompt(const char* text, const char* caption) {
  return MessageBoxA(nullptr, text, caption, MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
}
