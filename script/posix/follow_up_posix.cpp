// The Linux side of the installer script's follow-up actions: which "Path" values name a folder absolutely,
// programs started directly (never through a shell), and shortcuts written as desktop entries into the
// folders that the freedesktop conventions name (applications menu, autostart, desktop).
//
// Engine paths are ANSI text with '\' separators; the system takes UTF-8 with '/'. The conversion happens
// here only where a name is handed to the system (posix_spawn, open, rename) or written into a desktop entry.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/os.h"
#include "platform/paths.h"
#include "platform/posix/posix_internal.h"
#include "script/follow_up.h"
#include "script/script_reader.h"
#include "script/script_system.h"

extern char** environ;

namespace {

// ---- Text ---------------------------------------------------------------------------------------------------

// A heap text that grows as it is written; `ok` turns false for good when memory runs out, and the text
// is then not used.
class Text {
 public:
  Text() = default;
  ~Text() { MemFree(data_); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  void Put(const char* s, size_t n) {
    if (!ok_) return;
    if (length_ + n + 1 > size_) {
      size_t grown = size_ == 0 ? 256 : size_;
      while (length_ + n + 1 > grown) grown *= 2;
      char* data = static_cast<char*>(MemRealloc(data_, grown));
      if (data == nullptr) {
        ok_ = false;
        return;
      }
      data_ = data;
      size_ = grown;
    }
    MemCopy(data_ + length_, s, n);
    length_ += n;
    data_[length_] = 0;
  }
  void Put(const char* s) { Put(s, StrLen(s)); }
  void Put(char c) { Put(&c, 1); }

  bool Ok() const { return ok_; }
  const char* Get() const { return data_ != nullptr ? data_ : ""; }
  size_t Length() const { return length_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t length_ = 0;
  bool ok_ = true;
};

// ANSI text (code page 1252) as UTF-8, every character kept as it is ('\' included: this is text, not a
// path). False when it does not fit.
bool Utf8FromAnsiText(const char* text, char* out, size_t size) {
  size_t n = 0;
  for (const char* p = text; *p != 0; p++) {
    char one[8];
    if (!PosixUtf8FromCodePoint(Cp1252ToUnicode(static_cast<byte>(*p)), one, sizeof(one))) return false;
    size_t length = StrLen(one);
    if (n + length + 1 > size) return false;
    MemCopy(out + n, one, length);
    n += length;
  }
  out[n] = 0;
  return true;
}

// A system path as an engine path, only when the engine path names exactly the same file again: a
// character the code page lacks (it would become '?') or a '\' inside a system name fails.
bool EngineFromSystemPath(const char* system, char* out, size_t size) {
  if (!PosixAnsiFromSystemPath(system, out, size)) return false;
  char back[kPosixPathSize];
  return PosixPathFromAnsi(out, back, sizeof(back)) && strcmp(back, system) == 0;
}

// The full path of a name relative to the current folder; false when it does not fit (a cut path would
// name another file).
bool FullPath(const char* name, char* full) {
  uint32_t length = OsGetFullPathName(name, kNameSize, full);
  return length != 0 && length < kNameSize;
}

// $HOME, or null when it is unset or empty.
const char* HomeFolder() {
  const char* home = getenv("HOME");
  return home != nullptr && home[0] != 0 ? home : nullptr;
}

// ---- Programs -------------------------------------------------------------------------------------------------

bool IsExecutableFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// The executable file `name` (system text, no separator in it) in the first folder of $PATH that has one.
// Only absolute entries count: an empty or relative entry would mean the current folder, which is the
// destination, and a program there is found by its own name already. False without PATH.
bool FindOnPath(const char* name, char* out, size_t size) {
  const char* path = getenv("PATH");
  if (path == nullptr || name[0] == 0) return false;
  for (const char* entry = path; *entry != 0;) {
    const char* end = strchr(entry, ':');
    size_t length = end != nullptr ? static_cast<size_t>(end - entry) : strlen(entry);
    if (length > 0 && entry[0] == '/' && length + 1 + strlen(name) + 1 <= size) {
      MemCopy(out, entry, length);
      out[length] = '/';
      StrCopy(out + length + 1, name);
      if (IsExecutableFile(out)) return true;
    }
    if (end == nullptr) break;
    entry = end + 1;
  }
  return false;
}

// Splits parameters into words in place and returns how many there are; each word is terminated and the
// words follow one another in `text`. The rule: blanks (space, tab) outside double quotes separate words;
// a double quote turns grouping on or off and is itself dropped, so "a b" is one word a b, and a"b c"d is
// the one word ab cd; a lone "" is an empty word; a quote left open groups to the end. Nothing else is
// special: a backslash stays a backslash (parameters written for Windows carry paths with them), and no
// variable, wildcard or other shell syntax is looked at, because no shell ever reads the words.
size_t SplitWords(char* text) {
  char* read = text;
  char* write = text;
  size_t count = 0;
  for (;;) {
    while (*read == ' ' || *read == '\t') read++;
    if (*read == 0) break;
    bool quoted = false;
    while (*read != 0 && (quoted || (*read != ' ' && *read != '\t'))) {
      if (*read == '"')
        quoted = !quoted;
      else
        *write++ = *read;
      read++;
    }
    if (*read != 0) read++;  // the blank that ended the word; `write` stays behind `read`
    *write++ = 0;
    count++;
  }
  *write = 0;
  return count;
}

// Starts the program at `path` (system text) with `argv`, in this process's environment (which carries
// sfxname) and current folder. With `wait`, returns when the program has ended. Without, a short-lived
// middle process starts it and ends at once, so the program is not this process's child and never
// lingers as a zombie; the middle process is reaped here. True when the program was started.
bool Launch(const char* path, char* const* argv, bool wait) {
  if (wait) {
    pid_t child;
    if (posix_spawn(&child, path, nullptr, nullptr, argv, environ) != 0) return false;
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
  }
  pid_t middle = fork();
  if (middle < 0) return false;
  if (middle == 0) {
    pid_t child;
    _exit(posix_spawn(&child, path, nullptr, nullptr, argv, environ) == 0 ? 0 : 1);
  }
  int status = 0;
  pid_t reaped;
  while ((reaped = waitpid(middle, &status, 0)) < 0 && errno == EINTR) {
  }
  return reaped == middle && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void SleepMilliseconds(uint32_t milliseconds) {
  struct timespec left;
  left.tv_sec = milliseconds / 1000;
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// ---- Desktop entries ------------------------------------------------------------------------------------------

// A base folder of the XDG conventions: the variable when it holds an absolute path (a relative one is to
// be ignored), else `fallback` below the home folder. False without either.
bool XdgFolder(const char* variable, const char* fallback, char* out, size_t size) {
  const char* value = getenv(variable);
  if (value != nullptr && value[0] == '/') {
    if (strlen(value) + 1 > size) return false;
    StrCopy(out, value);
    return true;
  }
  const char* home = HomeFolder();
  if (home == nullptr || strlen(home) + 1 + strlen(fallback) + 1 > size) return false;
  StrCopy(out, home);
  StrCat(out, "/");
  StrCat(out, fallback);
  return true;
}

// The desktop folder: XDG_DESKTOP_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, whose lines read
// XDG_DESKTOP_DIR="$HOME/Desktop" or XDG_DESKTOP_DIR="/absolute/path" (a backslash takes the next
// character literally); ~/Desktop when the file or the line is missing or holds anything else.
bool DesktopFolder(char* out, size_t size) {
  const char* home = HomeFolder();
  if (home == nullptr) return false;
  char config[kPosixPathSize];
  char dirs[kPosixPathSize + 16];
  char text[16384];
  size_t length = 0;
  if (XdgFolder("XDG_CONFIG_HOME", ".config", config, sizeof(config))) {
    StrCopy(dirs, config);
    StrCat(dirs, "/user-dirs.dirs");
    int fd = open(dirs, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t n;
      while (length + 1 < sizeof(text) &&
             ((n = read(fd, text + length, sizeof(text) - 1 - length)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0) length += static_cast<size_t>(n);
      close(fd);
    }
  }
  text[length] = 0;
  static const char kKey[] = "XDG_DESKTOP_DIR=\"";
  for (char* line = text; *line != 0;) {
    char* next = strchr(line, '\n');
    if (next != nullptr) *next = 0;
    while (*line == ' ' || *line == '\t') line++;
    if (strncmp(line, kKey, sizeof(kKey) - 1) == 0) {
      char value[kPosixPathSize];
      size_t n = 0;
      for (const char* p = line + sizeof(kKey) - 1; *p != 0 && *p != '"' && n + 1 < sizeof(value); p++) {
        if (*p == '\\' && p[1] != 0) p++;
        value[n++] = *p;
      }
      value[n] = 0;
      const char* rest = nullptr;
      if (strncmp(value, "$HOME", 5) == 0 && (value[5] == 0 || value[5] == '/'))
        rest = value + 5;
      else if (value[0] == '/')
        rest = value;
      if (rest != nullptr) {
        const char* base = rest == value ? "" : home;
        if (strlen(base) + strlen(rest) + 1 > size) return false;
        StrCopy(out, base);
        StrCat(out, rest);
        return true;
      }
    }
    if (next == nullptr) break;
    line = next + 1;
  }
  if (strlen(home) + sizeof("/Desktop") > size) return false;
  StrCopy(out, home);
  StrCat(out, "/Desktop");
  return true;
}

// The folder for a shortcut kind (the first letter of field 1, upper-cased), as system text: P and S the
// applications menu, T autostart, anything else the desktop.
bool ShortcutFolder(int kind, char* out, size_t size) {
  if (kind == 'P' || kind == 'S') {
    if (!XdgFolder("XDG_DATA_HOME", ".local/share", out, size - 16)) return false;
    StrCat(out, "/applications");
    return true;
  }
  if (kind == 'T') {
    if (!XdgFolder("XDG_CONFIG_HOME", ".config", out, size - 16)) return false;
    StrCat(out, "/autostart");
    return true;
  }
  return DesktopFolder(out, size);
}

// A value in a desktop entry (UTF-8): a backslash, a line end and a tab are written as the escapes the
// format defines (\\, \n, \r, \t) and a blank at the start as \s, so no value can end its line early and
// start a key of its own; other control characters are dropped.
void PutValue(Text& entry, const char* value) {
  for (const char* p = value; *p != 0; p++) {
    switch (*p) {
      case '\\': entry.Put("\\\\"); break;
      case '\n': entry.Put("\\n"); break;
      case '\r': entry.Put("\\r"); break;
      case '\t': entry.Put("\\t"); break;
      case ' ': entry.Put(p == value ? "\\s" : " "); break;
      default:
        if (static_cast<byte>(*p) >= 0x20) entry.Put(*p);
    }
  }
}

void PutKey(Text& entry, const char* key, const char* value) {
  entry.Put(key);
  entry.Put('=');
  PutValue(entry, value);
  entry.Put('\n');
}

// One argument of an Exec line (UTF-8): in double quotes when it holds a character the format reserves
// (or is empty), with '"', '`', '$' and '\' escaped by a backslash inside the quotes; '%' is doubled
// everywhere, because a single one starts a field code.
void PutExecArgument(Text& exec, const char* word) {
  bool quote = word[0] == 0 || strpbrk(word, " \t\n\"'\\><~|&;$*?#()`") != nullptr;
  if (quote) exec.Put('"');
  for (const char* p = word; *p != 0; p++) {
    if (quote && (*p == '"' || *p == '`' || *p == '$' || *p == '\\')) exec.Put('\\');
    exec.Put(*p);
    if (*p == '%') exec.Put('%');
  }
  if (quote) exec.Put('"');
}

// Writes `content` to `path` (system text) through a temporary file in the same folder and a rename, so
// that the entry appears whole or not at all; a file of that name is replaced.
bool WriteWhole(const char* path, const char* content, size_t length) {
  char temp[kPosixPathSize + 32];
  if (strlen(path) + 32 > sizeof(temp)) return false;
  snprintf(temp, sizeof(temp), "%s.%d.tmp", path, static_cast<int>(getpid()));
  unlink(temp);  // one left behind by an earlier run of this process id
  int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < length;) {
    ssize_t n = write(fd, content + done, length - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR)
      ok = false;
  }
  if (close(fd) != 0) ok = false;
  if (ok && rename(temp, path) == 0) return true;
  unlink(temp);
  return false;
}

}  // namespace

// A "Path" value on Linux: one beginning with "/" or "\" names the folder absolutely, and so does one
// beginning with "~/" (or "~" alone), the home folder; a drive ("C:\Apps") means nothing here, so the rest
// goes below the program-files folder like any other value. "/" and "\" both separate; the output uses "\".
bool PlatformScriptSystem::AbsolutePath(const char* value, char* output, size_t size) {
  bool absolute = false;
  if (IsPathSeparator(value[0])) {
    StrCopyBounded(output, value, size);
    absolute = true;
  } else if (value[0] == '~' && (value[1] == 0 || IsPathSeparator(value[1]))) {
    // The home folder; without one (or one the code page cannot name) the rest goes below program files.
    const char* home = HomeFolder();
    const char* rest = value + 1;
    if (home != nullptr && EngineFromSystemPath(home, output, size)) {
      size_t n = StrLen(output);
      while (n > 0 && output[n - 1] == '\\' && rest[0] != 0) output[--n] = 0;  // "/" or "/home/me/"
      StrCopyBounded(output + n, rest, size - n);
      absolute = true;
    } else {
      while (IsPathSeparator(*rest)) rest++;
      StrCopyBounded(output, rest, size);
    }
  } else if (value[0] != 0 && value[1] == ':') {
    // A drive means nothing here: the path goes below the program-files folder without it.
    const char* rest = value + 2;
    while (IsPathSeparator(*rest)) rest++;
    StrCopyBounded(output, rest, size);
  } else {
    StrCopyBounded(output, value, size);
  }
  SlashesToBackslashes(output, nullptr, 0);
  return absolute;
}

void PlatformScriptSystem::RunProgram(char* command, bool presetup) {
  // There is no window to hide while a program runs: *mainWindow_ is always null on Linux.
  AppendSetupArgs(command, setupArgs_);
  char program[kScriptTextSize];
  char parameters[kScriptTextSize];
  // "/" separates folders here; it never starts the parameters.
  SplitProgram(command, false, program, parameters);

  // What to run, as system text: the file of that name (relative to the current folder, which is the
  // destination); for a presetup program also the name with ".exe"; for a setup program a bare name may
  // be a command found on PATH, as a Windows shell would find one.
  char path[kPosixPathSize];
  char full[kNameSize];
  char withExe[kScriptTextSize + 4];
  StrCopy(withExe, program);
  StrCat(withExe, ".exe");
  const char* file = FileExists(program, nullptr)                 ? program
                     : presetup && FileExists(withExe, nullptr) ? withExe
                                                                 : nullptr;
  if (file != nullptr) {
    if (!FullPath(file, full) || !PosixPathFromAnsi(full, path, sizeof(path))) return;
  } else {
    char name[kPosixPathSize];
    if (presetup || StrPBrk(program, "\\/") != nullptr || !PosixPathFromAnsi(program, name, sizeof(name)) ||
        !FindOnPath(name, path, sizeof(path)))
      return;
  }

  // The parameters as words (UTF-8). A file that cannot be run itself (a document, a folder, a file
  // without the execute bit) is opened with xdg-open instead, as the Windows shell would open it.
  char words[3 * kScriptTextSize];
  if (!Utf8FromAnsiText(parameters, words, sizeof(words))) return;
  size_t count = SplitWords(words);
  char opener[kPosixPathSize];
  const char* run = path;
  if (!IsExecutableFile(path)) {
    if (!FindOnPath("xdg-open", opener, sizeof(opener))) return;
    run = opener;
    count = 0;  // xdg-open takes the file alone
  }
  char** argv = static_cast<char**>(MemAlloc((count + 3) * sizeof(char*)));
  if (argv == nullptr) return;
  size_t argc = 0;
  argv[argc++] = const_cast<char*>(run);
  if (run == opener) argv[argc++] = path;
  char* word = words;
  for (size_t i = 0; i < count; i++) {
    argv[argc++] = word;
    word += StrLen(word) + 1;
  }
  argv[argc] = nullptr;

  // A presetup program is always waited for; a setup program only with TempMode, whose folder is removed
  // after the setup pass and must outlive the program.
  bool started = Launch(run, argv, settings_.UseTempFolder || presetup);
  MemFree(argv);
  if (!started) return;
  if (ExtensionIs(program, "exe")) return;
  SleepMilliseconds(settings_.UseTempFolder && !presetup ? 7000 : presetup ? 200 : 1000);
}

void PlatformScriptSystem::MakeShortcut(const char* const fields[6]) {
  char target[kScriptTextSize];
  char arguments[kScriptTextSize];
  ShortcutTarget(fields[1], target, arguments);
  if (target[0] == 0) return;
  char targetFull[kNameSize];
  if (!FullPath(target, targetFull)) return;  // relative names are below the current folder, the destination

  // The link path in engine form: the kind's folder, for the menu kinds the subfolder of field 3 (kept
  // below that folder whatever it says), then the link name.
  int kind = OsCharUpper(static_cast<byte>(fields[0][0]));
  char folder[kPosixPathSize];
  char link[kNameSize];
  if (!ShortcutFolder(kind, folder, sizeof(folder)) || !EngineFromSystemPath(folder, link, sizeof(link))) return;
  if ((kind == 'P' || kind == 'S') && fields[2][0] != 0) {
    const char* subfolder = SafeRelativePath(fields[2], nullptr);
    if (subfolder[0] != 0) {
      if (StrLen(link) + 1 + StrLen(subfolder) + 1 >= sizeof(link)) return;
      StrCat(link, "\\");
      StrCat(link, subfolder);
    }
  }
  char name[kScriptTextSize];
  ShortcutLinkName(fields[4], fields[1], "desktop", name);
  size_t n = StrLen(link);
  if (n > 0 && link[n - 1] != '\\') {
    if (n + 1 >= sizeof(link)) return;
    StrCat(link, "\\");
  }
  if (StrLen(link) + StrLen(name) >= sizeof(link)) return;
  StrCat(link, name);
  CreatePath(link, nullptr, true);

  // The entry's name: field 5's name, or the target's name without its extension.
  char title[kScriptTextSize];
  if (fields[4][0] != 0) {
    StrCopyBounded(title, NamePart(fields[4]), sizeof(title));
  } else {
    StrCopyBounded(title, NamePart(targetFull), sizeof(title));
    char* dot = ExtensionOf(title);
    if (dot != nullptr && dot != title) *dot = 0;
  }
  char targetFolder[kNameSize];
  StrCopy(targetFolder, targetFull);
  StripNamePart(targetFolder);

  // Every value as UTF-8; paths with '/'.
  char linkPath[kPosixPathSize], targetPath[kPosixPathSize], folderPath[kPosixPathSize];
  char titleText[3 * kScriptTextSize], commentText[3 * kScriptTextSize], argumentText[3 * kScriptTextSize];
  char iconPath[kPosixPathSize];
  if (!PosixPathFromAnsi(link, linkPath, sizeof(linkPath)) ||
      !PosixPathFromAnsi(targetFull, targetPath, sizeof(targetPath)) ||
      !PosixPathFromAnsi(targetFolder, folderPath, sizeof(folderPath)) ||
      !Utf8FromAnsiText(title, titleText, sizeof(titleText)) ||
      !Utf8FromAnsiText(fields[3], commentText, sizeof(commentText)) ||
      !Utf8FromAnsiText(arguments, argumentText, sizeof(argumentText)))
    return;
  iconPath[0] = 0;
  if (fields[5][0] != 0) {
    char iconFull[kNameSize];
    if (!FullPath(fields[5], iconFull) || !PosixPathFromAnsi(iconFull, iconPath, sizeof(iconPath))) return;
  }

  // Exec: the target, then the arguments as the words their quotes make, each quoted as the format asks.
  // A target that cannot run itself (a document, a folder) is opened the way the desktop opens files.
  Text exec;
  if (!IsExecutableFile(targetPath)) exec.Put("xdg-open ");
  PutExecArgument(exec, targetPath);
  size_t count = SplitWords(argumentText);
  const char* word = argumentText;
  for (size_t i = 0; i < count; i++) {
    exec.Put(' ');
    PutExecArgument(exec, word);
    word += StrLen(word) + 1;
  }

  Text entry;
  entry.Put("[Desktop Entry]\n");
  PutKey(entry, "Type", "Application");
  PutKey(entry, "Name", titleText);
  if (commentText[0] != 0) PutKey(entry, "Comment", commentText);
  PutKey(entry, "Exec", exec.Get());
  PutKey(entry, "Path", folderPath);
  if (iconPath[0] != 0) PutKey(entry, "Icon", iconPath);
  if (!exec.Ok() || !entry.Ok()) return;
  WriteWhole(linkPath, entry.Get(), entry.Length());
}
