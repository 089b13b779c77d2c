// A scratch folder below the system's temporary folder for the platform tests, removed with everything in
// it at the end. Paths are engine paths ('\' separators) so the same test runs natively and under Wine.
#pragma once

#include <string>

#include "platform/fs.h"
#include "platform/os.h"

namespace platform_test {

inline void RemoveTree(const std::string& folder) {
  {
    DirScanner scanner;
    scanner.SetMask((folder + "\\*").c_str());
    FoundFile found;
    while (scanner.Next(found)) {
      if (found.isDir) {
        RemoveTree(found.name);
      } else {
        ClearAttributes(found.name, found.nameW);
        DeleteByName(found.name, found.nameW);
      }
    }
  }
  OsRemoveDirectory(folder.c_str());
}

class TempDir {
 public:
  TempDir() {
    char temp[kNameSize];
    uint32_t length = OsGetTempPath(kNameSize, temp);
    if (length == 0 || length >= kNameSize) StrCopy(temp, ".\\");
    for (uint32_t i = 0;; i++) {
      char name[kNameSize];
      FormatText(name, "%stolvex_platform_%u_%u", temp, OsTickCount(), i);
      if (CreateFolder(name, nullptr, 0) == 0) {
        path_ = name;
        break;
      }
    }
  }
  ~TempDir() { RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(const std::string& relative) const { return path_ + "\\" + relative; }

 private:
  std::string path_;
};

}  // namespace platform_test
