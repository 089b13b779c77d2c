// The remembered destinations of installers and the program-files folder: the registry on Windows (under
// Wine, the test prefix's), one file below the XDG configuration folder on Linux.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/os.h"
#include "platform_temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#endif

namespace {

class SavedDestinationTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  // The configuration folder is a scratch folder of the test.
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    hadConfig_ = old != nullptr;
    if (hadConfig_) oldConfig_ = old;
    config_ = scratch_.Path();
    for (char& c : config_)
      if (c == '\\') c = '/';
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  void TearDown() override {
    if (hadConfig_)
      setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
  }
  platform_test::TempDir scratch_;
  std::string config_, oldConfig_;
  bool hadConfig_ = false;
#endif
};

TEST_F(SavedDestinationTest, StoredValuesComeBackAndAreReplacedByName) {
  const char* first = "C%%Tolvex test%A";
  const char* second = "C%%Tolvex test%B";
  char out[kNameSize];
  EXPECT_FALSE(OsLoadSavedDestination("C%%Tolvex test%never stored", out, sizeof(out)));
  ASSERT_TRUE(OsStoreSavedDestination(first, "D:\\Mine\\Caf\xE9"));
  ASSERT_TRUE(OsStoreSavedDestination(second, "E:\\Other"));
  ASSERT_TRUE(OsStoreSavedDestination(first, "F:\\Changed"));
  ASSERT_TRUE(OsLoadSavedDestination(first, out, sizeof(out)));
  EXPECT_STREQ(out, "F:\\Changed");
  ASSERT_TRUE(OsLoadSavedDestination(second, out, sizeof(out)));
  EXPECT_STREQ(out, "E:\\Other");
  ASSERT_TRUE(OsStoreSavedDestination(first, "D:\\Mine\\Caf\xE9"));  // a character beyond ASCII survives
  ASSERT_TRUE(OsLoadSavedDestination(first, out, sizeof(out)));
  EXPECT_STREQ(out, "D:\\Mine\\Caf\xE9");
#ifndef _WIN32
  // One line per name, written through a temporary file that is gone afterwards; the folder is private.
  const std::string folder = config_ + "/tolvex-sfx";
  std::ifstream in(folder + "/destinations");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "C%%Tolvex test%B\tE:/Other\nC%%Tolvex test%A\tD:/Mine/Caf\xC3\xA9\n");
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string temp = folder + "/destinations." + std::to_string(getpid()) + ".tmp";
  EXPECT_NE(access(temp.c_str(), F_OK), 0);
  // A name or value that would break the one-line form is refused.
  EXPECT_FALSE(OsStoreSavedDestination("bad\tname", "x"));
#endif
}

TEST(ProgramFilesFolderTest, IsAnAbsoluteFolder) {
  char out[kNameSize];
  OsProgramFilesFolder(out, sizeof(out));
  const std::string folder = out;
#ifdef _WIN32
  EXPECT_EQ(folder.substr(1, 2), ":\\") << folder;
#else
  if (geteuid() == 0)
    EXPECT_EQ(folder, "\\opt");
  else
    EXPECT_EQ(folder.substr(folder.size() - 11), "\\.local\\opt") << folder;
#endif
}

}  // namespace
