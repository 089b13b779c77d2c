// The thin operating-system layer under the engine. The win32 backend forwards to the Windows API; the
// posix backend emulates an NT-family system (ANSI code page 1252, OEM code page 437, names converted to
// UTF-8 and '\' mapped to '/' only at the system-call boundary), so the engine behaves the same on both.
#pragma once

#include "platform/base.h"

typedef intptr_t OsHandle;  // a Windows HANDLE or a POSIX descriptor
constexpr OsHandle kInvalidOsHandle = -1;
typedef void* OsFindHandle;  // null when there is no search
