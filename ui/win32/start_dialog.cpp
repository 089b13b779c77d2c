// The engine's file helpers come before the system headers, whose macros would rename two of them.
#include "platform/fs.h"
#include "ui/win32/start_dialog.h"

#include <richedit.h>
#include <shlobj.h>

#include "platform/messages.h"
#include "ui/win32/dialog_hook.h"
#include "ui/win32/text_view.h"
#include "ui/win32/ui_support.h"
#include "ui/win32/windows_ui.h"

namespace {

enum : int {
  kIdDestination = 101,
  kIdBrowse = 102,
  kIdTextArea = 103,
  kIdProgress = 104,
  kIdPicture = 105,
};

// File-system auto-completion for the destination's edit field, from a shell library that the process
// has loaded already (it is not loaded for this); looked up once.
void AutoCompleteFolders(HWND comboBox) {
  typedef HRESULT(WINAPI * AutoComplete)(HWND, DWORD);
  static bool looked = false;
  static AutoComplete autoComplete = nullptr;
  if (NtMajorVersion() < 5) return;
  if (!looked) {
    looked = true;
    HMODULE shell = GetModuleHandleA("shlwapi.dll");
    if (shell != nullptr)
      autoComplete = reinterpret_cast<AutoComplete>(reinterpret_cast<void*>(GetProcAddress(shell, "SHAutoComplete")));
  }
  if (autoComplete == nullptr) return;
  char className[16];
  HWND edit = comboBox;
  if (GetClassNameA(comboBox, className, sizeof(className)) == 0 || CompareIgnoreCase(className, "EDIT") != 0)
    edit = FindWindowExA(comboBox, nullptr, "EDIT", nullptr);
  if (edit != nullptr) autoComplete(edit, 0x10 /* SHACF_FILESYS_ONLY */);
}

}  // namespace

bool StartDialog::CanShowWindows() {
  HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  return true;
}

int StartDialog::Run(StartEvents& events) {
  UiSupport support;
  // The information text's view lives as long as the dialog (the licence window has its own).
  TextView startView;
  startView_ = &startView;
  events_ = &events;
  INT_PTR result = DialogBoxParamA(GetModuleHandleA(nullptr), "STARTDLG", nullptr, Procedure,
                                   reinterpret_cast<LPARAM>(this));
  window_ = nullptr;
  events_ = nullptr;
  startView_ = nullptr;
  return static_cast<int>(result);
}

INT_PTR CALLBACK StartDialog::Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, "STARTDLG");
  if (message == WM_INITDIALOG) {
    reinterpret_cast<StartDialog*>(lParam)->Initialize(dialog);
    return TRUE;  // the dialog manager sets the default focus
  }
  StartDialog* self = reinterpret_cast<StartDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (message != WM_COMMAND || self == nullptr || self->events_ == nullptr) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      self->events_->OnInstall();
      return TRUE;
    case IDCANCEL:
      self->events_->OnCancel();
      return TRUE;
    case kIdBrowse:
      self->Browse();
      return TRUE;
    default:
      return FALSE;
  }
}

void StartDialog::Initialize(HWND dialog) {
  window_ = dialog;
  SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
  if (icon_ != nullptr) SendMessageA(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  if (bitmap_ != nullptr)
    SendDlgItemMessageA(dialog, kIdPicture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap_));
  ReplaceTextArea();
  AutoCompleteFolders(GetDlgItem(dialog, kIdDestination));
  events_->OnInitialize();
}

// The template's edit control is a placeholder: a rich-edit control of the same place takes its id, so that
// error lines can be bold and coloured. Without the rich-edit library the plain control stays.
void StartDialog::ReplaceTextArea() {
  HWND old = GetDlgItem(window_, kIdTextArea);
  RECT r;
  GetWindowRect(old, &r);
  MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&r), 2);
  HWND rich = CreateWindowExA(0, "RichEdit", "",
                              WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_BORDER | WS_TABSTOP | ES_MULTILINE |
                                  ES_AUTOVSCROLL | ES_READONLY,
                              r.left, r.top, r.right - r.left + 1, r.bottom - r.top + 1, window_,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIdTextArea)), GetModuleHandleA(nullptr),
                              nullptr);
  if (rich == nullptr) return;
  SetWindowPos(rich, old, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOOWNERZORDER);
  DestroyWindow(old);
  SendMessageA(rich, WM_SETFONT, SendMessageA(window_, WM_GETFONT, 0, 0), 0);
  SendMessageA(rich, EM_EXLIMITTEXT, 0, 4194304);
}

void StartDialog::Browse() {
  BROWSEINFOA info;
  MemFill(&info, 0, sizeof(info));
  char name[MAX_PATH];
  info.hwndOwner = window_;
  info.pszDisplayName = name;
  info.lpszTitle = LoadText(MsgSelectDestination);
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  LPITEMIDLIST list = SHBrowseForFolderA(&info);
  if (list == nullptr) return;
  char folder[MAX_PATH];
  if (SHGetPathFromIDListA(list, folder)) SetDlgItemTextA(window_, kIdDestination, folder);
  IMalloc* allocator = nullptr;
  if (SUCCEEDED(SHGetMalloc(&allocator))) {
    allocator->Free(list);
    allocator->Release();
  }
}

void StartDialog::End(int result) {
  if (window_ != nullptr) EndDialog(window_, result);
}

void StartDialog::PressInstall(bool now) {
  if (window_ == nullptr) return;
  // Sent: Install runs to its end inside the caller, before the window was ever shown. Posted: it runs
  // once the window is on the screen.
  if (now) {
    SendMessageA(window_, WM_COMMAND, IDOK, 0);
    return;
  }
  // The dialog manager would show the window only once its queue runs empty, after the posted Install
  // had run the whole extraction with the window hidden: it is shown first.
  ShowWindow(window_, SW_SHOWNORMAL);
  PostMessageA(window_, WM_COMMAND, IDOK, 0);
}

void StartDialog::SetCaption(const char* text) { SetWindowTextA(window_, text); }

void StartDialog::ShowInfoText(const char* text) {
  if (startView_ != nullptr) startView_->Show(GetModuleHandleA(nullptr), GetDlgItem(window_, kIdTextArea), text);
}

// The information text goes, however it was shown: the text area itself is emptied and shown.
void StartDialog::ClearText() {
  if (startView_ != nullptr) startView_->Destroy();
  HWND area = GetDlgItem(window_, kIdTextArea);
  ShowWindow(area, SW_SHOW);
  SendMessageA(area, EM_SETSEL, 0, -1);
  SendMessageA(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
  SetFocus(area);
}

void StartDialog::SetDestination(const char* text) { SetDlgItemTextA(window_, kIdDestination, text); }

void StartDialog::AddDestinationChoice(const char* text) {
  SendDlgItemMessageA(window_, kIdDestination, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

void StartDialog::GetDestination(char* output, size_t size) {
  output[0] = 0;
  GetDlgItemTextA(window_, kIdDestination, output, static_cast<int>(size));
}

void StartDialog::EnableDestination(bool enable) { EnableWindow(GetDlgItem(window_, kIdDestination), enable); }
void StartDialog::EnableBrowse(bool enable) { EnableWindow(GetDlgItem(window_, kIdBrowse), enable); }
void StartDialog::EnableInstall(bool enable) { EnableWindow(GetDlgItem(window_, IDOK), enable); }
void StartDialog::SetInstallText(const char* text) {
  if (window_ != nullptr) SetDlgItemTextA(window_, IDOK, text);
}

void StartDialog::ShowWarning(const char* text, const char* caption) {
  MessageBoxA(window_, text, caption, MB_ICONEXCLAMATION);
}

bool StartDialog::AskYesNo(const char* question, const char* caption) {
  return MessageBoxA(window_, question, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool StartDialog::AskLicense(const char* caption, const char* text) {
  return RunLicenseDialog(window_, bitmap_, caption, text);
}

void StartDialog::WaitUntilClosed(bool closeAtOnce, const int32_t* cancelState) {
  if (window_ == nullptr) return;
  ShowWindow(window_, SW_SHOWNORMAL);  // also in silent mode: the user sees what stopped the run
  if (closeAtOnce) SendMessageA(window_, WM_COMMAND, IDOK, 0);
  MSG msg;
  while (*cancelState != 2 && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (window_ != nullptr && IsDialogMessageA(window_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}
