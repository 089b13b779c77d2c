// Lines for whoever reads the process's standard error handle, for the runs without a window to show them.
#pragma once

// Writes `text` (ANSI) as UTF-8 with CR LF to the standard error handle; nothing when the process has none.
void WriteErrorOutputLine(const char* text);
