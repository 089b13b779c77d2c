// The Windows follow-up actions as the system sees them: programs really started through the shell (a
// small recording program beside the test program tells how it was started), and shell links really
// written and read back through the shell-link object. Windows only (runs under Wine).
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The engine's headers come first: <windows.h> defines AnsiToOem and OemToAnsi as macros.
#include "platform/fs.h"
#include "platform/os.h"
#include "platform_temp_dir.h"
#include "script/script_reader.h"
#include "script/script_system.h"

#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shlobj.h>

namespace {

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

std::string TestProgramFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
  return n != 0 && n < sizeof(path) ? FolderOf(path) : std::string();
}

bool SamePath(const std::string& a, const std::string& b) { return CompareIgnoreCase(a.c_str(), b.c_str()) == 0; }

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  std::string text;
  char buffer[4096];
  DWORD done = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &done, nullptr) && done > 0) text.append(buffer, done);
  CloseHandle(file);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// What follows the program name on a command line (the name quoted or ended by a blank), blanks skipped.
std::string ArgumentsOf(const std::string& commandLine) {
  size_t at = commandLine[0] == '"' ? commandLine.find('"', 1) : commandLine.find(' ');
  if (at == std::string::npos) return "";
  at = commandLine.find_first_not_of(" ", at + 1);
  return at == std::string::npos ? "" : commandLine.substr(at);
}

// ---- Starting programs --------------------------------------------------------------------------------------

// What the recording program wrote, line by line.
enum RecordLine { kCommandLine, kCurrentFolder, kSfxName, kOwnPath, kWindowState, kRecordLines };

class RunProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GetCurrentDirectoryA(sizeof(saved_), saved_), 0u);
    helper_ = TestProgramFolder() + "\\record_args.exe";
    ASSERT_NE(GetFileAttributesA(helper_.c_str()), INVALID_FILE_ATTRIBUTES) << helper_;
    ASSERT_TRUE(CopyFileA(helper_.c_str(), dir_.Path("record.exe").c_str(), FALSE));
    ASSERT_TRUE(CreateDirectoryA(dir_.Path("My Tools").c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(helper_.c_str(), dir_.Path("My Tools\\record.exe").c_str(), FALSE));
    record_ = dir_.Path("record.txt");
    SetEnvironmentVariableA("TOLVEX_RECORD_FILE", record_.c_str());
    SetEnvironmentVariableA("TOLVEX_RECORD_WINDOW", nullptr);
    SetEnvironmentVariableA("sfxname", "C:\\Downloads\\installer.exe");
    // The destination folder is the current folder while the script's programs run.
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.Path().c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryA(saved_);
    SetEnvironmentVariableA("TOLVEX_RECORD_FILE", nullptr);
    SetEnvironmentVariableA("TOLVEX_RECORD_WINDOW", nullptr);
    SetEnvironmentVariableA("sfxname", nullptr);
  }

  // Runs a command as the script would, and returns what the started program recorded (nothing when no
  // program ran, or when it had not finished by the time RunProgram returned).
  std::vector<std::string> Run(const char* command, const char* setupArgs, bool presetup, bool useTempFolder,
                               HWND window = nullptr) {
    DeleteFileA(record_.c_str());
    char text[kScriptTextSize];
    StrCopyBounded(text, command, sizeof(text));
    ScriptSettings settings{};
    settings.UseTempFolder = useTempFolder;
    void* mainWindow = window;
    PlatformScriptSystem system(setupArgs, settings, &mainWindow);
    system.RunProgram(text, presetup);
    return ReadLines(record_);
  }

  platform_test::TempDir dir_;
  std::string helper_, record_;
  char saved_[MAX_PATH];
};

TEST_F(RunProgramTest, StartsTheProgramWithItsParametersAndTheModulesArgumentsAndWaits) {
  struct Case {
    const char* command;
    const char* setupArgs;
    bool presetup;
    bool useTempFolder;
    const char* program;    // relative to the destination
    const char* arguments;  // after the program name, blanks between them skipped
  } cases[] = {
      {"record.exe /S", " /X", true, false, "record.exe", "/S /X"},
      {"record.exe /S", "/X", true, false, "record.exe", "/S /X"},  // a blank is put between
      {"record.exe/S", "", true, false, "record.exe", "/S"},        // a "/" starts the parameters
      {"\"My Tools\\record.exe\" -q", " /X", true, false, "My Tools\\record.exe", "-q /X"},
      {"\"My Tools\\record.exe\"", "", true, false, "My Tools\\record.exe", ""},
      {"record /S", "", true, false, "record.exe", "/S"},          // a presetup program without ".exe"
      {"record.exe /S", " /X", false, true, "record.exe", "/S /X"},  // a setup program waited for in TempMode
  };
  for (const Case& c : cases) {
    std::vector<std::string> record = Run(c.command, c.setupArgs, c.presetup, c.useTempFolder);
    ASSERT_EQ(record.size(), static_cast<size_t>(kRecordLines)) << c.command << " did not run or was not waited for";
    EXPECT_EQ(ArgumentsOf(record[kCommandLine]), c.arguments) << c.command << ": " << record[kCommandLine];
    EXPECT_TRUE(SamePath(record[kOwnPath], dir_.Path(c.program))) << c.command << ": " << record[kOwnPath];
    EXPECT_TRUE(SamePath(record[kCurrentFolder], dir_.Path())) << record[kCurrentFolder];
    EXPECT_EQ(record[kSfxName], "C:\\Downloads\\installer.exe");
  }
}

TEST_F(RunProgramTest, PresetupProgramThatIsNotThereStartsNothing) {
  for (const char* command : {"missing /S", "missing.exe", "\"My Tools\\missing\" /S", "record.com"}) {
    EXPECT_TRUE(Run(command, " /X", true, false).empty()) << command;
  }
}

// A presetup program named without ".exe" is the one found in the destination, even when a program of
// that name lies in the folder the installer itself was started from (which the shell would search first).
TEST_F(RunProgramTest, PresetupWithoutExeRunsTheFileFoundInTheDestination) {
  std::string planted = TestProgramFolder() + "\\record.exe";
  ASSERT_TRUE(CopyFileA(helper_.c_str(), planted.c_str(), FALSE));
  std::vector<std::string> record = Run("record /S", "", true, false);
  DeleteFileA(planted.c_str());
  ASSERT_EQ(record.size(), static_cast<size_t>(kRecordLines));
  EXPECT_TRUE(SamePath(record[kOwnPath], dir_.Path("record.exe"))) << record[kOwnPath];
}

// The start window is hidden while a program is waited for, and shown again only if it was visible.
TEST_F(RunProgramTest, WindowIsHiddenWhileWaitingAndRestored) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TolvexFollowUpTestWindow";
  RegisterClassA(&windowClass);  // fails harmlessly when a repeated run registered it already
  for (bool visible : {true, false}) {
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "installer", WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                                  10, 10, 200, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr) << GetLastError();
    char handle[32];
    FormatText(handle, "%u", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(window)));
    SetEnvironmentVariableA("TOLVEX_RECORD_WINDOW", handle);
    std::vector<std::string> record = Run("record.exe", "", true, false, window);
    ASSERT_EQ(record.size(), static_cast<size_t>(kRecordLines));
    EXPECT_EQ(record[kWindowState], "hidden") << visible;
    EXPECT_EQ(IsWindowVisible(window) != FALSE, visible);
    DestroyWindow(window);
  }
}

// A setup-information file is installed (its default section carried out), and waited for.
TEST_F(RunProgramTest, InfFileIsInstalled) {
  const char* key = "Software\\Tolvex SFX Test";
  RegDeleteKeyA(HKEY_CURRENT_USER, key);
  const char inf[] =
      "[Version]\r\nSignature=\"$Chicago$\"\r\n\r\n"
      "[DefaultInstall]\r\nAddReg=Marker\r\n\r\n"
      "[Marker]\r\nHKCU,\"Software\\Tolvex SFX Test\",Installed,,\"yes\"\r\n";
  HANDLE file = CreateFileA(dir_.Path("setup.inf").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, inf, sizeof(inf) - 1, &written, nullptr);
  CloseHandle(file);

  Run("setup.inf", "", true, false);
  char value[64] = "";
  DWORD size = sizeof(value) - 1;
  HKEY opened = nullptr;
  LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened);
  if (result == ERROR_SUCCESS) {
    result = RegQueryValueExA(opened, "Installed", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(opened);
  }
  RegDeleteKeyA(HKEY_CURRENT_USER, key);
  ASSERT_EQ(result, ERROR_SUCCESS);
  EXPECT_STREQ(value, "yes");
}

// ---- Shortcuts -------------------------------------------------------------------------------------------

struct LinkContents {
  bool loaded = false;
  std::string path, arguments, description, workingFolder, icon;
};

LinkContents ReadLink(const std::string& linkPath) {
  LinkContents contents;
  OleInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      WCHAR wide[MAX_PATH];
      MultiByteToWideChar(CP_ACP, 0, linkPath.c_str(), -1, wide, MAX_PATH);
      if (SUCCEEDED(file->Load(wide, STGM_READ))) {
        contents.loaded = true;
        char text[1024];
        int index = 0;
        if (SUCCEEDED(link->GetPath(text, sizeof(text), nullptr, SLGP_RAWPATH))) contents.path = text;
        if (SUCCEEDED(link->GetArguments(text, sizeof(text)))) contents.arguments = text;
        if (SUCCEEDED(link->GetDescription(text, sizeof(text)))) contents.description = text;
        if (SUCCEEDED(link->GetWorkingDirectory(text, sizeof(text)))) contents.workingFolder = text;
        if (SUCCEEDED(link->GetIconLocation(text, sizeof(text), &index))) contents.icon = text;
      }
      file->Release();
    }
    link->Release();
  }
  OleUninitialize();
  return contents;
}

std::string ShellFolder(int id) {
  char path[MAX_PATH];
  return SUCCEEDED(SHGetFolderPathA(nullptr, id, nullptr, 0, path)) ? std::string(path) : std::string();
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class MakeShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GetCurrentDirectoryA(sizeof(saved_), saved_), 0u);
    ASSERT_TRUE(CreateDirectoryA(dir_.Path("My Tools").c_str(), nullptr));
    for (const char* name : {"record.exe", "My Tools\\record.exe"}) {
      HANDLE file = CreateFileA(dir_.Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      CloseHandle(file);
    }
    ASSERT_TRUE(SetCurrentDirectoryA(dir_.Path().c_str()));  // the destination, after extraction
  }
  void TearDown() override { SetCurrentDirectoryA(saved_); }

  void Make(const char* kind, const char* target, const char* subfolder, const char* description,
            const char* name, const char* icon) {
    const char* fields[6] = {kind, target, subfolder, description, name, icon};
    ScriptSettings settings{};
    void* mainWindow = nullptr;
    PlatformScriptSystem system("", settings, &mainWindow);
    system.MakeShortcut(fields);
  }

  platform_test::TempDir dir_;
  char saved_[MAX_PATH];
};

// The first letter of field 1 alone chooses the folder, upper or lower case: "Startup" is the Start menu.
TEST_F(MakeShortcutTest, KindLetterChoosesTheShellFolder) {
  const int folders[] = {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS, CSIDL_STARTMENU, CSIDL_STARTUP};
  struct Case {
    const char* kind;
    int folder;
  } cases[] = {
      {"Desktop", CSIDL_DESKTOPDIRECTORY}, {"programs", CSIDL_PROGRAMS}, {"StartMenu", CSIDL_STARTMENU},
      {"Startup", CSIDL_STARTMENU},        {"t", CSIDL_STARTUP},         {"X", CSIDL_DESKTOPDIRECTORY},
      {"", CSIDL_DESKTOPDIRECTORY},
  };
  for (const Case& c : cases) {
    Make(c.kind, "record.exe", "", "", "Tolvex SFX kind test", "");
    for (int folder : folders) {
      std::string link = ShellFolder(folder) + "\\Tolvex SFX kind test.lnk";
      EXPECT_EQ(Exists(link), folder == c.folder) << "kind " << c.kind << ", folder " << folder;
      if (folder == c.folder) {
        LinkContents contents = ReadLink(link);
        EXPECT_TRUE(contents.loaded) << link;
        EXPECT_TRUE(SamePath(contents.path, dir_.Path("record.exe"))) << contents.path;
      }
      DeleteFileA(link.c_str());
    }
  }
}

TEST_F(MakeShortcutTest, LinkCarriesTargetArgumentsAndDetails) {
  std::string desktop = ShellFolder(CSIDL_DESKTOPDIRECTORY);
  std::string programs = ShellFolder(CSIDL_PROGRAMS);
  ASSERT_FALSE(desktop.empty());
  ASSERT_FALSE(programs.empty());
  struct Case {
    const char* fields[6];
    std::string link;
    const char* target;  // relative to the destination
    const char* arguments;
    const char* description;
    const char* icon;
  } cases[] = {
      {{"D", "record.exe /S", "", "Runs the tool", "My App", ""}, desktop + "\\My App.lnk", "record.exe", "/S",
       "Runs the tool", ""},
      // A quoted target keeps the arguments after its closing quote as written, leading blank included.
      {{"P", "\"My Tools\\record.exe\" -q", "Tolvex SFX Test\\Sub", "", "Readme.txt", "record.exe"},
       programs + "\\Tolvex SFX Test\\Sub\\Readme.txt.lnk", "My Tools\\record.exe", " -q", "", "record.exe"},
      // Without field 5 the name comes from the target; a subfolder that ends with "\" takes no second one.
      {{"P", "My Tools\\record.exe", "Tolvex SFX Test\\", "", "", ""}, programs + "\\Tolvex SFX Test\\record.exe.lnk",
       "My Tools\\record.exe", "", "", ""},
  };
  for (const Case& c : cases) {
    Make(c.fields[0], c.fields[1], c.fields[2], c.fields[3], c.fields[4], c.fields[5]);
    LinkContents contents = ReadLink(c.link);
    EXPECT_TRUE(contents.loaded) << c.link;
    EXPECT_TRUE(SamePath(contents.path, dir_.Path(c.target))) << contents.path;
    EXPECT_EQ(contents.arguments, c.arguments) << c.link;
    EXPECT_EQ(contents.description, c.description) << c.link;
    EXPECT_TRUE(SamePath(contents.workingFolder, FolderOf(dir_.Path(c.target)))) << contents.workingFolder;
    EXPECT_EQ(contents.icon, c.icon) << c.link;
    DeleteFileA(c.link.c_str());
  }
  RemoveDirectoryA((programs + "\\Tolvex SFX Test\\Sub").c_str());
  RemoveDirectoryA((programs + "\\Tolvex SFX Test").c_str());
}

}  // namespace
#endif
