#include "tools/quvpack/archive_list.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "tools/quvpack/crypt.h"
#include "tools/quvpack/quvwriter.h"
#include "tools/quvpack/unpack.h"

namespace quvw {

bool MemoryArchiveFile::ReadAt(uint64_t pos, void* out, size_t n) {
  if (pos > bytes_.size() || n > bytes_.size() - pos) return false;
  std::memcpy(out, bytes_.data() + static_cast<size_t>(pos), n);
  return true;
}

uint64_t ElfImageEnd(ArchiveFile& file) {
  static const uint8_t kElf64LittleEndian[6] = {0x7F, 'E', 'L', 'F', 2, 1};
  uint8_t h[64];
  const uint64_t size = file.Size();
  if (!file.ReadAt(0, h, sizeof h) || !std::equal(h, h + 6, kElf64LittleEndian)) return 0;
  auto le = [](const uint8_t* p, int n) {
    uint64_t v = 0;
    while (n-- > 0) v = v << 8 | p[n];
    return v;
  };
  uint64_t end = sizeof h;
  // Tables that start past the file's end are ignored; the counts and entry sizes are 16-bit, so the
  // products and sums below stay far from overflowing.
  const uint64_t phoff = le(h + 0x20, 8), shoff = le(h + 0x28, 8);
  const uint64_t phentsize = le(h + 0x36, 2), phnum = le(h + 0x38, 2);
  const uint64_t shentsize = le(h + 0x3A, 2), shnum = le(h + 0x3C, 2);
  if (shoff < size) end = std::max(end, shoff + shentsize * shnum);
  if (phoff < size) {
    end = std::max(end, phoff + phentsize * phnum);
    for (uint64_t i = 0; phentsize >= 0x28 && i < phnum; i++) {
      uint8_t ph[0x28];
      if (!file.ReadAt(phoff + i * phentsize, ph, sizeof ph)) break;
      const uint64_t offset = le(ph + 0x08, 8), filesz = le(ph + 0x20, 8);
      if (offset < size && filesz <= size) end = std::max(end, offset + filesz);
    }
  }
  return end > size ? 0 : end;
}

namespace {

constexpr size_t kMarkerSize = 7;
// The module looks for the marker at the start of its file, and then at every offset of the 512 KiB block
// after those 7 bytes, less 16.
constexpr uint64_t kMarkerScan = 0x80000 - 16;
// The common part of every header: headCrc, type, flags, headSize.
constexpr size_t kBaseHeader = 7;
// The fixed part of the main header; an old-style comment block follows it inside the header.
constexpr size_t kMainFixed = 13;
// File and sub-block headers: the fields up to the name, without and with the high halves of the sizes.
constexpr size_t kEntryFixed = 32, kEntryFixedLarge = 40;
// With encrypted headers every header after the main one is an 8-byte salt and whole 16-byte cipher blocks.
constexpr size_t kSaltSize = 8, kCipherBlock = 16;
// The highest header encryption version the module reads.
constexpr uint8_t kMaxEncryptVersion = 36;
// Key derivation that keeps its input: entries of version 36 and headers of encryption version 36.
constexpr uint8_t kPreservingVersion = 36;
// Host systems up to this one store DOS attributes; later ones a mode word.
constexpr uint8_t kLastDosHost = 2;
// Comments larger than this are not unpacked for the listing.
constexpr uint64_t kCommentShownMax = 16u << 20;
// Volumes read at most: a guard against a set whose names never end.
constexpr size_t kMaxVolumes = 100000;

uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
size_t Pad16(size_t n) { return (n + kCipherBlock - 1) & ~(kCipherBlock - 1); }

// UTF-16LE units up to the first zero unit, as UTF-8.
std::string Utf16LeToUtf8(const uint8_t* p, size_t bytes) {
  std::u16string wide;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const char16_t u = static_cast<char16_t>(Le16(p + i));
    if (u == 0) break;
    wide.push_back(u);
  }
  return Utf16ToUtf8(wide);
}

// The compact wide form of a name: the high byte, then flag bytes, each giving four operations from its
// top two bits down: 0 a byte, 1 a byte with the high byte, 2 two bytes (low first), 3 a run copied from
// the 8-bit name at the same positions (length + 2; with bit 7 of the length a correction byte is added
// to every copied byte and the high byte goes above it).
std::u16string DecodeCompactName(const std::vector<uint8_t>& field, size_t zero) {
  const uint8_t* enc = field.data() + zero + 1;
  const size_t n = field.size() - zero - 1;
  std::u16string out;
  if (n == 0) return out;
  const uint8_t high = enc[0];
  size_t pos = 1;
  unsigned flags = 0, flagBits = 0;
  auto next = [&]() -> unsigned { return pos < n ? enc[pos++] : (pos++, 0u); };
  auto nameByte = [&](size_t k) -> unsigned { return k < field.size() ? field[k] : 0u; };
  while (pos < n && out.size() < 1023) {
    if (flagBits == 0) {
      flags = next();
      flagBits = 8;
    }
    switch (flags >> 6) {
      case 0:
        out.push_back(static_cast<char16_t>(next()));
        break;
      case 1:
        out.push_back(static_cast<char16_t>(high << 8 | next()));
        break;
      case 2: {
        const unsigned lo = next();
        out.push_back(static_cast<char16_t>(next() << 8 | lo));
        break;
      }
      default: {
        const unsigned l = next();
        if (l & 0x80) {
          const unsigned c = next();
          for (unsigned i = 0; i < (l & 0x7F) + 2 && out.size() < 1023; i++)
            out.push_back(static_cast<char16_t>(high << 8 | ((nameByte(out.size()) + c) & 0xFF)));
        } else {
          for (unsigned i = 0; i < l + 2 && out.size() < 1023; i++)
            out.push_back(static_cast<char16_t>(nameByte(out.size())));
        }
      }
    }
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
  }
  return out;
}

// An entry's name field as UTF-8: with flag 0x0200 the whole field is UTF-8 when it holds no zero byte, else
// the 8-bit name and the compact wide form behind a zero byte; without it, 8-bit text in OEM code page 437.
std::string DecodeName(const std::vector<uint8_t>& field, bool unicode) {
  const size_t zero = std::find(field.begin(), field.end(), 0) - field.begin();
  const std::string narrow(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(zero));
  std::u16string wide;
  if (unicode && zero == field.size()) {
    Utf8ToUtf16(narrow, wide);  // what decodes, up to a fault
  } else if (unicode) {
    wide = DecodeCompactName(field, zero);
  }
  std::string name = Utf16ToUtf8(wide.empty() ? OemToUtf16(narrow) : wide);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, v);
  return text;
}

class Lister {
 public:
  Lister(Listing& l, const std::u16string& password) : l_(l), password_(password) {}

  // Reads one volume; true when the set goes on in the next one.
  bool ReadVolume(ArchiveFile& f, size_t index) {
    f_ = &f;
    volume_ = index;
    if (!FindMarker(index == 0)) {
      if (index == 0) throw std::runtime_error("not a Quv archive (no marker where the module looks for one)");
      Problem(l_.volumes[index] + " is not a volume of the archive");
      return false;
    }
    if (!ReadMain()) return false;
    if (l_.headersEncrypted && !l_.headersRead) return false;
    return ReadBlocks();
  }

 private:
  void Problem(const std::string& text) { l_.problems.push_back(text); }
  std::string Where(uint64_t pos) const { return l_.volumes[volume_] + " at byte " + std::to_string(pos); }

  bool FindMarker(bool first) {
    const std::array<uint8_t, kMarkerSize> marker = Marker();
    const uint64_t size = f_->Size();
    // At the file's start, or else anywhere in the block that follows the first 7 bytes -- for a Linux
    // module the block that follows its image.
    uint8_t start[kMarkerSize];
    if (size < kMarkerSize || !f_->ReadAt(0, start, kMarkerSize)) return false;
    if (std::equal(marker.begin(), marker.end(), start)) {
      marker_ = 0;
      return true;
    }
    const uint64_t imageEnd = ElfImageEnd(*f_);
    const uint64_t from = imageEnd > kMarkerSize ? imageEnd : kMarkerSize;
    if (from >= size) return false;
    std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(size - from, kMarkerScan + kMarkerSize - 1)));
    if (!f_->ReadAt(from, block.data(), block.size())) return false;
    for (size_t at = 0; at + kMarkerSize <= block.size() && at < kMarkerScan; at++) {
      if (std::equal(marker.begin(), marker.end(), block.begin() + static_cast<std::ptrdiff_t>(at))) {
        marker_ = from + at;
        if (first) l_.sfxOffset = marker_;
        return true;
      }
    }
    return false;
  }

  bool ReadMain() {
    const uint64_t pos = marker_ + kMarkerSize;
    uint8_t base[kBaseHeader];
    if (!f_->ReadAt(pos, base, sizeof base)) {
      Problem("the main header is cut short (" + Where(pos) + ")");
      return false;
    }
    const uint16_t flags = static_cast<uint16_t>(Le16(base + 3));
    const size_t headSize = Le16(base + 5);
    std::vector<uint8_t> h(std::max(headSize, kBaseHeader));
    if (base[2] != kMainBlock || headSize < kMainFixed || !f_->ReadAt(pos, h.data(), headSize)) {
      Problem("the main header is damaged (" + Where(pos) + ")");
      return false;
    }
    // With an old-style comment the header's check covers only its fixed part.
    const size_t crcEnd = (flags & kMainOldComment) ? kMainFixed : headSize;
    if ((Crc32(h.data() + 2, crcEnd - 2) & 0xFFFF) != Le16(h.data())) Problem("the main header's CRC is wrong (" + Where(pos) + ")");
    if (volume_ == 0) {
      l_.mainFlags = flags;
      l_.headersEncrypted = (flags & kMainEncryptedHeaders) != 0;
      if ((flags & kMainEncryptVersion) && !(flags & kMainOldComment) && headSize > kMainFixed) l_.encryptVersion = h[kMainFixed];
      if (flags & kMainOldComment) ReadOldComment(h);
    }
    next_ = pos + headSize;
    if (volume_ == 0 && l_.headersEncrypted) {
      if (l_.encryptVersion > kMaxEncryptVersion) {
        Problem("the headers are encrypted with version " + std::to_string(l_.encryptVersion) +
                ", which the module does not read");
        l_.headersRead = false;
      } else if (password_.empty()) {
        Problem("the headers are encrypted: give a password (--password-file FILE or --password PW) to list the entries");
        l_.headersRead = false;
      }
    }
    return true;
  }

  // The old-style comment inside the main header: type, flags, size, then the text's length, version,
  // method and the low 16 bits of its CRC, then the text.
  void ReadOldComment(const std::vector<uint8_t>& h) {
    l_.hasComment = l_.oldComment = true;
    const size_t at = kMainFixed, fields = kBaseHeader + 6;
    if (h.size() < at + fields || h[at + 2] != kOldCommentBlock) {
      l_.commentNote = "the old-style comment block is damaged";
      return;
    }
    const uint8_t* c = h.data() + at;
    const size_t textSize = Le16(c + 7);
    l_.commentMethod = c[10];
    l_.commentSize = textSize;
    l_.commentPacked = h.size() - at - fields;
    if (l_.commentMethod != 0x30) {
      l_.commentNote = "packed with method " + Hex(l_.commentMethod) + ", which is not unpacked here";
      return;
    }
    if (l_.commentPacked < textSize) {
      l_.commentNote = "the old-style comment is cut short";
      return;
    }
    const uint8_t* text = c + fields;
    if ((Crc32(text, textSize) & 0xFFFF) != Le16(c + 11)) l_.commentNote = "its CRC is wrong";
    SetCommentText(std::vector<uint8_t>(text, text + textSize), false);
  }

  void SetCommentText(const std::vector<uint8_t>& bytes, bool utf16) {
    if (utf16) {
      l_.comment = Utf16LeToUtf8(bytes.data(), bytes.size());
    } else {
      const auto end = std::find(bytes.begin(), bytes.end(), 0);
      l_.comment = Utf16ToUtf8(AnsiToUtf16(std::string(bytes.begin(), end)));
    }
    l_.commentShown = true;
  }

  // One header at `pos`: its plain bytes and the room it takes in the file. False when it cannot be read.
  bool ReadHeader(uint64_t pos, std::vector<uint8_t>& h, uint64_t& onDisk) {
    if (!l_.headersEncrypted) {
      h.resize(kBaseHeader);
      if (!f_->ReadAt(pos, h.data(), kBaseHeader)) return false;
      const size_t headSize = Le16(h.data() + 5);
      if (headSize < kBaseHeader) return false;
      h.resize(headSize);
      onDisk = headSize;
      return f_->ReadAt(pos, h.data(), headSize);
    }
    std::array<uint8_t, kSaltSize> salt;
    h.resize(kCipherBlock);
    if (!f_->ReadAt(pos, salt.data(), salt.size()) || !f_->ReadAt(pos + kSaltSize, h.data(), kCipherBlock)) return false;
    const KeyIv& key = Key(salt, l_.encryptVersion >= kPreservingVersion);
    std::vector<uint8_t> first(h);
    AesCbcDecrypt(key, first.data(), first.size());
    const size_t headSize = Le16(first.data() + 5);
    if (headSize < kBaseHeader) return false;
    h.resize(Pad16(headSize));
    if (!f_->ReadAt(pos + kSaltSize, h.data(), h.size())) return false;
    AesCbcDecrypt(key, h.data(), h.size());
    h.resize(headSize);
    onDisk = kSaltSize + Pad16(headSize);
    return true;
  }

  const KeyIv& Key(const std::array<uint8_t, kSaltSize>& salt, bool preserving) {
    auto k = std::make_pair(salt, preserving);
    auto it = keys_.find(k);
    if (it == keys_.end()) it = keys_.emplace(k, DeriveKey(password_, salt.data(), preserving)).first;
    return it->second;
  }

  // The block chain after the main header, up to the end block. True when the set goes on.
  bool ReadBlocks() {
    uint64_t pos = next_;
    bool lastContinues = false;
    const uint64_t size = f_->Size();
    for (bool firstHeader = true;; firstHeader = false) {
      // The first encrypted header that does not make sense has met the wrong password, not damage.
      auto unreadable = [&](const std::string& problem) {
        if (l_.headersEncrypted && firstHeader && volume_ == 0) {
          Problem("the password is wrong: the headers do not decrypt");
          l_.headersRead = false;
        } else {
          Problem(problem);
        }
        return false;
      };
      if (pos >= size) {
        if (lastContinues) return true;  // the chain ends with the volume while an entry goes on
        Problem(l_.volumes[volume_] + " ends without its end block (cut short?)");
        return false;
      }
      std::vector<uint8_t> h;
      uint64_t onDisk = 0;
      if (!ReadHeader(pos, h, onDisk)) return unreadable("a damaged header (" + Where(pos) + ")");
      const uint8_t type = h[2];
      const uint16_t flags = static_cast<uint16_t>(Le16(h.data() + 3));
      if (type == kFileBlock || type == kSubBlock) {
        uint64_t packSize = 0;
        if (!ReadEntry(h, pos, onDisk, packSize)) return unreadable("a damaged header (" + Where(pos) + ")");
        if (onDisk > size - pos || packSize > size - pos - onDisk) {
          Problem("the data after the header at " + Where(pos) + " is cut short");
          return false;
        }
        lastContinues = (flags & kEntryContinues) != 0;
        pos += onDisk + packSize;
        continue;
      }
      const bool crcOk = (Crc32(h.data() + 2, h.size() - 2) & 0xFFFF) == Le16(h.data());
      if (!crcOk && l_.headersEncrypted) return unreadable("a header does not decrypt (" + Where(pos) + ")");
      if (!crcOk) Problem("a header's CRC is wrong (" + Where(pos) + ")");
      if (type == kEndBlock) return (flags & kEndContinues) != 0;
      uint64_t dataSize = 0;
      if ((flags & kLongBlock) && h.size() >= kBaseHeader + 4) dataSize = Le32(h.data() + kBaseHeader);
      pos += onDisk + dataSize;
    }
  }

  // A file or sub-block header: into the listing. False when it is too short for its fields.
  bool ReadEntry(const std::vector<uint8_t>& h, uint64_t pos, uint64_t onDisk, uint64_t& packSize) {
    const uint16_t flags = static_cast<uint16_t>(Le16(h.data() + 3));
    const size_t fixed = (flags & kEntryLarge) ? kEntryFixedLarge : kEntryFixed;
    if (h.size() < fixed) return false;
    const uint8_t* p = h.data();
    packSize = Le32(p + 7);
    uint64_t unpSize = Le32(p + 11);
    if (flags & kEntryLarge) {
      packSize |= static_cast<uint64_t>(Le32(p + 32)) << 32;
      unpSize |= static_cast<uint64_t>(Le32(p + 36)) << 32;
    }
    const size_t nameSize = Le16(p + 26);
    if (fixed + nameSize > h.size()) return false;
    const std::vector<uint8_t> field(h.begin() + static_cast<std::ptrdiff_t>(fixed),
                                     h.begin() + static_cast<std::ptrdiff_t>(fixed + nameSize));
    size_t at = fixed + nameSize;
    std::vector<uint8_t> subData;
    if (p[2] == kSubBlock) {
      const long long area = static_cast<long long>(h.size()) - static_cast<long long>(nameSize) - 32 - ((flags & kEntrySalt) ? 8 : 0);
      const size_t n = area > 0 ? std::min(static_cast<size_t>(area), h.size() - at) : 0;
      subData.assign(h.begin() + static_cast<std::ptrdiff_t>(at), h.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    }
    std::array<uint8_t, kSaltSize> salt{};
    if (flags & kEntrySalt) {
      if (at + kSaltSize > h.size()) return false;
      std::copy(h.begin() + static_cast<std::ptrdiff_t>(at), h.begin() + static_cast<std::ptrdiff_t>(at + kSaltSize), salt.begin());
      at += kSaltSize;
    }
    DateTime modified = UnpackDosTime(Le32(p + 20));
    if (flags & kEntryExtTime) {
      if (at + 2 > h.size()) return false;
      const uint32_t word = Le16(p + at);
      at += 2;
      for (int i = 0; i < 4; i++) {
        const uint32_t bits = word >> (12 - 4 * i);
        if (!(bits & 8)) continue;
        if (i > 0) at += 4;  // the DOS time of creation, access or archiving
        if (i == 0 && (bits & 4)) modified.second++;
        at += bits & 3;  // fraction bytes
        if (at > h.size()) return false;
      }
    }
    const size_t crcEnd = (flags & kEntryPartialCrc) ? at : h.size();
    const bool crcOk = (Crc32(p + 2, crcEnd - 2) & 0xFFFF) == Le16(p);
    if (!crcOk && l_.headersEncrypted) return false;  // a header that does not decrypt: the wrong password
    if (!crcOk) Problem("a header's CRC is wrong (" + Where(pos) + ")");

    if (p[2] == kSubBlock) {
      ListedSub sub;
      sub.kind = std::string(field.begin(), std::find(field.begin(), field.end(), 0));
      sub.size = unpSize;
      sub.packed = packSize;
      sub.headerCrcOk = crcOk;
      if (sub.kind == "STM") sub.streamName = Utf16LeToUtf8(subData.data(), subData.size());
      if (sub.kind == "CMT" && l_.entries.empty() && volume_ == 0 && !l_.hasComment) {
        ReadComment(p, flags, packSize, unpSize, salt, pos + onDisk);
      } else if (l_.entries.empty()) {
        l_.subs.push_back(sub);
      } else {
        l_.entries.back().subs.push_back(sub);
      }
      return true;
    }

    ListedEntry* e = nullptr;
    const std::string name = DecodeName(field, (flags & kEntryUnicode) != 0);
    if ((flags & kEntryContinued) && !l_.entries.empty() && l_.entries.back().continuesLater &&
        l_.entries.back().name == name) {
      e = &l_.entries.back();  // the next part of a split entry
      e->packed += packSize;
      e->lastVolume = volume_;
    } else {
      l_.entries.emplace_back();
      e = &l_.entries.back();
      e->name = name;
      e->packed = packSize;
      e->firstVolume = e->lastVolume = volume_;
      e->continuedFromEarlier = (flags & kEntryContinued) != 0;
      e->directory = (flags & kEntryDirectory) == kEntryDirectory || (p[24] < 20 && (Le32(p + 28) & 0x10));
    }
    e->size = unpSize;
    e->hostOs = p[15];
    e->crc = Le32(p + 16);  // in a part that goes on, the CRC of that part's packed data
    e->modified = modified;
    e->unpVersion = p[24];
    e->method = p[25];
    e->attributes = Le32(p + 28);
    e->encrypted = (flags & kEntryEncrypted) != 0;
    e->solid = e->solid || (flags & kEntrySolid) != 0;
    e->continuesLater = (flags & kEntryContinues) != 0;
    e->headerCrcOk = e->headerCrcOk && crcOk;
    return true;
  }

  void ReadComment(const uint8_t* p, uint16_t flags, uint64_t packSize, uint64_t unpSize,
                   const std::array<uint8_t, kSaltSize>& salt, uint64_t dataPos) {
    l_.hasComment = true;
    l_.commentUtf16 = (Le32(p + 28) & 1) != 0;
    l_.commentMethod = p[25];
    l_.commentSize = unpSize;
    l_.commentPacked = packSize;
    const uint8_t version = p[24];
    if (flags & kEntryContinues) {
      l_.commentNote = "it goes on in the next volume, and is not shown";
      return;
    }
    if (unpSize > kCommentShownMax || packSize > kCommentShownMax) {
      l_.commentNote = "too large to be shown here";
      return;
    }
    std::vector<uint8_t> packed(static_cast<size_t>(packSize));
    if (!f_->ReadAt(dataPos, packed.data(), packed.size())) {
      l_.commentNote = "its data is cut short";
      return;
    }
    if (flags & kEntryEncrypted) {
      if (password_.empty()) {
        l_.commentNote = "it is encrypted: give a password to see it";
        return;
      }
      if (packed.size() % kCipherBlock != 0) {
        l_.commentNote = "its encrypted data is damaged";
        return;
      }
      AesCbcDecrypt(Key(salt, version >= kPreservingVersion), packed.data(), packed.size());
    }
    std::vector<uint8_t> text;
    std::string why;
    if (l_.commentMethod == 0x30) {
      if (packed.size() < unpSize) {
        l_.commentNote = "its data is cut short";
        return;
      }
      text.assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(unpSize));
    } else if (l_.commentMethod < 0x31 || l_.commentMethod > 0x35 || (version != 29 && version != 36)) {
      l_.commentNote = "packed with method " + Hex(l_.commentMethod) + " (version " + std::to_string(version) +
                       "), which the module does not read";
      return;
    } else if (!UnpackEntry(packed.data(), packed.size(), static_cast<size_t>(unpSize), text, why)) {
      l_.commentNote = "it does not unpack: " + why;
      return;
    }
    if (Crc32(text.data(), text.size()) != Le32(p + 16)) {
      l_.commentNote = (flags & kEntryEncrypted) ? "its CRC is wrong (the wrong password?)" : "its CRC is wrong";
      return;
    }
    SetCommentText(text, l_.commentUtf16);
  }

  Listing& l_;
  const std::u16string& password_;
  std::map<std::pair<std::array<uint8_t, kSaltSize>, bool>, KeyIv> keys_;
  ArchiveFile* f_ = nullptr;
  size_t volume_ = 0;
  uint64_t marker_ = 0, next_ = 0;
};

}  // namespace

Listing ListArchive(const std::string& firstName, std::unique_ptr<ArchiveFile> first, const OpenVolume& open,
                    const std::u16string& password) {
  Listing l;
  Lister lister(l, password);
  std::string name = firstName;
  std::unique_ptr<ArchiveFile> file = std::move(first);
  l.volumes.push_back(name);
  while (lister.ReadVolume(*file, l.volumes.size() - 1)) {
    if (l.volumes.size() >= kMaxVolumes) {
      l.problems.push_back("more than " + std::to_string(kMaxVolumes) + " volumes: the rest is not read");
      break;
    }
    // The next name as the module makes it: in the numbering the main header names, and when that file is
    // missing, in the old numbering.
    const bool newNumbering = (l.mainFlags & kMainNewNumbering) != 0;
    std::string next = NextVolumeName(name, !newNumbering);
    file = open(next);
    if (!file && newNumbering) {
      const std::string old = NextVolumeName(name, true);
      if ((file = open(old))) next = old;
    }
    if (!file) {
      l.problems.push_back("the next volume, " + next + ", is missing");
      break;
    }
    name = next;
    l.volumes.push_back(name);
  }
  if (!l.entries.empty() && l.entries.back().continuesLater && l.problems.empty())
    l.problems.push_back("the last entry goes on in a volume that is not there");
  return l;
}

namespace {

std::string Attributes(const ListedEntry& e) {
  if (e.hostOs > kLastDosHost) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", e.attributes & 07777);
    return text;
  }
  static const struct {
    uint32_t bit;
    char letter;
  } kLetters[] = {{0x01, 'R'}, {0x02, 'H'}, {0x04, 'S'}, {0x08, 'V'}, {0x10, 'D'}, {0x20, 'A'}};
  std::string s;
  for (const auto& l : kLetters)
    if (e.attributes & l.bit) s.push_back(l.letter);
  return s.empty() ? "-" : s;
}

std::string Method(uint8_t method) {
  if (method == 0x30) return "stored";
  if (method > 0x30 && method <= 0x35) return std::string(1, static_cast<char>('0' + (method - 0x30)));
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", method);
  return text;
}

std::string Volumes(size_t first, size_t last) {
  return first == last ? "volume " + std::to_string(first + 1)
                       : "volumes " + std::to_string(first + 1) + "-" + std::to_string(last + 1);
}

std::string SubLine(const ListedSub& s) {
  std::string what = s.kind == "ACL" ? "security descriptor (ACL)"
                     : s.kind == "STM" ? "data stream " + s.streamName
                                       : "sub-block " + s.kind;
  return what + ", " + std::to_string(s.size) + " bytes (" + std::to_string(s.packed) + " packed)" +
         (s.headerCrcOk ? "" : " [header CRC wrong]");
}

}  // namespace

std::string FormatListing(const Listing& l) {
  std::string out;
  char line[512];
  out += "Archive: " + l.volumes[0] + "\n";
  if (l.sfxOffset > 0)
    out += "Installer: the archive starts at byte " + std::to_string(l.sfxOffset) + ", after the module\n";
  std::string flags;
  auto flag = [&](bool on, const char* text) {
    if (on) flags += (flags.empty() ? "" : ", ") + std::string(text);
  };
  flag(l.mainFlags & kMainSolid, "solid");
  flag(l.mainFlags & kMainVolume, "volume set");
  flag(l.headersEncrypted, "encrypted headers");
  flag(l.mainFlags & kMainOldComment, "old-style comment");
  out += "Flags: " + (flags.empty() ? std::string("none") : flags) + "\n";
  if (l.mainFlags & kMainVolume) {
    out += "Volumes:";
    for (const std::string& v : l.volumes) out += " " + v;
    out += (l.mainFlags & kMainNewNumbering) ? " (numbered NAME.partN)\n" : " (numbered NAME.qNN)\n";
  }
  if (l.hasComment) {
    out += "Comment: " + std::to_string(l.commentSize) + " bytes";
    if (!l.oldComment) out += l.commentMethod == 0x30 ? ", stored" : ", method " + Method(l.commentMethod);
    out += l.commentUtf16 ? ", 16-bit text" : ", 8-bit text";
    if (l.oldComment) out += ", in an old-style block, which the installer does not read as its script";
    if (!l.commentNote.empty()) out += " (" + l.commentNote + ")";
    out += "\n";
    if (l.commentShown) {
      size_t at = 0;
      while (at < l.comment.size()) {
        size_t end = l.comment.find('\n', at);
        if (end == std::string::npos) end = l.comment.size();
        std::string text = l.comment.substr(at, end - at);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        out += "  " + text + "\n";
        at = end + 1;
      }
    }
  }
  for (const ListedSub& s : l.subs) out += "Archive " + SubLine(s) + "\n";
  if (!l.headersRead) return out;

  out += "\n";
  // The columns before the name; sub-block lines start below the name.
  const int width = std::snprintf(line, sizeof line, "%12s %12s %-6s %-19s %-6s %-8s ", "Size", "Packed", "Method",
                                  "Modified", "Attr", "CRC");
  out += std::string(line) + "Name\n";
  uint64_t files = 0, folders = 0, size = 0, packed = 0;
  for (const ListedEntry& e : l.entries) {
    const DateTime& t = e.modified;
    char when[32];
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::string notes;
    auto note = [&](bool on, const std::string& text) {
      if (on) notes += (notes.empty() ? "" : ", ") + text;
    };
    note(e.solid && !e.directory, "solid");  // a folder has no data to continue a stream with
    note(e.encrypted, "encrypted");
    note(l.mainFlags & kMainVolume, Volumes(e.firstVolume, e.lastVolume));
    note(e.continuedFromEarlier, "begins in an earlier volume");
    note(e.continuesLater, "goes on in a later volume");
    note(!e.headerCrcOk, "header CRC wrong");
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", e.crc);
    std::snprintf(line, sizeof line, "%12" PRIu64 " %12" PRIu64 " %-6s %-19s %-6s %-8s ", e.size, e.packed,
                  e.directory ? "-" : Method(e.method).c_str(), when, Attributes(e).c_str(), e.directory ? "-" : crc);
    out += line + e.name + (e.directory ? "/" : "") + (notes.empty() ? "" : "  [" + notes + "]") + "\n";
    for (const ListedSub& s : e.subs) out += std::string(static_cast<size_t>(width), ' ') + "+ " + SubLine(s) + "\n";
    if (e.directory) {
      folders++;
    } else {
      files++;
      size += e.size;
    }
    packed += e.packed;
  }
  std::snprintf(line, sizeof line, "%" PRIu64 " files, %" PRIu64 " folders: %" PRIu64 " bytes, %" PRIu64 " packed\n",
                files, folders, size, packed);
  out += line;
  return out;
}

}  // namespace quvw
