// quvpack: builds Quv archives, volume sets and self-extracting installers.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/quvpack/archive_list.h"
#include "tools/quvpack/filter_encode.h"
#include "tools/quvpack/ppm_mixed.h"
#include "tools/quvpack/ppm_packer.h"
#include "tools/quvpack/quvwriter.h"
#include "tools/quvpack/script_check.h"
#include "tools/quvpack/text.h"
#include "tools/quvpack/translation.h"

namespace {

// The one help text for all four commands: `main` prints it to standard error (exit 2) when no
// command is given, and every -h or --help prints it to standard output (exit 0). Its statements
// about path order, link handling and exit codes describe what `Collector`, `ArchivePath` and the
// command functions below do, so a change to either side needs the other updated.
const char kUsage[] =
    "Usage: quvpack create -o OUT [options] PATH...\n"
    "       quvpack list [--password-file FILE | --password PW] FILE\n"
    "       quvpack check-script FILE\n"
    "       quvpack translation-template [--sfx MODULE] [-o OUT]\n"
    "\n"
    "create builds a Quv archive (or a volume set, or a self-extracting installer) from files and folders.\n"
    "Every entry keeps its path as given on the command line, made relative (a leading '/' and '..' steps are\n"
    "dropped). The PATHs come in the order given, each folder with everything below it sorted by path (part by\n"
    "part, byte by byte, a folder before its contents), so that the order never depends on the file system.\n"
    "Symbolic links are followed: the entry holds what the link points to, under the link's own name. A link\n"
    "inside a folder that points nowhere (a missing target, or links in a loop) is skipped with a warning; a\n"
    "PATH that does not exist, link or not, is an error.\n"
    "\n"
    "Output:\n"
    "  -o, --output OUT          archive to write (written under a temporary name, renamed when complete)\n"
    "  On a terminal, a line on standard error shows how packing goes, and a summary ends the run.\n"
    "  With SOURCE_DATE_EPOCH (seconds since 1970) in the environment the output is reproducible: the same\n"
    "  files and options give the same bytes. Times after it are written as it, and every time in UTC;\n"
    "  encrypted archives need --salt as well.\n"
    "What goes in:\n"
    "      --mtime TIME          use TIME (YYYY-MM-DD[THH:MM[:SS[.fraction]]], local) for every entry\n"
    "      --ext-times           extended times (modification time with fractions of a second)\n"
    "      --attr PATH=HEX       attributes of the entry PATH\n"
    "      --acl PATH=FILE       attach FILE as the security descriptor (\"ACL\") of the entry PATH\n"
    "      --stream PATH:NAME=FILE  attach FILE as the data stream NAME (\"STM\") of the entry PATH\n"
    "      --names FORM          non-ASCII names as utf8 (default), compact (OEM name plus compact\n"
    "                            Unicode form) or ansi (OEM 437 only)\n"
    "Installer:\n"
    "      --sfx MODULE          write MODULE first: a self-extracting installer (first volume .exe), solid\n"
    "                            unless --no-solid is given\n"
    "      --comment FILE        the installer script (archive comment) from FILE (UTF-8 or 8-bit text); it\n"
    "                            is checked as by check-script, its warnings shown (never fatal)\n"
    "      --comment-utf16       store the comment as 16-bit Unicode text\n"
    "      --translation FILE    the module's texts in another language: FILE is a filled-in translation\n"
    "                            template (see translation-template), placed after the module (needs --sfx)\n"
    "      --translation-codepage CODEPAGE  the 8-bit Windows code page the translation is written in for\n"
    "                            the module (default 1252, Western European; 1256 Arabic, 1251 Cyrillic, ...)\n"
    "Compression:\n"
    "      --store               store entry data as it is (method 0x30)\n"
    "      --method N            code entries with LZ and Huffman tables at level N (methods 0x31-0x35):\n"
    "                            1 fastest ... 5 smallest; 3 is the default. A file that does not\n"
    "                            get smaller is stored instead (method 0x30), except inside a solid\n"
    "                            stream, where every file after the first is coded. The comment and\n"
    "                            attached security data and streams are packed the same way\n"
    "      --method ppm[:ORDER[:MB]]  code entries with the PPM context model of ORDER (2-16, 19, 22, ... 64;\n"
    "                            default 6) in a heap of MB MiB (1-256; default 16), with match escapes\n"
    "                            for long repeats; solid entries continue one model\n"
    "      --solid               pack the files as one stream (smaller; always so in an installer)\n"
    "      --no-solid            pack every file on its own, also in an installer\n"
    "      --filter RULE         filter every file before coding it (not with --store): x86, x86jump (calls\n"
    "                            and jumps), itanium, caps (text), delta:CHANNELS, audio:CHANNELS (bytes per\n"
    "                            sample frame), rgb:ROWBYTES:POSR (24-bit rows; ROWBYTES a multiple of 3),\n"
    "                            vm:FILE.asm (a program for the module's filter machine), auto (x86 for PE\n"
    "                            and ELF executables), none\n"
    "      --filter PATH=RULE    the filter for the entry PATH only\n"
    "Encryption:\n"
    "      --password-file FILE  password from the first line of FILE\n"
    "      --password PW         password on the command line (visible to other users: prefer a file)\n"
    "      --encrypt-headers     encrypt every header after the main header too\n"
    "      --unp-version 29|36   version written into entries (36 selects the newer key derivation)\n"
    "Volumes:\n"
    "      --volume-size SIZE    split into volumes of at most SIZE bytes (suffix k, m or g: KiB, MiB, GiB);\n"
    "                            volumes are named OUT.part1.quv, OUT.part2.quv, ...\n"
    "      --old-volume-names    name volumes OUT.quv, OUT.q00, OUT.q01, ... instead\n"
    "For tests:\n"
    "      --method mixed        every entry switches between PPM and LZ blocks: PPM, LZ, PPM continuing\n"
    "                            the model, LZ (order 6, 16 MiB; literal-only LZ blocks)\n"
    "      --old-comment         store the comment as an old-style block behind the main header (the module\n"
    "                            does not read it as its script)\n"
    "      --large-headers       64-bit sizes in every file header\n"
    "      --raw-entry NAME=FILE add FILE under NAME exactly as given (no path clean-up); NARROW|WIDE as\n"
    "                            NAME stores an 8-bit name and a Unicode name that need not agree\n"
    "      --salt HEX            fixed 8-byte salt (16 hex digits), for reproducible encrypted output\n"
    "      --sfx-offset-pad N    N zero bytes between the module and the archive\n"
    "      --break PATH=KIND     damage the entry PATH: header-crc, data-crc, short-head[:N],\n"
    "                            method:N, flags:HEX (ORed into the flags), label (volume label)\n"
    "      --truncate N          cut N bytes from the end of the (last) archive file\n"
    "  -h, --help                this text\n"
    "\n"
    "list FILE shows what the headers of an archive say: its flags, the volumes of its set, the comment, and\n"
    "for each entry its size, packed size, method (stored or 1-5), time, attributes, CRC and notes (solid,\n"
    "encrypted, volumes) with its sub-blocks below it. FILE may be an installer (the archive is found behind\n"
    "the module, where the module finds it) or the first volume of a set, whose next volumes are found by\n"
    "their names in either numbering. Encrypted headers are only read with --password-file or --password.\n"
    "\n"
    "check-script FILE reads FILE as the installer reads its script and prints FILE:LINE: warning: ... for\n"
    "what it would silently take differently from what was most likely meant: unknown commands, blanks in\n"
    "command names, text blocks without their closing '}', Silent and Overwrite values that are ignored,\n"
    "shortcuts without a target, lost characters, Path values that resolve below the program-files folder.\n"
    "\n"
    "translation-template writes every text of the module that a translation can replace, each with its key\n"
    "and its English text, for a translator to fill in: the module's string table and dialog texts as this\n"
    "quvpack was built with them, or, with --sfx, those of the Windows module MODULE. Standard output unless\n"
    "-o OUT is given.\n"
    "\n"
    "Exit status: 0 on success, 2 on bad usage, unreadable input, a translation that cannot be used or a\n"
    "failed write; check-script exits 1 when it printed a warning, list when the archive is damaged, a volume\n"
    "is missing or the headers could not be read.\n";

// Thrown for bad command lines; `main` adds the "Try 'quvpack --help'" hint for this type only,
// and every exception ends the run with status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Thrown for input that cannot be read or used (files, names, modules, translations); `main`
// prints only its text.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Formats "what 'path': reason" from the current errno, so callers must keep errno intact between
// the failing call and this one (see the save and restore in `ReadFile`).
std::string ErrnoText(const std::string& what, const std::string& path) {
  return what + " '" + path + "': " + std::strerror(errno);
}

// The whole file. A read error anywhere stops the run with the file's name (never a shorter entry).
std::vector<uint8_t> ReadFile(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw InputError(ErrnoText("cannot read", path));
  struct stat st;
  // A regular file gets a buffer one byte longer than its size, so the final read that returns 0
  // finds free room and no doubling happens: a 10-byte file gets 11 bytes, the first read fills
  // 10, the second returns 0. Anything else (pipes, devices, or a failed fstat) starts at 64 KiB
  // and doubles as needed.
  std::vector<uint8_t> data(fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1 : 65536);
  size_t have = 0;
  for (;;) {
    // Growing only when the buffer is full lets a file that grew after fstat still be read whole.
    if (have == data.size()) data.resize(data.size() * 2);
    const ssize_t n = read(fd, data.data() + have, data.size() - have);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so it is saved and put back for the message built by `ErrnoText`.
      const int err = errno;
      close(fd);
      errno = err;
      throw InputError(ErrnoText("cannot read", path));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  // Trims the spare room; the vector then holds exactly the bytes read.
  data.resize(have);
  return data;
}

// Decimal digits with an optional k, m or g (either case) when `allowSuffix` is set: "10k" gives
// 10240, "2M" 2097152. Empty text, no leading digit ("k"), any other suffix, or a result beyond 64
// bits throws UsageError naming `option`.
uint64_t ParseNumber(const std::string& text, const char* option, bool allowSuffix) {
  if (text.empty()) throw UsageError(std::string("missing value for ") + option);
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    // Checks before multiplying so value * 10 + 9 can never wrap; the bound is slightly stricter
    // than needed, rejecting a few values just below the 64-bit maximum.
    if (value > (UINT64_MAX - 9) / 10) throw UsageError(std::string("value too large for ") + option);
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) throw UsageError(std::string("not a number for ") + option + ": '" + text + "'");
  std::string suffix = text.substr(i);
  uint64_t scale = 1;
  if (allowSuffix && (suffix == "k" || suffix == "K")) scale = 1024;
  else if (allowSuffix && (suffix == "m" || suffix == "M")) scale = 1024 * 1024;
  else if (allowSuffix && (suffix == "g" || suffix == "G")) scale = 1024ull * 1024 * 1024;
  else if (!suffix.empty()) throw UsageError(std::string("not a number for ") + option + ": '" + text + "'");
  // Overflow check for the suffix: with "g" (scale 2^30) any value above about 1.7e10 is rejected.
  if (value > UINT64_MAX / scale) throw UsageError(std::string("value too large for ") + option);
  return value * scale;
}

// Splits "LEFT=RIGHT" at the first '='.
void SplitAssignment(const std::string& text, const char* option, std::string& left, std::string& right) {
  // Only the first '=' splits, so "a=b=c" gives left "a" and right "b=c"; an empty left or right
  // side is an error.
  size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
    throw UsageError(std::string(option) + " expects NAME=VALUE, got '" + text + "'");
  left = text.substr(0, eq);
  right = text.substr(eq + 1);
}

// A command-line path made relative, with '\' between its components: a leading '/' and "." components
// are dropped, ".." removes the component before it (or is dropped at the start).
std::string ArchivePath(const std::string& path, bool* droppedSomething) {
  std::vector<std::string> parts;
  size_t i = 0;
  // A leading '/' is dropped by the loop below (it yields an empty first part); this only records
  // that something was removed, for the one-time warning in `AddPath`.
  if (!path.empty() && path[0] == '/' && droppedSomething) *droppedSomething = true;
  // `<=` lets the text after the last '/' be taken as a final part; repeated or trailing slashes
  // produce empty parts, which are skipped. Example: "/x/./y/../z" gives parts x, z and the result
  // "x\z", with `droppedSomething` set.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (part == "..") {
      // A ".." with nothing before it cannot climb out of the archive and is dropped: "a/../../b"
      // gives "b", and only this second ".." sets the flag; the first simply removes "a".
      if (parts.empty()) {
        if (droppedSomething) *droppedSomething = true;
      } else {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  // Joins with '\', the separator entry names use; an empty or all-dots path (".", "/") gives the
  // empty name, which `Visit` treats as the root with no entry of its own.
  for (const std::string& p : parts) out += (out.empty() ? "" : "\\") + p;
  return out;
}

// The key under which per-entry options name an entry.
std::string EntryKey(const std::string& text) {
  // Turning '\' into '/' first means "dir\f" and "dir/f" on the command line reach the same key,
  // which also equals what `Finish` computes from an entry's '\'-joined name.
  std::string t = text;
  for (char& c : t)
    if (c == '\\') c = '/';
  return ArchivePath(t, nullptr);
}

// Options given for one entry by path (--acl, --stream, --attr, --break, --filter), gathered while
// parsing and applied in `Collector::Finish`.
struct PerEntry {
  // Each becomes its own "ACL" sub-block after the entry, in the order given.
  std::vector<std::vector<uint8_t>> acls;
  // Stream name (UTF-16, as parsed by `ParseStreamOption`) and stream data; each becomes an "STM"
  // sub-block.
  std::vector<std::pair<std::u16string, std::vector<uint8_t>>> streams;
  bool hasAttr = false;
  // Meaningful only when `hasAttr` is set; a later --attr for the same path replaces it.
  uint32_t attr = 0;
  // Kinds checked once by `CheckCreateOptions` and applied in order by `ApplyBreak` when the entry
  // is collected.
  std::vector<std::string> breaks;
  std::string filter;
  // Set when an entry matched the key; `WriteArchive` fails the run for any key still unused after
  // collection, so a mistyped path is never silently ignored.
  bool used = false;
};

// Everything `create` needs: writer options plus what `Collector` reads for each entry.
struct Settings {
  quvw::ArchiveOptions opt;
  std::string output;
  std::vector<std::string> paths;
  // NAME and FILE of each --raw-entry, added after the path entries.
  std::vector<std::pair<std::string, std::string>> rawEntries;
  // Keyed by `EntryKey` of the option's PATH.
  std::map<std::string, PerEntry> perEntry;
  bool haveMtime = false;
  // Valid only when `haveMtime` is set; it then overrides every file's own time.
  quvw::DateTime mtime;
  bool extTimes = false;
  // SOURCE_DATE_EPOCH, for reproducible builds.
  bool haveEpoch = false;
  time_t epoch = 0;
};

// Marks an entry with a deliberate fault. Also called on a throwaway entry by
// `CheckCreateOptions`, only to reject unknown or malformed kinds before any input is read.
void ApplyBreak(quvw::Entry& e, const std::string& kind) {
  if (kind == "header-crc") {
    e.faults.badHeaderCrc = true;
  } else if (kind == "data-crc") {
    e.faults.badDataCrc = true;
  } else if (kind == "short-head" || kind.rfind("short-head:", 0) == 0) {
    // "short-head" is 11 characters long, so both plain "short-head" and "short-head:" use 6;
    // "short-head:20" uses 20, kept to its low 16 bits.
    e.faults.headSize = kind.size() > 11 ? static_cast<int>(ParseNumber(kind.substr(11), "--break short-head", false) & 0xFFFF) : 6;
  } else if (kind.rfind("method:", 0) == 0) {
    std::string value = kind.substr(7);
    uint64_t m = 0;
    // "0x" or "0X" with at least one digit is read as hex, anything else as decimal: "method:0x35"
    // and "method:53" give the same value.
    if (value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
      size_t used = 0;
      try {
        m = std::stoull(value.substr(2), &used, 16);
      } catch (const std::exception&) {
        used = 0;
      }
      // `used` counts the digits stoull took; any trailing text, or none at all, is an error.
      if (used == 0 || used + 2 != value.size()) throw UsageError("--break method: not a number: '" + value + "'");
    } else {
      m = ParseNumber(value, "--break method", false);
    }
    if (m > 255) throw UsageError("--break method: value above 255");
    e.faults.method = static_cast<int>(m);
  } else if (kind.rfind("flags:", 0) == 0) {
    size_t used = 0;
    unsigned long f = 0;
    try {
      f = std::stoul(kind.substr(6), &used, 16);
    } catch (const std::exception&) {
      used = 0;
    }
    // The hex text must be used up entirely and fit in 16 bits; several flags breaks for one entry
    // accumulate by OR.
    if (used == 0 || 6 + used != kind.size() || f > 0xFFFF) throw UsageError("--break flags: expects a 16-bit hex value");
    e.extraFlags |= static_cast<uint16_t>(f);
  } else if (kind == "label") {
    // Replaces whatever attributes the entry had, including any set by --attr before this break
    // was applied.
    e.attributes = 0x08;
  } else {
    throw UsageError("unknown --break kind '" + kind + "'");
  }
}

// A file's modification time as it is written. With SOURCE_DATE_EPOCH a later time is written as that
// time, and every time is taken in UTC, so that neither the day of the build nor the build machine's time
// zone shows in the output.
quvw::DateTime FileDateTime(const Settings& s, const struct timespec& m) {
  // Without SOURCE_DATE_EPOCH the time is local time, as the file system gives it.
  if (!s.haveEpoch) return quvw::LocalDateTime(m.tv_sec, m.tv_nsec);
  // A time at or after the epoch becomes the epoch exactly, with no fraction.
  if (m.tv_sec >= s.epoch) return quvw::UtcDateTime(s.epoch, 0);
  return quvw::UtcDateTime(m.tv_sec, m.tv_nsec);
}

// `st` may be null (a raw entry whose file cannot be stat'ed); with no --mtime either, `t` keeps
// its default value.
void SetTimes(quvw::Entry& e, const Settings& s, const struct stat* st) {
  quvw::DateTime t;
  if (s.haveMtime)
    t = s.mtime;
  else if (st)
    t = FileDateTime(s, st->st_mtim);
  // DOS time always; the extended record below only with --ext-times.
  e.dosTime = quvw::PackDosTime(t);
  if (s.extTimes) {
    e.extTimes = true;
    e.times[0].present = true;
    // DOS time counts seconds in steps of two, so an odd second is flagged for the extended record
    // to add back; only within the years a DOS date can hold, 1980 to 2107.
    e.times[0].addSecond = (t.second & 1) != 0 && t.year >= 1980 && t.year <= 2107;
    e.times[0].fraction = t.fraction;
  }
}

// Walks the command-line paths and raw entries, turns each into a `quvw::Entry` with its name,
// data, attributes and times, and hands it to the writer in order through `Finish`, which also
// applies per-entry options and adds sub-blocks. It refuses to pack the output files themselves.
class Collector {
 public:
  Collector(Settings& s, quvw::ArchiveWriter& w) : s_(s), w_(w) {
    // Files of an earlier run under the output's names are never packed into the new archive.
    std::vector<std::string> outputs = {s.output};
    // For a volume set, every existing volume in the chosen naming is listed, following the names
    // until the first one that does not exist (at most 100000).
    if (s.opt.volumeSize > 0) {
      std::string name = quvw::FirstVolumeName(s.output, s.opt.oldVolumeNames, s.opt.sfx);
      struct stat st;
      for (int i = 0; i < 100000 && stat(name.c_str(), &st) == 0; i++) {
        outputs.push_back(name);
        name = quvw::NextVolumeName(name, s.opt.oldVolumeNames);
      }
    }
    for (const std::string& o : outputs) {
      struct stat st;
      // Files are remembered by device and inode, so an output reached through any name or link is
      // still recognised when the walk meets it.
      if (stat(o.c_str(), &st) == 0) outputFiles_.insert({st.st_dev, st.st_ino});
    }
  }

  void AddPath(const std::string& path) {
    struct stat st;
    // stat follows links, so a PATH that is a broken link is an error here; only links inside
    // folders are ever skipped.
    if (stat(path.c_str(), &st) != 0) throw InputError(ErrnoText("cannot open", path));
    bool dropped = false;
    std::string name = ArchivePath(path, &dropped);
    // The warning is printed once per run, however many paths lose parts.
    if (dropped && !warnedDropped_) {
      std::fprintf(stderr, "quvpack: removing leading '/' and '..' from entry names\n");
      warnedDropped_ = true;
    }
    Visit(path, name, st);
  }

  void AddRaw(const std::string& name, const std::string& file) {
    quvw::Entry e;
    e.name = name;
    // Without '|' the entry keeps NAME as its name and is stored like any other.
    const size_t bar = name.find('|');
    if (bar != std::string::npos) {
      // Two forms that need not agree: the 8-bit name byte for byte and the wide one in the compact form.
      const std::string narrow = name.substr(0, bar);
      std::u16string wide;
      if (!quvw::Utf8ToUtf16(name.substr(bar + 1), wide)) throw InputError("the name '" + name + "' is not valid UTF-8");
      // The raw name is the narrow bytes, a zero byte, then the compact encoding of the narrow and
      // wide forms together; flag 0x0200 marks an entry whose header carries such a name.
      e.rawName.assign(narrow.begin(), narrow.end());
      e.rawName.push_back(0);
      const std::vector<uint8_t> encoded = quvw::EncodeCompactName(narrow, wide);
      e.rawName.insert(e.rawName.end(), encoded.begin(), encoded.end());
      e.useRawName = true;
      e.extraFlags |= 0x0200;
      e.name = narrow;
    }
    // Read before stat'ing, so a file that cannot be read stops the run before its time is looked
    // at.
    e.data = ReadFile(file);
    struct stat st;
    SetTimes(e, s_, stat(file.c_str(), &st) == 0 ? &st : nullptr);
    // `Finish` gets NAME as given, bar and all, so per-entry options reach this entry only under
    // that full text.
    Finish(e, name);
  }

 private:
  void Visit(const std::string& path, const std::string& name, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
      std::pair<dev_t, ino_t> id(st.st_dev, st.st_ino);
      // Only folders on the current descent path are in `activeDirs_`, so this catches a link back
      // to an ancestor; the same folder reached by two separate routes is visited each time.
      if (activeDirs_.count(id)) {
        std::fprintf(stderr, "quvpack: skipping '%s': a folder loop\n", path.c_str());
        return;
      }
      // The empty name (a PATH such as "." or "/") gets no folder entry; its children go in at the
      // top level.
      if (!name.empty()) {
        quvw::Entry e;
        e.name = name;
        e.directory = true;
        e.attributes = 0x10;
        // The folder's entry is added before its children, giving the "folder before its contents"
        // order.
        SetTimes(e, s_, &st);
        Finish(e, name);
      }
      DIR* d = opendir(path.c_str());
      if (!d) throw InputError(ErrnoText("cannot read folder", path));
      std::vector<std::string> children;
      errno = 0;
      while (struct dirent* de = readdir(d)) {
        if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0) children.push_back(de->d_name);
      }
      closedir(d);
      // std::string ordering compares characters as unsigned bytes, so the order is byte by byte
      // and does not depend on readdir's order or the locale.
      std::sort(children.begin(), children.end());
      // Inserted only after the folder's own listing is read and erased after all children, so it
      // marks exactly the folders being descended.
      activeDirs_.insert(id);
      for (const std::string& c : children) {
        // Avoids a doubled slash when the PATH was given with a trailing '/'.
        std::string childPath = path + (path.back() == '/' ? "" : "/") + c;
        struct stat cst;
        // stat follows the link; a child that fails may still be skipped when it is a link leading
        // nowhere.
        if (stat(childPath.c_str(), &cst) != 0) {
          if (SkipDanglingLink(childPath)) continue;
          throw InputError(ErrnoText("cannot open", childPath));
        }
        // Child names join with '\', as `ArchivePath` produces.
        Visit(childPath, name.empty() ? c : name + "\\" + c, cst);
      }
      activeDirs_.erase(id);
    } else if (S_ISREG(st.st_mode)) {
      // Compared by device and inode gathered in the constructor, so an earlier run's output in
      // the tree is not packed again.
      if (outputFiles_.count({st.st_dev, st.st_ino})) {
        std::fprintf(stderr, "quvpack: skipping '%s': it is the archive being written\n", path.c_str());
        return;
      }
      quvw::Entry e;
      e.name = name;
      e.data = ReadFile(path);
      // 0x20 is always set; 0x01 is added when the owner cannot write the file.
      e.attributes = (st.st_mode & S_IWUSR) ? 0x20 : 0x21;
      SetTimes(e, s_, &st);
      Finish(e, name);
    } else {
      std::fprintf(stderr, "quvpack: skipping '%s': not a file or folder\n", path.c_str());
    }
  }

  // Links are followed. One inside a folder that leads nowhere (its target is missing, or the links go round
  // in a loop) is left out with a warning, as the vendor's tree would be installed without it anyway; `stat`
  // has just failed on `path`, and errno says why.
  static bool SkipDanglingLink(const std::string& path) {
    // Saved first, since lstat and readlink can change errno and the caller's error message needs
    // stat's reason.
    const int err = errno;
    struct stat lst;
    // Only a failure that a missing target or a link loop can cause, on a path that itself is a
    // symbolic link, is skipped; any other failure goes back to the caller with errno as stat left
    // it.
    if ((err != ENOENT && err != ENOTDIR && err != ELOOP) || lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) {
      errno = err;
      return false;
    }
    // The buffer is zero-filled and one byte longer than readlink may write, so the target text is
    // always terminated; a link reporting size 0 gets 255 bytes.
    std::vector<char> target(static_cast<size_t>(lst.st_size > 0 ? lst.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    std::fprintf(stderr, "quvpack: skipping '%s': a symbolic link to nothing ('%s': %s)\n", path.c_str(),
                 n > 0 ? target.data() : "?", std::strerror(err));
    return true;
  }

  void Finish(quvw::Entry& e, const std::string& name) {
    std::u16string wide;
    // Every name must be UTF-8, including those from folders, so a file name in another encoding
    // stops the run.
    if (!quvw::Utf8ToUtf16(name, wide)) throw InputError("the name '" + name + "' is not valid UTF-8");
    if (s_.opt.names == quvw::NameForm::Ansi) {
      std::string oem;
      // The converted name is only used to count characters without an OEM 437 form, for the
      // warning; the writer converts the name itself.
      if (quvw::Utf16ToOem(wide, oem) > 0)
        std::fprintf(stderr, "quvpack: '%s' has characters without an OEM 437 form; they are stored as '_'\n",
                     name.c_str());
    }
    // Keyed by `EntryKey`, the same conversion the option parsers used, so "a/b" on the command
    // line matches the entry "a\b".
    auto it = s_.perEntry.find(EntryKey(name));
    PerEntry* per = it == s_.perEntry.end() ? nullptr : &it->second;
    if (per) {
      per->used = true;
      // These override what `Visit` or `AddRaw` set, and breaks apply last, so a "label" break
      // wins over --attr.
      if (per->hasAttr) e.attributes = per->attr;
      if (!per->filter.empty()) e.filter = per->filter;
      for (const std::string& b : per->breaks) ApplyBreak(e, b);
    }
    // Kept before the entry is moved, for the sub-blocks that follow it.
    const uint32_t dosTime = e.dosTime;
    // The entry must precede its sub-blocks: they follow it in the writer's order, ACLs first,
    // then streams.
    w_.Add(std::move(e));
    if (!per) return;
    for (const std::vector<uint8_t>& acl : per->acls) {
      quvw::Entry sub;
      sub.type = quvw::kSubBlock;
      sub.name = "ACL";
      sub.data = acl;
      sub.attributes = 0;
      sub.dosTime = dosTime;
      w_.Add(std::move(sub));
    }
    for (const auto& stream : per->streams) {
      quvw::Entry sub;
      sub.type = quvw::kSubBlock;
      sub.name = "STM";
      sub.data = stream.second;
      sub.attributes = 0;
      sub.dosTime = dosTime;
      // The stream name goes into `subData` as UTF-16LE, low byte first.
      for (char16_t u : stream.first) {
        sub.subData.push_back(static_cast<uint8_t>(u));
        sub.subData.push_back(static_cast<uint8_t>(u >> 8));
      }
      w_.Add(std::move(sub));
    }
  }

  Settings& s_;
  quvw::ArchiveWriter& w_;
  std::set<std::pair<dev_t, ino_t>> activeDirs_;
  std::set<std::pair<dev_t, ino_t>> outputFiles_;
  bool warnedDropped_ = false;
};

// The comment as it is stored: UTF-16LE for --comment-utf16, else 8-bit text (UTF-8 converted to
// Windows-1252; `unmapped` counts the characters that had to become '?').
std::vector<uint8_t> PrepareComment(std::vector<uint8_t> raw, bool utf16, size_t& unmapped) {
  // Zero unless the 8-bit conversion at the end runs.
  unmapped = 0;
  // An FF FE start is taken as UTF-16LE: the mark is removed and the rest kept unchanged, which
  // needs --comment-utf16.
  if (raw.size() >= 2 && raw[0] == 0xFF && raw[1] == 0xFE) {
    // Already UTF-16LE text with its byte-order mark.
    raw.erase(raw.begin(), raw.begin() + 2);
    if (!utf16) throw InputError("the comment file is UTF-16 text: use --comment-utf16");
    return raw;
  }
  // A UTF-8 byte-order mark is removed in every remaining case, so it is never stored.
  if (raw.size() >= 3 && raw[0] == 0xEF && raw[1] == 0xBB && raw[2] == 0xBF) raw.erase(raw.begin(), raw.begin() + 3);
  std::string text(raw.begin(), raw.end());
  std::u16string wide;
  bool utf8 = quvw::Utf8ToUtf16(text, wide);
  // UTF-16 storage needs valid UTF-8 input; the text is written back as UTF-16LE, low byte first.
  if (utf16) {
    if (!utf8) throw InputError("the comment file is not UTF-8 text, which --comment-utf16 needs");
    std::vector<uint8_t> out;
    for (char16_t u : wide) {
      out.push_back(static_cast<uint8_t>(u));
      out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
  }
  // ASCII, or text that is not valid UTF-8 (taken as 8-bit already), is stored unchanged.
  if (!utf8 || quvw::IsAscii(text)) return raw;  // 8-bit text already, stored as it is
  std::string ansi;
  // The return value counts characters replaced by '?', which the callers report.
  unmapped = quvw::Utf16ToAnsi(wide, ansi, '?');
  return std::vector<uint8_t>(ansi.begin(), ansi.end());
}

// UTF-16LE bytes as units.
std::u16string Utf16Units(const std::vector<uint8_t>& le) {
  std::u16string wide;
  // Pairs of bytes, low byte first; an odd last byte is ignored: {0x41, 0x00, 0x42} gives the one
  // unit 0x0041.
  for (size_t i = 0; i + 1 < le.size(); i += 2) wide.push_back(static_cast<char16_t>(le[i] | le[i + 1] << 8));
  return wide;
}

// The stored comment as the module reads it: 8-bit text as it is; 16-bit text converted to the ANSI code
// page (a zero unit stays a zero byte, which ends the script for the module too).
std::string ScriptAsModuleReadsIt(const std::vector<uint8_t>& stored, bool utf16) {
  // 8-bit text reaches the module byte for byte.
  if (!utf16) return std::string(stored.begin(), stored.end());
  std::string ansi;
  quvw::Utf16ToAnsi(Utf16Units(stored), ansi, '?');
  return ansi;
}

// One "FILE:LINE: warning: TEXT" line per finding, in the order given.
void PrintFindings(FILE* to, const std::string& file, const std::vector<quvw::ScriptFinding>& findings) {
  for (const quvw::ScriptFinding& f : findings)
    std::fprintf(to, "%s:%d: warning: %s\n", file.c_str(), f.line, f.text.c_str());
}

// The lines of a UTF-8 text that hold characters without a Windows-1252 form (LF, CR LF and a lone CR end
// a line, as for the script's findings).
std::vector<quvw::ScriptFinding> UnmappedLines(const std::string& utf8) {
  std::vector<quvw::ScriptFinding> found;
  // Lines count from 1, as in the script's own findings.
  int line = 1;
  for (size_t at = 0; at < utf8.size();) {
    // Lines are cut at CR or LF; lines that are not valid UTF-8 are never reported.
    size_t end = utf8.find_first_of("\r\n", at);
    if (end == std::string::npos) end = utf8.size();
    std::u16string wide;
    std::string ansi;
    if (quvw::Utf8ToUtf16(utf8.substr(at, end - at), wide) && quvw::Utf16ToAnsi(wide, ansi, '?') > 0)
      found.push_back({line, "characters without a Windows-1252 form are stored as '?'"});
    at = end + (end + 1 < utf8.size() && utf8[end] == '\r' && utf8[end + 1] == '\n' ? 2 : 1);
    line++;
  }
  return found;
}

// check-script FILE: the findings on standard output; 1 when there was a warning.
int CheckScriptFile(int argc, char** argv) {
  // Here argv[0] is "check-script", so a single -h or --help is the only argument.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) throw UsageError("check-script expects one FILE");
  const std::string path = argv[1];
  std::vector<uint8_t> raw = ReadFile(path);
  // A file with an FF FE mark is treated as if --comment-utf16 were given, exactly as `create`
  // would store it.
  const bool utf16 = raw.size() >= 2 && raw[0] == 0xFF && raw[1] == 0xFE;
  size_t unmapped = 0;
  std::vector<uint8_t> stored = PrepareComment(raw, utf16, unmapped);
  // The script is checked as the module would see it, after the same conversion `create` applies.
  std::vector<quvw::ScriptFinding> findings = quvw::CheckScript(ScriptAsModuleReadsIt(stored, utf16));
  // Lost characters are looked for only when the text goes through a conversion (UTF-16 storage)
  // or some were already replaced.
  if (utf16 || unmapped > 0) {
    // Where characters become '?' on the way to the module's code page.
    std::string utf8;
    if (utf16) {
      utf8 = quvw::Utf16ToUtf8(Utf16Units(stored));
    } else {
      // `raw` still has any UTF-8 mark, which `PrepareComment` removed only from its own copy.
      size_t bom = raw.size() >= 3 && raw[0] == 0xEF && raw[1] == 0xBB && raw[2] == 0xBF ? 3 : 0;
      utf8.assign(raw.begin() + bom, raw.end());
    }
    // Text from the first NUL on is not searched: the module's script ends there.
    std::vector<quvw::ScriptFinding> more = UnmappedLines(utf8.substr(0, utf8.find('\0')));
    findings.insert(findings.end(), more.begin(), more.end());
    // stable_sort orders by line and keeps the script's findings ahead of the lost-character note
    // on the same line.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const quvw::ScriptFinding& a, const quvw::ScriptFinding& b) { return a.line < b.line; });
  }
  PrintFindings(stdout, path, findings);
  return findings.empty() ? 0 : 1;
}

// The password is the file's first line (cut at CR or LF), or the whole file when it has no line
// end.
std::string ReadPasswordFile(const std::string& path) {
  std::vector<uint8_t> data = ReadFile(path);
  std::string pw(data.begin(), data.end());
  // Wipes the raw copy; only `pw` is returned.
  std::fill(data.begin(), data.end(), 0);
  size_t end = pw.find_first_of("\r\n");
  if (end != std::string::npos) pw.resize(end);
  return pw;
}

// --method VALUE: 1 to 5 (LZ levels), ppm[:ORDER[:MB]] or mixed.
void ParseMethodOption(const std::string& arg, Settings& s) {
  // Any value starting with "ppm" goes to `ParsePpmMethod`, whose invalid_argument text becomes a
  // usage error.
  if (arg.rfind("ppm", 0) == 0) {
    quvw::PpmOptions ppm;
    try {
      ppm = quvw::ParsePpmMethod(arg);
    } catch (const std::invalid_argument& e) {
      throw UsageError(std::string("--method: ") + e.what());
    }
    // A packer factory overrides the method byte; --store or a later numbered --method clears it
    // again, so the last method option wins.
    s.opt.makePacker = [ppm] { return std::make_unique<quvw::PpmPacker>(ppm); };
  } else if (arg == "mixed") {
    s.opt.makePacker = [] { return std::make_unique<quvw::MixedPacker>(quvw::PpmOptions{}); };
  } else if (arg.size() == 1 && arg[0] >= '1' && arg[0] <= '5') {
    // "3" gives 0x33, the same byte `LzPacker` reports for level 3.
    s.opt.method = static_cast<uint8_t>(0x30 + (arg[0] - '0'));
    s.opt.makePacker = nullptr;
  } else {
    throw UsageError("--method: expected 1 to 5, ppm[:ORDER[:MB]] or mixed, got '" + arg + "'");
  }
}

// --salt HEX16: a fixed salt for every key.
void ParseSaltOption(const std::string& arg, Settings& s) {
  // Exactly 16 characters, taken two at a time: the first of each pair is the high nibble, so
  // "0a..." makes salt[0] 0x0a.
  if (arg.size() != 16) throw UsageError("--salt expects 16 hex digits");
  for (size_t i = 0; i < 8; i++) {
    unsigned v = 0;
    for (size_t k = 0; k < 2; k++) {
      char h = arg[2 * i + k];
      // A character that is not a hex digit maps to 16, which the next check rejects.
      unsigned d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : 16;
      if (d > 15) throw UsageError("--salt expects 16 hex digits");
      v = v * 16 + d;
    }
    s.opt.salt[i] = static_cast<uint8_t>(v);
  }
  s.opt.fixedSalt = true;
}

// --stream PATH:NAME=FILE: a data stream attached to an entry.
void ParseStreamOption(const std::string& arg, Settings& s) {
  std::string left, right;
  SplitAssignment(arg, "--stream", left, right);
  // The PATH part ends at the first ':', so a path holding ':' cannot be named; NAME runs to the
  // '='.
  size_t colon = left.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == left.size())
    throw UsageError("--stream expects PATH:NAME=FILE, got '" + arg + "'");
  std::u16string streamName;
  // The stream name keeps its leading ':' from `substr(colon)`: "f.txt:info=x" stores ":info".
  if (!quvw::Utf8ToUtf16(left.substr(colon), streamName)) throw UsageError("--stream: the name is not UTF-8");
  // The stream's file is read while the options are parsed, so a missing file fails before
  // anything else is read.
  s.perEntry[EntryKey(left.substr(0, colon))].streams.emplace_back(streamName, ReadFile(right));
}

// --attr PATH=HEX: an entry's attributes as stored.
void ParseAttrOption(const std::string& arg, Settings& s) {
  std::string left, right;
  SplitAssignment(arg, "--attr", left, right);
  size_t used = 0;
  unsigned long v = 0;
  try {
    // Hex without a prefix check; `used` must cover the whole value, so "20x" is rejected.
    v = std::stoul(right, &used, 16);
  } catch (const std::exception&) {
    used = 0;
  }
  // The upper bound matters where unsigned long holds more than 32 bits.
  if (used != right.size() || v > 0xFFFFFFFFul) throw UsageError("--attr expects PATH=HEX, got '" + arg + "'");
  PerEntry& p = s.perEntry[EntryKey(left)];
  p.hasAttr = true;
  p.attr = static_cast<uint32_t>(v);
}

// --filter RULE (every entry) or --filter PATH=RULE (one entry).
void ParseFilterOption(const std::string& arg, Settings& s) {
  std::string left, right;
  std::string rule = arg;
  size_t eq = arg.find('=');
  // "RULE,lead=N" is a rule of its own, not PATH=RULE.
  if (eq != std::string::npos && eq >= 5 && arg.compare(eq - 5, 5, ",lead") == 0) eq = std::string::npos;
  if (eq != std::string::npos) {
    SplitAssignment(arg, "--filter", left, right);
    rule = right;
  }
  // "auto" is not a rule for the filter parser; it is passed on to the writer unchanged.
  if (rule != "auto") {
    try {
      quvw::ParseFilterRule(rule);
    } catch (const std::invalid_argument& e) {
      throw UsageError(std::string("--filter: ") + e.what());
    }
  }
  if (eq != std::string::npos)
    s.perEntry[EntryKey(left)].filter = rule;
  else
    s.opt.filter = rule == "none" ? std::string() : rule;
}

// The translation block placed right after the module, where the module looks for it: within the first
// 64 reads from the search's start (a Windows module's first byte, the end of a Linux module's image) and
// before the archive. The keys are checked against the module's own texts when it is a Windows module,
// against those quvpack was built with otherwise (the Linux module has the same string table).
void AddTranslation(const std::string& path, uint32_t codePage, uint32_t pad, std::vector<uint8_t>& module) {
  std::vector<uint8_t> raw = ReadFile(path);
  std::vector<quvw::ModuleText> texts;
  // The module's type decides where its texts come from and where the search starts.
  const bool windows = quvw::IsWindowsModule(module);
  try {
    texts = windows ? quvw::WindowsModuleTexts(module) : quvw::BuiltInModuleTexts();
  } catch (const std::invalid_argument& e) {
    throw InputError(std::string("cannot read the texts of the module: ") + e.what());
  }
  // Both the translation and the archive are searched for from here on.
  uint64_t searchStart = 0;
  if (!windows) {
    quvw::MemoryArchiveFile image(module);
    // For a Linux module the search starts at the end of its ELF image, so the data appended after
    // the image is what is searched.
    searchStart = quvw::ElfImageEnd(image);
  }
  // A module with a translation already would have two, and only the first one the module finds
  // would count.
  if (quvw::HasTranslationBlock(module, static_cast<size_t>(searchStart)))
    throw InputError("the module carries a translation already");
  // The module finds the block only within `kTranslationSearchEnd` bytes of the search's start,
  // and the block goes at the module's end.
  if (module.size() - searchStart > quvw::kTranslationSearchEnd)
    throw InputError("the module is too large for its translation to be found (more than " +
                     std::to_string(quvw::kTranslationSearchEnd) + " bytes" +
                     (searchStart > 0 ? " after its image" : "") + ")");
  std::vector<std::string> warnings;
  std::vector<uint8_t> block;
  try {
    // Problems the translation can live with come back in `warnings`, printed below; unusable ones
    // throw.
    block = quvw::TranslationBlock(std::string(raw.begin(), raw.end()), texts, codePage, warnings);
  } catch (const quvw::TranslationError& e) {
    throw InputError(path + ": " + e.what());
  }
  for (const std::string& w : warnings) std::fprintf(stderr, "%s: warning: %s\n", path.c_str(), w.c_str());
  // The module looks for the archive in the 512 KiB less 16 bytes from the search's start; the block must
  // not push it out.
  const uint64_t kArchiveSearchEnd = 0x80000 - 16;
  // Everything between the search's start and the archive: module, the block, and the
  // --sfx-offset-pad zeros. Example: a Windows module of 300000 bytes with a 20000-byte block and
  // no pad gives 320000, within the 524272 allowed.
  const uint64_t before = module.size() + block.size() + pad - searchStart;
  if (before > kArchiveSearchEnd)
    throw InputError("with its translation the module is too large for the archive to be found (" +
                     std::to_string(before) + " bytes before the archive" + (searchStart > 0 ? " after the image" : "") +
                     ", at most " + std::to_string(kArchiveSearchEnd) + ")");
  // The block goes at the module's end, so it lies before the archive and before the pad bytes
  // added later.
  module.insert(module.end(), block.begin(), block.end());
}

// A volume on disk, read by position.
class DiskArchiveFile : public quvw::ArchiveFile {
 public:
  // Null when the file cannot be opened or is no regular file; errno says why.
  static std::unique_ptr<DiskArchiveFile> Open(const std::string& name) {
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // A folder can be opened read-only, so it reaches this point and is reported as EISDIR.
      const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
      close(fd);
      errno = err;
      return nullptr;
    }
    // The size is fixed at opening; `ReadAt` past it fails rather than growing.
    return std::unique_ptr<DiskArchiveFile>(new DiskArchiveFile(fd, static_cast<uint64_t>(st.st_size)));
  }
  ~DiskArchiveFile() override { close(fd_); }
  uint64_t Size() const override { return size_; }
  bool ReadAt(uint64_t pos, void* out, size_t n) override {
    uint8_t* p = static_cast<uint8_t*>(out);
    while (n > 0) {
      // pread takes the position itself, so reads at different places need no shared file offset.
      const ssize_t got = pread(fd_, p, n, static_cast<off_t>(pos));
      if (got < 0 && errno == EINTR) continue;
      // End of file before `n` bytes counts as a failed read, so the caller never sees a partial
      // buffer.
      if (got <= 0) return false;
      p += got;
      pos += static_cast<uint64_t>(got);
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  DiskArchiveFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  uint64_t size_;
};

// list [--password-file FILE | --password PW] FILE: what the headers of an archive, an installer or a volume
// set say. Problems go to standard error and make the exit status 1.
int ListCommand(int argc, char** argv) {
  // Long-only options get codes above any character.
  enum { kPasswordFile = 256, kPassword };
  static const struct option longOptions[] = {{"password-file", required_argument, nullptr, kPasswordFile},
                                              {"password", required_argument, nullptr, kPassword},
                                              {"help", no_argument, nullptr, 'h'},
                                              {nullptr, 0, nullptr, 0}};
  std::string passwordFile, password;
  bool havePassword = false;
  // Parsing restarts at argv[1] since argv[0] here is the command name; opterr 0 leaves all
  // messages to the UsageErrors below.
  optind = 1;
  opterr = 0;
  int c;
  // The leading ':' makes getopt_long return ':' for a missing value and '?' for an unknown
  // option, so the two get different messages.
  while ((c = getopt_long(argc, argv, ":h", longOptions, nullptr)) != -1) {
    switch (c) {
      case kPasswordFile: passwordFile = optarg; havePassword = true; break;
      case kPassword: password = optarg; havePassword = true; break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      case ':': throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind + 1 != argc) throw UsageError("list expects one FILE");
  const std::string path = argv[optind];
  std::u16string units;
  if (havePassword) {
    std::string pw = passwordFile.empty() ? password : ReadPasswordFile(passwordFile);
    // The command-line copy is wiped whichever source was used.
    std::fill(password.begin(), password.end(), '\0');
    if (pw.empty()) throw UsageError("the password is empty");
    if (!quvw::Utf8ToUtf16(pw, units)) throw UsageError("the password is not UTF-8 text");
    std::fill(pw.begin(), pw.end(), '\0');
  }
  std::unique_ptr<DiskArchiveFile> first = DiskArchiveFile::Open(path);
  if (!first) throw InputError(ErrnoText("cannot open", path));
  quvw::Listing listing;
  try {
    // The opener is how `ListArchive` reaches the next volumes by name; a null result is a missing
    // volume.
    listing = quvw::ListArchive(path, std::move(first), [](const std::string& name) { return DiskArchiveFile::Open(name); },
                                units);
  } catch (const std::runtime_error& e) {
    throw InputError("'" + path + "' is " + e.what());
  }
  // The UTF-16 password is wiped once the headers are read.
  std::fill(units.begin(), units.end(), u'\0');
  const std::string text = quvw::FormatListing(listing);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Output that could not be written makes status 2, before problems are reported.
  if (std::fflush(stdout) != 0) return 2;
  for (const std::string& p : listing.problems) std::fprintf(stderr, "quvpack: %s\n", p.c_str());
  // Status 1 when the archive had any problem, even though the listing was printed.
  return listing.problems.empty() ? 0 : 1;
}

// translation-template [--sfx MODULE] [-o OUT]: the texts to translate.
int TranslationTemplateCommand(int argc, char** argv) {
  enum { kSfx = 256 };
  static const struct option longOptions[] = {{"sfx", required_argument, nullptr, kSfx},
                                              {"output", required_argument, nullptr, 'o'},
                                              {"help", no_argument, nullptr, 'h'},
                                              {nullptr, 0, nullptr, 0}};
  std::string module, output;
  optind = 1;
  opterr = 0;
  int c;
  // Same option handling as in `ListCommand`, with -o taking a value.
  while ((c = getopt_long(argc, argv, ":o:h", longOptions, nullptr)) != -1) {
    switch (c) {
      case kSfx: module = optarg; break;
      case 'o': output = optarg; break;
      case 'h': std::fputs(kUsage, stdout); return 0;
      case ':': throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind != argc) throw UsageError("translation-template takes no paths");
  std::vector<quvw::ModuleText> texts;
  // Without --sfx the texts are those quvpack was built with, which the Linux module shares.
  if (module.empty()) {
    texts = quvw::BuiltInModuleTexts();
  } else {
    std::vector<uint8_t> bytes = ReadFile(module);
    if (!quvw::IsWindowsModule(bytes))
      throw InputError("'" + module + "' is not a Windows module (the Linux module's texts are the ones quvpack "
                       "was built with: leave out --sfx)");
    try {
      texts = quvw::WindowsModuleTexts(bytes);
    } catch (const std::invalid_argument& e) {
      throw InputError("cannot read the texts of '" + module + "': " + e.what());
    }
  }
  const std::string text = quvw::TranslationTemplate(texts);
  if (output.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 2;
  }
  std::ofstream out(output, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing before the check makes write errors from flushing count too.
  out.close();
  if (!out) throw InputError(ErrnoText("cannot write", output));
  return 0;
}

// What the command line of `create` says, before any input is read.
struct CreateArgs {
  Settings s;
  std::string commentFile, passwordFile, password, sfxModule, translationFile;
  uint32_t translationCodePage = 1252;
  bool havePassword = false, haveComment = false;
  // Kept apart so `CheckCreateOptions` can reject both together and the installer default can
  // apply only when neither was given.
  bool solid = false, noSolid = false;
};

// Reads the options and paths; false when only the help was asked for (and printed).
bool ParseCreateOptions(int argc, char** argv, CreateArgs& a) {
  enum {
    kStore = 256, kSolid, kNoSolid, kComment, kCommentUtf16, kOldComment, kPasswordFile, kPassword, kEncryptHeaders, kSalt,
    kUnpVersion, kVolumeSize, kOldVolumeNames, kSfx, kSfxPad, kNames, kExtTimes, kLargeHeaders, kMtime, kAcl,
    kStream, kAttr, kRawEntry, kBreak, kTruncate, kMethod, kFilter, kTranslation, kTranslationCodePage
  };
  static const struct option longOptions[] = {
      {"output", required_argument, nullptr, 'o'},
      {"help", no_argument, nullptr, 'h'},
      {"store", no_argument, nullptr, kStore},
      {"method", required_argument, nullptr, kMethod},
      {"solid", no_argument, nullptr, kSolid},
      {"no-solid", no_argument, nullptr, kNoSolid},
      {"comment", required_argument, nullptr, kComment},
      {"comment-utf16", no_argument, nullptr, kCommentUtf16},
      {"old-comment", no_argument, nullptr, kOldComment},
      {"password-file", required_argument, nullptr, kPasswordFile},
      {"password", required_argument, nullptr, kPassword},
      {"encrypt-headers", no_argument, nullptr, kEncryptHeaders},
      {"salt", required_argument, nullptr, kSalt},
      {"unp-version", required_argument, nullptr, kUnpVersion},
      {"volume-size", required_argument, nullptr, kVolumeSize},
      {"old-volume-names", no_argument, nullptr, kOldVolumeNames},
      {"sfx", required_argument, nullptr, kSfx},
      {"sfx-offset-pad", required_argument, nullptr, kSfxPad},
      {"names", required_argument, nullptr, kNames},
      {"ext-times", no_argument, nullptr, kExtTimes},
      {"large-headers", no_argument, nullptr, kLargeHeaders},
      {"mtime", required_argument, nullptr, kMtime},
      {"acl", required_argument, nullptr, kAcl},
      {"stream", required_argument, nullptr, kStream},
      {"attr", required_argument, nullptr, kAttr},
      {"raw-entry", required_argument, nullptr, kRawEntry},
      {"break", required_argument, nullptr, kBreak},
      {"truncate", required_argument, nullptr, kTruncate},
      {"filter", required_argument, nullptr, kFilter},
      {"translation", required_argument, nullptr, kTranslation},
      {"translation-codepage", required_argument, nullptr, kTranslationCodePage},
      {nullptr, 0, nullptr, 0}};

  Settings& s = a.s;
  // The default comes first, so --store or --method anywhere in the line overrides it.
  s.opt.method = 0x33;  // LZ at level 3 unless --store or --method says otherwise
  optind = 1;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":o:h", longOptions, nullptr)) != -1) {
    // Options without a value leave optarg null; they see an empty string.
    std::string arg = optarg ? optarg : "";
    std::string left, right;
    switch (c) {
      case 'o': s.output = arg; break;
      case 'h': std::fputs(kUsage, stdout); return false;
      case kStore: s.opt.method = 0x30; s.opt.makePacker = nullptr; break;
      case kMethod: ParseMethodOption(arg, s); break;
      case kSolid: a.solid = true; break;
      case kNoSolid: a.noSolid = true; break;
      case kComment: a.commentFile = arg; a.haveComment = true; break;
      case kCommentUtf16: s.opt.commentUtf16 = true; break;
      case kOldComment: s.opt.oldComment = true; break;
      case kPasswordFile: a.passwordFile = arg; a.havePassword = true; break;
      case kPassword: a.password = arg; a.havePassword = true; break;
      case kEncryptHeaders: s.opt.encryptHeaders = true; break;
      case kSalt: ParseSaltOption(arg, s); break;
      case kUnpVersion:
        if (arg != "29" && arg != "36") throw UsageError("--unp-version must be 29 or 36");
        // Only "29" or "36" get here, so stoi cannot fail.
        s.opt.unpVersion = static_cast<uint8_t>(std::stoi(arg));
        break;
      case kVolumeSize:
        s.opt.volumeSize = ParseNumber(arg, "--volume-size", true);
        // Smaller sizes are rejected before anything else is read.
        if (s.opt.volumeSize < 64) throw UsageError("--volume-size must be at least 64 bytes");
        break;
      case kOldVolumeNames: s.opt.oldVolumeNames = true; break;
      case kSfx: a.sfxModule = arg; a.s.opt.sfx = true; break;
      case kSfxPad: {
        // Suffixes are allowed, so "4k" pads 4096 bytes; the limit is 256 MiB.
        uint64_t n = ParseNumber(arg, "--sfx-offset-pad", true);
        if (n > 0x10000000) throw UsageError("--sfx-offset-pad is too large");
        s.opt.sfxPad = static_cast<uint32_t>(n);
        break;
      }
      case kNames:
        if (arg == "utf8") s.opt.names = quvw::NameForm::Utf8;
        else if (arg == "compact") s.opt.names = quvw::NameForm::Compact;
        else if (arg == "ansi") s.opt.names = quvw::NameForm::Ansi;
        else throw UsageError("--names must be utf8, compact or ansi");
        break;
      case kExtTimes: s.extTimes = true; break;
      case kLargeHeaders: s.opt.largeHeaders = true; break;
      case kMtime:
        if (!quvw::ParseIsoTime(arg, s.mtime)) throw UsageError("--mtime: not a time: '" + arg + "'");
        s.haveMtime = true;
        break;
      case kAcl:
        SplitAssignment(arg, "--acl", left, right);
        // The ACL file is read now; several --acl for one path give several sub-blocks.
        s.perEntry[EntryKey(left)].acls.push_back(ReadFile(right));
        break;
      case kStream: ParseStreamOption(arg, s); break;
      case kAttr: ParseAttrOption(arg, s); break;
      case kRawEntry:
        SplitAssignment(arg, "--raw-entry", left, right);
        s.rawEntries.emplace_back(left, right);
        break;
      case kBreak:
        SplitAssignment(arg, "--break", left, right);
        s.perEntry[EntryKey(left)].breaks.push_back(right);
        break;
      case kTruncate: s.opt.truncateBy = ParseNumber(arg, "--truncate", false); break;
      case kFilter: ParseFilterOption(arg, s); break;
      case kTranslation: a.translationFile = arg; break;
      case kTranslationCodePage: {
        uint64_t n = ParseNumber(arg, "--translation-codepage", false);
        if (n == 0 || n > 65535) throw UsageError("--translation-codepage: not a code page: '" + arg + "'");
        a.translationCodePage = static_cast<uint32_t>(n);
        break;
      }
      case ':': throw UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
      default: throw UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  // Everything after the options is a path, in the order given.
  for (int i = optind; i < argc; i++) s.paths.push_back(argv[i]);
  // An installer is unpacked whole, never an entry on its own: one stream over all its files costs nothing
  // there and packs smaller.
  s.opt.solid = a.solid || (s.opt.sfx && !a.noSolid);
  return true;
}

// Options that do not go together, or need another one, before any input is read.
void CheckCreateOptions(const CreateArgs& a) {
  const Settings& s = a.s;
  if (s.output.empty()) throw UsageError("no output given (-o OUT)");
  if (s.paths.empty() && s.rawEntries.empty()) throw UsageError("no input paths given");
  bool filtering = !s.opt.filter.empty();
  // A filter for any single entry counts as well as the global one.
  for (const auto& per : s.perEntry) filtering |= !per.second.filter.empty();
  // Stored entries carry no filter records.
  if (filtering && s.opt.method == 0x30 && !s.opt.makePacker) throw UsageError("--filter needs a method that codes the data, not --store");
  if (a.solid && a.noSolid) throw UsageError("--solid and --no-solid cannot be combined");
  if (s.opt.oldVolumeNames && s.opt.volumeSize == 0) throw UsageError("--old-volume-names needs --volume-size");
  if ((s.opt.commentUtf16 || s.opt.oldComment) && !a.haveComment)
    throw UsageError("--comment-utf16 and --old-comment need --comment");
  if (s.opt.encryptHeaders && !a.havePassword) throw UsageError("--encrypt-headers needs a password");
  if (s.opt.fixedSalt && !a.havePassword) throw UsageError("--salt needs a password");
  if (s.opt.oldComment && s.opt.encryptHeaders)
    throw UsageError("--old-comment cannot be combined with --encrypt-headers");
  if (s.opt.sfxPad && !s.opt.sfx) throw UsageError("--sfx-offset-pad needs --sfx");
  if (!a.translationFile.empty() && !s.opt.sfx) throw UsageError("--translation needs --sfx");
  for (const auto& per : s.perEntry)
    for (const std::string& b : per.second.breaks) {
      quvw::Entry probe;
      // Any bad break kind fails here before any input is read, rather than midway through
      // collecting entries.
      ApplyBreak(probe, b);  // rejects unknown kinds before any input is read
    }
}

// Reads what the options name: the password, the comment and the module.
void LoadCreateInputs(CreateArgs& a) {
  Settings& s = a.s;
  if (a.havePassword) {
    // The password text is wiped once converted to UTF-16; a password given on the command line is
    // wiped as well.
    std::string pw = a.passwordFile.empty() ? a.password : ReadPasswordFile(a.passwordFile);
    std::fill(a.password.begin(), a.password.end(), '\0');
    if (pw.empty()) throw UsageError("the password is empty");
    if (!quvw::Utf8ToUtf16(pw, s.opt.password)) throw UsageError("the password is not UTF-8 text");
    std::fill(pw.begin(), pw.end(), '\0');
  }
  if (a.haveComment) {
    s.opt.hasComment = true;
    size_t unmapped = 0;
    // The stored form, conversions done; it is also what the script check below reads.
    s.opt.comment = PrepareComment(ReadFile(a.commentFile), s.opt.commentUtf16, unmapped);
    if (unmapped > 0)
      std::fprintf(stderr, "quvpack: the comment has characters without a Windows-1252 form; they are stored as '?'\n");
    // The comment is the installer script: what the module would take differently from what was meant is
    // shown, and the archive is written all the same.
    PrintFindings(stderr, a.commentFile, quvw::CheckScript(ScriptAsModuleReadsIt(s.opt.comment, s.opt.commentUtf16)));
    // --mtime wins over SOURCE_DATE_EPOCH for the comment's time, as for the entries; without
    // either the writer's own default stands.
    if (s.haveMtime)
      s.opt.commentDosTime = quvw::PackDosTime(s.mtime);
    else if (s.haveEpoch)
      s.opt.commentDosTime = quvw::PackDosTime(quvw::UtcDateTime(s.epoch, 0));
  }
  // Read only after the comment, so the translation can be appended to the module in the line
  // after.
  if (s.opt.sfx) s.opt.sfxModule = ReadFile(a.sfxModule);
  // The pad size is passed along, since it adds to the distance the module must search for the
  // archive.
  if (!a.translationFile.empty()) AddTranslation(a.translationFile, a.translationCodePage, s.opt.sfxPad, s.opt.sfxModule);
}

// Collects the entries and writes the archive (or the volumes).
// What a person at a terminal sees while create packs: one line rewritten in place (at most ten times a
// second) and a summary at the end. Nothing at all when standard error is not a terminal, so that logs and
// the scripts that read quvpack's messages see only its warnings.
class ProgressLine {
 public:
  // Whether it shows anything is decided once, at construction, from whether standard error is a
  // terminal.
  ProgressLine() : shown_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}
  // Clearing on destruction also removes the line when an exception ends the run.
  ~ProgressLine() { Clear(); }
  bool shown() const { return shown_; }

  void Update(const quvw::PackProgress& p) {
    // The last progress is kept for `Summary`, even when the line is not redrawn.
    last_ = p;
    // Small entries pass by faster than a line can be read; a large one is shown while it is packed.
    const Clock::time_point now = Clock::now();
    const bool soon = drawn_ && now - drawnAt_ < std::chrono::milliseconds(100);
    // Within 100 ms of the last redraw only updates for small named entries are dropped; updates
    // without a name, and entries of 1 MiB or more, are always drawn.
    if (!shown_ || (soon && p.name && p.entryBytes < kLargeEntry)) return;
    drawnAt_ = now;
    // By bytes when there are any, else by entries, else 100: 3 MiB of 12 MiB gives 25, and two of
    // four empty files give 50.
    const uint64_t percent = p.totalBytes ? p.bytes * 100 / p.totalBytes : p.entries ? p.entry * 100 / p.entries : 100;
    std::string line = "Packing " + std::to_string(percent) + "%  " + std::to_string(p.entry) + "/" +
                       std::to_string(p.entries) + " entries  " + Size(p.bytes) + " of " + Size(p.totalBytes);
    if (p.name) {
      std::string name = *p.name;
      std::replace(name.begin(), name.end(), '\\', '/');
      line += "  " + name;
    }
    // "\r" returns to the start of the line and ESC [K erases what is left of a longer earlier
    // line; one column is kept free so the line never reaches the last column.
    std::fprintf(stderr, "\r%s\x1b[K", Fit(line, Columns() - 1).c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  void Clear() {
    if (!drawn_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
  }

  // One line: what was written, how many entries, their size before and after, and how long it took.
  void Summary(const std::vector<std::string>& written) {
    // Nothing is printed when standard error is not a terminal, matching `Update`.
    if (!shown_) return;
    Clear();
    uint64_t out = 0;
    for (const std::string& name : written) {
      struct stat st;
      // The output size is what is on disk now, summed over every volume; a file that cannot be
      // stat'ed adds nothing.
      if (stat(name.c_str(), &st) == 0) out += static_cast<uint64_t>(st.st_size);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    char ratio[32] = "";
    // Left empty when nothing was packed, which would divide by zero.
    if (last_.totalBytes > 0) std::snprintf(ratio, sizeof ratio, " (%.1f%%)", 100.0 * out / last_.totalBytes);
    std::fprintf(stderr, "quvpack: wrote %s%s: %zu entries, %s in, %s out%s, %.1f s\n", written.front().c_str(),
                 written.size() > 1 ? (" and " + std::to_string(written.size() - 1) + " more volumes").c_str() : "",
                 last_.entries, Size(last_.totalBytes).c_str(), Size(out).c_str(), ratio, seconds);
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Entries of at least 1 MiB are redrawn on every update, as they take long enough to be read.
  static constexpr uint64_t kLargeEntry = 1 << 20;

  static std::string Size(uint64_t n) {
    char text[32];
    // Binary units, one decimal place above 1023 bytes: 1536 shows as "1.5 KiB".
    if (n < 1024)
      std::snprintf(text, sizeof text, "%" PRIu64 " bytes", n);
    else if (n < (1u << 20))
      std::snprintf(text, sizeof text, "%.1f KiB", n / 1024.0);
    else if (n < (1u << 30))
      std::snprintf(text, sizeof text, "%.1f MiB", n / 1048576.0);
    else
      std::snprintf(text, sizeof text, "%.1f GiB", n / 1073741824.0);
    return text;
  }

  static size_t Columns() {
    struct winsize ws;
    // Falls back to 80 when the width cannot be read or is 20 or less.
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20 ? ws.ws_col : 80;
  }

  // The line cut to the terminal's width, so that it never wraps (a wrapped line is not rewritten in place):
  // a character beyond ASCII may take two columns, and is never cut in the middle.
  static std::string Fit(const std::string& line, size_t columns) {
    size_t used = 0, end = 0;
    while (end < line.size()) {
      size_t next = end + 1;
      while (next < line.size() && (static_cast<uint8_t>(line[next]) & 0xC0) == 0x80) next++;
      // Any multi-byte character is counted as two columns: "é" counts 2, "a" counts 1, so the cut
      // errs on the short side.
      used += next - end > 1 ? 2 : 1;
      if (used > columns) break;
      end = next;
    }
    return line.substr(0, end);
  }

  bool shown_, drawn_ = false;
  Clock::time_point start_, drawnAt_;
  quvw::PackProgress last_;
};

void WriteArchive(Settings& s) {
  ProgressLine progress;
  // The callback is only installed when the line can be shown.
  if (progress.shown()) s.opt.progress = [&progress](const quvw::PackProgress& p) { progress.Update(p); };
  quvw::ArchiveWriter writer(s.opt);
  // The constructor runs before any entry is added, while any earlier output still exists under
  // its names.
  Collector collector(s, writer);
  for (const std::string& p : s.paths) collector.AddPath(p);
  for (const auto& raw : s.rawEntries) collector.AddRaw(raw.first, raw.second);
  // Checked only after every entry is collected, since any path may match a key.
  for (const auto& per : s.perEntry)
    if (!per.second.used) {
      std::string shown = per.first;
      std::replace(shown.begin(), shown.end(), '\\', '/');
      throw UsageError("no entry named '" + shown + "' for --acl, --stream, --attr, --break or --filter");
    }

  // Interrupts wait until the files are complete or removed, so that an interrupted run leaves no
  // temporary or partial file behind.
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  // The signals stay pending while blocked and arrive once the old mask is restored; the writer
  // thus finishes or removes its files first.
  sigprocmask(SIG_BLOCK, &block, &previous);
  struct Unblock {
    sigset_t* set;
    ~Unblock() { sigprocmask(SIG_SETMASK, set, nullptr); }
  } unblock{&previous};
  std::vector<std::string> written;
  try {
    written = writer.WriteFiles(s.output);
  } catch (const std::invalid_argument& e) {
    // The writer reports option combinations it cannot honour as invalid_argument; they become
    // usage errors.
    throw UsageError(e.what());
  }
  // Runs with the signals still blocked, since `unblock` is destroyed only when the function
  // returns.
  progress.Summary(written);
}

// SOURCE_DATE_EPOCH: seconds since 1970 in decimal; an empty value counts as unset.
void ReadSourceDateEpoch(Settings& s) {
  const char* value = std::getenv("SOURCE_DATE_EPOCH");
  // Unset and empty both leave times unchanged.
  if (!value || !*value) return;
  const std::string text = value;
  uint64_t seconds = 0;
  try {
    seconds = ParseNumber(text, "SOURCE_DATE_EPOCH", false);
  } catch (const UsageError&) {
    throw UsageError("SOURCE_DATE_EPOCH is not a number of seconds: '" + text + "'");
  }
  // The limit is 4 * INT32_MAX, 8589934588 seconds; larger values are refused.
  if (seconds > static_cast<uint64_t>(INT32_MAX) * 4) throw UsageError("SOURCE_DATE_EPOCH is too large: '" + text + "'");
  s.haveEpoch = true;
  s.epoch = static_cast<time_t>(seconds);
}

int Create(int argc, char** argv) {
  CreateArgs a;
  // False only when help was printed, which is success.
  if (!ParseCreateOptions(argc, argv, a)) return 0;
  // Option checks come before reading the environment and before any file is opened, so usage
  // errors never depend on the input.
  CheckCreateOptions(a);
  ReadSourceDateEpoch(a.s);
  // Password, comment and module are read before collection starts, so their errors come first.
  LoadCreateInputs(a);
  WriteArchive(a.s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // The command is argv[1]; each command gets argv shifted by one, so its own name is its argv[0].
  std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    if (command == "check-script") return CheckScriptFile(argc - 1, argv + 1);
    if (command == "translation-template") return TranslationTemplateCommand(argc - 1, argv + 1);
    if (command == "list") return ListCommand(argc - 1, argv + 1);
    // Checked after the other commands, so any unknown word, including a mistyped one, is a usage
    // error.
    if (command != "create") throw UsageError("unknown command '" + command + "'");
    return Create(argc - 1, argv + 1);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quvpack: %s\nTry 'quvpack --help' for more information.\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quvpack: %s\n", e.what());
  }
  // Every exception ends here with status 2; the commands' own returns give 0 or 1.
  return 2;
}
