#include "ui/win32/dialog_hook.h"

// The translation of the dialogs (captions and control texts, their scale, the right-to-left layout) is
// applied here once the module reads its translation block; until then every dialog keeps its template's
// English texts and layout, and the hook has nothing to do.
void DialogHook(void* dialog, unsigned message, const char* templateName) {
  (void)dialog;
  (void)message;
  (void)templateName;
}
