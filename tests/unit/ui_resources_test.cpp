// The module's own resources load through the Windows API (the Windows test program carries the same
// resource script as the module).
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

TEST(ResourcesTest, IconAndBitmapLoad) {
  HINSTANCE self = GetModuleHandleA(nullptr);
  HICON icon = LoadIconA(self, MAKEINTRESOURCEA(100));
  ASSERT_NE(icon, nullptr);
  DestroyIcon(icon);
  HBITMAP bitmap = LoadBitmapA(self, MAKEINTRESOURCEA(101));
  ASSERT_NE(bitmap, nullptr);
  BITMAP info;
  ASSERT_EQ(GetObjectA(bitmap, sizeof(info), &info), static_cast<int>(sizeof(info)));
  EXPECT_EQ(info.bmWidth, 93);
  EXPECT_EQ(info.bmHeight, 302);
  DeleteObject(bitmap);
}

TEST(ResourcesTest, ManifestAsksForCommonControls6) {
  HINSTANCE self = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(self, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  const char* text = static_cast<const char*>(LockResource(LoadResource(self, found)));
  std::string manifest(text, SizeofResource(self, found));
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
}

}  // namespace
#endif
