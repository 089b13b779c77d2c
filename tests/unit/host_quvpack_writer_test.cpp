// Tests of quvpack's writer on its own: CRC, text and name encodings, DOS and extended times, the key
// derivation and AES, volume naming, and the block layout it writes (checked by a small independent parser
// below, which also decrypts encrypted headers).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "tools/quvpack/crypt.h"
#include "tools/quvpack/quvwriter.h"
#include "tools/quvpack/text.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}
std::string Hex(const Bytes& b) { return Hex(b.data(), b.size()); }

uint32_t Le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Le32(const Bytes& b, size_t at) { return Le16(b, at) | (Le16(b, at + 2) << 16); }

// ---- A small reader of the block layout, for checking what the writer produced --------------------------

struct Block {
  size_t offset = 0;        // where the block starts in the volume
  Bytes header;             // plain header bytes (decrypted when headers are encrypted)
  uint8_t type = 0;
  uint16_t flags = 0, headSize = 0;
  bool crcOk = false;
  uint64_t packSize = 0, unpSize = 0;
  uint32_t fileCrc = 0, dosTime = 0, attributes = 0;
  uint8_t method = 0, unpVersion = 0;
  Bytes name;
  Bytes salt;
  Bytes data;               // packed data as stored
};

struct Volume {
  size_t sfxOffset = 0;
  uint16_t mainFlags = 0;
  uint16_t mainHeadSize = 0;
  bool mainCrcOk = false;
  std::vector<Block> blocks;
  bool complete = false;    // ended with an end block
};

void Decrypt(const quvw::KeyIv& k, uint8_t* data, size_t n) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_TRUE(ctx);
  int a = 0, b = 0;
  Bytes out(n + 16);
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k.key.data(), k.iv.data()), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_DecryptUpdate(ctx, out.data(), &a, data, static_cast<int>(n)), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out.data() + a, &b), 1);
  EVP_CIPHER_CTX_free(ctx);
  std::memcpy(data, out.data(), n);
}

Volume Parse(const Bytes& v, const std::u16string& password = u"", bool preserve = false) {
  Volume vol;
  const std::array<uint8_t, 7> marker = quvw::Marker();
  size_t pos = 0;
  while (pos + 7 <= v.size() && std::memcmp(v.data() + pos, marker.data(), 7) != 0) pos++;
  if (pos + 7 > v.size()) return vol;
  vol.sfxOffset = pos;
  pos += 7;
  if (pos + 13 > v.size()) return vol;
  vol.mainFlags = static_cast<uint16_t>(Le16(v, pos + 3));
  vol.mainHeadSize = static_cast<uint16_t>(Le16(v, pos + 5));
  size_t mainCrcLen = (vol.mainFlags & 0x0200) && !(vol.mainFlags & 0x0002) ? 14 : 13;
  vol.mainCrcOk = (quvw::Crc32(v.data() + pos + 2, mainCrcLen - 2) & 0xFFFF) == Le16(v, pos);
  pos += vol.mainHeadSize;
  const bool encrypted = (vol.mainFlags & 0x0080) != 0;
  while (pos < v.size()) {
    Block b;
    b.offset = pos;
    if (encrypted) {
      if (pos + 8 + 16 > v.size()) return vol;
      b.salt.assign(v.begin() + pos, v.begin() + pos + 8);
      quvw::KeyIv k = quvw::DeriveKey(password, b.salt.data(), preserve);
      Bytes first(v.begin() + pos + 8, v.begin() + pos + 24);
      Decrypt(k, first.data(), 16);
      size_t size = Le16(first, 5);
      size_t padded = (size + 15) & ~size_t(15);
      if (size < 7 || pos + 8 + padded > v.size()) return vol;
      b.header.assign(v.begin() + pos + 8, v.begin() + pos + 8 + padded);
      Decrypt(k, b.header.data(), padded);
      b.header.resize(size);
      pos += 8 + padded;
    } else {
      if (pos + 7 > v.size()) return vol;
      size_t size = Le16(v, pos + 5);
      if (size < 7 || pos + size > v.size()) return vol;
      b.header.assign(v.begin() + pos, v.begin() + pos + size);
      pos += size;
    }
    const Bytes& h = b.header;
    b.type = h[2];
    b.flags = static_cast<uint16_t>(Le16(h, 3));
    b.headSize = static_cast<uint16_t>(Le16(h, 5));
    size_t crcEnd = h.size();
    if (b.type == 0x74 || b.type == 0x7a) {
      if (h.size() < 32) return vol;
      b.packSize = Le32(h, 7);
      b.unpSize = Le32(h, 11);
      b.fileCrc = Le32(h, 16);
      b.dosTime = Le32(h, 20);
      b.unpVersion = h[24];
      b.method = h[25];
      size_t nameSize = Le16(h, 26);
      b.attributes = Le32(h, 28);
      size_t at = 32;
      if (b.flags & 0x0100) {
        b.packSize |= uint64_t(Le32(h, 32)) << 32;
        b.unpSize |= uint64_t(Le32(h, 36)) << 32;
        at = 40;
      }
      if (at + nameSize > h.size()) return vol;
      b.name.assign(h.begin() + at, h.begin() + at + nameSize);
      at += nameSize;
      if (b.type == 0x7a) {
        long area = static_cast<long>(h.size()) - static_cast<long>(nameSize) - 32 - ((b.flags & 0x0400) ? 8 : 0);
        if (area > 0) at += static_cast<size_t>(area);
      }
      if ((b.flags & 0x0400) && at + 8 > h.size()) return vol;
      if (b.flags & 0x0400) {
        b.salt.assign(h.begin() + at, h.begin() + at + 8);
        at += 8;
      }
      if ((b.flags & 0x1000) && at + 2 > h.size()) return vol;
      if (b.flags & 0x1000) {
        uint32_t word = Le16(h, at);
        at += 2;
        for (int i = 0; i < 4; i++) {
          uint32_t nib = (word >> (12 - 4 * i)) & 15;
          if (!(nib & 8)) continue;
          if (i > 0) at += 4;
          at += nib & 3;
        }
      }
      if (at > h.size()) return vol;
      if (b.flags & 0x0008) crcEnd = at;
      if (pos + b.packSize > v.size()) return vol;
      b.data.assign(v.begin() + pos, v.begin() + pos + b.packSize);
      pos += b.packSize;
    }
    b.crcOk = (quvw::Crc32(h.data() + 2, crcEnd - 2) & 0xFFFF) == Le16(h, 0);
    vol.blocks.push_back(b);
    if (b.type == 0x7b) {
      vol.complete = true;
      break;
    }
  }
  return vol;
}

quvw::Entry File(const std::string& name, const std::string& data) {
  quvw::Entry e;
  e.name = name;
  e.data.assign(data.begin(), data.end());
  return e;
}

Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

// ---- Pieces ---------------------------------------------------------------------------------------------

TEST(QuvpackText, Crc32KnownValues) {
  EXPECT_EQ(quvw::Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(quvw::Crc32("", 0), 0u);
  // A running value continues across pieces.
  uint32_t r = quvw::UpdateCrc32(0xFFFFFFFFu, "1234", 4);
  EXPECT_EQ(~quvw::UpdateCrc32(r, "56789", 5), 0xCBF43926u);
}

TEST(QuvpackText, Utf8ConversionAcceptsValidAndRejectsMalformed) {
  std::u16string w;
  ASSERT_TRUE(quvw::Utf8ToUtf16("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", w));
  EXPECT_EQ(w, (std::u16string{u'a', 0x00E9, 0x4E2D, 0xD83D, 0xDE00}));
  EXPECT_EQ(quvw::Utf16ToUtf8(w), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  const char* bad[] = {"\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xE4\xB8"};
  for (const char* b : bad) EXPECT_FALSE(quvw::Utf8ToUtf16(b, w)) << Hex(reinterpret_cast<const uint8_t*>(b), strlen(b));
}

TEST(QuvpackText, CodePages) {
  std::string oem, ansi;
  // é ü Ä ß ░ in OEM 437; a CJK character has no form there.
  EXPECT_EQ(quvw::Utf16ToOem(u"\u00e9\u00fc\u00c4\u00df\u2591\u4e2d", oem), 1u);
  EXPECT_EQ(oem, "\x82\x81\x8e\xe1\xb0_");
  EXPECT_EQ(quvw::OemToUtf16("\x82\x81\x8e\xe1\xb0"), u"\u00e9\u00fc\u00c4\u00df\u2591");
  // € and é in Windows-1252; the box character has none.
  EXPECT_EQ(quvw::Utf16ToAnsi(u"\u20ac\u00e9\u2591", ansi), 1u);
  EXPECT_EQ(ansi, "\x80\xe9?");
  EXPECT_EQ(quvw::AnsiToUtf16("\x80\xe9\x9f"), u"\u20ac\u00e9\u0178");
}

// Compact names, against bytes worked out by hand from the operation table.
TEST(QuvpackText, CompactNameEncoding) {
  struct Case {
    std::string oem;
    std::u16string wide;
    Bytes expected;
  } cases[] = {
      // A run of two copied name bytes: flag 0xC0 (operation 3), L = 0.
      {"ab", u"ab", {0x00, 0xC0, 0x00}},
      // High byte 0x04; two operations 1 and one operation 0: flags 01 01 00 00.
      {"__x", u"\u0430\u0431x", {0x04, 0x50, 0x30, 0x31, 0x78}},
      // A shifted run: L = 0x80 | 0, c = 0 (name bytes 0x41 0x42 with high byte 0x04).
      {"AB", u"\u0441\u0442", {0x04, 0xC0, 0x80, 0x00}},
      // A character with another high byte needs operation 2 (low, high).
      {"___", u"\u0430\u0431\u4e2d", {0x04, 0x58, 0x30, 0x31, 0x2D, 0x4E}},
      // Five operations need a second flag byte.
      {"_____", u"\u4e2d\u4e2e\u4e2f\u4e30\u0101", {0x4E, 0x55, 0x2D, 0x2E, 0x2F, 0x30, 0x80, 0x01, 0x01}},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(quvw::EncodeCompactName(c.oem, c.wide)), Hex(c.expected)) << c.oem;
}

TEST(QuvpackText, CompactRunsAreCappedAt129) {
  std::string oem(300, 'a');
  std::u16string wide(300, u'a');
  // 129 + 129 + 42 characters: three operation-3 runs.
  EXPECT_EQ(Hex(quvw::EncodeCompactName(oem, wide)), Hex(Bytes{0x00, 0xFC, 127, 127, 40}));
}

TEST(QuvpackText, DosTimePacking) {
  quvw::DateTime t;
  t.year = 2023;
  t.month = 7;
  t.day = 14;
  t.hour = 13;
  t.minute = 45;
  t.second = 31;
  const uint32_t dos = (43u << 25) | (7u << 21) | (14u << 16) | (13u << 11) | (45u << 5) | 15u;
  EXPECT_EQ(quvw::PackDosTime(t), dos);
  quvw::DateTime back = quvw::UnpackDosTime(dos);
  EXPECT_EQ(back.second, 30);
  EXPECT_EQ(back.year, 2023);
  t.year = 1970;  // before the DOS epoch: clamped to its start
  EXPECT_EQ(quvw::PackDosTime(t), (1u << 21) | (1u << 16));
}

TEST(QuvpackText, IsoTimes) {
  quvw::DateTime t;
  ASSERT_TRUE(quvw::ParseIsoTime("2021-02-03T04:05:06.1234567", t));
  EXPECT_EQ(t.year, 2021);
  EXPECT_EQ(t.second, 6);
  EXPECT_EQ(t.fraction, 1234567u);
  ASSERT_TRUE(quvw::ParseIsoTime("2021-02-03 04:05", t));
  EXPECT_EQ(t.minute, 5);
  EXPECT_EQ(t.second, 0);
  for (const char* bad : {"2021-13-01", "2021-02-30x", "2021-02-03T25:00", "yesterday", "2021-02-03T04:05:06."})
    EXPECT_FALSE(quvw::ParseIsoTime(bad, t)) << bad;
}

// ---- Key derivation and AES -----------------------------------------------------------------------------

TEST(QuvpackCrypt, Sha1PublishedVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 20> d = quvw::Sha1Digest(c.input.data(), c.input.size());
    EXPECT_EQ(Hex(d.data(), 20), c.digest) << c.input.size();
  }
}

uint32_t Rol1(uint32_t v) { return (v << 1) | (v >> 31); }

// Without preserveInput the digest stays standard, and a block compressed straight from the caller's buffer
// is left holding the last sixteen schedule words, little-endian.
TEST(QuvpackCrypt, Sha1OverwritingVariant) {
  Bytes data = Pattern(128, 7);
  const Bytes original = data;
  quvw::Sha1State s;
  quvw::Sha1Init(s);
  quvw::Sha1Update(s, data.data(), data.size(), false);
  uint32_t d[5];
  quvw::Sha1Final(s, d, false);
  std::array<uint8_t, 20> standard = quvw::Sha1Digest(original.data(), original.size());
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(d[i], (uint32_t(standard[4 * i]) << 24) | (standard[4 * i + 1] << 16) | (standard[4 * i + 2] << 8) |
                        standard[4 * i + 3]);
  // The first 64 bytes went through the state's own buffer; the second block was compressed in place.
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64, original.begin()));
  uint32_t w[80];
  for (int t = 0; t < 16; t++)
    w[t] = (uint32_t(original[64 + 4 * t]) << 24) | (original[65 + 4 * t] << 16) | (original[66 + 4 * t] << 8) |
           original[67 + 4 * t];
  for (int t = 16; t < 80; t++) w[t] = Rol1(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16]);
  for (int k = 0; k < 16; k++) EXPECT_EQ(Le32(data, 64 + 4 * k), w[64 + k]) << k;
}

// The derivation computed once more with the cipher library's standard SHA-1 over the same byte stream.
quvw::KeyIv ReferenceDerivation(const std::u16string& password, const uint8_t* salt) {
  Bytes input;
  for (char16_t u : password) {
    input.push_back(static_cast<uint8_t>(u));
    input.push_back(static_cast<uint8_t>(u >> 8));
  }
  if (salt) input.insert(input.end(), salt, salt + 8);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_MD_CTX* tmp = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  quvw::KeyIv out;
  unsigned char digest[20];
  unsigned len = 0;
  for (uint32_t i = 0; i < 0x40000; i++) {
    EVP_DigestUpdate(ctx, input.data(), input.size());
    unsigned char counter[3] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                                static_cast<unsigned char>(i >> 16)};
    EVP_DigestUpdate(ctx, counter, 3);
    if (i % 0x4000 == 0) {
      EVP_MD_CTX_copy_ex(tmp, ctx);
      EVP_DigestFinal_ex(tmp, digest, &len);
      out.iv[i / 0x4000] = digest[19];
    }
  }
  EVP_DigestFinal_ex(ctx, digest, &len);
  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 4; j++) out.key[4 * k + j] = digest[4 * k + 3 - j];
  EVP_MD_CTX_free(tmp);
  EVP_MD_CTX_free(ctx);
  return out;
}

// The preserving variant is the standard hash; the overwriting one matches it exactly while the input fits
// into one block (28 units with a salt, 32 without) and differs from there on.
TEST(QuvpackCrypt, KeyDerivationVariants) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    size_t units;
    bool withSalt;
    bool variantsAgree;
  } cases[] = {{8, true, true}, {28, true, true}, {29, true, false}, {32, false, true}, {33, false, false}};
  for (const Case& c : cases) {
    std::u16string pw;
    for (size_t i = 0; i < c.units; i++) pw.push_back(static_cast<char16_t>(u'a' + i % 26 + (i == 3 ? 0x400 : 0)));
    const uint8_t* s = c.withSalt ? salt : nullptr;
    quvw::KeyIv preserving = quvw::DeriveKey(pw, s, true);
    quvw::KeyIv reference = ReferenceDerivation(pw, s);
    EXPECT_EQ(Hex(preserving.key.data(), 16), Hex(reference.key.data(), 16)) << c.units;
    EXPECT_EQ(Hex(preserving.iv.data(), 16), Hex(reference.iv.data(), 16)) << c.units;
    quvw::KeyIv overwriting = quvw::DeriveKey(pw, s, false);
    EXPECT_EQ(overwriting.key == preserving.key && overwriting.iv == preserving.iv, c.variantsAgree) << c.units;
  }
  // Salt or not, and letter case, change the key; only the first 127 units take part.
  EXPECT_NE(quvw::DeriveKey(u"secret", salt, true).key, quvw::DeriveKey(u"secret", nullptr, true).key);
  EXPECT_NE(quvw::DeriveKey(u"secret", salt, true).key, quvw::DeriveKey(u"Secret", salt, true).key);
  std::u16string longPw(127, u'x');
  EXPECT_EQ(quvw::DeriveKey(longPw, salt, true).key, quvw::DeriveKey(longPw + u"yz", salt, true).key);
}

TEST(QuvpackCrypt, AesFips197Vector) {
  quvw::KeyIv k;
  for (int i = 0; i < 16; i++) k.key[i] = static_cast<uint8_t>(i);
  Bytes block = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  Bytes two = block;
  two.insert(two.end(), block.begin(), block.end());
  quvw::AesCbcEncrypt(k, two.data(), two.size());
  EXPECT_EQ(Hex(two.data(), 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_NE(Hex(two.data() + 16, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");  // chained
  quvw::AesCbcDecrypt(k, two.data(), two.size());
  EXPECT_EQ(Hex(two.data(), 16), Hex(block));
  EXPECT_EQ(Hex(two.data() + 16, 16), Hex(block));
  Bytes odd(20);
  EXPECT_THROW(quvw::AesCbcEncrypt(k, odd.data(), odd.size()), std::runtime_error);
}

// ---- Volume names ---------------------------------------------------------------------------------------

TEST(QuvpackNames, NextVolumeName) {
  struct Case {
    const char* name;
    bool old;
    const char* next;
  } cases[] = {
      {"setup.part1.exe", false, "setup.part2.quv"}, {"arc.part9.quv", false, "arc.part10.quv"},
      {"arc.part99.quv", false, "arc.part100.quv"},  {"arc.quv", false, "brc.quv"},
      {"dir.v2/out.part1.quv", false, "dir.v2/out.part2.quv"},
      {"setup.exe", true, "setup.q00"},              {"a.q00", true, "a.q01"},
      {"a.q09", true, "a.q10"},                      {"a.q99", true, "a.r00"},
      {"a.999", true, "a.A00"},                      {"noext", true, "noext.q00"},
      {"x.SFX", true, "x.q00"},
  };
  for (const Case& c : cases) EXPECT_EQ(quvw::NextVolumeName(c.name, c.old), c.next) << c.name;
}

TEST(QuvpackNames, VolumeSetNames) {
  EXPECT_EQ(quvw::VolumeNames("setup.exe", 3, false, true),
            (std::vector<std::string>{"setup.part1.exe", "setup.part2.quv", "setup.part3.quv"}));
  EXPECT_EQ(quvw::VolumeNames("setup.exe", 3, true, true),
            (std::vector<std::string>{"setup.exe", "setup.q00", "setup.q01"}));
  EXPECT_EQ(quvw::VolumeNames("out/a", 2, false, false), (std::vector<std::string>{"out/a.part1.quv", "out/a.part2.quv"}));
  EXPECT_EQ(quvw::VolumeNames("a.quv", 11, false, false).back(), "a.part11.quv");
  EXPECT_EQ(quvw::VolumeNames("a.quv", 102, true, false).back(), "a.r00");
  // The old numbering ends at .z99: the carry would make the extension start with '{' (and on with '|' and
  // bytes past 0x7F, which the module reads in its code page). A first character of the output's own
  // extension that the carry never reaches stays as it is.
  EXPECT_EQ(quvw::VolumeNames("setup.exe", 1001, true, true).back(), "setup.z99");
  EXPECT_THROW(quvw::VolumeNames("setup.exe", 1002, true, true), std::invalid_argument);
  EXPECT_EQ(quvw::VolumeNames("a.Z98", 2, true, false).back(), "a.Z99");
  EXPECT_THROW(quvw::VolumeNames("a.Z98", 3, true, false), std::invalid_argument);
  EXPECT_EQ(quvw::VolumeNames("a._x", 3, true, false), (std::vector<std::string>{"a._x", "a._00", "a._01"}));
  EXPECT_EQ(quvw::VolumeNames("setup.exe", 5000, false, true).back(), "setup.part5000.quv");
}

// ---- Block layout ---------------------------------------------------------------------------------------

// One stored file, byte for byte as the layout table gives it.
TEST(QuvpackLayout, SingleStoredEntry) {
  quvw::ArchiveWriter w(quvw::ArchiveOptions{});
  quvw::Entry e = File("a.txt", "hi");
  e.dosTime = 0x5A8C6B3D;
  e.attributes = 0x21;
  w.Add(e);
  Bytes v = w.Build().at(0);
  Bytes expected = {'Q', 'u', 'v', '!', 0x1A, 0x07, 0x00};
  Bytes mainHdr = {0, 0, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};
  Bytes file = {0, 0, 0x74, 0x00, 0x80, 37, 0,  // common header: flags 0x8000, headSize 32 + 5
                2, 0, 0, 0,                     // packSize
                2, 0, 0, 0,                     // unpSize
                2,                              // hostOs
                0, 0, 0, 0,                     // fileCrc (below)
                0x3D, 0x6B, 0x8C, 0x5A,         // dosTime
                29, 0x30, 5, 0,                 // unpVersion, method, nameSize
                0x21, 0, 0, 0,                  // attributes
                'a', '.', 't', 'x', 't'};
  uint32_t crc = quvw::Crc32("hi", 2);
  for (int i = 0; i < 4; i++) file[16 + i] = static_cast<uint8_t>(crc >> (8 * i));
  Bytes end = {0, 0, 0x7b, 0, 0, 7, 0};
  for (Bytes* h : {&mainHdr, &file, &end}) {
    uint32_t c = quvw::Crc32(h->data() + 2, h->size() - 2);
    (*h)[0] = static_cast<uint8_t>(c);
    (*h)[1] = static_cast<uint8_t>(c >> 8);
  }
  expected.insert(expected.end(), mainHdr.begin(), mainHdr.end());
  expected.insert(expected.end(), file.begin(), file.end());
  expected.push_back('h');
  expected.push_back('i');
  expected.insert(expected.end(), end.begin(), end.end());
  EXPECT_EQ(Hex(v), Hex(expected));
}

// Extended times: the flag nibbles, the DOS times of the other times, and as few fraction bytes as needed.
TEST(QuvpackLayout, ExtendedTimeRecord) {
  quvw::ArchiveWriter w(quvw::ArchiveOptions{});
  quvw::Entry e = File("t", "");
  e.extTimes = true;
  e.times[0] = {true, 0, true, 0x123456};    // odd second, three fraction bytes
  e.times[2] = {true, 0x11223344, false, 0x560000};  // access time: one fraction byte
  e.times[3] = {true, 0x55667788, false, 0};  // archiving time: none
  w.Add(e);
  Volume vol = Parse(w.Build().at(0));
  ASSERT_EQ(vol.blocks.size(), 2u);
  const Block& b = vol.blocks[0];
  EXPECT_TRUE(b.crcOk);
  EXPECT_EQ(b.flags & 0x1000, 0x1000);
  Bytes tail(b.header.begin() + 33, b.header.end());
  // Flag word 0xF098: modification 0xF (present, +1 s, 3 bytes), creation absent, access 0x9, archiving 0x8.
  EXPECT_EQ(Hex(tail), Hex(Bytes{0x98, 0xF0, 0x56, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11, 0x56, 0x88, 0x77, 0x66, 0x55}));
}

TEST(QuvpackLayout, SolidFlagsAndComment) {
  quvw::ArchiveOptions opt;
  opt.solid = true;
  opt.hasComment = true;
  opt.comment = {'h', 0, 'i', 0};
  opt.commentUtf16 = true;
  quvw::ArchiveWriter w(opt);
  w.Add(File("a", "1"));
  quvw::Entry d;
  d.name = "d";
  d.directory = true;
  w.Add(d);
  w.Add(File("d\\b", "2"));
  Volume vol = Parse(w.Build().at(0));
  EXPECT_EQ(vol.mainFlags, 0x0008);
  ASSERT_EQ(vol.blocks.size(), 5u);
  EXPECT_EQ(vol.blocks[0].type, 0x7a);
  EXPECT_EQ(std::string(vol.blocks[0].name.begin(), vol.blocks[0].name.end()), "CMT");
  EXPECT_EQ(vol.blocks[0].attributes, 1u);
  EXPECT_EQ(vol.blocks[0].data, opt.comment);
  EXPECT_EQ(vol.blocks[1].flags & 0x0010, 0);  // the first file starts the solid stream
  EXPECT_EQ(vol.blocks[2].flags & 0x00F0, 0x00F0);
  EXPECT_EQ(vol.blocks[2].attributes & 0x10, 0x10u);
  EXPECT_EQ(vol.blocks[3].flags & 0x0010, 0x0010);
  for (const Block& b : vol.blocks) EXPECT_TRUE(b.crcOk);
}

// The old-style comment lies inside the main block's headSize; the main CRC covers the 13 fixed bytes.
TEST(QuvpackLayout, OldStyleComment) {
  quvw::ArchiveOptions opt;
  opt.hasComment = true;
  opt.oldComment = true;
  opt.comment = {'x', 'y', 'z'};
  quvw::ArchiveWriter w(opt);
  w.Add(File("a", "1"));
  Bytes v = w.Build().at(0);
  Volume vol = Parse(v);
  EXPECT_EQ(vol.mainFlags, 0x0002);
  EXPECT_EQ(vol.mainHeadSize, 13 + 13 + 3);
  EXPECT_TRUE(vol.mainCrcOk);
  EXPECT_EQ(v[7 + 13 + 2], 0x75);
  EXPECT_EQ(std::string(v.begin() + 7 + 13 + 13, v.begin() + 7 + 13 + 16), "xyz");
  ASSERT_EQ(vol.blocks.size(), 2u);
  EXPECT_EQ(vol.blocks[0].type, 0x74);
}

// Names: plain ASCII, UTF-8 (flag 0x0200, no zero byte), compact (OEM name, zero byte, compact form), ANSI.
TEST(QuvpackLayout, NameForms) {
  bool unicode = false;
  EXPECT_EQ(Hex(quvw::EncodeName("dir\\a.txt", quvw::NameForm::Compact, unicode)), Hex(Bytes{'d', 'i', 'r', '\\', 'a', '.', 't', 'x', 't'}));
  EXPECT_FALSE(unicode);
  EXPECT_EQ(Hex(quvw::EncodeName("\xC3\xA9t\xC3\xA9", quvw::NameForm::Utf8, unicode)), "c3a974c3a9");
  EXPECT_TRUE(unicode);
  // é t é: OEM 0x82 't' 0x82, then high byte 0, flags 00 00 00 00, the three low bytes.
  EXPECT_EQ(Hex(quvw::EncodeName("\xC3\xA9t\xC3\xA9", quvw::NameForm::Compact, unicode)), "827482" "00" "00" "00e974e9");
  EXPECT_TRUE(unicode);
  EXPECT_EQ(Hex(quvw::EncodeName("\xC3\xA9t\xC3\xA9", quvw::NameForm::Ansi, unicode)), "827482");
  EXPECT_FALSE(unicode);
  EXPECT_THROW(quvw::EncodeName("bad\xff", quvw::NameForm::Utf8, unicode), std::invalid_argument);
  EXPECT_THROW(quvw::EncodeName(std::string(1024, 'a'), quvw::NameForm::Utf8, unicode), std::invalid_argument);
}

// Volumes: every volume within the size, parts flagged and CRC-checked, the data whole when joined.
TEST(QuvpackLayout, VolumeSplitting) {
  struct Case {
    bool oldNames;
    bool encrypt;
    bool encryptHeaders;
    bool sfx;
  } cases[] = {{false, false, false, false}, {true, false, false, true}, {false, true, false, false}, {false, true, true, true}};
  for (const Case& c : cases) {
    quvw::ArchiveOptions opt;
    opt.volumeSize = 1000;
    opt.oldVolumeNames = c.oldNames;
    if (c.encrypt) {
      opt.password = u"pw";
      opt.fixedSalt = true;
      opt.encryptHeaders = c.encryptHeaders;
    }
    if (c.sfx) {
      opt.sfx = true;
      opt.sfxModule = Bytes(300, 0xCC);
    }
    const Bytes big = Pattern(3500, 1);
    quvw::ArchiveWriter w(opt);
    w.Add(File("small", "abc"));
    quvw::Entry e;
    e.name = "big";
    e.data = big;
    w.Add(e);
    w.Add(File("after", "xyz"));
    std::vector<Bytes> vols = w.Build();
    ASSERT_GE(vols.size(), 4u);
    Bytes joined;
    bool sawLastPart = false;
    for (size_t i = 0; i < vols.size(); i++) {
      SCOPED_TRACE(i);
      EXPECT_LE(vols[i].size(), 1000u);
      Volume vol = Parse(vols[i], opt.password, false);
      ASSERT_TRUE(vol.complete);
      EXPECT_EQ(vol.sfxOffset, c.sfx && i == 0 ? 300u : 0u);
      EXPECT_TRUE(vol.mainCrcOk);
      EXPECT_EQ(vol.mainFlags & 0x0011, c.oldNames ? 0x0001 : 0x0011);
      const Block& end = vol.blocks.back();
      EXPECT_EQ(end.flags & 0x0001, i + 1 < vols.size() ? 1 : 0);
      EXPECT_EQ(Le16(end.header, 7), i);
      for (const Block& b : vol.blocks) {
        EXPECT_TRUE(b.crcOk);
        if (b.type != 0x74 || std::string(b.name.begin(), b.name.end()) != "big") continue;
        EXPECT_EQ(b.unpSize, big.size());
        EXPECT_EQ((b.flags & 0x0001) != 0, !joined.empty());
        if (b.flags & 0x0002) {
          EXPECT_EQ(b.fileCrc, quvw::Crc32(b.data.data(), b.data.size()));
          if (c.encrypt) { EXPECT_EQ(b.data.size() % 16, 0u); }
        } else {
          sawLastPart = true;
          EXPECT_EQ(b.fileCrc, quvw::Crc32(big.data(), big.size()));
        }
        joined.insert(joined.end(), b.data.begin(), b.data.end());
      }
    }
    EXPECT_TRUE(sawLastPart);
    if (c.encrypt) {
      // The parts form one CBC stream.
      quvw::KeyIv k = quvw::DeriveKey(u"pw", opt.salt.data(), false);
      ASSERT_EQ(joined.size(), (big.size() + 15) & ~size_t(15));
      Decrypt(k, joined.data(), joined.size());
      joined.resize(big.size());
    }
    EXPECT_EQ(joined, big);
  }
}

// Encrypted headers: salt + AES-CBC over the padded header, decrypting to headers with good CRCs; the main
// header stays plain and carries the encryption version. Entry data is encrypted too, with its own salt field.
TEST(QuvpackLayout, EncryptedHeaders) {
  for (uint8_t version : {29, 36}) {
    quvw::ArchiveOptions opt;
    opt.password = u"correct horse battery staple, long enough";  // 41 units: the variants differ
    opt.encryptHeaders = true;
    opt.unpVersion = version;
    opt.fixedSalt = true;
    opt.salt = {9, 8, 7, 6, 5, 4, 3, 2};
    opt.hasComment = true;
    opt.comment = {'c'};
    quvw::ArchiveWriter w(opt);
    w.Add(File("secret.txt", "attack at dawn"));
    Bytes v = w.Build().at(0);
    const bool preserve = version >= 36;
    Volume vol = Parse(v, opt.password, preserve);
    EXPECT_EQ(vol.mainFlags, 0x0280);
    EXPECT_EQ(v[7 + 13], version);
    ASSERT_TRUE(vol.complete);
    ASSERT_EQ(vol.blocks.size(), 3u);
    for (const Block& b : vol.blocks) {
      EXPECT_TRUE(b.crcOk);
      EXPECT_EQ(Hex(b.salt.data(), 8), "0908070605040302");
    }
    const Block& f = vol.blocks[1];
    EXPECT_EQ(f.flags & 0x0404, 0x0404);
    EXPECT_EQ(f.packSize, 16u);
    EXPECT_EQ(f.unpSize, 14u);
    Bytes data = f.data;
    Decrypt(quvw::DeriveKey(opt.password, opt.salt.data(), preserve), data.data(), data.size());
    EXPECT_EQ(std::string(data.begin(), data.begin() + 14), "attack at dawn");
    // The wrong variant does not decrypt the headers.
    Volume wrong = Parse(v, opt.password, !preserve);
    EXPECT_TRUE(wrong.blocks.empty() || !wrong.blocks[0].crcOk);
  }
}

TEST(QuvpackLayout, SameInputsSameBytes) {
  auto build = [](bool fixedSalt) {
    quvw::ArchiveOptions opt;
    opt.password = u"pw";
    opt.encryptHeaders = true;
    opt.fixedSalt = fixedSalt;
    quvw::ArchiveWriter w(opt);
    w.Add(File("a", "data"));
    return w.Build();
  };
  EXPECT_EQ(build(true), build(true));
  EXPECT_NE(build(false), build(false));  // fresh random salts
}

// Deliberately damaged blocks.
TEST(QuvpackLayout, Faults) {
  quvw::ArchiveWriter w(quvw::ArchiveOptions{});
  quvw::Entry a = File("a", "aaaa");
  a.faults.badHeaderCrc = true;
  w.Add(a);
  quvw::Entry b = File("b", "bbbb");
  b.faults.badDataCrc = true;
  b.faults.method = 0x3F;
  b.extraFlags = 0x0800;
  w.Add(b);
  quvw::Entry c = File("c", "cccc");
  c.extraFlags = 0x0008;  // the CRC leaves out the trailing bytes
  c.faults.trailingHeaderBytes = {1, 2, 3};
  w.Add(c);
  quvw::Entry d = File("d", "dddd");
  d.faults.headSize = 6;
  w.Add(d);
  Bytes v = w.Build().at(0);
  Volume vol = Parse(v);
  ASSERT_EQ(vol.blocks.size(), 3u);  // the parser stops at the short headSize
  EXPECT_FALSE(vol.blocks[0].crcOk);
  EXPECT_TRUE(vol.blocks[1].crcOk);
  EXPECT_EQ(vol.blocks[1].method, 0x3F);
  EXPECT_EQ(vol.blocks[1].flags & 0x0800, 0x0800);
  EXPECT_NE(vol.blocks[1].fileCrc, quvw::Crc32("bbbb", 4));
  EXPECT_TRUE(vol.blocks[2].crcOk);
  EXPECT_EQ(vol.blocks[2].headSize, 7 + 25 + 1 + 3);
  EXPECT_EQ(Le16(v, vol.blocks[2].offset + vol.blocks[2].header.size() + 4 + 5), 6u);
}

TEST(QuvpackLayout, Truncation) {
  auto build = [](uint64_t cut) {
    quvw::ArchiveOptions o;
    o.truncateBy = cut;
    quvw::ArchiveWriter w(o);
    w.Add(File("x", "12345"));
    return w.Build().at(0);
  };
  Bytes whole = build(0), cut = build(10);
  ASSERT_EQ(cut.size() + 10, whole.size());
  EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.begin()));
  EXPECT_FALSE(Parse(cut).complete);
}

TEST(QuvpackLayout, LargeAndUnknownSizes) {
  quvw::ArchiveOptions opt;
  opt.largeHeaders = true;
  quvw::ArchiveWriter w(opt);
  w.Add(File("a", "12345"));
  quvw::Entry u = File("u", "1");
  u.unknownSize = true;
  w.Add(u);
  Volume vol = Parse(w.Build().at(0));
  ASSERT_EQ(vol.blocks.size(), 3u);
  EXPECT_EQ(vol.blocks[0].flags & 0x0100, 0x0100);
  EXPECT_EQ(vol.blocks[0].header.size(), 40u + 1);
  EXPECT_EQ(vol.blocks[0].unpSize, 5u);
  EXPECT_EQ(Le32(vol.blocks[1].header, 11), 0xFFFFFFFFu);
}

TEST(QuvpackLayout, ImpossibleOptionsAreRefused) {
  quvw::ArchiveOptions noPassword;
  noPassword.encryptHeaders = true;
  EXPECT_THROW(quvw::ArchiveWriter(noPassword).Build(), std::invalid_argument);
  quvw::ArchiveOptions oldAndEncrypted;
  oldAndEncrypted.password = u"x";
  oldAndEncrypted.encryptHeaders = true;
  oldAndEncrypted.hasComment = oldAndEncrypted.oldComment = true;
  EXPECT_THROW(quvw::ArchiveWriter(oldAndEncrypted).Build(), std::invalid_argument);
  quvw::ArchiveOptions unknownMethod;
  unknownMethod.method = 0x36;
  quvw::ArchiveWriter w(unknownMethod);
  w.Add(File("a", "x"));
  EXPECT_THROW(w.Build(), std::invalid_argument);
}

// ---- Files on disk --------------------------------------------------------------------------------------

class QuvpackFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quvpack_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::vector<std::string> List() {
    std::vector<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (struct dirent* e = d ? readdir(d) : nullptr)
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    if (d) closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

TEST_F(QuvpackFiles, VolumesAreWrittenUnderTheirNames) {
  quvw::ArchiveOptions opt;
  opt.volumeSize = 500;
  opt.sfx = true;
  opt.sfxModule = Bytes(100, 0x90);
  quvw::ArchiveWriter w(opt);
  quvw::Entry e;
  e.name = "big";
  e.data = Pattern(1200, 3);
  w.Add(e);
  std::vector<std::string> names = w.WriteFiles(dir_ + "/setup.exe");
  EXPECT_EQ(List(), (std::vector<std::string>{"setup.part1.exe", "setup.part2.quv", "setup.part3.quv"}));
  ASSERT_EQ(names.size(), 3u);
  struct stat st;
  ASSERT_EQ(stat(names[0].c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0100, 0u);  // the installer is a program
}

// A failure on the way leaves nothing behind: here the second volume's name is taken by a folder.
TEST_F(QuvpackFiles, FailedWriteLeavesNothing) {
  ASSERT_EQ(mkdir((dir_ + "/a.part2.quv").c_str(), 0755), 0);
  quvw::ArchiveOptions opt;
  opt.volumeSize = 300;
  quvw::ArchiveWriter w(opt);
  quvw::Entry e;
  e.name = "big";
  e.data = Pattern(700, 3);
  w.Add(e);
  EXPECT_THROW(w.WriteFiles(dir_ + "/a.quv"), std::runtime_error);
  EXPECT_EQ(List(), std::vector<std::string>{"a.part2.quv"});
  EXPECT_THROW(quvw::ArchiveWriter(quvw::ArchiveOptions{}).WriteFiles(dir_ + "/missing/x.quv"), std::runtime_error);
  EXPECT_EQ(List(), std::vector<std::string>{"a.part2.quv"});
}

}  // namespace
