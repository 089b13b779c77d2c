// The program flow's operations that need no program-wide record: the command line, the comment of the
// module's own archive, and one extraction run. The main routine (sfx_main.cpp) calls them with the fields
// of its record; tests call them with their own.
#pragma once

#include "extract/error_reporter.h"
#include "platform/base.h"

// Reads the setup arguments (into `setupArgs`, `size` bytes) from a command line in the Windows form;
// true when it carries the silent switch.
bool ParseCommandLine(const char* commandLine, char* setupArgs, size_t size);
// Resets the reporter, opens `path` as an archive and fetches its comment: on success `text` is a heap
// copy with a terminator (null when the copy failed) and `length` its byte count; otherwise both stay.
void ReadArchiveComment(const char* path, ErrorReporter& reporter, char** text, int32_t* length);
// Resets the reporter and extracts every entry of the archive at `path` into the current folder.
void RunExtraction(const char* path, ErrorReporter& reporter);
