// The dialog hook with a translation table installed: dialogs made from the module's own templates (the
// test program carries the module's resources) by a procedure that calls the hook first, as the module's
// procedures do. Each is compared with the same dialog made without a table: captions and texts replaced,
// the window and every control scaled by the size entry, the layout mirrored by the layout entry.
#ifdef _WIN32
// The engine's headers first: <windows.h> defines names (AnsiToOem, ...) as macros.
#include "platform/translation.h"
#include "tests/unit/translation_keys.h"
#include "ui/win32/dialog_hook.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using translation_test::DialogKey;

struct Control {
  std::string text;
  std::string className;
  RECT rect;   // in the dialog's client area
  RECT screen;
};

struct Dialog {
  std::string caption;
  RECT window;
  RECT client;
  LONG exStyle = 0;
  std::vector<Control> controls;  // in z-order
};

const char* openedTemplate = nullptr;

INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM, LPARAM) {
  DialogHook(dialog, message, openedTemplate);
  return message == WM_INITDIALOG;
}

std::string WindowText(HWND window) {
  char text[1024];
  GetWindowTextA(window, text, sizeof(text));
  return text;
}

// Makes the dialog from its template, reads what it shows once initialised, and destroys it.
Dialog Open(const char* name) {
  openedTemplate = name;
  HWND dialog = CreateDialogParamA(GetModuleHandleA(nullptr), name, nullptr, Procedure, 0);
  Dialog result;
  EXPECT_NE(dialog, nullptr) << name;
  if (dialog == nullptr) return result;
  result.caption = WindowText(dialog);
  GetWindowRect(dialog, &result.window);
  GetClientRect(dialog, &result.client);
  result.exStyle = GetWindowLongA(dialog, GWL_EXSTYLE);
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    Control control;
    control.text = WindowText(child);
    char className[64];
    GetClassNameA(child, className, sizeof(className));
    control.className = className;
    GetWindowRect(child, &control.screen);
    control.rect = control.screen;
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&control.rect), 2);
    result.controls.push_back(control);
  }
  DestroyWindow(dialog);
  return result;
}

// A decoded table (entries separated by form feeds) as LoadMessages leaves it.
class TableFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX classes = {sizeof(classes), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
  }
  void TearDown() override { UseMessageTable(nullptr); }

  void Install(const std::map<std::string, std::string>& entries, bool rightToLeft = false) {
    data = translation_test::BlockMarker() + "\f";
    for (const auto& entry : entries) data += entry.first + "=\"" + entry.second + "\"\f";
    table.data = &data[0];
    table.size = static_cast<int32_t>(data.size());
    table.rightToLeft = rightToLeft;
    UseMessageTable(&table);
  }

  std::string data;
  MessageTable table{};
};

class DialogHookTest : public TableFixture {};

TEST_F(DialogHookTest, CaptionAndTextsAreReplacedByTheirTranslations) {
  const Dialog english = Open("RENAMEDLG");
  ASSERT_EQ(english.caption, "Rename");
  Install({{DialogKey("RENAMEDLG", "Rename"), "Umbenennen"},
           {DialogKey("RENAMEDLG", "Rename file"), "Datei umbenennen"},
           {DialogKey("RENAMEDLG", "OK"), "Weiter"},
           {DialogKey("RENAMEDLG", "Cancel"), "Abbrechen"},
           {DialogKey("STARTDLG", "to"), "in (another dialog's entry)"}});
  const Dialog german = Open("RENAMEDLG");
  EXPECT_EQ(german.caption, "Umbenennen");
  std::map<std::string, std::string> expected = {
      {"Rename file", "Datei umbenennen"}, {"OK", "Weiter"}, {"Cancel", "Abbrechen"}, {"to", "to"}, {"", ""}};
  ASSERT_EQ(german.controls.size(), english.controls.size());
  for (size_t i = 0; i < english.controls.size(); i++)
    EXPECT_EQ(german.controls[i].text, expected.at(english.controls[i].text)) << english.controls[i].text;
  // Without a size entry nothing moves.
  EXPECT_EQ(german.client.right, english.client.right);
  EXPECT_EQ(german.controls[0].rect.left, english.controls[0].rect.left);
}

TEST_F(DialogHookTest, TheSizeEntryScalesTheDialogAndEveryControlInProportion) {
  for (const char* name : {"STARTDLG", "RENAMEDLG", "REPLACEFILEDLG"}) {
    UseMessageTable(nullptr);
    const Dialog plain = Open(name);
    Install({{DialogKey(name, ""), "120*110"}, {DialogKey("LICENSEDLG", ""), "50*50"}});
    const Dialog scaled = Open(name);
    // A pixel or two for the rounding of each step.
    auto closeTo = [](long got, double wanted) { return std::abs(got - wanted) <= 2.0; };
    EXPECT_PRED2(closeTo, scaled.client.right, plain.client.right * 1.2) << name;
    EXPECT_PRED2(closeTo, scaled.client.bottom, plain.client.bottom * 1.1) << name;
    EXPECT_EQ(scaled.window.left, plain.window.left) << name;  // resized in place
    ASSERT_EQ(scaled.controls.size(), plain.controls.size()) << name;
    for (size_t i = 0; i < plain.controls.size(); i++) {
      const RECT& a = plain.controls[i].rect;
      const RECT& b = scaled.controls[i].rect;
      EXPECT_PRED2(closeTo, b.left, a.left * 1.2) << name << " control " << i;
      EXPECT_PRED2(closeTo, b.top, a.top * 1.1) << name << " control " << i;
      EXPECT_PRED2(closeTo, b.right - b.left, (a.right - a.left) * 1.2) << name << " control " << i;
      // A combo box keeps the height of its edit field (the height given is that of its list).
      if (plain.controls[i].className != "ComboBox")
        EXPECT_PRED2(closeTo, b.bottom - b.top, (a.bottom - a.top) * 1.1) << name << " control " << i;
    }
  }
}

TEST_F(DialogHookTest, TheLayoutEntryMirrorsTheDialog) {
  const Dialog leftToRight = Open("RENAMEDLG");
  EXPECT_EQ(leftToRight.exStyle & WS_EX_LAYOUTRTL, 0);
  Install({{DialogKey("RENAMEDLG", "Rename"), "Umbenennen"}}, true);
  const Dialog rightToLeft = Open("RENAMEDLG");
  EXPECT_NE(rightToLeft.exStyle & WS_EX_LAYOUTRTL, 0);
  EXPECT_EQ(rightToLeft.caption, "Umbenennen");
  // The controls were laid out from the right: each one's distance from the window's right edge is what it
  // was from the left edge.
  ASSERT_EQ(rightToLeft.controls.size(), leftToRight.controls.size());
  for (size_t i = 0; i < leftToRight.controls.size(); i++)
    EXPECT_EQ(rightToLeft.window.right - rightToLeft.controls[i].screen.right,
              leftToRight.controls[i].screen.left - leftToRight.window.left)
        << leftToRight.controls[i].text;
}

TEST_F(DialogHookTest, AMirroredDialogIsScaledFromTheRight) {
  const Dialog plain = Open("RENAMEDLG");
  Install({{DialogKey("RENAMEDLG", ""), "120*110"}}, true);
  const Dialog scaled = Open("RENAMEDLG");
  EXPECT_NE(scaled.exStyle & WS_EX_LAYOUTRTL, 0);
  auto closeTo = [](long got, double wanted) { return std::abs(got - wanted) <= 2.0; };
  ASSERT_EQ(scaled.controls.size(), plain.controls.size());
  for (size_t i = 0; i < plain.controls.size(); i++) {
    const RECT& a = plain.controls[i].screen;
    const RECT& b = scaled.controls[i].screen;
    // Distances from the client area's leading edge: the left one there, the right one here.
    const long border = (plain.window.right - plain.window.left - plain.client.right) / 2;
    EXPECT_PRED2(closeTo, scaled.window.right - border - b.right, (a.left - plain.window.left - border) * 1.2)
        << plain.controls[i].text;
    EXPECT_PRED2(closeTo, b.right - b.left, (a.right - a.left) * 1.2) << plain.controls[i].text;
  }
}

TEST_F(DialogHookTest, AnEmptyTableLeavesTheDialogsAsTheyAre) {
  const Dialog plain = Open("STARTDLG");
  table = MessageTable{};
  UseMessageTable(&table);
  const Dialog again = Open("STARTDLG");
  EXPECT_EQ(again.caption, plain.caption);
  EXPECT_EQ(again.client.right, plain.client.right);
  EXPECT_EQ(again.exStyle, plain.exStyle);
}

}  // namespace
#endif
