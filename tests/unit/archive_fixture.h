// A tiny archive builder for the reader tests: blocks are written byte by byte from the block layout with
// correct header CRCs (unless a test asks for a wrong one), and archives are written to temporary files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/crc32.h"
#include "platform/paths.h"
#include "recording_ui.h"

namespace archive_fixture {

typedef std::vector<uint8_t> Bytes;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
inline void Append(Bytes& b, const std::string& more) { b.insert(b.end(), more.begin(), more.end()); }
inline uint16_t Crc16(const uint8_t* p, size_t n) { return static_cast<uint16_t>(Crc32(p, n) & 0xFFFF); }

// The marker comes from the reader's own run-time builder, so the test binary holds no literal copy either
// (ArchiveMarkerTest checks the running executable for one).
inline Bytes Marker() {
  byte m[kMarkerSize];
  MakeArchiveMarker(m);
  return Bytes(m, m + kMarkerSize);
}

// A block header: the 7 common bytes followed by `body`. The CRC covers bytes 2 up to crcEnd (the whole
// header when 0); `crcDelta` is XOR-ed into the stored CRC to make it wrong on purpose.
inline Bytes Block(uint8_t type, uint16_t flags, const Bytes& body, size_t crcEnd = 0, uint16_t crcDelta = 0,
                   int headSizeOverride = -1) {
  Bytes b;
  Put16(b, 0);
  b.push_back(type);
  Put16(b, flags);
  Put16(b, headSizeOverride >= 0 ? static_cast<uint32_t>(headSizeOverride) : static_cast<uint32_t>(7 + body.size()));
  Append(b, body);
  const size_t end = crcEnd ? crcEnd : b.size();
  const uint16_t crc = static_cast<uint16_t>(Crc16(b.data() + 2, end - 2) ^ crcDelta);
  b[0] = static_cast<uint8_t>(crc);
  b[1] = static_cast<uint8_t>(crc >> 8);
  return b;
}

inline Bytes MainHeaderBlock(uint16_t flags = 0, uint8_t encryptVersion = 0, uint16_t crcDelta = 0) {
  Bytes body;
  Put16(body, 0);
  Put32(body, 0);
  if (flags & MainEncryptVersion) body.push_back(encryptVersion);
  return Block(MainBlock, flags, body, 0, crcDelta);
}

inline Bytes EndHeaderBlock(uint16_t flags = 0) {
  Bytes body;
  if (flags & EndDataCrc) Put32(body, 0x12345678);
  if (flags & EndVolumeNumber) Put16(body, 3);
  return Block(EndBlock, flags, body);
}

// A file block or sub-block with its packed data.
struct Entry {
  uint8_t type = FileBlock;
  uint16_t flags = 0;
  uint32_t packLow = 0, unpLow = 0, packHigh = 0, unpHigh = 0;  // packLow/unpLow default to data.size()
  bool sizesFromData = true;
  uint8_t hostOs = 2;
  uint32_t fileCrc = 0;  // computed from data when crcFromData
  bool crcFromData = true;
  uint32_t dosTime = 0x5A8C6B3D;
  uint8_t unpVersion = 29;
  uint8_t method = 0x30;
  std::string name = "file.txt";  // the raw name field
  uint32_t attributes = 0x20;
  Bytes subArea;                 // sub-block data area
  Bytes salt;                    // 8 bytes with EntrySalt
  Bytes extTime;                 // raw extended-time record with EntryExtTime
  Bytes trailing;                // header bytes after the parsed fields
  Bytes data;                    // packed data after the header
  uint16_t crcDelta = 0;
  int headSizeOverride = -1;
};

inline Bytes EntryBlock(const Entry& e) {
  Bytes body;
  const uint32_t size = static_cast<uint32_t>(e.data.size());
  Put32(body, e.sizesFromData ? size : e.packLow);
  Put32(body, e.sizesFromData ? size : e.unpLow);
  body.push_back(e.hostOs);
  Put32(body, e.crcFromData ? Crc32(e.data.data(), e.data.size()) : e.fileCrc);
  Put32(body, e.dosTime);
  body.push_back(e.unpVersion);
  body.push_back(e.method);
  Put16(body, static_cast<uint32_t>(e.name.size()));
  Put32(body, e.attributes);
  if (e.flags & EntryLargeSizes) {
    Put32(body, e.packHigh);
    Put32(body, e.unpHigh);
  }
  Append(body, e.name);
  Append(body, e.subArea);
  Append(body, e.salt);
  Append(body, e.extTime);
  const size_t parsedEnd = 7 + body.size();
  Append(body, e.trailing);
  Bytes b = Block(e.type, e.flags, body, (e.flags & EntryPartialCrc) ? parsedEnd : 0, e.crcDelta, e.headSizeOverride);
  Append(b, e.data);
  return b;
}

// Marker + main header + blocks + end block.
inline Bytes Archive(const std::vector<Bytes>& blocks, uint16_t mainFlags = 0, bool withEnd = true) {
  Bytes a = Marker();
  Append(a, MainHeaderBlock(mainFlags));
  for (const Bytes& b : blocks) Append(a, b);
  if (withEnd) Append(a, EndHeaderBlock());
  return a;
}

// Every test gets fresh error state, a recording front end and its own temporary files.
class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCrc32();
    InitCharStep();
    ui.ResetRun();
  }
  void TearDown() override {
    for (const std::string& p : files_) std::remove(p.c_str());
  }
  std::string Write(const Bytes& bytes) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string path = std::string("archive_test_") + info->test_suite_name() + "_" + info->name() + "_" +
                       std::to_string(files_.size()) + ".tmp";
    for (char& c : path)
      if (c == '/') c = '_';
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    files_.push_back(path);
    return path;
  }
  // Opens the bytes as an archive (without the messages of OpenArchive).
  bool Open(ArchiveReader& reader, const Bytes& bytes, bool allowBroken = false) {
    std::string path = Write(bytes);
    if (!reader.Open(path.c_str(), nullptr)) {
      ADD_FAILURE() << "cannot open " << path;
      return false;
    }
    return reader.IsArchive(allowBroken);
  }
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> out;
    for (const RecordingUi::Line& l : ui.lines)
      if (l.isError) out.push_back(l.text);
    return out;
  }
  int32_t ExitCode() const { return ui.state.Reporter.exitCode; }

  RecordingUi ui;

 private:
  std::vector<std::string> files_;
};

}  // namespace archive_fixture
