#include "ui/win32/dialog_hook.h"

#include <windows.h>

#include "platform/translation.h"

namespace {

enum : int { kMaxControls = 512 };

// Replaces a window's text (when it has one) by its translation.
void TranslateText(const MessageTable* table, const char* templateName, HWND window) {
  char text[kNameSize];
  if (GetWindowTextA(window, text, sizeof(text)) <= 0) return;
  LookupMessage(table, text, text, sizeof(text), templateName, MessageDialog);
  SetWindowTextA(window, text);
}

}  // namespace

void LocalizeDialog(const MessageTable* table, const char* templateName, void* dialogHandle) {
  HWND dialog = static_cast<HWND>(dialogHandle);
  int32_t widthPercent, heightPercent;
  const bool scaled = DialogScale(table, templateName, &widthPercent, &heightPercent);
  RECT window, client;
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  // The frame around the client area; a control's offset in the window less the frame is its place in
  // the client area.
  const int32_t frameWidth = (window.right - window.left + 1) - client.right;
  int32_t frameHeight = (window.bottom - window.top + 1) - client.bottom;
  if (scaled)
    SetWindowPos(dialog, nullptr, 0, 0, client.right * widthPercent / 100 + frameWidth,
                 client.bottom * heightPercent / 100 + frameHeight, SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  TranslateText(table, templateName, dialog);
  frameHeight -= GetSystemMetrics(SM_CYDLGFRAME);

  // A mirrored dialog places its controls from the right: their offsets are taken from the right edge,
  // where the resize has moved it (the left and top edges stay where they were).
  const bool mirrored = (GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  GetWindowRect(dialog, &window);
  HWND first = GetWindow(dialog, GW_CHILD);
  HWND child = first;
  for (int count = 0; child != nullptr && count < kMaxControls; count++) {
    TranslateText(table, templateName, child);
    if (scaled) {
      RECT r;
      GetWindowRect(child, &r);
      const int32_t offset = mirrored ? window.right - r.right : r.left - window.left;
      SetWindowPos(child, nullptr, (offset - frameWidth / 2) * widthPercent / 100,
                   ((r.top - window.top) - frameHeight) * heightPercent / 100,
                   (r.right - r.left + 1) * widthPercent / 100, (r.bottom - r.top + 1) * heightPercent / 100,
                   SWP_NOZORDER);
    }
    child = GetWindow(child, GW_HWNDNEXT);
    if (child == first) break;
  }
}

void DialogHook(void* dialog, unsigned message, const char* templateName) {
  const MessageTable* table = CurrentMessageTable();
  if (table == nullptr) return;
  HWND window = static_cast<HWND>(dialog);
  if (message == WM_SETFONT) {
    if (table->rightToLeft)
      SetWindowLongA(window, GWL_EXSTYLE, GetWindowLongA(window, GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  } else if (message == WM_INITDIALOG && table->data != nullptr) {
    LocalizeDialog(table, templateName, dialog);
  }
}
