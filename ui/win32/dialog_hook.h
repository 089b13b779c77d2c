// The hook that every dialog procedure of the module calls first, with the dialog's template name: it
// applies the translation (platform/translation.h) to the dialog.
#pragma once

struct MessageTable;

// `dialog` is the dialog's window handle, `message` the window message the procedure received. With the
// program's table installed, WM_SETFONT lays a right-to-left dialog out from the right (it comes before
// the controls exist) and WM_INITDIALOG localizes the dialog.
void DialogHook(void* dialog, unsigned message, const char* templateName);

// Scales the dialog and its controls by the template's size entry and replaces its caption and the texts
// of its controls by their translations.
void LocalizeDialog(const MessageTable* table, const char* templateName, void* dialog);
