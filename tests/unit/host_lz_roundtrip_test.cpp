// Comments and sub-blocks packed by quvpack's LZ packer and unpacked by the module's reader, each through
// the reader's own pipe and a fresh decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/crc32.h"
#include "platform/paths.h"
#include "recording_ui.h"
#include "tools/quvpack/quvwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each test works in its own mkdtemp directory, which TearDown removes with everything written
// into it.
class LzSubDataRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCrc32();
    InitCharStep();
    // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array, not a
    // literal.
    char tmpl[] = "/tmp/lz_sub_rt_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string Write(quvw::ArchiveOptions opt, const std::vector<quvw::Entry>& entries) {
    quvw::ArchiveWriter w(opt);
    for (const quvw::Entry& e : entries) w.Add(e);
    // Only the first path that WriteFiles returns is used; at(0) throws if it returned none.
    return w.WriteFiles(dir_ + "/a.quv").at(0);
  }
  std::string dir_;
  RecordingUi ui;
};

// A script long and repetitive enough that the packer codes it rather than storing it.
std::string Script() {
  std::string s = ";The comment below is the installer script\r\nTitle=Tolvex round trip\r\n";
  // The tool number cycles through 17 values, so the lines repeat often enough for the packer to
  // code them.
  for (int i = 0; i < 300; i++) s += "Shortcut=D, \"bin\\tool" + std::to_string(i % 17) + ".exe\", \"\", \"Tool\", \"Tool\"\r\n";
  return s;
}

TEST_F(LzSubDataRoundTrip, PackedCommentsInBothTextForms) {
  const std::string script = Script();
  for (int method : {0x31, 0x33, 0x35}) {
    for (bool utf16 : {false, true}) {
      SCOPED_TRACE(method);
      SCOPED_TRACE(utf16);
      quvw::ArchiveOptions opt;
      opt.method = static_cast<uint8_t>(method);
      opt.hasComment = true;
      opt.commentUtf16 = utf16;
      for (char c : script) {
        opt.comment.push_back(static_cast<uint8_t>(c));
        // The UTF-16 form widens each byte with a zero high byte, yet the comment is expected to
        // come back as the same 8-bit script.
        if (utf16) opt.comment.push_back(0);
      }
      quvw::Entry file;
      file.name = "f.txt";
      file.data = {'x'};
      const std::string path = Write(opt, {file});
      ArchiveReader r;
      ASSERT_TRUE(r.OpenArchive(path.c_str(), nullptr));
      GrowArray<byte> text;
      ASSERT_TRUE(r.GetComment(text, nullptr));
      EXPECT_EQ(r.sub.method, method) << "the comment was packed, not stored";
      // A packed size below the unpacked size shows the comment was coded, not stored.
      EXPECT_LT(r.sub.packSize, r.sub.unpSize);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.Data()), text.Size()), script);
      EXPECT_EQ(ui.state.Reporter.exitCode, 0);
    }
  }
}

TEST_F(LzSubDataRoundTrip, PackedSubBlocksIntoMemoryAndDamagedOnesRefused) {
  Bytes acl(20000);
  // The pattern repeats every 485 bytes (97 times 5), so it compresses well.
  for (size_t i = 0; i < acl.size(); i++) acl[i] = static_cast<uint8_t>((i % 97) * (i % 5));
  quvw::Entry file;
  file.name = "f.txt";
  file.data = {'f'};
  quvw::Entry sub;
  sub.type = quvw::kSubBlock;
  sub.name = "ACL";
  sub.data = acl;
  sub.attributes = 0;
  quvw::ArchiveOptions opt;
  opt.method = 0x33;
  const std::string path = Write(opt, {file, sub});

  for (bool damage : {false, true}) {
    SCOPED_TRACE(damage);
    if (damage) {
      // Flip a byte in the middle of the sub-block's packed data: its CRC fails, nothing is kept.
      ArchiveReader probe;
      ASSERT_TRUE(probe.OpenArchive(path.c_str(), nullptr));
      while (probe.ReadHeader() > 0 && probe.lastType != SubBlock) probe.SeekToNext();
      const int64_t at = probe.nextBlockPos - static_cast<int64_t>(probe.sub.packSize / 2);
      probe.Close();
      FILE* f = std::fopen(path.c_str(), "r+b");
      ASSERT_NE(f, nullptr);
      std::fseek(f, static_cast<long>(at), SEEK_SET);
      int c = std::fgetc(f);
      std::fseek(f, static_cast<long>(at), SEEK_SET);
      std::fputc(c ^ 0x5A, f);
      std::fclose(f);
    }
    // The damaged pass reads the same file after the clean pass, so the reporter is reset to keep
    // the exit codes of the two passes apart.
    ui.state.Reporter.Reset();
    ArchiveReader r;
    ASSERT_TRUE(r.OpenArchive(path.c_str(), nullptr));
    bool seen = false;
    while (r.ReadHeader() > 0 && r.lastType != EndBlock) {
      if (r.lastType == SubBlock) {
        seen = true;
        EXPECT_EQ(r.sub.method, 0x33);
        GrowArray<byte> data;
        if (!damage) {
          EXPECT_TRUE(r.ReadSubData(&data, nullptr));
          EXPECT_TRUE(Bytes(data.Data(), data.Data() + data.Size()) == acl);
          EXPECT_EQ(ui.state.Reporter.exitCode, 0);
        } else {
          // A failed CRC makes ReadSubData return false, leaves the output empty and sets the exit
          // code to CrcError.
          EXPECT_FALSE(r.ReadSubData(&data, nullptr));
          EXPECT_EQ(data.Size(), 0u);
          EXPECT_EQ(ui.state.Reporter.exitCode, CrcError);
        }
      }
      // SeekToNext is called after every header, including a sub-block whose data was just read,
      // to reach the next block.
      r.SeekToNext();
    }
    EXPECT_TRUE(seen);
  }
}

}  // namespace
