#include "ui/win32/windows_ui.h"

#include <windows.h>
#include <commctrl.h>
#include <cderr.h>
#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>

#include "platform/messages.h"
#include "platform/paths.h"
#include "ui/win32/dialog_hook.h"
#include "ui/win32/error_output.h"
#include "ui/win32/text_view.h"

namespace {

// Control ids of the start window and of the prompts' templates.
enum : int {
  kTextArea = 103,  // start window: the messages
  kProgressBar = 104,
  kPasswordEdit = 101,
  kPasswordName = 102,
  kVolumeEdit = 101,
  kVolumeBrowse = 102,
  kReplaceName = 101,
  kReplaceOldIcon = 102,
  kReplaceNewIcon = 103,
  kReplaceOldSize = 104,
  kReplaceNewSize = 105,
  kReplaceOldTime = 106,
  kReplaceNewTime = 107,
  kRenameOld = 101,
  kRenameNew = 102,
  kLicenseText = 101,
  kLicenseBitmap = 102,
};

// The position past any text a control can hold: EM_SETSEL there puts the caret at the end.
constexpr WPARAM kEndOfText = 100000000;
// The new name of the rename prompt: 79 characters and the terminator.
constexpr int kRenameSize = 80;
// Hide the read-only box, keep the current folder, the folder must exist, do not try to create the file.
constexpr DWORD kVolumeOpenFlags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_NOTESTFILECREATE;
static_assert(kVolumeOpenFlags == 0x1080C, "the next-volume file dialog's flags");
static_assert(sizeof(CHARFORMATA) == 60, "the character format record the text area is given");

// Runs a dialog of the module modally; `context` reaches the procedure with WM_INITDIALOG. -1 or 0 when the
// dialog could not be shown.
INT_PTR RunDialog(HWND owner, const char* templateName, DLGPROC procedure, void* context) {
  return DialogBoxParamA(GetModuleHandleA(nullptr), templateName, owner, procedure, reinterpret_cast<LPARAM>(context));
}

// The context given to DialogBoxParamA, kept in the dialog's user field from WM_INITDIALOG on (null for
// the few messages before it).
void* DialogContext(HWND dialog, UINT message, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrA(dialog, DWLP_USER, lParam);
  return reinterpret_cast<void*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// ---- Password, next volume, rename ------------------------------------------------------------------------------

// A prompt that shows a text in one or two controls and, on OK, reads an edit control back into a buffer.
struct EditPromptKind {
  const char* templateName;
  DLGPROC procedure;
  int size;        // of the buffer as the prompt fills it, terminator included
  int shown[2];    // the controls that show the text (0: none)
  int edit;        // the control read back
  bool canBrowse;  // the Browse button (102) picks a file for the edit control
};

struct EditPrompt {
  const EditPromptKind* kind;
  const char* text;
  char* buffer;
};

// The file dialog over the name buffer itself; the chosen name goes into the prompt's edit control.
void BrowseForVolume(HWND dialog, char* name) {
  // Two filter entries: the volume's own name (as text and pattern), then all files.
  char filter[2 * kNameSize + kResourceTextSize + 8];
  char* end = StrCopy(filter, NamePart(name)) + 1;
  end = StrCopy(end, NamePart(name)) + 1;
  end = StrCopy(end, LoadText(MsgAllFiles)) + 1;
  end = StrCopy(end, "*") + 1;
  *end = 0;
  char folder[kNameSize];
  OPENFILENAMEA request;
  MemFill(&request, 0, sizeof(request));
  request.lStructSize = sizeof(request);
  request.hwndOwner = dialog;
  request.lpstrFilter = filter;
  request.lpstrFile = name;
  request.nMaxFile = kNameSize;
  request.lpstrTitle = LoadText(MsgNextVolume);
  request.Flags = kVolumeOpenFlags;
  if (NamePart(name) == name && GetCurrentDirectoryA(sizeof(folder), folder) - 1 < sizeof(folder) - 1)
    request.lpstrInitialDir = folder;
  BOOL chosen = GetOpenFileNameA(&request);
  // A name the dialog cannot take as its initial file name: once more with an empty field.
  if (!chosen && CommDlgExtendedError() == FNERR_INVALIDFILENAME) {
    name[0] = 0;
    chosen = GetOpenFileNameA(&request);
  }
  if (chosen) SetDlgItemTextA(dialog, kVolumeEdit, name);
}

INT_PTR EditPromptProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  EditPrompt* prompt = static_cast<EditPrompt*>(DialogContext(dialog, message, lParam));
  if (message == WM_INITDIALOG) {
    for (int id : prompt->kind->shown)
      if (id != 0) SetDlgItemTextA(dialog, id, prompt->text);
    return TRUE;
  }
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      // Straight into the caller's buffer (a password's buffer is wiped by the caller): no copy on this stack.
      GetDlgItemTextA(dialog, prompt->kind->edit, prompt->buffer, prompt->kind->size);
      EndDialog(dialog, 1);
      return TRUE;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return TRUE;
    case kVolumeBrowse:
      if (!prompt->kind->canBrowse) break;
      BrowseForVolume(dialog, prompt->buffer);
      return TRUE;
  }
  return FALSE;
}

// The procedures by template: the dialog hook needs the template's name from the first message on.
INT_PTR CALLBACK PasswordProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "GETPASSWORD1");
  return EditPromptProcedure(dialog, message, wParam, lParam);
}
INT_PTR CALLBACK NextVolumeProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "ASKNEXTVOL");
  return EditPromptProcedure(dialog, message, wParam, lParam);
}
INT_PTR CALLBACK RenameProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "RENAMEDLG");
  return EditPromptProcedure(dialog, message, wParam, lParam);
}

const EditPromptKind kPasswordPrompt = {"GETPASSWORD1", PasswordProcedure, kPasswordSize, {kPasswordName, 0},
                                        kPasswordEdit, false};
const EditPromptKind kNextVolumePrompt = {"ASKNEXTVOL", NextVolumeProcedure, kNameSize, {kVolumeEdit, 0},
                                          kVolumeEdit, true};
const EditPromptKind kRenamePrompt = {"RENAMEDLG", RenameProcedure, kRenameSize, {kRenameOld, kRenameNew},
                                      kRenameNew, false};

// True for OK.
bool RunEditPrompt(HWND owner, const EditPromptKind& kind, const char* text, char* buffer) {
  EditPrompt prompt = {&kind, text, buffer};
  return RunDialog(owner, kind.templateName, kind.procedure, &prompt) == 1;
}

// ---- Replace --------------------------------------------------------------------------------------------------

struct ReplaceRequest {
  const char* name;
  uint32_t newSize;
  uint32_t newDosTime;  // date in the high 16 bits, time in the low 16 bits
  HICON icon;           // shown twice; destroyed once the dialog is gone
};

// The buttons by the dialog's result (1 to 6), and the choice each stands for.
struct ReplaceButton {
  int id;
  UiBackend::ReplaceChoice choice;
};
constexpr ReplaceButton kReplaceButtons[] = {
    {108, UiBackend::Replace},     // "&Yes"
    {109, UiBackend::Skip},        // "&No"
    {111, UiBackend::ReplaceAll},  // "Yes to &All"
    {110, UiBackend::Rename},      // "&Rename"
    {113, UiBackend::Cancel},      // "&Cancel" (Escape and the close box too)
    {112, UiBackend::SkipAll},     // "No to A&ll"
};
constexpr int kReplaceCancelResult = 5;
static_assert(kReplaceButtons[kReplaceCancelResult - 1].choice == UiBackend::Cancel, "Escape and the close box cancel");

// "modified on", the date in the user's short date format and the time without seconds.
void ShowTime(HWND dialog, int control, const FILETIME& time) {
  SYSTEMTIME parts;
  if (!FileTimeToSystemTime(&time, &parts)) return;
  char date[80], clock[80], line[kMessageSize];
  if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &parts, nullptr, date, sizeof(date)) == 0) date[0] = 0;
  if (GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &parts, nullptr, clock, sizeof(clock)) == 0) clock[0] = 0;
  FormatText(line, "%s %s %s", LoadText(MsgModifiedOn), date, clock);
  SetDlgItemTextA(dialog, control, line);
}

void ShowSize(HWND dialog, int control, uint64_t size) {
  char number[kNumberTextSize], line[kMessageSize];
  FormatNumber(size, number);
  FormatText(line, "%s %s", number, LoadText(MsgBytes));
  SetDlgItemTextA(dialog, control, line);
}

void InitializeReplace(HWND dialog, ReplaceRequest& request) {
  char name[kNameSize];
  StrCopyBounded(name, request.name, sizeof(name));
  SlashesToBackslashes(name, nullptr, 0);
  SetDlgItemTextA(dialog, kReplaceName, name);

  SHFILEINFOA info;
  if (SHGetFileInfoA(name, 0, &info, sizeof(info), SHGFI_ICON) != 0 && info.hIcon != nullptr) {
    request.icon = info.hIcon;
    SendDlgItemMessageA(dialog, kReplaceOldIcon, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
    SendDlgItemMessageA(dialog, kReplaceNewIcon, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
  }

  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(name, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  FILETIME local;
  if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local)) ShowTime(dialog, kReplaceOldTime, local);
  if (!isFolder)
    ShowSize(dialog, kReplaceOldSize, (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
  // The entry's time is stored as local time already.
  FILETIME entryTime;
  if (DosDateTimeToFileTime(HIWORD(request.newDosTime), LOWORD(request.newDosTime), &entryTime))
    ShowTime(dialog, kReplaceNewTime, entryTime);
  if (!isFolder || request.newSize != 0) ShowSize(dialog, kReplaceNewSize, request.newSize);
}

INT_PTR CALLBACK ReplaceProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "REPLACEFILEDLG");
  ReplaceRequest* request = static_cast<ReplaceRequest*>(DialogContext(dialog, message, lParam));
  if (message == WM_INITDIALOG) {
    InitializeReplace(dialog, *request);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  int id = LOWORD(wParam);
  if (id == IDCANCEL) {
    EndDialog(dialog, kReplaceCancelResult);
    return TRUE;
  }
  for (int i = 0; i < static_cast<int>(sizeof(kReplaceButtons) / sizeof(kReplaceButtons[0])); i++)
    if (kReplaceButtons[i].id == id) {
      EndDialog(dialog, i + 1);
      return TRUE;
    }
  return FALSE;
}

// ---- Licence --------------------------------------------------------------------------------------------------

struct LicenseRequest {
  HBITMAP bitmap;
  const char* caption;
  const char* text;
  TextView* view;  // shows the text over control 101
};

void InitializeLicense(HWND dialog, const LicenseRequest& request) {
  if (request.bitmap != nullptr)
    SendDlgItemMessageA(dialog, kLicenseBitmap, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(request.bitmap));
  if (request.caption != nullptr) SetWindowTextA(dialog, request.caption);
  request.view->Show(GetModuleHandleA(nullptr), GetDlgItem(dialog, kLicenseText), request.text);
}

INT_PTR CALLBACK LicenseProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "LICENSEDLG");
  LicenseRequest* request = static_cast<LicenseRequest*>(DialogContext(dialog, message, lParam));
  if (message == WM_INITDIALOG) {
    InitializeLicense(dialog, *request);
    // The focus on Accept: a focused edit control would show the whole text selected.
    SetFocus(GetDlgItem(dialog, IDOK));
    return FALSE;
  }
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 0);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// ---- Numbers --------------------------------------------------------------------------------------------------

namespace {
char thousandsSeparator[2];
bool separatorFetched = false;
}  // namespace

void FormatNumber(uint64_t number, char* output) {
  if (!separatorFetched) {
    char text[8];
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, text, sizeof(text)) > 0) thousandsSeparator[0] = text[0];
    separatorFetched = true;
  }
  char digits[24];
  char* first = digits + sizeof(digits) - 1;
  *first = 0;
  do {
    uint64_t rest = number / 10;
    *--first = static_cast<char>('0' + (number - rest * 10));
    number = rest;
  } while (number != 0);
  // No decimals, groups of 3 (the digits carry no sign). The leading zero is asked for: without it the
  // number 0 can come out as an empty text.
  NUMBERFMTA format = {0, 1, 3, const_cast<char*>("."), thousandsSeparator, 0};
  if (GetNumberFormatA(LOCALE_USER_DEFAULT, 0, first, &format, output, kNumberTextSize) == 0)
    StrCopyBounded(output, first, kNumberTextSize);
}

// ---- WindowsUi ------------------------------------------------------------------------------------------------

void WindowsUi::WriteLine(const char* text, bool isError) {
  HWND main = static_cast<HWND>(window_.NativeHandle());
  if (main == nullptr) {
    WriteErrorOutputLine(text);
    return;
  }
  HWND area = GetDlgItem(main, kTextArea);
  if (!logStarted_) {
    logStarted_ = true;
    window_.ClearText();
    ShowWindow(area, SW_SHOW);
    // A run writes a line per entry: more than the 32,767 characters the controls take by default. A plain
    // edit control takes 0 as its largest limit; a rich-edit control needs its own message for that.
    SendMessageA(area, EM_LIMITTEXT, 0, 0);
    SendMessageA(area, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
    SendMessageA(area, EM_SETSEL, 0, -1);
    SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
  }
  SendMessageA(area, EM_SETSEL, kEndOfText, kEndOfText);
  // Bold and colour come from the control's default format for an ordinary line; an error line is bold
  // in dark red. A plain edit control ignores the format messages.
  CHARFORMATA format;
  MemFill(&format, 0, sizeof(format));
  format.cbSize = sizeof(format);
  SendMessageA(area, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  format.bPitchAndFamily = 0;
  format.dwMask = CFM_BOLD;
  if (isError) {
    format.dwEffects = (format.dwEffects & ~CFE_AUTOCOLOR) | CFE_BOLD;
    format.crTextColor = RGB(160, 0, 0);
    format.dwMask |= CFM_COLOR;
  }
  SendMessageA(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  SendMessageA(area, EM_SETSEL, kEndOfText, kEndOfText);
  if (isError) {
    // Back to the default look for the line end and whatever comes next.
    format.dwEffects = (format.dwEffects | CFE_AUTOCOLOR) & ~CFE_BOLD;
    SendMessageA(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>("\r\n"));
}

void WindowsUi::SetProgress(uint32_t percent) {
  HWND main = static_cast<HWND>(window_.NativeHandle());
  if (main != nullptr) SendDlgItemMessageA(main, kProgressBar, PBM_SETPOS, percent, 0);
}

void WindowsUi::PumpOneMessage() {
  MSG msg;
  // Dispatched as it is, without the dialog's keyboard handling: a key press never becomes a command of
  // the start window while the extraction runs inside its Install handler.
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}

bool WindowsUi::PasswordPrompt(const char* name, char* password) {
  return RunEditPrompt(static_cast<HWND>(window_.NativeHandle()), kPasswordPrompt, name, password);
}

bool WindowsUi::NextVolumePrompt(char* name) {
  return RunEditPrompt(static_cast<HWND>(window_.NativeHandle()), kNextVolumePrompt, name, name);
}

UiBackend::ReplaceChoice WindowsUi::ReplacePrompt(const char* name, uint32_t newSize, uint32_t newDosTime) {
  ReplaceRequest request = {name, newSize, newDosTime, nullptr};
  INT_PTR result = RunDialog(static_cast<HWND>(window_.NativeHandle()), "REPLACEFILEDLG", ReplaceProcedure, &request);
  if (request.icon != nullptr) DestroyIcon(request.icon);
  if (result < 1 || result > static_cast<INT_PTR>(sizeof(kReplaceButtons) / sizeof(kReplaceButtons[0])))
    return NotShown;
  return kReplaceButtons[result - 1].choice;
}

bool WindowsUi::RenamePrompt(char* name) {
  return RunEditPrompt(static_cast<HWND>(window_.NativeHandle()), kRenamePrompt, name, name);
}

bool WindowsUi::WriteRetryPrompt(const char* text, const char* caption) {
  return MessageBoxA(static_cast<HWND>(window_.NativeHandle()), text, caption, MB_RETRYCANCEL | MB_ICONWARNING) ==
         IDRETRY;
}

bool RunLicenseDialog(void* owner, void* bitmap, const char* caption, const char* text) {
  if (text == nullptr) return true;
  // The licence's view lives as long as its window: the window is shown once in a run.
  TextView view;
  LicenseRequest request = {static_cast<HBITMAP>(bitmap), caption, text, &view};
  return RunDialog(static_cast<HWND>(owner), "LICENSEDLG", LicenseProcedure, &request) == 1;
}
