// What the windows need loaded while they exist: the rich-edit libraries and the common controls. Every
// library the module loads at run time comes from the system folder, never from the folder the installer
// was started in (a download folder may hold a planted copy of any of them).
#pragma once

#include <windows.h>

// Loads `name` from the system folder only (its own dependencies resolved from there too); null on failure.
HMODULE LoadSystemLibrary(const char* name);

class UiSupport {
 public:
  UiSupport();
  ~UiSupport();
  UiSupport(const UiSupport&) = delete;
  UiSupport& operator=(const UiSupport&) = delete;

 private:
  HMODULE richEdit1_;
  HMODULE richEdit2_;
  HMODULE controls_;
};
