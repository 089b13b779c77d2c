#include "ui/win32/ui_support.h"

#include "platform/base.h"

HMODULE LoadSystemLibrary(const char* name) {
  char path[MAX_PATH + 32];
  UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || StrLen(name) > 30) return nullptr;
  if (path[length - 1] != '\\') StrCat(path, "\\");
  StrCat(path, name);
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

UiSupport::UiSupport()
    : richEdit1_(LoadSystemLibrary("riched32.dll")),
      richEdit2_(LoadSystemLibrary("riched20.dll")),
      controls_(LoadSystemLibrary("comctl32.dll")) {
  // The common controls are registered through the library's own entry points, looked up by name, so that
  // the module does not import the library (it is not one the system always takes from its own folder).
  // The library stays loaded while the windows exist: it holds the window procedures of its classes.
  HMODULE controls = controls_;
  if (controls == nullptr) return;
  typedef void(WINAPI * InitFunction)();
  typedef BOOL(WINAPI * InitExFunction)(const void*);
  InitFunction init = reinterpret_cast<InitFunction>(reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControls")));
  if (init != nullptr) init();
  InitExFunction initEx =
      reinterpret_cast<InitExFunction>(reinterpret_cast<void*>(GetProcAddress(controls, "InitCommonControlsEx")));
  struct {
    DWORD size;
    DWORD classes;
  } request = {8, 0x7FF};
  if (initEx != nullptr) initEx(&request);
}

UiSupport::~UiSupport() {
  if (richEdit1_ != nullptr) FreeLibrary(richEdit1_);
  if (richEdit2_ != nullptr) FreeLibrary(richEdit2_);
  if (controls_ != nullptr) FreeLibrary(controls_);
}
