// A scratch folder for extraction tests: a fresh destination made the current folder, the test's run state
// reset before and after each test, and the scripted front end installed. Also the entry and file helpers
// those tests share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/unit/recording_ui.h"
#include "tools/quvpack/quvwriter.h"

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline quvw::Entry File(const std::string& name, const std::string& data) {
  quvw::Entry e;
  e.name = name;
  e.data.assign(data.begin(), data.end());
  return e;
}

inline quvw::Entry Folder(const std::string& name) {
  quvw::Entry e;
  e.name = name;
  e.directory = true;
  e.attributes = 0x10;
  return e;
}

class ScratchExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quvextract.XXXXXX";
    root_ = mkdtemp(pattern);
    dest_ = root_ / "dest";
    std::filesystem::create_directories(dest_);
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dest_);
    ui.ResetRun();
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    fs::current_path(saved_);
    std::error_code ec;
    // Extracted read-only files and folders must not stop the clean-up.
    for (auto& p : fs::recursive_directory_iterator(root_, ec))
      fs::permissions(p.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
    ui.ResetRun();
  }

  std::filesystem::path root_, dest_, saved_;
  RecordingUi ui;
};
