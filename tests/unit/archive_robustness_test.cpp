// Damaged archives never make the reader crash, read outside its buffers or loop: every prefix of a valid
// archive and many random mutations of it are walked the way the extractor and the comment reader walk them.
// Run under AddressSanitizer and UndefinedBehaviorSanitizer to catch what does not crash outright.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_fixture.h"

namespace {

using namespace archive_fixture;

Bytes SampleArchive() {
  std::vector<Bytes> blocks;
  Entry cmt;
  cmt.type = SubBlock;
  cmt.name = "CMT";
  cmt.data = Bytes{'P', 'a', 't', 'h', '=', 'x'};
  blocks.push_back(EntryBlock(cmt));
  Entry wideCmt = cmt;
  wideCmt.attributes = 1;
  wideCmt.data = Bytes{'h', 0, 'i', 0};
  blocks.push_back(EntryBlock(wideCmt));
  Entry utf8;
  utf8.flags = EntryUnicodeName | EntryExtTime | EntrySalt;
  utf8.name = "Caf\xC3\xA9/\xF0\x9F\x98\x80.txt";
  utf8.salt = Bytes(8, 0x11);
  Put16(utf8.extTime, 0xCB00);  // modification time +1 s; creation time with 3 fraction bytes
  Put32(utf8.extTime, 0x5A8C6B3D);
  Append(utf8.extTime, Bytes{1, 2, 3});
  utf8.data = Bytes(40, 'd');
  blocks.push_back(EntryBlock(utf8));
  Entry compact;
  compact.flags = EntryUnicodeName | EntryPartialCrc;
  compact.name = std::string("dir/?.txt\0\x04\xDC\x02\x30\x02", 15);
  compact.trailing = Bytes{1, 2, 3};
  blocks.push_back(EntryBlock(compact));
  Entry large;
  large.flags = EntryLargeSizes | EntryDirectory;
  large.name = "folder";
  blocks.push_back(EntryBlock(large));
  Entry stm;
  stm.type = SubBlock;
  stm.flags = EntrySalt;
  stm.name = "STM";
  stm.subArea = Bytes{':', 0, 's', 0};
  stm.salt = Bytes(8, 2);
  stm.data = Bytes(20, 's');
  blocks.push_back(EntryBlock(stm));
  Bytes size;
  Put32(size, 5);
  Bytes unknown = Block(0x7C, BlockHasDataSize, size);
  Append(unknown, Bytes(5, 0xEE));
  blocks.push_back(unknown);
  blocks.push_back(Block(OldCommentBlock, 0, Bytes(10, 1)));
  Bytes archive = Archive(blocks, 0, false);
  Bytes withEndFields = EndHeaderBlock(EndDataCrc | EndVolumeNumber);
  archive.insert(archive.end(), withEndFields.begin(), withEndFields.end());
  return archive;
}

class ArchiveRobustnessTest : public ReaderTest {
 protected:
  // Walks the file like the extractor (every header, sub-block data) and fetches the comment. Read and seek
  // failures are returned instead of ending the process, as a seek far past the end of a damaged archive
  // would otherwise do.
  void Walk(const Bytes& bytes, bool allowBroken) {
    std::string path = Write(bytes);
    ArchiveReader reader;
    ASSERT_TRUE(reader.Open(path.c_str(), nullptr));
    reader.reportErrors = false;
    // A mutation may turn on header encryption: with a password the damaged headers are decrypted too.
    StrCopyBounded(reader.options->password, "pw", kPasswordSize);
    if (!reader.IsArchive(allowBroken)) return;
    for (int i = 0; i < 10000 && reader.IsOpen(); i++) {
      if (reader.ReadHeader() == 0) break;
      if (reader.lastType == SubBlock) {
        GrowArray<byte> data;
        reader.ReadSubData(&data, nullptr);
      }
      const int64_t before = reader.curBlockPos;
      reader.SeekToNext();
      ASSERT_GT(reader.nextBlockPos, before);
      if (reader.Tell() != reader.nextBlockPos) break;
    }
    GrowArray<byte> text;
    GrowArray<WChar> wide;
    reader.GetComment(text, &wide);
    reader.SearchBlock(EndBlock);
  }
};

TEST_F(ArchiveRobustnessTest, SampleArchiveIsReadCleanly) {
  const Bytes archive = SampleArchive();
  std::string path = Write(archive);
  ArchiveReader reader;
  ASSERT_TRUE(reader.OpenArchive(path.c_str(), nullptr));
  int headers = 0;
  while (reader.ReadHeader() > 0) {
    headers++;
    reader.SeekToNext();
  }
  EXPECT_EQ(headers, 9);
  EXPECT_EQ(reader.lastType, EndBlock);
  EXPECT_EQ(reader.end.volumeNumber, 3);
  GrowArray<byte> text;
  EXPECT_TRUE(reader.GetComment(text, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.Data()), text.Size()), "Path=x");
  EXPECT_TRUE(ErrorLines().empty());
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(ArchiveRobustnessTest, EveryPrefixIsHandled) {
  const Bytes archive = SampleArchive();
  for (size_t n = 0; n <= archive.size(); n++) {
    Walk(Bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(n)), n % 2 == 0);
    if (HasFatalFailure()) return;
  }
}

TEST_F(ArchiveRobustnessTest, RandomMutationsAreHandled) {
  const Bytes archive = SampleArchive();
  uint32_t state = 0x2545F491u;
  auto next = [&state]() {  // xorshift32: the same sequence on every run
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (int round = 0; round < 3000; round++) {
    Bytes mutated = archive;
    const uint32_t edits = 1 + next() % 6;
    for (uint32_t k = 0; k < edits; k++) {
      // Most edits land in headers (the first bytes of each block matter most), some anywhere.
      const size_t at = (next() % 4 == 0) ? next() % mutated.size() : 7 + next() % 120;
      if (at >= mutated.size()) continue;
      switch (next() % 4) {
        case 0: mutated[at] ^= static_cast<uint8_t>(1u << (next() % 8)); break;
        case 1: mutated[at] = static_cast<uint8_t>(next()); break;
        case 2: mutated[at] = (next() % 2) ? 0xFF : 0x00; break;
        case 3: mutated.erase(mutated.begin() + static_cast<std::ptrdiff_t>(at)); break;
      }
    }
    Walk(mutated, round % 2 == 0);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
