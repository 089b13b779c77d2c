// PPM blocks inside the LZ decoder: the escape byte and what follows it (the escape byte itself, runs, long
// matches, a new block, the end of the entry), coded by the test encoder and decoded through LzDecoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "decode/lz_decoder.h"
#include "decode_ppm_fixture.h"
#include "archive/data_pipe.h"
#include "platform/grow_array.h"

namespace {

// Decodes one non-solid entry of `size` bytes from `packed`.
std::vector<byte> DecodeEntry(const std::vector<byte>& packed, size_t size) {
  auto pipe = std::make_unique<DataPipe>();
  auto decoder = std::make_unique<LzDecoder>(pipe.get(), pipe.get());
  GrowArray<byte> out;
  pipe->SetMemoryInput(packed.data(), packed.size());
  pipe->SetMemoryOutput(&out, 1u << 30);
  decoder->SetDestSize(static_cast<int64_t>(size));
  decoder->DecodeEntry(29, false);
  return std::vector<byte>(out.Data(), out.Data() + out.Size());
}

TEST(PpmEscapeTest, EscapeCodesAndANewBlockWithAnotherEscapeByte) {
  std::vector<byte> packed;
  auto enc = std::make_unique<TestPpmEncoder>();
  enc->StartBlock(&packed, true, 5, 0);  // no escape byte in the header: the escape is 2
  for (byte b : std::string("AB")) enc->EncodeByte(b);
  for (byte b : {2, 1}) enc->EncodeByte(b);        // the escape byte itself
  for (byte b : {2, 7}) enc->EncodeByte(b);        // an unused code also stands for the escape byte
  for (byte b : {2, 5, 0}) enc->EncodeByte(b);     // a run: the last byte 4 more times
  for (byte b : {2, 4, 0, 0, 4, 1}) enc->EncodeByte(b);  // a long match: distance 4 + 2, length 1 + 32
  for (byte b : {2, 0}) enc->EncodeByte(b);        // a new block follows
  enc->Finish();
  enc->StartBlock(&packed, false, 0, 0, 0xFF);  // continues the model with escape byte 0xFF
  for (int b : {0x5A, 2, 0xFF, 2}) enc->EncodeByte(static_cast<byte>(b));  // "Z", then 2 is an ordinary byte; 0xFF 2 ends the entry
  for (byte b : std::string("never")) enc->EncodeByte(b);
  enc->Finish();

  std::string want = "AB\x02\x02\x02\x02\x02\x02";
  std::string match;
  for (int i = 0; i < 33; i++) match += want[want.size() - 6];  // distance 6, byte by byte
  want += match + "Z\x02";
  std::vector<byte> out = DecodeEntry(packed, want.size());
  EXPECT_EQ(std::string(out.begin(), out.end()), want);
}

TEST(PpmEscapeTest, LongMatchNearlyFillingTheWindowKeepsUnwrittenBytes) {
  // Fill the window with runs up to 270 bytes before its end (the main loop flushes below 260 free bytes),
  // then a 287-byte match: it must not overwrite the window's first bytes before they are written out.
  constexpr uint32_t kWindow = LzDecoder::kWindowSize;
  std::vector<byte> packed, want;
  auto enc = std::make_unique<TestPpmEncoder>();
  enc->StartBlock(&packed, true, 5, 0);
  enc->EncodeByte('X');
  enc->EncodeByte('a');
  want = {'X', 'a'};
  while (want.size() < kWindow - 270) {
    uint32_t length = std::min<uint32_t>(259, kWindow - 270 - static_cast<uint32_t>(want.size()));
    if (length < 4) {
      enc->EncodeByte('a');
      want.push_back('a');
      continue;
    }
    for (byte b : {2u, 5u, length - 4}) enc->EncodeByte(b);
    want.insert(want.end(), length, 'a');
  }
  for (byte b : {2, 4, 0, 0, 0, 255}) enc->EncodeByte(b);  // distance 2, length 287
  want.insert(want.end(), 287, 'a');
  for (byte b : std::string("tail")) enc->EncodeByte(b);
  want.insert(want.end(), {'t', 'a', 'i', 'l'});
  for (byte b : {2, 2}) enc->EncodeByte(b);
  enc->Finish();

  std::vector<byte> out = DecodeEntry(packed, want.size());
  ASSERT_EQ(out.size(), want.size());
  EXPECT_EQ(out[0], 'X');
  EXPECT_TRUE(out == want);
}

}  // namespace
