#include "ui/posix/console_ui.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "app/globals.h"
#include "platform/fs.h"

// Texts of the engine are ANSI (code page 1252); the terminal speaks UTF-8.
static void PutAnsi(const char* text) {
  WChar wide[kErrorSinkSize];
  if (!AnsiToWide(text, wide, kErrorSinkSize)) {
    fputs(text, stderr);
    return;
  }
  for (const WChar* p = wide; *p != 0; p++) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      p++;
    }
    char out[4];
    int n;
    if (c < 0x80) {
      out[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      out[0] = static_cast<char>(0xC0 | (c >> 6));
      out[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      out[0] = static_cast<char>(0xE0 | (c >> 12));
      out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      out[0] = static_cast<char>(0xF0 | (c >> 18));
      out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    fwrite(out, 1, n, stderr);
  }
}

ConsoleUi::ConsoleUi() : terminal_(isatty(STDERR_FILENO) != 0) {}

void ConsoleUi::ClearProgress() {
  if (progressShown_) {
    fputs("\r\033[K", stderr);
    progressShown_ = false;
  }
}

void ConsoleUi::WriteLine(const char* text, bool isError) {
  ClearProgress();
  if (isError && terminal_) fputs("\033[1;31m", stderr);
  PutAnsi(text);
  if (isError && terminal_) fputs("\033[0m", stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

void ConsoleUi::SetProgress(uint32_t percent) {
  if (!terminal_) return;
  char bar[41];
  uint32_t filled = percent > 100 ? 40 : percent * 40 / 100;
  for (uint32_t i = 0; i < 40; i++) bar[i] = i < filled ? '#' : '.';
  bar[40] = 0;
  fprintf(stderr, "\r[%s] %3u%%", bar, percent > 100 ? 100 : percent);
  fflush(stderr);
  progressShown_ = true;
}

bool ConsoleUi::ReadAnswer(char* line, size_t size, bool echo) {
  fflush(stderr);
  bool stdinTerminal = isatty(STDIN_FILENO) != 0;
  struct termios saved;
  bool restore = false;
  if (!echo && stdinTerminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    restore = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  bool ok = fgets(line, static_cast<int>(size), stdin) != nullptr;
  if (restore) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    fputc('\n', stderr);
  }
  if (!ok) {
    line[0] = 0;
    return false;
  }
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  return true;
}

bool ConsoleUi::PasswordPrompt(const char* name, char* password) {
  ClearProgress();
  fputs("Enter password for ", stderr);
  PutAnsi(name);
  fputs(": ", stderr);
  char line[kPasswordSize + 2];
  bool ok = ReadAnswer(line, sizeof(line), false);
  if (ok) StrCopyBounded(password, line, kPasswordSize);
  MemFill(line, 0, sizeof(line));
  return ok;
}

bool ConsoleUi::NextVolumePrompt(char* name) {
  ClearProgress();
  fputs("Next volume: ", stderr);
  PutAnsi(name);
  fputs("\nPress Enter to try again, type another name, or q to give up: ", stderr);
  char line[kNameSize];
  if (!ReadAnswer(line, sizeof(line), true)) return false;
  if (strcmp(line, "q") == 0 || strcmp(line, "Q") == 0) return false;
  if (line[0] != 0) StrCopyBounded(name, line, kNameSize);
  return true;
}

UiBackend::ReplaceChoice ConsoleUi::ReplacePrompt(const char* name, uint32_t newSize, uint32_t newDosTime) {
  ClearProgress();
  TimeStamp t;
  UnpackDosTime(t, newDosTime);
  fputs("The file ", stderr);
  PutAnsi(name);
  fprintf(stderr, " already exists.\nReplace it with the archived one (%u bytes, %04d-%02d-%02d %02d:%02d)?\n",
          newSize, t.year, t.month, t.day, t.hour, t.minute);
  for (;;) {
    fputs("[y]es [n]o [A]ll [N]one [r]ename [c]ancel ", stderr);
    char line[16];
    if (!ReadAnswer(line, sizeof(line), true)) return Cancel;
    switch (line[0]) {
      case 'y': case 'Y': return Replace;
      case 'n': return Skip;
      case 'A': case 'a': return ReplaceAll;
      case 'N': return SkipAll;
      case 'r': case 'R': return Rename;
      case 'c': case 'C': return Cancel;
      default: break;
    }
  }
}

bool ConsoleUi::RenamePrompt(char* name) {
  fputs("New name: ", stderr);
  char line[kNameSize];
  if (!ReadAnswer(line, sizeof(line), true) || line[0] == 0) return false;
  StrCopyBounded(name, line, 80);
  return true;
}

bool ConsoleUi::WriteRetryPrompt(const char* text, const char* caption) {
  ClearProgress();
  PutAnsi(caption);
  fputs(": ", stderr);
  PutAnsi(text);
  fputs("\n[r]etry [c]ancel ", stderr);
  char line[16];
  if (!ReadAnswer(line, sizeof(line), true)) return false;
  return line[0] == 'r' || line[0] == 'R';
}

static void OnBreak(int) { Sfx.CancelState = 1; }

void ConsoleUi::InstallBreakHandler() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnBreak;
  sigaction(SIGINT, &action, nullptr);
}
