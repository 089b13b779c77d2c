// The Linux follow-up actions: "Path" values, programs started without a shell, desktop entries in the
// XDG folders, and (shared code, exercised on this file system) deletions and the temporary folder's
// removal. Each test runs in a scratch tree that stands in for HOME, the XDG folders, PATH and the
// destination.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/paths.h"
#include "platform_temp_dir.h"
#include "script/script_reader.h"
#include "script/script_system.h"

namespace {

std::string SystemPath(const std::string& engine) {
  std::string path = engine;
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  chmod(path.c_str(), mode);
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void MakeFolder(const std::string& path) { mkdir(path.c_str(), 0755); }

// The environment variables a test changes, put back as they were.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    const char* value = getenv(name);
    had_ = value != nullptr;
    if (had_) value_ = value;
  }
  ~SavedVariable() {
    if (had_)
      setenv(name_, value_.c_str(), 1);
    else
      unsetenv(name_);
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  const char* name_;
  std::string value_;
  bool had_ = false;
};

class FollowUpPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = SystemPath(scratch_.Path());
    home_ = root_ + "/home";
    data_ = root_ + "/data";
    config_ = root_ + "/config";
    bin_ = root_ + "/bin";
    dest_ = root_ + "/dest";
    record_ = root_ + "/record";
    for (const std::string& folder : {home_, data_, config_, bin_, dest_}) MakeFolder(folder);
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("PATH", bin_.c_str(), 1);
    setenv("sfxname", "/media/x/setup.sfx", 1);
    ASSERT_NE(OsGetCurrentDirectory(sizeof(saved_), saved_), 0u);
    ASSERT_TRUE(OsSetCurrentDirectory(scratch_.Path("dest").c_str()));
    char current[kNameSize];
    ASSERT_NE(OsGetCurrentDirectory(sizeof(current), current), 0u);
    destEngine_ = current;
    destFull_ = SystemPath(destEngine_);
    char physical[PATH_MAX];
    ASSERT_NE(realpath(dest_.c_str(), physical), nullptr);
    destPhysical_ = physical;
  }
  void TearDown() override { OsSetCurrentDirectory(saved_); }

  // A program that records its name, its arguments, the folder it runs in and $sfxname, using nothing
  // but the shell's built-in commands (PATH holds only the test's folder).
  std::string Recorder() const {
    return "#!/bin/sh\n{ printf '%s\\n' \"${0##*/}\"; for a in \"$@\"; do printf '[%s]' \"$a\"; done; "
           "printf '\\n%s\\n%s\\n' \"$(pwd -P)\" \"$sfxname\"; } > '" +
           record_ + "'\n";
  }
  std::string Record(const std::string& name, const std::string& arguments) const {
    return name + "\n" + arguments + "\n" + destPhysical_ + "\n/media/x/setup.sfx\n";
  }

  // Runs a command text as the script would (an editable buffer of the script's size).
  void Run(const char* command, const char* setupArgs, bool presetup) {
    char text[kScriptTextSize];
    StrCopyBounded(text, command, sizeof(text));
    void* window = nullptr;
    PlatformScriptSystem system(setupArgs, settings_, &window);
    system.RunProgram(text, presetup);
  }

  void Shortcut(const std::vector<const char*>& fields) {
    void* window = nullptr;
    PlatformScriptSystem system("", settings_, &window);
    system.MakeShortcut(fields.data());
  }

  platform_test::TempDir scratch_;
  SavedVariable home_var_{"HOME"}, data_var_{"XDG_DATA_HOME"}, config_var_{"XDG_CONFIG_HOME"};
  SavedVariable path_var_{"PATH"}, sfxname_var_{"sfxname"};
  ScriptSettings settings_{};
  char saved_[kNameSize];
  std::string root_, home_, data_, config_, bin_, dest_, record_;
  // The destination as the engine names it once it is the current folder, that name as system text (what
  // full paths begin with), and the folder as a program sees it.
  std::string destEngine_, destFull_, destPhysical_;
};

// ---- Path values -------------------------------------------------------------------------------------------

TEST_F(FollowUpPosixTest, PathValuesAbsoluteOrBelowProgramFiles) {
  const std::string home = scratch_.Path("home");
  struct Case {
    const char* value;
    bool absolute;
    std::string output;
  } cases[] = {
      {"/opt/x", true, "\\opt\\x"},
      {"\\srv", true, "\\srv"},
      {"~/apps", true, home + "\\apps"},
      {"~\\apps", true, home + "\\apps"},
      {"~", true, home},
      {"~user/apps", false, "~user\\apps"},  // another user's home is not looked up
      {"C:\\Apps", false, "Apps"},           // a drive means nothing here
      {"D:Apps/sub", false, "Apps\\sub"},
      {"Apps", false, "Apps"},
      {"Vendor/App", false, "Vendor\\App"},
  };
  void* window = nullptr;
  PlatformScriptSystem system("", settings_, &window);
  for (const Case& c : cases) {
    char output[kNameSize];
    EXPECT_EQ(system.AbsolutePath(c.value, output, sizeof(output)), c.absolute) << c.value;
    EXPECT_EQ(std::string(output), c.output) << c.value;
  }
  // A home written with a trailing "/" gives no doubled separator.
  char output[kNameSize];
  setenv("HOME", (home_ + "/").c_str(), 1);
  EXPECT_TRUE(system.AbsolutePath("~/apps", output, sizeof(output)));
  EXPECT_EQ(std::string(output), home + "\\apps");
  // Without a home folder "~" names nothing: the rest goes below the program-files folder.
  unsetenv("HOME");
  EXPECT_FALSE(system.AbsolutePath("~/apps", output, sizeof(output)));
  EXPECT_STREQ(output, "apps");
}

// ---- Programs ----------------------------------------------------------------------------------------------

TEST_F(FollowUpPosixTest, ProgramsRunWithTheirWordsWithoutAShell) {
  WriteFile(dest_ + "/prog.exe", Recorder(), 0755);
  MakeFolder(dest_ + "/my dir");
  WriteFile(dest_ + "/my dir/tool.exe", Recorder(), 0755);
  WriteFile(bin_ + "/helper.exe", Recorder(), 0755);
  WriteFile(bin_ + "/xdg-open", Recorder(), 0755);
  WriteFile(dest_ + "/readme.txt", "text\n", 0644);
  WriteFile(dest_ + "/unmarked.exe", Recorder(), 0644);  // no execute bit: opened, not run
  struct Case {
    const char* command;
    const char* setupArgs;
    bool presetup;
    bool tempMode;
    std::string record;  // empty: nothing may run
  } cases[] = {
      {"prog.exe one \"two three\" four", "/X", true, false, Record("prog.exe", "[one][two three][four][/X]")},
      {"prog.exe a\"b c\"d \"\" x", "", true, false, Record("prog.exe", "[ab cd][][x]")},
      {"prog.exe back\\slash $HOME;echo `id` *", "", true, false,
       Record("prog.exe", "[back\\slash][$HOME;echo][`id`][*]")},
      {"prog", "", true, false, Record("prog.exe", "")},  // a presetup name is tried with ".exe"
      {"missing", "", true, false, ""},
      {"\"my dir/tool.exe\" -q", "", true, false, Record("tool.exe", "[-q]")},
      {"\"my dir\\tool.exe\" --x=\"a b\"", "", true, false, Record("tool.exe", "[--x=a b]")},
      {"readme.txt extra", "", true, false, Record("xdg-open", "[" + destFull_ + "/readme.txt]")},
      {"unmarked.exe", "", true, false, Record("xdg-open", "[" + destFull_ + "/unmarked.exe]")},
      // A setup program in TempMode is waited for; a bare name may be a command on PATH.
      {"helper.exe arg", "", false, true, Record("helper.exe", "[arg]")},
      {"sub/helper.exe arg", "", false, true, ""},
      {"helper.exe arg", "", true, false, ""},  // a presetup program is never looked up on PATH
  };
  for (const Case& c : cases) {
    unlink(record_.c_str());
    settings_.UseTempFolder = c.tempMode;
    Run(c.command, c.setupArgs, c.presetup);
    std::string text;
    if (c.record.empty()) {
      EXPECT_FALSE(ReadFile(record_, &text)) << c.command << " ran: " << text;
    } else {
      ASSERT_TRUE(ReadFile(record_, &text)) << c.command;
      EXPECT_EQ(text, c.record) << c.command;
    }
  }
  // Without xdg-open on PATH a document is not opened at all.
  unlink((bin_ + "/xdg-open").c_str());
  unlink(record_.c_str());
  Run("readme.txt", "", true);
  EXPECT_FALSE(Exists(record_));
}

TEST_F(FollowUpPosixTest, SetupNotWaitedForLeavesNoChildBehind) {
  WriteFile(dest_ + "/prog.exe", Recorder(), 0755);
  settings_.UseTempFolder = false;
  int status;
  while (waitpid(-1, &status, WNOHANG) > 0) {
  }
  Run("prog.exe detached", "", false);
  // Nothing of the start is left to reap here: the program belongs to no one in this process.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The program runs on its own; wait for its record (bounded, in case it never comes).
  const std::string expected = Record("prog.exe", "[detached]");
  std::string text;
  for (int i = 0; i < 400 && !(ReadFile(record_, &text) && text == expected); i++) usleep(50 * 1000);
  EXPECT_EQ(text, expected);
}

// ---- Shortcuts ---------------------------------------------------------------------------------------------

TEST_F(FollowUpPosixTest, ShortcutKindsChooseTheirFolders) {
  WriteFile(dest_ + "/app.exe", "", 0755);
  struct Case {
    const char* kind;
    const char* subfolder;
    const char* name;
    std::string file;
  } cases[] = {
      {"Desktop", "", "My App", home_ + "/Desktop/My App.desktop"},
      {"X", "", "My App", home_ + "/Desktop/My App.desktop"},
      {"programs", "Vendor\\Tools", "My App", data_ + "/applications/Vendor/Tools/My App.desktop"},
      {"StartMenu", "", "Readme.txt", data_ + "/applications/Readme.txt.desktop"},
      {"T", "Ignored", "My App", config_ + "/autostart/My App.desktop"},
      {"Startup", "", "My App", data_ + "/applications/My App.desktop"},  // the first letter only: S
      {"P", "..\\..\\escape", "Up", data_ + "/applications/escape/Up.desktop"},  // kept below the menu
      {"D", "", "", home_ + "/Desktop/app.exe.desktop"},
  };
  for (const Case& c : cases) {
    Shortcut({c.kind, "app.exe", c.subfolder, "", c.name, ""});
    EXPECT_TRUE(Exists(c.file)) << c.kind << " " << c.name;
    unlink(c.file.c_str());
  }
  EXPECT_FALSE(Exists(root_ + "/escape"));
  EXPECT_FALSE(Exists(data_ + "/Ignored"));
  EXPECT_FALSE(Exists(config_ + "/autostart/Ignored"));

  // The desktop named in user-dirs.dirs, as $HOME/... or as an absolute path.
  WriteFile(config_ + "/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreib tisch\"\n",
            0644);
  Shortcut({"D", "app.exe", "", "", "My App", ""});
  EXPECT_TRUE(Exists(home_ + "/Schreib tisch/My App.desktop"));
  WriteFile(config_ + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + root_ + "/elsewhere\"\n", 0644);
  Shortcut({"D", "app.exe", "", "", "My App", ""});
  EXPECT_TRUE(Exists(root_ + "/elsewhere/My App.desktop"));
}

TEST_F(FollowUpPosixTest, ShortcutWithoutHomeWritesNothing) {
  WriteFile(dest_ + "/app.exe", "", 0755);
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  for (const char* kind : {"D", "P", "T"}) Shortcut({kind, "app.exe", "", "", "My App", ""});
  // Nothing appeared anywhere, in particular not below the current folder.
  std::vector<std::string> entries;
  DirScanner scanner;
  scanner.SetMask((destEngine_ + "\\*").c_str());
  FoundFile found;
  while (scanner.Next(found)) entries.push_back(NamePart(found.name));
  EXPECT_EQ(entries, std::vector<std::string>{"app.exe"});
}

TEST_F(FollowUpPosixTest, ShortcutEntryContent) {
  MakeFolder(dest_ + "/my dir");
  WriteFile(dest_ + "/my dir/tool.exe", "", 0755);
  WriteFile(dest_ + "/app.exe", "", 0755);
  mode_t mask = umask(0);
  umask(mask);
  struct Case {
    std::vector<const char*> fields;
    std::string file;
    std::string content;
  } cases[] = {
      // A quoted target with arguments: every argument quoted as the format asks, '%' doubled.
      {{"P", "\"my dir\\tool.exe\" -x \"a b\" 100% $HOME back\\slash", "", "Runs the tool", "Tool", "icon.png"},
       data_ + "/applications/Tool.desktop",
       "[Desktop Entry]\nType=Application\nName=Tool\nComment=Runs the tool\n"
       "Exec=\"" + destFull_ + "/my dir/tool.exe\" -x \"a b\" 100%% \"\\\\$HOME\" \"back\\\\\\\\slash\"\n"
       "Path=" + destFull_ + "/my dir\nIcon=" + destFull_ + "/icon.png\n"},
      // No name: the target's without its extension; no comment, no icon: no such keys.
      {{"D", "app.exe", "", "", "", ""},
       home_ + "/Desktop/app.exe.desktop",
       "[Desktop Entry]\nType=Application\nName=app\nExec=" + destFull_ + "/app.exe\nPath=" + destFull_ + "\n"},
      // Line ends, tabs and backslashes in a value are escapes, never lines or keys of their own; text beyond
      // ASCII becomes UTF-8.
      {{"D", "app.exe", "", "first\nHidden=true\r\tC:\\x Caf\xE9", " Lead", ""},
       home_ + "/Desktop/ Lead.desktop",
       "[Desktop Entry]\nType=Application\nName=\\sLead\nComment=first\\nHidden=true\\r\\tC:\\\\x Caf\xC3\xA9\n"
       "Exec=" + destFull_ + "/app.exe\nPath=" + destFull_ + "\n"},
      // A document cannot run itself: the entry opens it the way the desktop opens files.
      {{"D", "readme.txt", "", "", "Read me", ""},
       home_ + "/Desktop/Read me.desktop",
       "[Desktop Entry]\nType=Application\nName=Read me\nExec=xdg-open " + destFull_ + "/readme.txt\nPath=" +
           destFull_ + "\n"},
  };
  WriteFile(dest_ + "/readme.txt", "", 0644);
  for (const Case& c : cases) {
    Shortcut(c.fields);
    std::string text;
    ASSERT_TRUE(ReadFile(c.file, &text)) << c.file;
    EXPECT_EQ(text, c.content);
    struct stat st;
    ASSERT_EQ(stat(c.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
  }
  // Written whole through a temporary file: the folder holds the entries and nothing else.
  std::vector<std::string> entries;
  DirScanner scanner;
  scanner.SetMask((home_ + "/Desktop/*").c_str());
  FoundFile found;
  while (scanner.Next(found)) entries.push_back(NamePart(found.name));
  EXPECT_EQ(entries.size(), 3u);
  for (const std::string& entry : entries) EXPECT_EQ(entry.substr(entry.size() - 8), ".desktop") << entry;
}

TEST_F(FollowUpPosixTest, ShortcutReplacesALinkNotWhatItPointsTo) {
  WriteFile(dest_ + "/app.exe", "", 0755);
  WriteFile(root_ + "/victim", "keep\n", 0644);
  MakeFolder(home_ + "/Desktop");
  ASSERT_EQ(symlink((root_ + "/victim").c_str(), (home_ + "/Desktop/App.desktop").c_str()), 0);
  Shortcut({"D", "app.exe", "", "", "App", ""});
  std::string text;
  ASSERT_TRUE(ReadFile(root_ + "/victim", &text));
  EXPECT_EQ(text, "keep\n");
  struct stat st;
  ASSERT_EQ(lstat((home_ + "/Desktop/App.desktop").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// ---- Deletions and the temporary folder -------------------------------------------------------------------

// dest: a.txt, b.txt, ro.txt (read-only), c.log, sub/ with contents, link -> ../outside/ (keep.txt).
void MakeDeletionTree(const std::string& dest, const std::string& outside) {
  for (const char* name : {"a.txt", "b.txt", "c.log"}) WriteFile(dest + "/" + name, "x", 0644);
  WriteFile(dest + "/ro.txt", "x", 0444);
  MakeFolder(dest + "/sub");
  MakeFolder(dest + "/sub/deeper");
  WriteFile(dest + "/sub/inner.txt", "x", 0644);
  WriteFile(dest + "/sub/deeper/x", "x", 0644);
  MakeFolder(outside);
  WriteFile(outside + "/keep.txt", "x", 0644);
  symlink(outside.c_str(), (dest + "/link").c_str());
}

TEST_F(FollowUpPosixTest, DeleteMatchingMasks) {
  const std::string outside = root_ + "/outside";
  struct Case {
    const char* mask;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  } cases[] = {
      {"*.txt", {"a.txt", "b.txt", "ro.txt"}, {"c.log", "sub/inner.txt", "link"}},
      {"sub", {"sub"}, {"a.txt", "c.log"}},
      {"s?b", {"sub"}, {"a.txt"}},
      {"link", {"link"}, {"sub", "a.txt"}},
      {"*", {"a.txt", "b.txt", "ro.txt", "c.log", "sub", "link"}, {}},
      {"nothing*", {}, {"a.txt", "sub", "link"}},
  };
  void* window = nullptr;
  PlatformScriptSystem system("", settings_, &window);
  for (const Case& c : cases) {
    MakeDeletionTree(dest_, outside);
    system.DeleteMatching(c.mask);
    for (const std::string& name : c.gone) EXPECT_FALSE(Exists(dest_ + "/" + name)) << c.mask << ": " << name;
    for (const std::string& name : c.kept) EXPECT_TRUE(Exists(dest_ + "/" + name)) << c.mask << ": " << name;
    // A link to a folder goes as a link: what it pointed to is untouched.
    EXPECT_TRUE(Exists(outside + "/keep.txt")) << c.mask;
    platform_test::RemoveTree(destEngine_ + "\\sub");
    unlink((dest_ + "/link").c_str());
  }
}

// In the root folder a wildcard mask never takes a folder with it. The root is a scratch folder made the
// root of a child process (chroot, in a user namespace when not privileged); the child proves where it is
// by a marker before it deletes anything, and the test is skipped where no such root can be made.
TEST_F(FollowUpPosixTest, DeleteMatchingInTheRootKeepsFolders) {
  const std::string root = root_ + "/fakeroot";
  const std::string marker = "tolvex-root-marker-" + std::to_string(getpid());
  struct Case {
    const char* mask;
    std::vector<std::string> gone;
    std::vector<std::string> kept;
  } cases[] = {
      {"*", {}, {"folder", "folder/inner.txt"}},
      {"*.txt", {"a.txt"}, {"folder"}},
      {"folder", {"folder"}, {"a.txt"}},  // no wildcard: the folder named goes
  };
  for (const Case& c : cases) {
    MakeFolder(root);
    WriteFile(root + "/" + marker, "", 0644);
    WriteFile(root + "/a.txt", "x", 0644);
    MakeFolder(root + "/folder");
    WriteFile(root + "/folder/inner.txt", "x", 0644);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (chroot(root.c_str()) != 0 && (unshare(CLONE_NEWUSER) != 0 || chroot(root.c_str()) != 0)) _exit(77);
      struct stat st;
      if (chdir("/") != 0 || stat(("/" + marker).c_str(), &st) != 0) _exit(77);
      void* window = nullptr;
      ScriptSettings settings{};
      PlatformScriptSystem system("", settings, &window);
      system.DeleteMatching(c.mask);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no process root can be made here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    for (const std::string& name : c.gone) EXPECT_FALSE(Exists(root + "/" + name)) << c.mask << ": " << name;
    for (const std::string& name : c.kept) EXPECT_TRUE(Exists(root + "/" + name)) << c.mask << ": " << name;
    platform_test::RemoveTree(scratch_.Path("fakeroot"));
  }
}

TEST_F(FollowUpPosixTest, TempFolderRemovedUnlessKept) {
  struct Case {
    const char* name;
    bool keep;
    bool removed;
  } cases[] = {
      {"QuvSFX3", false, true},
      {"quvsfx12", false, true},
      {"QuvSFX3", true, false},  // the user chose to keep it
      {"Other", false, false},   // not a temporary folder
  };
  for (const Case& c : cases) {
    const std::string folder = dest_ + "/" + c.name;
    MakeFolder(folder);
    MakeFolder(folder + "/sub");
    WriteFile(folder + "/sub/file", "x", 0644);
    ASSERT_TRUE(OsSetCurrentDirectory((destEngine_ + "\\" + c.name).c_str()));
    settings_.KeepTempFolder = c.keep;
    void* window = nullptr;
    PlatformScriptSystem system("", settings_, &window);
    system.RemoveTempFolder();
    EXPECT_EQ(Exists(folder), !c.removed) << c.name;
    char current[kNameSize];
    ASSERT_NE(OsGetCurrentDirectory(sizeof(current), current), 0u);
    EXPECT_EQ(std::string(current), c.removed ? destEngine_ : destEngine_ + "\\" + c.name) << c.name;
    ASSERT_TRUE(OsSetCurrentDirectory(destEngine_.c_str()));
    if (!c.removed) platform_test::RemoveTree(destEngine_ + "\\" + c.name);
  }
}

}  // namespace

#endif  // _WIN32
