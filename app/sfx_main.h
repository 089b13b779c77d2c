// The main routine and the fatal finish; they work on the program-wide record.
#pragma once

#include "ui/prompts.h"
#include "ui/start_window.h"

// Runs the module with `frontEnd` showing the engine's prompts and lines and `window` as its start window;
// ends the process with the exit code.
[[noreturn]] void SfxMain(UiBackend& frontEnd, StartWindow& window);
// The end of a fatal stop: the run is marked finished and the front end shows what happened.
void FinishAndWait();
