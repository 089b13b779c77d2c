// The Windows front end: numbers with the locale's separators, the lines in the start window's text area
// (rich-edit and plain edit), the lines without a window, and the prompts' readings of their controls. A
// prompt is worked as soon as it has initialised its controls (a hook sees its WM_INITDIALOG return): the
// test reads what it shows, fills the controls and presses a button, as a person would, and the prompt ends
// before it is ever drawn.
#ifdef _WIN32
// The engine's headers first: <windows.h> defines names (AnsiToOem, ...) as macros.
#include "tests/unit/platform_temp_dir.h"
#include "ui/win32/windows_ui.h"
#include "ui/win32/ui_support.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <richedit.h>
#include <commctrl.h>

#include <functional>
#include <string>

namespace {

// ---- A start window the test owns ------------------------------------------------------------------------------

// What the test does with the next prompt once it is initialised. A prompt still open after that waits for
// the user and sends its owner WM_ENTERIDLE: it is ended (with -2) and noted, so that a fault never leaves
// the test waiting.
std::function<void(HWND)> onPrompt;
bool promptOutlivedAction = false;

LRESULT CALLBACK AfterProcedure(int code, WPARAM wParam, LPARAM lParam) {
  const CWPRETSTRUCT* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
  if (code == HC_ACTION && call->message == WM_INITDIALOG && onPrompt) {
    std::function<void(HWND)> action = std::move(onPrompt);
    onPrompt = nullptr;
    action(call->hwnd);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK OwnerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ENTERIDLE && wParam == MSGF_DIALOGBOX) {
    promptOutlivedAction = true;
    EndDialog(reinterpret_cast<HWND>(lParam), -2);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// The flow's window as the front end sees it: only its handle and ClearText matter here.
class TestStartWindow : public StartWindow {
 public:
  int Run(StartEvents&) override { return 0; }
  void End(int) override {}
  void PressInstall(bool) override {}
  void* NativeHandle() override { return handle; }
  void UseImages(void*, void*) override {}
  void SetCaption(const char*) override {}
  void ShowInfoText(const char*) override {}
  void ClearText() override { clearCalls++; }
  void SetDestination(const char*) override {}
  void AddDestinationChoice(const char*) override {}
  void GetDestination(char* output, size_t) override { output[0] = 0; }
  void EnableDestination(bool) override {}
  void EnableBrowse(bool) override {}
  void EnableInstall(bool) override {}
  void SetInstallText(const char*) override {}
  void ShowWarning(const char*, const char*) override {}
  bool AskYesNo(const char*, const char*) override { return false; }
  bool AskLicense(const char*, const char*) override { return false; }
  void WaitUntilClosed(bool, const int32_t*) override {}

  HWND handle = nullptr;
  int clearCalls = 0;
};

std::string ControlText(HWND dialog, int id) {
  char text[4096];
  GetDlgItemTextA(dialog, id, text, sizeof(text));
  return text;
}

// Presses a button of the prompt by its id, checking first that the template has it with this text.
void Press(HWND dialog, int id, const char* expectedText) {
  HWND button = GetDlgItem(dialog, id);
  EXPECT_NE(button, nullptr) << id;
  if (expectedText != nullptr) {
    EXPECT_EQ(ControlText(dialog, id), expectedText);
  }
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

class WindowsUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The rich-edit and common-control libraries, as the module loads them, for the whole test program.
    static UiSupport support;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = OwnerProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TolvexTestOwner";
    RegisterClassA(&windowClass);
  }

  void SetUp() override {
    owner_ = CreateWindowExA(0, "TolvexTestOwner", "owner", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(owner_, nullptr);
    window_.handle = owner_;
    onPrompt = nullptr;
    promptOutlivedAction = false;
    hook_ = SetWindowsHookExA(WH_CALLWNDPROCRET, AfterProcedure, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook_, nullptr);
  }
  void TearDown() override {
    EXPECT_FALSE(promptOutlivedAction) << "a prompt stayed open after the test's action";
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
    DestroyWindow(owner_);
  }

  // The text area (control 103) of the given class, holding the information text, with a regular font as
  // the start window gives it (a rich-edit control's own default, the system font, is bold).
  HWND CreateTextArea(const char* className) {
    HWND area = CreateWindowExA(0, className, "Information text", WS_CHILD | ES_MULTILINE | ES_READONLY | WS_VSCROLL, 0,
                                0, 300, 200, owner_, reinterpret_cast<HMENU>(103), GetModuleHandleA(nullptr), nullptr);
    HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
    if (area != nullptr) SendMessageA(area, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return area;
  }

  HWND owner_ = nullptr;
  HHOOK hook_ = nullptr;
  TestStartWindow window_;
};

// The character format over the characters [first, last) of a rich-edit control.
CHARFORMATA FormatOf(HWND area, LONG first, LONG last) {
  SendMessageA(area, EM_SETSEL, first, last);
  CHARFORMATA format = {};
  format.cbSize = sizeof(format);
  SendMessageA(area, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  return format;
}

// ---- Numbers -------------------------------------------------------------------------------------------------

TEST(FormatNumberTest, GroupsOfThreeWithTheLocaleSeparator) {
  // The Wine prefix has an English locale: the separator is a comma.
  struct {
    uint64_t number;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {4294967295u, "4,294,967,295"},  // no sign: sizes of 2 GB and more stay positive
      {18446744073709551615u, "18,446,744,073,709,551,615"},
  };
  for (const auto& c : cases) {
    char text[kNumberTextSize];
    FormatNumber(c.number, text);
    EXPECT_STREQ(text, c.text) << c.number;
  }
}

// ---- Lines and progress --------------------------------------------------------------------------------------

TEST_F(WindowsUiTest, LinesReplaceTheInformationTextInEitherKindOfTextArea) {
  for (const char* className : {"RichEdit20A", "EDIT"}) {
    HWND area = CreateTextArea(className);
    ASSERT_NE(area, nullptr) << className;
    window_.clearCalls = 0;
    WindowsUi ui(window_);
    ui.WriteLine("Extracting a.txt", false);
    ui.WriteLine("CRC failed in b.txt", true);
    ui.WriteLine("Extracting 100% c.txt", false);
    EXPECT_EQ(window_.clearCalls, 1) << className;
    std::string text(4096, '\0');
    text.resize(GetWindowTextA(area, &text[0], static_cast<int>(text.size())));
    EXPECT_EQ(text, "Extracting a.txt\r\nCRC failed in b.txt\r\nExtracting 100% c.txt\r\n") << className;
    DestroyWindow(area);
  }
}

TEST_F(WindowsUiTest, LongRunsKeepEveryLine) {
  // Past the 32,767 characters that both kinds of control take by default: 900 lines of 40 characters.
  for (const char* className : {"RichEdit20A", "EDIT"}) {
    HWND area = CreateTextArea(className);
    ASSERT_NE(area, nullptr) << className;
    WindowsUi ui(window_);
    std::string expected;
    char line[64];
    for (int i = 0; i < 900; i++) {
      wsprintfA(line, "Extracting folder\\file number %04d.txt", i);
      ui.WriteLine(line, i % 100 == 0);
      expected += line;
      expected += "\r\n";
    }
    std::string text(expected.size() + 100, '\0');
    text.resize(GetWindowTextA(area, &text[0], static_cast<int>(text.size())));
    EXPECT_EQ(text.size(), expected.size()) << className;
    EXPECT_TRUE(text == expected) << className;
    DestroyWindow(area);
  }
}

TEST_F(WindowsUiTest, ErrorLinesAreBoldDarkRedAndTheNextLineIsPlainAgain) {
  HWND area = CreateTextArea("RichEdit20A");
  ASSERT_NE(area, nullptr);
  WindowsUi ui(window_);
  ui.WriteLine("Extracting a.txt", false);
  ui.WriteLine("CRC failed in b.txt", true);
  ui.WriteLine("Extracting c.txt", false);
  for (int line = 0; line < 3; line++) {
    LONG first = static_cast<LONG>(SendMessageA(area, EM_LINEINDEX, line, 0));
    LONG length = static_cast<LONG>(SendMessageA(area, EM_LINELENGTH, first, 0));
    ASSERT_GT(length, 0) << line;
    CHARFORMATA format = FormatOf(area, first, first + length);
    ASSERT_TRUE((format.dwMask & CFM_BOLD) && (format.dwMask & CFM_COLOR)) << "mixed format in line " << line;
    bool isError = line == 1;
    EXPECT_EQ((format.dwEffects & CFE_BOLD) != 0, isError) << line;
    if (isError) {
      EXPECT_EQ(format.dwEffects & CFE_AUTOCOLOR, 0u);
      EXPECT_EQ(format.crTextColor, RGB(160, 0, 0));
    } else {
      EXPECT_NE(format.dwEffects & CFE_AUTOCOLOR, 0u) << line;
    }
  }
}

TEST_F(WindowsUiTest, ProgressGoesToTheBar) {
  HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, 0, 0, 200, 10, owner_, reinterpret_cast<HMENU>(104),
                             GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(bar, nullptr);
  WindowsUi ui(window_);
  ui.SetProgress(42);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 42);
}

TEST(WindowsUiWithoutWindowTest, LinesGoToTheStandardErrorHandle) {
  HANDLE readEnd, writeEnd;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, writeEnd);
  TestStartWindow window;  // no handle: the start window does not exist (yet, or any more)
  WindowsUi ui(window);
  ui.WriteLine("Cannot create x.txt", true);
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(writeEnd);
  char buffer[256];
  DWORD got = 0;
  std::string output;
  while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
  CloseHandle(readEnd);
  EXPECT_EQ(output, "Cannot create x.txt\r\n");
  EXPECT_EQ(window.clearCalls, 0);
}

// ---- Prompts -------------------------------------------------------------------------------------------------

TEST_F(WindowsUiTest, PasswordPromptShowsTheNameAndReadsAtMost127Characters) {
  struct {
    std::string typed;
    int button;
    bool accepted;
    std::string password;
  } cases[] = {
      {"secret", IDOK, true, "secret"},
      {std::string(200, 'p'), IDOK, true, std::string(127, 'p')},
      {"secret", IDCANCEL, false, ""},
  };
  for (const auto& c : cases) {
    WindowsUi ui(window_);
    std::string shownName;
    onPrompt = [&](HWND dialog) {
      shownName = ControlText(dialog, 102);
      SetDlgItemTextA(dialog, 101, c.typed.c_str());
      Press(dialog, c.button, c.button == IDOK ? "OK" : "Cancel");
    };
    char password[kPasswordSize] = {};
    EXPECT_EQ(ui.PasswordPrompt("folder\\locked.txt", password), c.accepted);
    EXPECT_EQ(shownName, "folder\\locked.txt");
    EXPECT_EQ(std::string(password), c.password);
  }
}

TEST_F(WindowsUiTest, NextVolumePromptReadsTheEditedName) {
  for (bool ok : {true, false}) {
    WindowsUi ui(window_);
    std::string shownName;
    onPrompt = [&](HWND dialog) {
      shownName = ControlText(dialog, 101);
      EXPECT_EQ(ControlText(dialog, 102), "&Browse...");
      SetDlgItemTextA(dialog, 101, "D:\\other\\set.part2.exe");
      Press(dialog, ok ? IDOK : IDCANCEL, ok ? "OK" : "Cancel");
    };
    char name[kNameSize] = "C:\\downloads\\set.part2.exe";
    EXPECT_EQ(ui.NextVolumePrompt(name), ok);
    EXPECT_EQ(shownName, "C:\\downloads\\set.part2.exe");
    if (ok) {
      EXPECT_STREQ(name, "D:\\other\\set.part2.exe");
    }
  }
}

TEST_F(WindowsUiTest, RenamePromptCutsTheNewNameTo79Characters) {
  struct {
    std::string typed;
    int button;
    bool accepted;
    std::string name;
  } cases[] = {
      {"new name.txt", IDOK, true, "new name.txt"},
      {std::string(100, 'n'), IDOK, true, std::string(79, 'n')},
      {"new name.txt", IDCANCEL, false, "old.txt"},
  };
  for (const auto& c : cases) {
    WindowsUi ui(window_);
    std::string shownOld, shownNew;
    onPrompt = [&](HWND dialog) {
      shownOld = ControlText(dialog, 101);
      shownNew = ControlText(dialog, 102);
      SetDlgItemTextA(dialog, 102, c.typed.c_str());
      Press(dialog, c.button, c.button == IDOK ? "OK" : "Cancel");
    };
    char name[kNameSize] = "old.txt";
    EXPECT_EQ(ui.RenamePrompt(name), c.accepted);
    EXPECT_EQ(shownOld, "old.txt");
    EXPECT_EQ(shownNew, "old.txt");
    EXPECT_EQ(std::string(name), c.name);
  }
}

TEST_F(WindowsUiTest, ReplacePromptButtonsGiveTheirChoices) {
  struct {
    int id;  // 0: Escape, -1: the close box
    const char* text;
    UiBackend::ReplaceChoice choice;
  } cases[] = {
      {108, "&Yes", UiBackend::Replace},     {109, "&No", UiBackend::Skip},
      {111, "Yes to &All", UiBackend::ReplaceAll}, {110, "&Rename", UiBackend::Rename},
      {113, "&Cancel", UiBackend::Cancel},   {112, "No to A&ll", UiBackend::SkipAll},
      {0, nullptr, UiBackend::Cancel},       {-1, nullptr, UiBackend::Cancel},
  };
  for (const auto& c : cases) {
    WindowsUi ui(window_);
    onPrompt = [&](HWND dialog) {
      if (c.id > 0)
        Press(dialog, c.id, c.text);
      else if (c.id == 0)
        SendMessageA(dialog, WM_COMMAND, IDCANCEL, 0);  // what the dialog manager sends for Escape
      else
        SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    };
    EXPECT_EQ(ui.ReplacePrompt("missing.txt", 1, 0), c.choice) << c.id;
  }
}

TEST_F(WindowsUiTest, ReplacePromptDescribesBothFiles) {
  platform_test::TempDir temp;
  std::string file = temp.Path("existing.bin");
  HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  SetFilePointer(handle, 1234567, nullptr, FILE_BEGIN);
  SetEndOfFile(handle);
  CloseHandle(handle);
  std::string folder = temp.Path("folder");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  // 2021-03-04 05:06:20 packed: the date in the high 16 bits, the time (seconds / 2) in the low.
  const uint32_t newTime = ((2021u - 1980) << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 10u;

  struct {
    std::string name;
    uint32_t newSize;
    const char* oldSizeText;  // null: the control stays empty
    bool timesShown;
    const char* newSizeText;
  } cases[] = {
      {file, 5, "1,234,567 bytes", true, "5 bytes"},
      {folder, 0, nullptr, true, nullptr},  // a folder has no size; neither has a new empty entry for it
      {folder, 7, nullptr, true, "7 bytes"},
      {temp.Path("missing.bin"), 5, nullptr, false, nullptr},  // nothing to compare with
  };
  for (const auto& c : cases) {
    // The engine's names may use "/"; the prompt shows the system's separators.
    std::string forward = c.name;
    for (char& ch : forward)
      if (ch == '\\') ch = '/';
    std::string shown[8];
    HWND oldIcon = nullptr, newIcon = nullptr;
    onPrompt = [&](HWND dialog) {
      for (int id = 101; id <= 107; id++) shown[id - 100] = ControlText(dialog, id);
      oldIcon = reinterpret_cast<HWND>(SendDlgItemMessageA(dialog, 102, STM_GETICON, 0, 0));
      newIcon = reinterpret_cast<HWND>(SendDlgItemMessageA(dialog, 103, STM_GETICON, 0, 0));
      Press(dialog, 109, "&No");
    };
    WindowsUi ui(window_);
    EXPECT_EQ(ui.ReplacePrompt(forward.c_str(), c.newSize, newTime), UiBackend::Skip);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown[1], c.name);
    EXPECT_EQ(shown[4], c.oldSizeText != nullptr ? c.oldSizeText : "");
    EXPECT_EQ(shown[5], c.newSizeText != nullptr ? c.newSizeText : "");
    if (c.timesShown) {
      EXPECT_EQ(shown[6].rfind("modified on ", 0), 0u) << shown[6];
      EXPECT_EQ(shown[7].rfind("modified on ", 0), 0u) << shown[7];
      // The entry's own date and time, without seconds.
      EXPECT_NE(shown[7].find("2021"), std::string::npos) << shown[7];
      EXPECT_NE(shown[7].find("5:06"), std::string::npos) << shown[7];
      EXPECT_EQ(shown[7].find("5:06:20"), std::string::npos) << shown[7];
    } else {
      EXPECT_EQ(shown[6], "");
      EXPECT_EQ(shown[7], "");
    }
    if (c.oldSizeText != nullptr) {
      EXPECT_NE(oldIcon, nullptr);
      EXPECT_EQ(oldIcon, newIcon);
    }
  }
}

// ---- Licence -------------------------------------------------------------------------------------------------

TEST_F(WindowsUiTest, LicenseShowsThePlainTextAndAnswersByButton) {
  struct {
    const char* caption;
    const char* text;
    int button;  // 0: the close box
    const char* shownCaption;
    const char* shownText;
    bool accepted;
  } cases[] = {
      // Without an HTML engine (the test prefix) the plain text as the browser would show it: single line
      // ends become blanks, an empty line a line break.
      {"Terms of use", "Line one\nLine two\r\n\r\nLine three", IDOK, "Terms of use", "Line one Line two\r\nLine three",
       true},
      {nullptr, "<p>First</p>Second<br>Third", IDCANCEL, "License", "First\r\n\r\nSecond\r\nThird", false},
      {nullptr, "Plain", 0, "License", "Plain", false},
  };
  for (const auto& c : cases) {
    std::string caption, text;
    onPrompt = [&](HWND dialog) {
      char title[256];
      GetWindowTextA(dialog, title, sizeof(title));
      caption = title;
      text = ControlText(dialog, 101);
      if (c.button == 0)
        SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
      else
        Press(dialog, c.button, c.button == IDOK ? "Accept" : "Decline");
    };
    EXPECT_EQ(RunLicenseDialog(owner_, nullptr, c.caption, c.text), c.accepted) << c.text;
    EXPECT_EQ(caption, c.shownCaption);
    EXPECT_EQ(text, c.shownText);
  }
}

}  // namespace
#endif
