#include "ui/posix/console_ui.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/posix/posix_internal.h"
#include "ui/html_text.h"

// Texts of the engine are ANSI (code page 1252); the terminal speaks UTF-8. A line is shown the way the
// system names its paths, so the engine's "docs\readme.txt" reads "docs/readme.txt" here.
static void PutAnsi(const char* text) {
  char native[3 * kErrorSinkSize + 1];  // every code page 1252 byte takes at most three UTF-8 bytes
  if (!PosixPathFromAnsi(text, native, sizeof(native))) StrCopyBounded(native, text, sizeof(native));
  fputs(native, stderr);
}

// An ANSI text as it reads: every character in UTF-8, backslashes kept (it is prose, not a path).
static void PutProse(const char* text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    char utf8[8];
    if (PosixUtf8FromCodePoint(Cp1252ToUnicode(static_cast<byte>(text[i])), utf8, sizeof(utf8))) fputs(utf8, stderr);
  }
}

ConsoleUi::ConsoleUi() : terminal_(isatty(STDERR_FILENO) != 0) {
  StrCopy(caption_, "Tolvex self-extracting archive");  // the start window's own caption
}

void ConsoleUi::ClearProgress() {
  if (progressShown_) {
    fputs("\r\033[K", stderr);
    progressShown_ = false;
  }
}

void ConsoleUi::WriteLine(const char* text, bool isError) {
  ClearProgress();
  // The line is put together first and written in one piece: standard error has no buffer, and an
  // installation writes a line for every file.
  const bool red = isError && terminal_;
  char line[3 * kErrorSinkSize + 16];  // the colour codes, the text in UTF-8 (see PutAnsi), the line end
  char* native = red ? StrCopy(line, "\033[1;31m") : line;
  const size_t room = sizeof(line) - static_cast<size_t>(native - line) - 6;
  if (!PosixPathFromAnsi(text, native, room)) StrCopyBounded(native, text, room);
  StrCat(native, red ? "\033[0m\n" : "\n");
  fputs(line, stderr);
  fflush(stderr);
}

void ConsoleUi::SetProgress(uint32_t percent) {
  // Reading the script before the start reports progress too; the bar belongs to the installation.
  if (!terminal_ || (events_ != nullptr && !installing_)) return;
  char bar[41];
  uint32_t filled = percent > 100 ? 40 : percent * 40 / 100;
  for (uint32_t i = 0; i < 40; i++) bar[i] = i < filled ? '#' : '.';
  bar[40] = 0;
  fprintf(stderr, "\r[%s] %3u%%", bar, percent > 100 ? 100 : percent);
  fflush(stderr);
  progressShown_ = true;
}

ConsoleUi::Answer ConsoleUi::ReadAnswer(char* answer, size_t size, bool secret) {
  answer[0] = 0;
  fflush(stderr);
  bool stdinTerminal = isatty(STDIN_FILENO) != 0;
  struct termios saved;
  bool restore = false;
  if (secret && stdinTerminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    restore = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  // The whole line, however long, so that its rest is never taken for the next answer.
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length = getline(&line, &capacity, stdin);
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // Nothing echoed the line end (a hidden answer, or input that is not a terminal): end the prompt's line.
  if (restore || !stdinTerminal) fputc('\n', stderr);
  if (length < 0) {  // end of input, or Ctrl-C while waiting
    free(line);
    return Answer::None;
  }
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;
  uint32_t unmapped = 0;
  TypedTextResult result = PosixAnsiFromTypedText(line, answer, size, &unmapped);
  if (secret) MemFill(line, 0, capacity);
  free(line);
  if (result == TypedTextResult::Ok) return Answer::Given;

  // Say what is wrong with the answer, never what it was when it is secret.
  if (result == TypedTextResult::NotUtf8) {
    fputs("The answer is not UTF-8 text; set the terminal to UTF-8 and type it again.\n", stderr);
  } else if (result == TypedTextResult::TooLong) {
    fprintf(stderr, "The answer is longer than %u characters; type a shorter one.\n", static_cast<unsigned>(size - 1));
  } else if (secret) {
    fputs("The password holds a character that this installer cannot use: it takes only characters of "
          "code page 1252 (Western European), so no key made from it could be right. Type it again.\n", stderr);
  } else {
    char shown[8] = {};
    PosixUtf8FromCodePoint(unmapped, shown, sizeof(shown));
    fprintf(stderr, "The character \"%s\" (U+%04X) cannot be used: this installer takes only characters of code "
            "page 1252 (Western European). Type the answer again.\n", shown, static_cast<unsigned>(unmapped));
  }
  return Answer::Unusable;
}

bool ConsoleUi::PasswordPrompt(const char* name, char* password) {
  ClearProgress();
  for (;;) {
    fputs("Enter password for ", stderr);
    PutAnsi(name);
    fputs(": ", stderr);
    Answer answer = ReadAnswer(password, kPasswordSize, true);
    if (answer != Answer::Unusable) return answer == Answer::Given;
  }
}

bool ConsoleUi::NextVolumePrompt(char* name) {
  ClearProgress();
  for (;;) {
    fputs("Next volume: ", stderr);
    PutAnsi(name);
    fputs("\nPress Enter to try again, type another name, or q to give up: ", stderr);
    char typed[kNameSize];
    Answer answer = ReadAnswer(typed, sizeof(typed), false);
    if (answer == Answer::None) return false;
    if (answer == Answer::Unusable) continue;
    if (strcmp(typed, "q") == 0 || strcmp(typed, "Q") == 0) return false;
    if (typed[0] != 0) StrCopyBounded(name, typed, kNameSize);
    return true;
  }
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
    char typed[16];
    Answer answer = ReadAnswer(typed, sizeof(typed), false);
    if (answer == Answer::None) return Cancel;
    if (answer == Answer::Unusable) continue;
    switch (typed[0]) {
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
  for (;;) {
    fputs("New name: ", stderr);
    char typed[kRenameSize];
    Answer answer = ReadAnswer(typed, sizeof(typed), false);
    if (answer == Answer::Unusable) continue;
    if (answer == Answer::None || typed[0] == 0) return false;
    StrCopyBounded(name, typed, kRenameSize);
    return true;
  }
}

bool ConsoleUi::WriteRetryPrompt(const char* text, const char* caption) {
  ClearProgress();
  PutAnsi(caption);
  fputs(": ", stderr);
  PutAnsi(text);
  fputc('\n', stderr);
  for (;;) {
    fputs("[r]etry [c]ancel ", stderr);
    char typed[16];
    Answer answer = ReadAnswer(typed, sizeof(typed), false);
    if (answer == Answer::Unusable) continue;
    return answer == Answer::Given && (typed[0] == 'r' || typed[0] == 'R');
  }
}

void ConsoleUi::EndRun(bool succeeded) {
  if (!progressShown_) return;
  if (succeeded) {
    SetProgress(100);
    fputc('\n', stderr);
    progressShown_ = false;
  } else {
    ClearProgress();
  }
  fflush(stderr);
}

static volatile int32_t* gCancelState = nullptr;

static void OnBreak(int) {
  if (gCancelState != nullptr) *gCancelState = 1;
}

void ConsoleUi::InstallBreakHandler(int32_t* cancelState) {
  gCancelState = cancelState;
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = OnBreak;
  sigaction(SIGINT, &action, nullptr);
}

// ---- The start window ------------------------------------------------------------------------------------

void ConsoleUi::PrintText(const char* text) {
  char* plain = HtmlToPlain(text);
  if (plain == nullptr) return;
  size_t width = 80;
  struct winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) width = size.ws_col - 1;
  // Paragraphs end at line ends; each is broken at blanks so that no line is wider than the terminal
  // (a word longer than a line stands on a line of its own).
  for (const char* line = plain; *line != 0;) {
    const char* end = line;
    while (*end != 0 && *end != '\n') end++;
    const char* stop = end;
    while (stop > line && (stop[-1] == '\r' || stop[-1] == ' ')) stop--;
    const char* at = line;
    while (at < stop && *at == ' ') at++;
    if (at == stop) fputc('\n', stderr);  // an empty line stays one
    while (at < stop) {
      const char* cut = static_cast<size_t>(stop - at) > width ? at + width : stop;
      if (cut < stop) {
        const char* blank = cut;
        while (blank > at && *blank != ' ') blank--;
        if (blank > at) cut = blank;
      }
      const char* last = cut;
      while (last > at && last[-1] == ' ') last--;
      PutProse(at, static_cast<size_t>(last - at));
      fputc('\n', stderr);
      at = cut;
      while (at < stop && *at == ' ') at++;
    }
    line = *end != 0 ? end + 1 : end;
  }
  MemFree(plain);
}

bool ConsoleUi::CanAsk(const char* what) {
  if (isatty(STDIN_FILENO)) return true;
  ClearProgress();
  fprintf(stderr, "This installer asks a question (%s) but standard input is not a terminal: run it in a "
          "terminal to answer, or with /s to install without questions.\n", what);
  return false;
}

void ConsoleUi::ShowWindow() {
  PutTitle(caption_);
  if (infoText_ != nullptr) {
    fputc('\n', stderr);
    PrintText(infoText_);
    fputc('\n', stderr);
  }
  fflush(stderr);
}

int ConsoleUi::Run(StartEvents& events) {
  events_ = &events;
  ended_ = false;
  events.OnInitialize();
  bool shown = false;
  while (!ended_) {
    if (!shown) {
      ShowWindow();
      shown = true;
    }
    if (!installPending_ && !installIsClose_ && destinationEnabled_ && isatty(STDIN_FILENO)) {
      // Waiting for Install: the destination is asked, its default kept with Enter.
      fputs("Destination folder [", stderr);
      PutAnsi(destination_);
      fputs("]: ", stderr);
      char typed[kNameSize];
      Answer answer = ReadAnswer(typed, sizeof(typed), false);
      if (answer == Answer::Unusable) continue;
      if (answer == Answer::None) {  // end of input or Ctrl-C: the user gave up
        events.OnCancel();
        continue;
      }
      if (typed[0] != 0) SlashesToBackslashes(typed, destination_, sizeof(destination_));
    }
    installPending_ = false;
    installing_ = true;
    events.OnInstall();  // after a run with errors the button reads "Close": this press ends the window
  }
  events_ = nullptr;
  return result_;
}

void ConsoleUi::End(int result) {
  ended_ = true;
  result_ = result;
}

void ConsoleUi::PressInstall(bool now) {
  if (now && events_ != nullptr) {
    installing_ = true;
    events_->OnInstall();
    return;
  }
  installPending_ = true;
}

void ConsoleUi::SetCaption(const char* text) { StrCopyBounded(caption_, text, sizeof(caption_)); }

void ConsoleUi::ShowInfoText(const char* text) {
  MemFree(infoText_);
  size_t length = StrLen(text);
  infoText_ = static_cast<char*>(MemAlloc(length + 1));
  if (infoText_ != nullptr) MemCopy(infoText_, text, length + 1);
}

void ConsoleUi::SetDestination(const char* text) { StrCopyBounded(destination_, text, sizeof(destination_)); }

void ConsoleUi::GetDestination(char* output, size_t size) { StrCopyBounded(output, destination_, size); }

void ConsoleUi::SetInstallText(const char* text) { installIsClose_ = StrCmp(text, LoadText(MsgClose)) == 0; }

void ConsoleUi::ShowWarning(const char* text, const char* caption) {
  ClearProgress();
  if (terminal_) fputs("\033[1;31m", stderr);
  PutProse(caption, StrLen(caption));
  fputs(": ", stderr);
  if (terminal_) fputs("\033[0m", stderr);
  PutProse(text, StrLen(text));
  fputc('\n', stderr);
  fflush(stderr);
}

bool ConsoleUi::AskYesNo(const char* question, const char* caption) {
  if (!CanAsk("yes or no")) return false;
  ClearProgress();
  if (caption[0] != 0) {
    PutProse(caption, StrLen(caption));
    fputs(": ", stderr);
  }
  PutProse(question, StrLen(question));
  return ReadYes(" [y/n] ");
}

bool ConsoleUi::AskLicense(const char* caption, const char* text) {
  if (!CanAsk("the licence")) return false;
  ClearProgress();
  const char* title = caption != nullptr ? caption : "License";  // the licence window's own caption
  PutTitle(title);
  fputc('\n', stderr);
  PrintText(text);
  return ReadYes("\nDo you accept the licence? [y/n] ");
}

bool ConsoleUi::ReadYes(const char* prompt) {
  for (;;) {
    fputs(prompt, stderr);
    char typed[16];
    Answer answer = ReadAnswer(typed, sizeof(typed), false);
    if (answer == Answer::None) return false;
    if (answer == Answer::Unusable) continue;
    if (typed[0] == 'y' || typed[0] == 'Y') return true;
    if (typed[0] == 'n' || typed[0] == 'N') return false;
  }
}

void ConsoleUi::PutTitle(const char* title) {
  if (terminal_) fputs("\033[1m", stderr);
  PutProse(title, StrLen(title));
  if (terminal_) fputs("\033[0m", stderr);
  fputc('\n', stderr);
}
