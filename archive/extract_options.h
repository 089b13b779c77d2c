// The options of one extraction run.
#pragma once

#include "platform/base.h"
#include "platform/grow_array.h"

struct ExtractOptions {
  char command = 0;
  char password[kPasswordSize] = {};
  bool restoreSecurity = false;
  TextList masks;
  TextList archiveNames;

  ExtractOptions() = default;
  // Zeroes the password when the options are destroyed; copying is deleted so no second copy
  // escapes this wipe.
  ~ExtractOptions() { MemFill(password, 0, sizeof(password)); }
  ExtractOptions(const ExtractOptions&) = delete;
  ExtractOptions& operator=(const ExtractOptions&) = delete;

  void AddArchiveName(const char* name, const WChar* wideName) { archiveNames.Add(name, wideName); }
  // limit bounds both name and wideName, so each buffer must hold at least limit elements.
  bool NextArchiveName(char* name, WChar* wideName, size_t limit) {
    return archiveNames.Next(name, limit, wideName, limit);
  }
};
