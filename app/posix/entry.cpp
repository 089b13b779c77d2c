// The Linux module: the same engine with a console front end.
#include "app/globals.h"
#include "app/sfx_main.h"
#include "ui/posix/console_ui.h"

void SetAppArguments(int argc, char** argv);

int main(int argc, char** argv) {
  static ConsoleUi console;
  ConsoleUi::InstallBreakHandler(&Sfx.CancelState);
  SetAppArguments(argc, argv);
  SfxMain(console, console);
}
