// The archive writer: builds archives in the Quv block format, in memory or as files, including volume sets,
// self-extracting installers, encryption and deliberately damaged archives for tests.
//
//   quvw::ArchiveOptions opt;  opt.solid = true;
//   quvw::ArchiveWriter w(opt);
//   quvw::Entry e;  e.name = "dir\\a.txt";  e.data = {...};  w.Add(e);
//   std::vector<std::vector<uint8_t>> volumes = w.Build();     // or w.WriteFiles("out.quv")
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/quvpack/crypt.h"
#include "tools/quvpack/packer.h"

namespace quvw {

// Block types and flags of the format.
enum : uint8_t { kMainBlock = 0x73, kFileBlock = 0x74, kOldCommentBlock = 0x75, kSubBlock = 0x7a, kEndBlock = 0x7b };
enum : uint16_t {
  kMainVolume = 0x0001, kMainOldComment = 0x0002, kMainSolid = 0x0008, kMainNewNumbering = 0x0010,
  kMainEncryptedHeaders = 0x0080, kMainEncryptVersion = 0x0200,
  kEntryContinued = 0x0001, kEntryContinues = 0x0002, kEntryEncrypted = 0x0004, kEntryPartialCrc = 0x0008,
  kEntrySolid = 0x0010, kEntryDirectory = 0x00E0, kEntryLarge = 0x0100, kEntryUnicode = 0x0200,
  kEntrySalt = 0x0400, kEntryExtTime = 0x1000, kLongBlock = 0x8000,
  kEndContinues = 0x0001, kEndVolumeNumber = 0x0008
};
// The 7 marker bytes. They are assembled at run time, so that no program built with this library holds a
// copy that a marker search in its own file would find.
std::array<uint8_t, 7> Marker();

// How an entry name that is not plain ASCII is stored (ASCII names are always stored as they are).
enum class NameForm {
  Utf8,     // flag 0x0200, the whole field UTF-8
  Compact,  // flag 0x0200, OEM name, a zero byte, the compact wide form
  Ansi      // no wide form: the name in the OEM 437 code page only
};

// One time of the extended-time record.
struct ExtTime {
  bool present = false;
  uint32_t dosTime = 0;   // ignored for the modification time, which is the header's dosTime
  bool addSecond = false; // the DOS time's seconds are even: this adds the odd second
  uint32_t fraction = 0;  // 100 ns units below the second, at most 0xFFFFFF
};

// Knobs that damage one block on purpose.
struct BlockFaults {
  bool badHeaderCrc = false;   // headCrc does not match
  bool badDataCrc = false;     // fileCrc does not match the data
  int headSize = -1;           // when >= 0, written as headSize instead of the real size
  int method = -1;             // when >= 0, written as the method (the data stays as packed)
  std::vector<uint8_t> trailingHeaderBytes;  // extra bytes at the end of the header (with flag 0x0008 outside the CRC)
};

// A file entry (type 0x74) or a sub-block (type 0x7a).
struct Entry {
  uint8_t type = kFileBlock;
  // File entries: the name in UTF-8; stored as given (the reader turns '/' into '\'). Sub-blocks: the
  // type name ("CMT", "ACL", "STM"), stored byte for byte.
  std::string name;
  // When not empty, the exact bytes of the name field, written without any conversion (set kEntryUnicode in
  // extraFlags for a field that carries a wide form).
  std::vector<uint8_t> rawName;
  bool useRawName = false;
  std::vector<uint8_t> data;     // unpacked data
  bool directory = false;        // flags 0x00E0, no data
  uint8_t hostOs = 2;
  uint32_t attributes = 0x20;
  uint32_t dosTime = 0x00210000; // 1980-01-01 00:00:00
  bool extTimes = false;
  ExtTime times[4];              // modification, creation, access, archiving
  uint8_t unpVersion = 0;        // 0: the archive's
  uint16_t extraFlags = 0;       // ORed into the flags (0x0800, 0x0008, ...)
  std::vector<uint8_t> subData;  // sub-blocks: the header data area
  int encrypt = -1;              // -1: when the archive has a password; 0 never; 1 always
  bool largeHeader = false;      // flag 0x0100 even for small sizes
  bool unknownSize = false;      // unpSize low written as 0xFFFFFFFF
  BlockFaults faults;
  std::string filter;            // file entries: a filter rule for this entry; empty: the archive's
};

// How far packing has come: before each entry, and once more when all are packed.
struct PackProgress {
  size_t entry = 0, entries = 0;    // file entries (files and folders) packed before this one, and all
  uint64_t bytes = 0, totalBytes = 0;  // their data, of all entries' data
  const std::string* name = nullptr;   // the entry about to be packed; null at the end
  uint64_t entryBytes = 0;             // its data
};

struct ArchiveOptions {
  uint8_t method = 0x30;
  // When set, makes every packer instead of MakePacker (method): for methods with parameters.
  std::function<std::unique_ptr<Packer>()> makePacker;
  // Filter for every file entry without one of its own: a rule (x86, delta:4, ...), "auto" (x86 for
  // executables) or empty for none. Filters need an LZ or PPM method.
  std::string filter;
  bool solid = false;
  uint8_t unpVersion = 29;        // 29 or 36: written into entries; 36 selects the preserving key variant
  NameForm names = NameForm::Utf8;
  bool largeHeaders = false;
  // Encryption: entries are encrypted when a password is set.
  std::u16string password;
  bool encryptHeaders = false;
  bool fixedSalt = false;
  std::array<uint8_t, 8> salt{};
  // Comment.
  bool hasComment = false;
  std::vector<uint8_t> comment;   // 8-bit text (ANSI) or, with commentUtf16, UTF-16LE units
  bool commentUtf16 = false;
  bool oldComment = false;        // main flag 0x0002 with an old-style comment block instead of "CMT"
  uint32_t commentDosTime = 0x00210000;
  // Volumes: 0 for a single archive.
  uint64_t volumeSize = 0;
  bool oldVolumeNames = false;
  // Self-extracting: the module's bytes come first, then sfxPad zero bytes, then the marker.
  bool sfx = false;
  std::vector<uint8_t> sfxModule;
  uint32_t sfxPad = 0;
  // Faults of the whole archive.
  bool badMainCrc = false;
  uint64_t truncateBy = 0;        // bytes cut from the end of the last volume
  // Told how packing goes, when set.
  std::function<void(const PackProgress&)> progress;
};

class ArchiveWriter {
 public:
  explicit ArchiveWriter(ArchiveOptions options);
  ~ArchiveWriter();
  // Entries are written in the order added; sub-blocks follow the entry they belong to.
  void Add(Entry entry);
  // Every volume's bytes (one for a single archive). Throws std::invalid_argument for impossible options.
  std::vector<std::vector<uint8_t>> Build();
  // Builds and writes the archive (or the volumes) under temporary names and renames them when all are
  // complete; on failure nothing is left behind. Returns the names written. Throws std::runtime_error.
  std::vector<std::string> WriteFiles(const std::string& outName);

 private:
  ArchiveOptions opt_;
  std::vector<Entry> entries_;
};

// Names of a volume set whose output name is `outName`: new style NAME.part1.EXT, NAME.part2.quv, ...;
// old style NAME.EXT, NAME.q00, NAME.q01, ... (EXT: the output's own extension, else "exe" with sfx, else
// "quv"). Each name after the first is NextVolumeName of the one before it. The old numbering ends where its
// carry would make the extension's first character one that is no letter or digit (after NAME.z99: 1,001
// volumes from NAME.exe): a longer set throws std::invalid_argument.
std::vector<std::string> VolumeNames(const std::string& outName, size_t count, bool oldNames, bool sfx);
std::string FirstVolumeName(const std::string& outName, bool oldNames, bool sfx);
// The next name in a volume set, as the extractor derives it.
std::string NextVolumeName(std::string name, bool oldNumbering);

// Encodes a UTF-8 name into a name field: returns the field bytes and sets `unicode` when flag 0x0200 is
// needed. Throws std::invalid_argument for a name that is not valid UTF-8.
std::vector<uint8_t> EncodeName(const std::string& utf8, NameForm form, bool& unicode);

}  // namespace quvw
