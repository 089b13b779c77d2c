// Process entry of the Windows module.
#include <windows.h>

#include "app/sfx_main.h"
#include "ui/win32/headless_ui.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  static HeadlessUi ui;
  SfxMain(ui, ui);
}
