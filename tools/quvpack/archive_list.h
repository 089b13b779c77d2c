// What `quvpack list` reads from an archive: the headers of every volume of a set (found the way the module
// finds them), the archive's flags, the comment and the entries with their sub-blocks. Only headers are read,
// and the comment's data; entry data is never unpacked. Written from the format, independently of the
// module's reader.
//
//   quvw::Listing l = quvw::ListArchive("setup.exe", std::move(file), openVolume, password);
//   std::fputs(quvw::FormatListing(l).c_str(), stdout);
//   for (const std::string& p : l.problems) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/quvpack/text.h"

namespace quvw {

// One volume's bytes, read by position.
class ArchiveFile {
 public:
  virtual ~ArchiveFile() = default;
  virtual uint64_t Size() const = 0;
  // Reads n bytes at pos; false when the file does not hold them all.
  virtual bool ReadAt(uint64_t pos, void* out, size_t n) = 0;
};

// Opens the volume `name`; null when there is none.
using OpenVolume = std::function<std::unique_ptr<ArchiveFile>(const std::string& name)>;

// A security descriptor, data stream or other sub-block that follows an entry.
struct ListedSub {
  std::string kind;        // "ACL", "STM", ...
  std::string streamName;  // STM: the stream's name (UTF-8), ':' included
  uint64_t size = 0, packed = 0;
  bool headerCrcOk = true;
};

struct ListedEntry {
  std::string name;        // UTF-8, '/' between the parts
  bool directory = false, encrypted = false, solid = false;
  uint64_t size = 0, packed = 0;  // packed: over all parts
  uint8_t method = 0, unpVersion = 0, hostOs = 0;
  uint32_t attributes = 0, crc = 0;
  DateTime modified;       // seconds as stored (the extended time's odd second included)
  size_t firstVolume = 0, lastVolume = 0;  // index in Listing::volumes
  bool continuedFromEarlier = false;       // the first part seen continues one that was not read
  bool continuesLater = false;             // the last part seen continues in a volume that was not read
  bool headerCrcOk = true;
  std::vector<ListedSub> subs;
};

struct Listing {
  std::vector<std::string> volumes;  // the files read, in order
  uint64_t sfxOffset = 0;            // where the archive starts in the first file (0: a plain archive)
  uint16_t mainFlags = 0;
  uint8_t encryptVersion = 0;
  bool headersEncrypted = false;
  bool headersRead = true;           // false: encrypted headers without the right password
  // The comment: a "CMT" sub-block, or an old-style block in the main header.
  bool hasComment = false, oldComment = false, commentUtf16 = false, commentShown = false;
  uint64_t commentSize = 0, commentPacked = 0;
  uint8_t commentMethod = 0;
  std::string comment;               // UTF-8, when shown
  std::string commentNote;           // why it is not shown
  std::vector<ListedEntry> entries;
  std::vector<ListedSub> subs;       // sub-blocks before the first entry, other than the comment
  std::vector<std::string> problems; // damage, a missing volume, headers that could not be read
};

// Reads the archive in `first` (named `firstName`) and the volumes after it. `password` (may be empty)
// decrypts encrypted headers and an encrypted comment. Throws std::runtime_error when `first` holds no
// archive that the module would find.
Listing ListArchive(const std::string& firstName, std::unique_ptr<ArchiveFile> first, const OpenVolume& open,
                    const std::u16string& password);

// The listing as text: the archive's lines, the comment, one line per entry (and per sub-block) and a total.
std::string FormatListing(const Listing& listing);

// Where the image of a 64-bit little-endian ELF executable at the file's start ends (the furthest end of its
// section header table, program header table and the segments the latter names): a Linux module keeps its
// translation and archive behind it, and looks for them from there. 0 for any other file and for an image
// that claims to reach past the file's end.
uint64_t ElfImageEnd(ArchiveFile& file);

// The file's bytes in memory, for tests and for small inputs.
class MemoryArchiveFile : public ArchiveFile {
 public:
  explicit MemoryArchiveFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(uint64_t pos, void* out, size_t n) override;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace quvw
