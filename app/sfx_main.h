// The main routine and the fatal finish; they work on the program-wide record.
#pragma once

#include "ui/prompts.h"

// Runs the module with `frontEnd` showing its prompts and lines; ends the process with the exit code.
[[noreturn]] void SfxMain(UiBackend& frontEnd);
// The end of a fatal stop: the run is marked finished and the front end shows what happened.
void FinishAndWait();
