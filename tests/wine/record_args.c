/* A stand-in for a setup program in the Windows tests of the follow-up actions. It writes what it was
 * started with to the file named by TOLVEX_RECORD_FILE, one item a line:
 *   its command line, its current folder, the variable "sfxname" ("-" when unset), its own path, and
 *   whether the window named by TOLVEX_RECORD_WINDOW (a decimal handle) was hidden while it ran
 *   ("hidden", "visible", or "-" without such a variable).
 * The record is written under another name and renamed only after a pause, so it exists when the program
 * has ended but hardly ever before: a caller that finds it right after starting the program has waited. */
#include <stdlib.h>
#include <windows.h>

static void Append(char* record, size_t size, const char* text) {
  size_t n = lstrlenA(record);
  lstrcpynA(record + n, text, (int)(size - n));
  n = lstrlenA(record);
  if (n + 2 < size) lstrcpyA(record + n, "\r\n");
}

/* Waits until the window is hidden, for at most 5 seconds: the installer hides it right after starting
 * this program, so a correct caller is seen at once and a faulty one as "visible". */
static const char* WindowState(void) {
  char text[32];
  DWORD n = GetEnvironmentVariableA("TOLVEX_RECORD_WINDOW", text, sizeof(text));
  if (n == 0 || n >= sizeof(text)) return "-";
  HWND window = (HWND)(INT_PTR)strtoul(text, NULL, 10);
  for (int i = 0; i < 100; i++) {
    if (!IsWindowVisible(window)) return "hidden";
    Sleep(50);
  }
  return "visible";
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("TOLVEX_RECORD_FILE", path, sizeof(path) - 8);
  if (n == 0 || n >= sizeof(path) - 8) return 2;
  char pending[MAX_PATH];
  lstrcpyA(pending, path);
  lstrcatA(pending, ".part");

  static char record[16384];
  char text[4096];
  Append(record, sizeof(record), GetCommandLineA());
  n = GetCurrentDirectoryA(sizeof(text), text);
  Append(record, sizeof(record), n != 0 && n < sizeof(text) ? text : "?");
  n = GetEnvironmentVariableA("sfxname", text, sizeof(text));
  Append(record, sizeof(record), n != 0 && n < sizeof(text) ? text : "-");
  n = GetModuleFileNameA(NULL, text, sizeof(text));
  Append(record, sizeof(record), n != 0 && n < sizeof(text) ? text : "?");
  Append(record, sizeof(record), WindowState());

  HANDLE file = CreateFileA(pending, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  BOOL ok = WriteFile(file, record, lstrlenA(record), &written, NULL);
  CloseHandle(file);
  if (!ok) return 4;
  Sleep(300);
  return MoveFileExA(pending, path, MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
