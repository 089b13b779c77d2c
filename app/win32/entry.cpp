// Process entry of the Windows module.
#include <windows.h>

#include "app/sfx_main.h"
#include "ui/win32/headless_ui.h"
#include "ui/win32/start_dialog.h"
#include "ui/win32/windows_ui.h"

namespace {

// Installers are run from download folders, where a planted library named like a system one would run with
// the user's rights: libraries loaded by name come from the system folder only (where the system offers
// that), and never from the current folder.
void RestrictLibrarySearch() {
  typedef BOOL(WINAPI * SetDefaultDirectories)(DWORD);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  SetDefaultDirectories restrict = reinterpret_cast<SetDefaultDirectories>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (restrict != nullptr) restrict(0x00000800 /* LOAD_LIBRARY_SEARCH_SYSTEM32 */);
  typedef BOOL(WINAPI * SetDirectory)(const char*);
  SetDirectory setDirectory =
      reinterpret_cast<SetDirectory>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryA")));
  if (setDirectory != nullptr) setDirectory("");  // takes the current folder out of the search
}

}  // namespace

// The process starts here: the module needs nothing of a C runtime's start-up (it has no global objects to
// construct, no thread-local data and reads its command line from the system), so none is linked. The
// stack is realigned on entry for the code that keeps SIMD values on it.
extern "C" __attribute__((force_align_arg_pointer)) void __stdcall ModuleEntry() {
  RestrictLibrarySearch();
  if (StartDialog::CanShowWindows()) {
    StartDialog dialog;
    WindowsUi ui(dialog);
    SfxMain(ui, dialog);
  }
  // No desktop to show windows on: the run goes on without them.
  HeadlessUi headless;
  SfxMain(headless, headless);
}
