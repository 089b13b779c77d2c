#include "ui/win32/headless_ui.h"

#include <windows.h>

void HeadlessUi::WriteLine(const char* text, bool isError) {
  (void)isError;
  lines.Add(text);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err != nullptr && err != INVALID_HANDLE_VALUE) {
    DWORD written;
    WriteFile(err, text, static_cast<DWORD>(StrLen(text)), &written, nullptr);
    WriteFile(err, "\r\n", 2, &written, nullptr);
  }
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
