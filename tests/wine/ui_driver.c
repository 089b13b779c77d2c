/* The UI driver of the Windows tests: a console program that runs in the same Wine prefix and X display as
 * the program under test and works its windows as a person would, one command a line from standard input,
 * one answer a line on standard output. It lives as long as its input: a harness keeps one running and
 * starts the programs it tests beside it.
 *
 * Arguments are separated by blanks; an argument with blanks is written in double quotes, with the escapes
 * \\ \" \n \r \t and \xHH. A window is named by its handle (decimal) as "find" returned it; ID names one of
 * its controls by its dialog id (0: the window itself). Every answer is one line:
 *   ok [VALUE...]        texts in double quotes with the same escapes
 *   error MESSAGE        what went wrong, with what the driver saw
 * Commands:
 *   find MS CLASS TITLE      waits up to MS ms for a visible top-level window of that class and caption
 *                            ("*" matches any); answers its handle
 *   windows                  every top-level window: ok N, then N lines HANDLE VISIBLE PID "EXE" "CLASS" "TITLE"
 *   text HWND ID             the text of a control (WM_GETTEXT, all of it)
 *   state HWND ID            enabled=0|1 visible=0|1 checked=0|1|2 focus=0|1 style=0xHEX class="..."
 *                            rect=L,T,R,B (the rectangle in screen pixels)
 *   progress HWND ID         position, lower and upper bound of a progress bar
 *   items HWND ID            a combo box's list: the number of items, then each item's text
 *   settext HWND ID TEXT     replaces a control's text (WM_SETTEXT)
 *   type HWND ID TEXT        selects all of an edit field (the edit of a combo box) and types TEXT into it
 *                            character by character; refused when the field is disabled or hidden
 *   click HWND ID            presses a button (BM_CLICK, posted); refused when it is disabled or hidden
 *   key HWND NAME            presses escape, enter or tab in the window (posted to its focused control)
 *   close HWND               the close box (SC_CLOSE, posted)
 *   gone HWND MS             waits up to MS ms until the window is destroyed or hidden
 *   waittext HWND ID MS TEXT waits until the control's text contains TEXT
 *   waitstate HWND ID MS S   waits until the control is S: enabled, disabled, visible or hidden
 *   waitprogress HWND ID MS N  waits until a progress bar's position is at least N
 *   watch EXE                starts recording, beside the other commands, every top-level window that
 *                            becomes visible in a process whose file name is EXE
 *   watched MS               waits up to MS ms until such a process has started and ended, ends the
 *                            recording and answers the number of windows seen, then their captions
 *   shot HWND FILE           saves what the screen shows of the window (frame included) as a 24-bit BMP
 *   quit                     ends the driver
 * Waits poll every few milliseconds against a deadline; none of them sleeps a fixed time and hopes. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
/* After windows.h, which they build on. */
#include <commctrl.h>
#include <tlhelp32.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_ARGS 8
#define LINE_SIZE 65536
#define POLL_MS 5

/* ---- Answers -------------------------------------------------------------------------------------------- */

static void PutQuoted(FILE* out, const char* text) {
  fputc('"', out);
  for (const unsigned char* p = (const unsigned char*)text; *p != 0; p++) {
    if (*p == '"' || *p == '\\') fprintf(out, "\\%c", *p);
    else if (*p == '\n') fputs("\\n", out);
    else if (*p == '\r') fputs("\\r", out);
    else if (*p == '\t') fputs("\\t", out);
    else if (*p < 0x20 || *p == 0x7F) fprintf(out, "\\x%02X", *p);
    else fputc(*p, out);
  }
  fputc('"', out);
}

static void Fail(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  for (char* p = text; *p != 0; p++)
    if (*p == '\n' || *p == '\r') *p = ' ';
  printf("error %s\n", text);
}

/* ---- Reading commands --------------------------------------------------------------------------------- */

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Splits `line` in place into at most MAX_ARGS arguments; returns their number, -1 for a broken quote. */
static int SplitArgs(char* line, char** args) {
  int count = 0;
  char* in = line;
  while (count < MAX_ARGS) {
    while (*in == ' ' || *in == '\t') in++;
    if (*in == 0 || *in == '\n' || *in == '\r') break;
    char* out = in;
    args[count++] = out;
    if (*in == '"') {
      in++;
      for (;;) {
        if (*in == 0) return -1;
        if (*in == '"') { in++; break; }
        if (*in == '\\') {
          in++;
          if (*in == 'n') *out++ = '\n';
          else if (*in == 'r') *out++ = '\r';
          else if (*in == 't') *out++ = '\t';
          else if (*in == 'x' && HexDigit(in[1]) >= 0 && HexDigit(in[2]) >= 0) {
            *out++ = (char)(HexDigit(in[1]) * 16 + HexDigit(in[2]));
            in += 2;
          } else if (*in == 0) return -1;
          else *out++ = *in;
          in++;
        } else {
          *out++ = *in++;
        }
      }
      char* end = out;
      if (*in != 0 && *in != ' ' && *in != '\t' && *in != '\n' && *in != '\r') return -1;
      if (*in != 0) in++;
      *end = 0;
    } else {
      while (*in != 0 && *in != ' ' && *in != '\t' && *in != '\n' && *in != '\r') in++;
      if (*in != 0) *in++ = 0;
    }
  }
  return count;
}

/* ---- Windows and controls ----------------------------------------------------------------------------- */

static HWND ParseWindow(const char* text) { return (HWND)(INT_PTR)strtoul(text, NULL, 10); }

/* The control `id` of `window`, or the window itself for id 0; reports and returns NULL when missing. */
static HWND Control(const char* windowText, const char* idText) {
  HWND window = ParseWindow(windowText);
  if (!IsWindow(window)) {
    Fail("window %s does not exist", windowText);
    return NULL;
  }
  int id = atoi(idText);
  if (id == 0) return window;
  HWND control = GetDlgItem(window, id);
  if (control == NULL) Fail("window %s has no control %d", windowText, id);
  return control;
}

/* The whole text of a window, in a buffer the caller frees. */
static char* WindowText(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) length = 0;
  size_t size = (size_t)length + 2;
  for (;;) {
    char* text = (char*)calloc(size, 1);
    DWORD_PTR got = 0;
    SendMessageTimeoutA(window, WM_GETTEXT, size, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &got);
    /* The length may have grown between the two messages (a line written meanwhile): read again. */
    if ((size_t)got + 1 < size) return text;
    free(text);
    size *= 2;
  }
}

static void ClassOf(HWND window, char* out, int size) {
  if (!GetClassNameA(window, out, size)) out[0] = 0;
}

static int Matches(const char* pattern, const char* text) { return strcmp(pattern, "*") == 0 || strcmp(pattern, text) == 0; }

struct FindRequest {
  const char* className;
  const char* title;
  HWND found;
};

static BOOL CALLBACK FindVisible(HWND window, LPARAM param) {
  struct FindRequest* request = (struct FindRequest*)param;
  if (!IsWindowVisible(window)) return TRUE;
  char className[256];
  ClassOf(window, className, sizeof(className));
  if (!Matches(request->className, className)) return TRUE;
  char* title = WindowText(window);
  int match = Matches(request->title, title);
  free(title);
  if (!match) return TRUE;
  request->found = window;
  return FALSE;
}

static void ExeOfProcess(DWORD pid, char* out, size_t size) {
  out[0] = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == pid) {
      snprintf(out, size, "%s", entry.szExeFile);
      break;
    }
  }
  CloseHandle(snapshot);
}

/* The visible top-level windows in one line, for the failure of a wait: [CLASS "CAPTION" of EXE], ... */
struct WindowList {
  char* text;
  size_t size;
  size_t used;
  int count;
};

static void ListAppend(struct WindowList* list, const char* text) {
  size_t n = strlen(text);
  if (list->used + n + 1 > list->size) {
    list->size = (list->used + n + 1) * 2;
    list->text = (char*)realloc(list->text, list->size);
  }
  memcpy(list->text + list->used, text, n + 1);
  list->used += n;
}

static BOOL CALLBACK ListVisible(HWND window, LPARAM param) {
  struct WindowList* list = (struct WindowList*)param;
  if (!IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  char className[256], exe[MAX_PATH], line[1024];
  ClassOf(window, className, sizeof(className));
  ExeOfProcess(pid, exe, sizeof(exe));
  char* title = WindowText(window);
  snprintf(line, sizeof(line), "%s[%s \"%.200s\" of %s]", list->count ? ", " : "", className, title, exe);
  free(title);
  ListAppend(list, line);
  list->count++;
  return TRUE;
}

static char* VisibleWindows(void) {
  struct WindowList list = {NULL, 0, 0, 0};
  ListAppend(&list, "");
  EnumWindows(ListVisible, (LPARAM)&list);
  if (list.count == 0) ListAppend(&list, "none");
  return list.text;
}

/* ---- Commands ----------------------------------------------------------------------------------------- */

static void CmdFind(char** args) {
  DWORD timeout = strtoul(args[1], NULL, 10);
  DWORD start = GetTickCount();
  struct FindRequest request = {args[2], args[3], NULL};
  for (;;) {
    request.found = NULL;
    EnumWindows(FindVisible, (LPARAM)&request);
    if (request.found != NULL) {
      printf("ok %lu\n", (unsigned long)(UINT_PTR)request.found);
      return;
    }
    if (GetTickCount() - start >= timeout) break;
    Sleep(POLL_MS);
  }
  char* seen = VisibleWindows();
  Fail("no visible window of class \"%s\" with the caption \"%s\" within %lu ms; visible windows: %s", args[2],
       args[3], (unsigned long)timeout, seen);
  free(seen);
}

static void CmdWindows(void) {
  /* Each window on a line of its own: the handle, visibility, process, then class and caption quoted. */
  HWND windows[1024];
  int count = 0;
  for (HWND w = GetTopWindow(NULL); w != NULL && count < 1024; w = GetWindow(w, GW_HWNDNEXT)) windows[count++] = w;
  printf("ok %d\n", count);
  for (int i = 0; i < count; i++) {
    DWORD pid = 0;
    GetWindowThreadProcessId(windows[i], &pid);
    char className[256], exe[MAX_PATH];
    ClassOf(windows[i], className, sizeof(className));
    ExeOfProcess(pid, exe, sizeof(exe));
    char* title = WindowText(windows[i]);
    printf("%lu %d %lu ", (unsigned long)(UINT_PTR)windows[i], IsWindowVisible(windows[i]) ? 1 : 0, (unsigned long)pid);
    PutQuoted(stdout, exe);
    fputc(' ', stdout);
    PutQuoted(stdout, className);
    fputc(' ', stdout);
    PutQuoted(stdout, title);
    fputc('\n', stdout);
    free(title);
  }
}

static void CmdText(char** args) {
  HWND control = Control(args[1], args[2]);
  if (control == NULL) return;
  char* text = WindowText(control);
  fputs("ok ", stdout);
  PutQuoted(stdout, text);
  fputc('\n', stdout);
  free(text);
}

static void CmdState(char** args) {
  HWND control = Control(args[1], args[2]);
  if (control == NULL) return;
  char className[256];
  ClassOf(control, className, sizeof(className));
  int checked = 0;
  if (_stricmp(className, "Button") == 0) {
    DWORD_PTR state = 0;
    SendMessageTimeoutA(control, BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000, &state);
    checked = (int)state;
  }
  GUITHREADINFO info;
  info.cbSize = sizeof(info);
  int focus = GetGUIThreadInfo(GetWindowThreadProcessId(control, NULL), &info) && info.hwndFocus != NULL &&
              (info.hwndFocus == control || IsChild(control, info.hwndFocus));
  RECT rect;
  GetWindowRect(control, &rect);
  printf("ok enabled=%d visible=%d checked=%d focus=%d style=0x%08lX class=", IsWindowEnabled(control) ? 1 : 0,
         IsWindowVisible(control) ? 1 : 0, checked, focus, (unsigned long)GetWindowLongA(control, GWL_STYLE));
  PutQuoted(stdout, className);
  printf(" rect=%ld,%ld,%ld,%ld\n", rect.left, rect.top, rect.right, rect.bottom);
}

static int ProgressPosition(HWND control) {
  DWORD_PTR pos = 0;
  SendMessageTimeoutA(control, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 5000, &pos);
  return (int)pos;
}

static void CmdProgress(char** args) {
  HWND control = Control(args[1], args[2]);
  if (control == NULL) return;
  DWORD_PTR low = 0, high = 0;
  SendMessageTimeoutA(control, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, 5000, &low);
  SendMessageTimeoutA(control, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, 5000, &high);
  printf("ok %d %d %d\n", ProgressPosition(control), (int)low, (int)high);
}

static void CmdItems(char** args) {
  HWND control = Control(args[1], args[2]);
  if (control == NULL) return;
  DWORD_PTR count = 0;
  if (!SendMessageTimeoutA(control, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count) || (LRESULT)count < 0) {
    Fail("control %s is not a combo box", args[2]);
    return;
  }
  printf("ok %d", (int)count);
  for (int i = 0; i < (int)count; i++) {
    /* Asked in UTF-16: Wine hands an item of another process's combo box to an ANSI caller unconverted,
     * and the ANSI length would then be too short for it. */
    DWORD_PTR length = 0;
    SendMessageTimeoutW(control, CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 5000, &length);
    WCHAR* wide = (WCHAR*)calloc((size_t)length + 2, sizeof(WCHAR));
    SendMessageTimeoutW(control, CB_GETLBTEXT, i, (LPARAM)wide, SMTO_ABORTIFHUNG, 5000, &length);
    int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, NULL, 0, NULL, NULL);
    char* item = (char*)calloc((size_t)size + 1, 1);
    WideCharToMultiByte(CP_ACP, 0, wide, -1, item, size, NULL, NULL);
    fputc(' ', stdout);
    PutQuoted(stdout, item);
    free(item);
    free(wide);
  }
  fputc('\n', stdout);
}

static void CmdSetText(char** args) {
  HWND control = Control(args[1], args[2]);
  if (control == NULL) return;
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutA(control, WM_SETTEXT, 0, (LPARAM)args[3], SMTO_ABORTIFHUNG, 5000, &result))
    Fail("the window did not answer WM_SETTEXT");
  else
    printf("ok\n");
}

/* A person can only use a control that is visible and enabled, in a window that is too. */
static int Usable(HWND control, const char* what) {
  HWND top = GetAncestor(control, GA_ROOT);
  if (!IsWindowVisible(control) || (top != NULL && !IsWindowVisible(top))) {
    Fail("%s is hidden", what);
    return 0;
  }
  if (!IsWindowEnabled(control) || (top != NULL && !IsWindowEnabled(top))) {
    Fail("%s is disabled", what);
    return 0;
  }
  return 1;
}

static void CmdType(char** args) {
  HWND control = Control(args[1], args[2]);
  if (control == NULL) return;
  char className[256];
  ClassOf(control, className, sizeof(className));
  HWND edit = control;
  if (_stricmp(className, "ComboBox") == 0) {
    edit = FindWindowExA(control, NULL, "Edit", NULL);
    if (edit == NULL) {
      Fail("combo box %s has no edit field", args[2]);
      return;
    }
  }
  if (!Usable(control, "the field")) return;
  DWORD_PTR result;
  SendMessageTimeoutA(edit, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, 5000, &result);
  for (const unsigned char* p = (const unsigned char*)args[3]; *p != 0; p++) {
    if (!SendMessageTimeoutA(edit, WM_CHAR, *p, 1, SMTO_ABORTIFHUNG, 5000, &result)) {
      Fail("the field did not take the character %u", *p);
      return;
    }
  }
  printf("ok\n");
}

static void CmdClick(char** args) {
  HWND control = Control(args[1], args[2]);
  if (control == NULL) return;
  if (!Usable(control, "the button")) return;
  /* Posted, not sent: the button's command may run a modal loop (a prompt) or the whole extraction. */
  PostMessageA(control, BM_CLICK, 0, 0);
  printf("ok\n");
}

static void CmdKey(char** args) {
  HWND window = ParseWindow(args[1]);
  if (!IsWindow(window)) {
    Fail("window %s does not exist", args[1]);
    return;
  }
  WPARAM key;
  if (strcmp(args[2], "escape") == 0) key = VK_ESCAPE;
  else if (strcmp(args[2], "enter") == 0) key = VK_RETURN;
  else if (strcmp(args[2], "tab") == 0) key = VK_TAB;
  else {
    Fail("unknown key %s", args[2]);
    return;
  }
  if (!Usable(window, "the window")) return;
  /* The key goes where the keyboard would send it: the window's focused control; the dialog's message loop
   * turns Escape and Enter into its commands. */
  HWND target = window;
  GUITHREADINFO info;
  info.cbSize = sizeof(info);
  if (GetGUIThreadInfo(GetWindowThreadProcessId(window, NULL), &info) && info.hwndFocus != NULL &&
      (info.hwndFocus == window || IsChild(window, info.hwndFocus)))
    target = info.hwndFocus;
  UINT scan = MapVirtualKeyA((UINT)key, 0);
  PostMessageA(target, WM_KEYDOWN, key, 1 | (scan << 16));
  PostMessageA(target, WM_KEYUP, key, 1 | (scan << 16) | 0xC0000000u);
  printf("ok\n");
}

static void CmdClose(char** args) {
  HWND window = ParseWindow(args[1]);
  if (!IsWindow(window)) {
    Fail("window %s does not exist", args[1]);
    return;
  }
  PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  printf("ok\n");
}

static void CmdGone(char** args) {
  HWND window = ParseWindow(args[1]);
  DWORD timeout = strtoul(args[2], NULL, 10);
  DWORD start = GetTickCount();
  while (IsWindow(window) && IsWindowVisible(window)) {
    if (GetTickCount() - start >= timeout) {
      char* title = WindowText(window);
      Fail("window %s (\"%s\") is still there after %lu ms", args[1], title, (unsigned long)timeout);
      free(title);
      return;
    }
    Sleep(POLL_MS);
  }
  printf("ok\n");
}

static void CmdWaitText(char** args) {
  HWND control = Control(args[1], args[2]);
  if (control == NULL) return;
  DWORD timeout = strtoul(args[3], NULL, 10);
  DWORD start = GetTickCount();
  for (;;) {
    char* text = WindowText(control);
    if (strstr(text, args[4]) != NULL) {
      fputs("ok ", stdout);
      PutQuoted(stdout, text);
      fputc('\n', stdout);
      free(text);
      return;
    }
    if (!IsWindow(control) || GetTickCount() - start >= timeout) {
      Fail("control %s never showed \"%s\" within %lu ms; its text: \"%.2000s\"", args[2], args[4],
           (unsigned long)timeout, text);
      free(text);
      return;
    }
    free(text);
    Sleep(POLL_MS);
  }
}

static void CmdWaitState(char** args) {
  HWND control = Control(args[1], args[2]);
  if (control == NULL) return;
  DWORD timeout = strtoul(args[3], NULL, 10);
  const char* want = args[4];
  DWORD start = GetTickCount();
  for (;;) {
    int holds;
    if (strcmp(want, "enabled") == 0) holds = IsWindowEnabled(control);
    else if (strcmp(want, "disabled") == 0) holds = !IsWindowEnabled(control);
    else if (strcmp(want, "visible") == 0) holds = IsWindowVisible(control);
    else if (strcmp(want, "hidden") == 0) holds = !IsWindowVisible(control);
    else {
      Fail("unknown state %s", want);
      return;
    }
    if (holds) {
      printf("ok\n");
      return;
    }
    if (!IsWindow(control) || GetTickCount() - start >= timeout) {
      Fail("control %s is not %s after %lu ms", args[2], want, (unsigned long)timeout);
      return;
    }
    Sleep(POLL_MS);
  }
}

static void CmdWaitProgress(char** args) {
  HWND control = Control(args[1], args[2]);
  if (control == NULL) return;
  DWORD timeout = strtoul(args[3], NULL, 10);
  int want = atoi(args[4]);
  DWORD start = GetTickCount();
  for (;;) {
    int pos = ProgressPosition(control);
    if (pos >= want) {
      printf("ok %d\n", pos);
      return;
    }
    if (!IsWindow(control) || GetTickCount() - start >= timeout) {
      Fail("progress bar %s stayed at %d (wanted %d) for %lu ms", args[2], pos, want, (unsigned long)timeout);
      return;
    }
    Sleep(POLL_MS);
  }
}

/* ---- watch: which windows does a program show? -------------------------------------------------------- */

/* A thread of the driver records, while the harness goes on working windows, every top-level window that
 * becomes visible in a process of the given file name. */
#define MAX_SEEN 32
#define MAX_PIDS 64
static struct {
  CRITICAL_SECTION lock;
  HANDLE thread;
  volatile LONG stop;
  char exe[MAX_PATH];
  DWORD pids[MAX_PIDS];
  int pidCount;
  int live; /* processes of that name running at the last look */
  HWND seen[MAX_SEEN];
  char titles[MAX_SEEN][256];
  int seenCount;
} watch;

static BOOL CALLBACK WatchWindow(HWND window, LPARAM param) {
  (void)param;
  if (!IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  int ours = 0;
  for (int i = 0; i < watch.pidCount; i++) ours |= watch.pids[i] == pid;
  if (!ours) return TRUE;
  for (int i = 0; i < watch.seenCount; i++)
    if (watch.seen[i] == window) return TRUE;
  if (watch.seenCount < MAX_SEEN) {
    watch.seen[watch.seenCount] = window;
    /* For another process's window this reads the caption without sending it a message. */
    GetWindowTextA(window, watch.titles[watch.seenCount], sizeof(watch.titles[0]));
    watch.seenCount++;
  }
  return TRUE;
}

/* Adds the live processes named like the watch's to its list; returns their number. */
static int FindProcesses(void) {
  int live = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (_stricmp(entry.szExeFile, watch.exe) != 0) continue;
    live++;
    int known = 0;
    for (int i = 0; i < watch.pidCount; i++) known |= watch.pids[i] == entry.th32ProcessID;
    if (!known && watch.pidCount < MAX_PIDS) watch.pids[watch.pidCount++] = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return live;
}

static DWORD WINAPI WatchLoop(LPVOID unused) {
  (void)unused;
  while (!watch.stop) {
    EnterCriticalSection(&watch.lock);
    watch.live = FindProcesses();
    EnumWindows(WatchWindow, 0);
    LeaveCriticalSection(&watch.lock);
    Sleep(1);
  }
  return 0;
}

static void CmdWatch(char** args) {
  if (watch.thread != NULL) {
    Fail("a watch is running already");
    return;
  }
  EnterCriticalSection(&watch.lock);
  snprintf(watch.exe, sizeof(watch.exe), "%s", args[1]);
  watch.stop = 0;
  watch.pidCount = watch.live = watch.seenCount = 0;
  LeaveCriticalSection(&watch.lock);
  watch.thread = CreateThread(NULL, 0, WatchLoop, NULL, 0, NULL);
  if (watch.thread == NULL) Fail("the watch could not start");
  else printf("ok\n");
}

static void PutSeen(void) {
  for (int i = 0; i < watch.seenCount; i++) {
    fputc(' ', stdout);
    PutQuoted(stdout, watch.titles[i]);
  }
}

static void CmdWatched(char** args) {
  if (watch.thread == NULL) {
    Fail("no watch is running");
    return;
  }
  DWORD timeout = strtoul(args[1], NULL, 10);
  DWORD start = GetTickCount();
  int ended;
  for (;;) {
    EnterCriticalSection(&watch.lock);
    ended = watch.pidCount > 0 && watch.live == 0;
    LeaveCriticalSection(&watch.lock);
    if (ended || GetTickCount() - start >= timeout) break;
    Sleep(POLL_MS);
  }
  InterlockedExchange(&watch.stop, 1);
  WaitForSingleObject(watch.thread, INFINITE);
  CloseHandle(watch.thread);
  watch.thread = NULL;
  if (ended) {
    printf("ok %d", watch.seenCount);
    PutSeen();
    fputc('\n', stdout);
    return;
  }
  printf("error %s %s within %lu ms; windows it showed:", watch.exe,
         watch.pidCount == 0 ? "never started" : "did not end", (unsigned long)timeout);
  PutSeen();
  fputc('\n', stdout);
}

/* ---- Screenshots ---------------------------------------------------------------------------------------- */

/* What the screen shows in `rect`, as bottom-up 24-bit rows padded to 4 bytes; NULL on failure. */
static unsigned char* Capture(const RECT* rect, DWORD* size) {
  int width = rect->right - rect->left, height = rect->bottom - rect->top;
  if (width <= 0 || height <= 0) return NULL;
  HDC screen = GetDC(NULL);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BOOL copied = BitBlt(memory, 0, 0, width, height, screen, rect->left, rect->top, SRCCOPY | CAPTUREBLT);
  SelectObject(memory, old);
  BITMAPINFOHEADER header;
  memset(&header, 0, sizeof(header));
  header.biSize = sizeof(header);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  DWORD stride = ((DWORD)width * 3 + 3) & ~3u;
  *size = stride * (DWORD)height;
  unsigned char* pixels = (unsigned char*)malloc(*size);
  int rows = copied ? GetDIBits(memory, bitmap, 0, (UINT)height, pixels, (BITMAPINFO*)&header, DIB_RGB_COLORS) : 0;
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(NULL, screen);
  if (rows != height) {
    free(pixels);
    return NULL;
  }
  return pixels;
}

struct PaintCheck {
  int pending;
};

static BOOL CALLBACK ChildPending(HWND child, LPARAM param) {
  if (IsWindowVisible(child) && GetUpdateRect(child, NULL, FALSE)) ((struct PaintCheck*)param)->pending = 1;
  return TRUE;
}

static void CmdShot(char** args) {
  HWND window = ParseWindow(args[1]);
  if (!IsWindow(window) || !IsWindowVisible(window)) {
    Fail("window %s is not on the screen", args[1]);
    return;
  }
  /* Have the window paint itself afresh and wait until it and its controls have done so (up to 3 s): a
   * window that was just uncovered may not have repainted yet. The display receives what a window painted a
   * little later, so the picture is taken once three captures in a row agree (up to 3 s more). */
  RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  DWORD start = GetTickCount();
  for (;;) {
    struct PaintCheck check = {GetUpdateRect(window, NULL, FALSE) ? 1 : 0};
    EnumChildWindows(window, ChildPending, (LPARAM)&check);
    if (!check.pending || GetTickCount() - start > 3000) break;
    Sleep(POLL_MS);
  }
  RECT rect;
  GetWindowRect(window, &rect);
  DWORD size = 0;
  unsigned char* pixels = Capture(&rect, &size);
  for (int tries = 0, same = 0; pixels != NULL && tries < 30 && same < 2; tries++) {
    Sleep(100);
    DWORD againSize = 0;
    unsigned char* again = Capture(&rect, &againSize);
    same = again != NULL && againSize == size && memcmp(again, pixels, size) == 0 ? same + 1 : 0;
    free(pixels);
    pixels = again;
  }
  if (pixels == NULL) {
    Fail("the screen could not be read");
    return;
  }
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  BITMAPFILEHEADER file;
  BITMAPINFOHEADER header;
  memset(&file, 0, sizeof(file));
  memset(&header, 0, sizeof(header));
  file.bfType = 0x4D42; /* "BM" */
  file.bfOffBits = sizeof(file) + sizeof(header);
  file.bfSize = file.bfOffBits + size;
  header.biSize = sizeof(header);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  header.biCompression = BI_RGB;
  header.biSizeImage = size;
  FILE* out = fopen(args[2], "wb");
  if (out == NULL) {
    Fail("cannot write %s", args[2]);
    free(pixels);
    return;
  }
  int ok = fwrite(&file, sizeof(file), 1, out) == 1 && fwrite(&header, sizeof(header), 1, out) == 1 &&
           fwrite(pixels, size, 1, out) == 1;
  ok = fclose(out) == 0 && ok;
  free(pixels);
  if (ok) printf("ok %d %d\n", width, height);
  else Fail("cannot write %s", args[2]);
}

/* ---- The loop ------------------------------------------------------------------------------------------- */

struct Command {
  const char* name;
  int argCount; /* the name included */
  void (*run)(char** args);
};

static const struct Command kCommands[] = {
    {"find", 4, CmdFind},         {"text", 3, CmdText},           {"state", 3, CmdState},
    {"progress", 3, CmdProgress}, {"items", 3, CmdItems},         {"settext", 4, CmdSetText},
    {"type", 4, CmdType},         {"click", 3, CmdClick},         {"key", 3, CmdKey},
    {"close", 2, CmdClose},       {"gone", 3, CmdGone},           {"waittext", 5, CmdWaitText},
    {"waitstate", 5, CmdWaitState}, {"waitprogress", 5, CmdWaitProgress}, {"watch", 2, CmdWatch},
    {"watched", 2, CmdWatched},
    {"shot", 3, CmdShot},
};

int main(void) {
  static char line[LINE_SIZE];
  InitializeCriticalSection(&watch.lock);
  while (fgets(line, sizeof(line), stdin) != NULL) {
    char* args[MAX_ARGS];
    int count = SplitArgs(line, args);
    if (count < 0) {
      Fail("unbalanced quotes");
      fflush(stdout);
      continue;
    }
    if (count == 0) continue;
    if (strcmp(args[0], "quit") == 0) {
      printf("ok\n");
      break;
    }
    if (strcmp(args[0], "windows") == 0) {
      CmdWindows();
      fflush(stdout);
      continue;
    }
    const struct Command* command = NULL;
    for (size_t i = 0; i < sizeof(kCommands) / sizeof(kCommands[0]); i++)
      if (strcmp(kCommands[i].name, args[0]) == 0) command = &kCommands[i];
    if (command == NULL) Fail("unknown command %s", args[0]);
    else if (count != command->argCount) Fail("%s takes %d arguments", args[0], command->argCount - 1);
    else command->run(args);
    fflush(stdout);
  }
  return 0;
}
