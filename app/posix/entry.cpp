// The Linux module: the same engine with a console front end.
#include "app/flow.h"
#include "ui/posix/console_ui.h"

void SetAppArguments(int argc, char** argv);

int main(int argc, char** argv) {
  static ConsoleUi console;
  SetUiBackend(&console);
  ConsoleUi::InstallBreakHandler();
  SetAppArguments(argc, argv);
  SfxMain();
}
