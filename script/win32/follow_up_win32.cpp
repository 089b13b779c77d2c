// The Windows follow-up actions: programs started through the shell (and waited for while the temporary
// folder or the rest of the installation depends on them), and shell links written through the shell-link
// object. The rules that decide what to start and what to link are in follow_up.cpp.

// The engine's headers come first: <windows.h> defines AnsiToOem and OemToAnsi as macros.
#include "platform/fs.h"
#include "platform/os.h"
#include "platform/paths.h"
#include "script/follow_up.h"
#include "script/script_reader.h"
#include "script/script_system.h"

#include <windows.h>
#include <objbase.h>
#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>

// The launch record has the layout that the 32-bit shell expects (60 bytes); the 64-bit build simply uses
// its own size.
static_assert(sizeof(void*) != 4 || sizeof(SHELLEXECUTEINFOA) == 60, "the 32-bit shell's launch record");

namespace {

// SEE_MASK_NOCLOSEPROCESS (keep the process handle to wait for), SEE_MASK_CONNECTNETDRV (a program on a
// network share may be started), SEE_MASK_FLAG_DDEWAIT (a DDE conversation ends before we go on),
// SEE_MASK_FLAG_NO_UI (the first attempt fails quietly; the second lets the shell explain).
constexpr ULONG kLaunchMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_CONNECTNETDRV | SEE_MASK_FLAG_DDEWAIT |
                              SEE_MASK_FLAG_NO_UI;
static_assert(kLaunchMask == 0x5C0, "the launch flags");

// How long the shell is given to hand a document to its program before the installer goes on (the
// started process may only be a launcher that ends at once). A program file needs no grace time.
constexpr DWORD kGraceTempFolderSetup = 7000;  // the temporary folder is removed right after
constexpr DWORD kGracePresetup = 200;
constexpr DWORD kGraceSetup = 1000;

// Waits for a started program to end. The window of the installer is hidden meanwhile; the thread's queue
// is emptied one message per 100 ms without dispatching, so no window of the thread reacts until then.
void WaitForProgram(HANDLE process, HWND window) {
  bool hidden = window != nullptr && IsWindow(window) && IsWindowVisible(window);
  if (hidden) ShowWindow(window, SW_HIDE);
  WaitForInputIdle(process, 2000);
  MSG message;
  while (WaitForSingleObject(process, 100) == WAIT_TIMEOUT) PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE);
  if (hidden) ShowWindow(window, SW_SHOWNORMAL);
}

// The file-system path of a shell folder (a CSIDL), kNameSize bytes; false when the shell has none.
bool SpecialFolderPath(int folder, char* output) {
  output[0] = 0;
  IMalloc* allocator = nullptr;
  if (FAILED(SHGetMalloc(&allocator))) return false;
  LPITEMIDLIST items = nullptr;
  bool found = false;
  if (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, folder, &items)) && items != nullptr) {
    found = SHGetPathFromIDListA(items, output) != FALSE;  // at most MAX_PATH characters
    allocator->Free(items);
  }
  allocator->Release();
  return found && output[0] != 0;
}

// The shell-link object and its interfaces. Written here rather than taken from the system's GUID library,
// whose objects would bring hundreds of other identifiers into the module.
const GUID kShellLinkClass = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kShellLinkInterface = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kPersistFileInterface = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Writes a shell link at `linkPath` to `target`. The description is always set (empty when there is
// none); the icon and the arguments only when given. The working folder is the target's folder.
bool CreateShortcut(const char* target, const char* linkPath, const char* description, const char* arguments,
                    const char* iconFile) {
  // Only a successful initialisation is undone: a thread whose COM was set up otherwise keeps it.
  bool initialised = SUCCEEDED(OleInitialize(nullptr));
  bool saved = false;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkInterface,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(target);
    link->SetDescription(description != nullptr ? description : "");
    if (iconFile != nullptr) link->SetIconLocation(iconFile, 0);
    if (arguments != nullptr) link->SetArguments(arguments);
    char folder[kScriptTextSize];
    StrCopyBounded(folder, target, sizeof(folder));
    StripNamePart(folder);
    if (folder[0] != 0) link->SetWorkingDirectory(folder);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(kPersistFileInterface, reinterpret_cast<void**>(&file)))) {
      WCHAR widePath[MAX_PATH];
      if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, MAX_PATH) != 0)
        saved = SUCCEEDED(file->Save(widePath, TRUE));
      file->Release();
    }
    link->Release();
  }
  if (initialised) OleUninitialize();
  return saved;
}

const char* NoneIfEmpty(const char* text) { return text[0] != 0 ? text : nullptr; }

}  // namespace

bool PlatformScriptSystem::AbsolutePath(const char* value, char* output, size_t size) {
  return ScriptSystem::AbsolutePath(value, output, size);
}

void PlatformScriptSystem::RunProgram(char* command, bool presetup) {
  AppendSetupArgs(command, setupArgs_);

  // The program without one leading quote, and its parameters; both fit since they come from `command`.
  char program[kScriptTextSize];
  char parameters[kScriptTextSize];
  SplitProgram(command, true, program, parameters);
  // The command as split in place: cut where the program name ends, a leading quote kept (the name as
  // written, for the second attempt below).
  command[(command[0] == '"' ? 1 : 0) + StrLen(program)] = 0;

  SHELLEXECUTEINFOA info;
  MemFill(&info, 0, sizeof(info));
  info.cbSize = sizeof(info);
  info.fMask = kLaunchMask;
  info.nShow = SW_SHOWNORMAL;
  info.lpParameters = parameters;
  // A setup-information file is installed rather than opened.
  if (ExtensionIs(program, "inf")) info.lpVerb = "Install";

  // A name that exists here is started by its full path; any other is left to the shell to find.
  char fullPath[kNameSize];
  info.lpFile = program;
  if (FileExists(program, nullptr)) {
    FullPathName(program, fullPath);
    info.lpFile = fullPath;
  } else if (presetup) {
    // A presetup program may be named without ".exe". What runs is the file that was found here, by its
    // full path: the bare name would let the shell look in the installer's own folder first.
    char withExe[kScriptTextSize + 4];
    StrCopy(StrCopy(withExe, program), ".exe");
    if (!FileExists(withExe, nullptr)) return;
    FullPathName(withExe, fullPath);
    info.lpFile = fullPath;
  }

  // A failed start is tried once more with the shell's own error box allowed. A program found here keeps
  // its full path; any other name goes to the shell as the command wrote it.
  if (!ShellExecuteExA(&info)) {
    info.fMask &= ~static_cast<ULONG>(SEE_MASK_FLAG_NO_UI);
    if (info.lpFile != fullPath) info.lpFile = command;
    if (!ShellExecuteExA(&info)) return;
  }

  // In TempMode the temporary folder is removed once the program ends; a presetup program must end
  // before extraction begins.
  bool tempFolderSetup = settings_.UseTempFolder && !presetup;
  if (info.hProcess != nullptr) {
    if (settings_.UseTempFolder || presetup)
      WaitForProgram(info.hProcess, mainWindow_ != nullptr ? static_cast<HWND>(*mainWindow_) : nullptr);
    CloseHandle(info.hProcess);
  }
  if (!ExtensionIs(program, "exe"))
    Sleep(tempFolderSetup ? kGraceTempFolderSetup : presetup ? kGracePresetup : kGraceSetup);
}

void PlatformScriptSystem::MakeShortcut(const char* const fields[6]) {
  int folderId;
  switch (OsCharUpper(static_cast<byte>(fields[0][0]))) {
    case 'P': folderId = CSIDL_PROGRAMS; break;
    case 'S': folderId = CSIDL_STARTMENU; break;
    case 'T': folderId = CSIDL_STARTUP; break;
    default: folderId = CSIDL_DESKTOPDIRECTORY; break;
  }

  char target[kScriptTextSize];
  char arguments[kScriptTextSize];
  ShortcutTarget(fields[1], target, arguments);
  FullPathName(target, target);  // relative names resolve against the destination folder

  // Without the shell folder there is no place for the link: nothing is written (rather than a link
  // below the current folder).
  char linkPath[kNameSize];
  if (!SpecialFolderPath(folderId, linkPath)) return;
  char name[kScriptTextSize];
  ShortcutLinkName(fields[4], fields[1], "lnk", name);
  const char* subfolder = fields[2];
  size_t length = StrLen(linkPath);
  size_t subLength = StrLen(subfolder);
  // Room for two separators, the subfolder, the name and the terminator; a longer path is not made.
  if (length + subLength + StrLen(name) + 3 > sizeof(linkPath)) return;
  if (length > 0 && linkPath[length - 1] != '\\') StrCat(linkPath, "\\");
  if (subLength > 0) {
    StrCat(linkPath, subfolder);
    if (subfolder[subLength - 1] != '\\') StrCat(linkPath, "\\");
  }
  char folder[kNameSize];
  StrCopy(folder, linkPath);  // told to the shell once the link is there
  StrCat(linkPath, name);

  CreatePath(linkPath, nullptr, true);
  CreateShortcut(target, linkPath, NoneIfEmpty(fields[3]), NoneIfEmpty(arguments), NoneIfEmpty(fields[5]));
  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA, folder, nullptr);
}
