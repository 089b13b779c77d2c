// The program flow: the main routine and the operations the start window calls.
#pragma once

#include "platform/base.h"

[[noreturn]] void SfxMain();
// Reads the setup arguments and the silent switch from a command line in the Windows form.
void ParseCommandLine(const char* commandLine);
void ReadArchiveComment(const char* path, char** text, int32_t* length);
void RunExtraction(const char* path);
void FinishAndWait();
