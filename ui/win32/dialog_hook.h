// The hook that every dialog procedure of the module calls first, with the dialog's template name.
#pragma once

// `dialog` is the dialog's window handle, `message` the window message the procedure received.
void DialogHook(void* dialog, unsigned message, const char* templateName);
