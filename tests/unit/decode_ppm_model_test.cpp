// The PPM model and range decoder: block headers, round trips through the test encoder at several orders and
// across heap exhaustion, continued models, and damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "decode_ppm_fixture.h"

namespace {

std::vector<byte> Text(size_t size) {
  static const char* words[] = {"the ",   "model ", "counts ", "every ", "symbol ", "in ",  "its ",
                                "context, ", "and ", "escapes ", "when ", "a ", "new ", "one\n", "appears. "};
  std::vector<byte> out;
  uint32_t x = 12345;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    for (const char* w = words[(x >> 16) % 15]; *w && out.size() < size; w++) out.push_back(static_cast<byte>(*w));
  }
  return out;
}

std::vector<byte> Source(size_t size) {
  std::vector<byte> out;
  for (int line = 0; out.size() < size; line++) {
    std::string s = "  for (int i" + std::to_string(line % 7) + " = 0; i < " + std::to_string(line * 37 % 1000) +
                    "; i++) { total += table[i] >> " + std::to_string(line % 13) + "; }\n";
    out.insert(out.end(), s.begin(), s.end());
  }
  out.resize(size);
  return out;
}

std::vector<byte> Binary(size_t size) {  // records with counters, small numbers and zero padding
  std::vector<byte> out;
  for (uint32_t i = 0; out.size() < size; i++) {
    uint32_t fields[4] = {i, i * 3 + 0x401000, i % 17, 0};
    for (uint32_t f : fields)
      for (int k = 0; k < 4; k++) out.push_back(static_cast<byte>(f >> (8 * k)));
  }
  out.resize(size);
  return out;
}

std::vector<byte> Random(size_t size, uint32_t seed) {
  std::vector<byte> out(size);
  for (byte& b : out) b = static_cast<byte>((seed = seed * 1664525u + 1013904223u) >> 24);
  return out;
}

struct Encoded {
  std::vector<byte> stream;
  int restarts = 0;  // times the text area was reset while encoding
};

Encoded Encode(const std::vector<byte>& data, uint32_t orderCode, uint32_t memoryByte) {
  Encoded e;
  auto enc = std::make_unique<TestPpmEncoder>();
  enc->StartBlock(&e.stream, true, orderCode, memoryByte);
  uint32_t top = 0;
  for (byte b : data) {
    enc->EncodeByte(b);
    if (enc->Allocator().textTop < top) e.restarts++;
    top = enc->Allocator().textTop;
  }
  enc->Finish();
  return e;
}

// Decodes `count` bytes; stops at the first -1.
std::vector<byte> Decode(PpmModel& model, size_t count) {
  std::vector<byte> out;
  while (out.size() < count) {
    int32_t b = model.DecodeByte();
    if (b < 0) break;
    out.push_back(static_cast<byte>(b));
  }
  return out;
}

// Decodes `count` bytes through DecodeRun as the LZ decoder drives it: runs of changing room, each ended by
// the room, a check asked for by the source, or the escape byte (which the caller stores itself here).
// Stops at the first failure.
std::vector<byte> DecodeInRuns(PpmModel& model, size_t count, int32_t escape) {
  std::vector<byte> out(count);
  const uint32_t rooms[] = {1, 3, 64, 5000};
  size_t at = 0;
  for (int i = 0; at < count; i++) {
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(rooms[i % 4], count - at));
    uint32_t written = room + 1;
    const PpmModel::RunEnd end = model.DecodeRun(out.data() + at, room, escape, &written);
    EXPECT_LE(written, room);
    at += written;
    if (end == PpmModel::RunFail) break;
    if (end == PpmModel::RunEscape) out[at++] = static_cast<byte>(escape);  // written < room: at < count
  }
  out.resize(at);
  return out;
}

TEST(PpmHeaderTest, OrdersAndHeapSizes) {
  struct Case {
    byte flags, memory;
    int order;
    uint32_t heapMb;
  };
  const Case cases[] = {{0xA5, 0x00, 6, 1}, {0xBF, 0x03, 64, 4}, {0xB0, 0x0F, 19, 16}, {0xA1, 0x00, 2, 1}};
  for (const Case& c : cases) {
    std::vector<byte> in = {c.flags, c.memory, 0, 0, 0, 0};
    VectorByteSource src(in);
    auto model = std::make_unique<PpmModel>();
    int32_t escape = 2;
    EXPECT_TRUE(model->ReadPpmHeader(&src, &escape)) << int(c.flags);
    EXPECT_EQ(model->OrderLimit(), c.order) << int(c.flags);
    EXPECT_EQ(model->Heap().heapSize, c.heapMb << 20) << int(c.flags);
    EXPECT_EQ(src.Position(), 6u);
    EXPECT_EQ(escape, 2);
  }
}

TEST(PpmHeaderTest, OrderOneClosesTheHeapAndMissingModelFails) {
  auto model = std::make_unique<PpmModel>();
  int32_t escape = 2;
  std::vector<byte> cont = {0x80, 1, 2, 3, 4};
  VectorByteSource noModel(cont);
  EXPECT_FALSE(model->ReadPpmHeader(&noModel, &escape));
  EXPECT_EQ(noModel.Position(), 1u);  // nothing but the flags byte is read

  std::vector<byte> open = {0xA5, 0x00, 0, 0, 0, 0, 0xA0, 0x00, 0, 0, 0, 0};
  VectorByteSource src(open);
  ASSERT_TRUE(model->ReadPpmHeader(&src, &escape));
  EXPECT_FALSE(model->ReadPpmHeader(&src, &escape));
  EXPECT_EQ(model->Heap().heapSize, 0u);
  EXPECT_EQ(model->DecodeByte(), -1);
  VectorByteSource again(cont);
  EXPECT_FALSE(model->ReadPpmHeader(&again, &escape));
}

TEST(PpmHeaderTest, HeapAboveTheMemoryLimitIsRefusedLikeAMissingModel) {
  struct Case {
    byte memory;     // the header's field: memory + 1 MiB
    uint32_t limit;  // MiB
    bool opens;
  } cases[] = {{0x02, 3, true}, {0x02, 2, false}, {0x0F, 16, true}, {0x10, 16, false}, {0x00, 1, true}};
  for (const Case& c : cases) {
    std::vector<byte> in = {0xA5, c.memory, 0, 0, 0, 0};
    VectorByteSource src(in);
    auto model = std::make_unique<PpmModel>();
    int32_t escape = 2;
    EXPECT_EQ(model->ReadPpmHeader(&src, &escape, c.limit), c.opens) << int(c.memory) << " " << c.limit;
    EXPECT_EQ(model->Heap().heapSize, c.opens ? (c.memory + 1u) << 20 : 0u);
    if (!c.opens) {
      EXPECT_EQ(model->DecodeByte(), -1);
    }
  }
}

TEST(PpmHeaderTest, ContinuationKeepsTheModelAndMayCarryANewEscape) {
  const std::vector<byte> first = Text(3000), second = Text(5000);
  std::vector<byte> stream;
  auto enc = std::make_unique<TestPpmEncoder>();
  enc->StartBlock(&stream, true, 5, 0);
  for (byte b : first) enc->EncodeByte(b);
  enc->Finish();
  size_t firstEnd = stream.size();
  enc->StartBlock(&stream, false, 0, 0, 0x7B);
  for (byte b : second) enc->EncodeByte(b);
  enc->Finish();

  VectorByteSource src(stream);
  auto model = std::make_unique<PpmModel>();
  int32_t escape = 2;
  ASSERT_TRUE(model->ReadPpmHeader(&src, &escape));
  EXPECT_EQ(Decode(*model, first.size()), first);
  EXPECT_EQ(src.Position(), firstEnd);  // the decoder stops exactly where the next header starts
  ASSERT_TRUE(model->ReadPpmHeader(&src, &escape));
  EXPECT_EQ(escape, 0x7B);
  EXPECT_EQ(Decode(*model, second.size()), second);
  EXPECT_EQ(src.Position(), stream.size());
}

TEST(PpmModelTest, FirstByteAfterResetComesFromTheFlatRoot) {
  // In a flat root of 256 symbols with frequency 1 and total 257, byte b has the interval [b, b + 1).
  for (uint32_t b : {0u, 65u, 255u}) {
    std::vector<byte> one = {static_cast<byte>(b)};
    Encoded e = Encode(one, 5, 0);
    VectorByteSource src(e.stream);
    auto model = std::make_unique<PpmModel>();
    int32_t escape = 2;
    ASSERT_TRUE(model->ReadPpmHeader(&src, &escape));
    EXPECT_EQ(model->DecodeByte(), static_cast<int32_t>(b));
  }
}

TEST(PpmModelTest, RoundTripsAcrossOrdersDataKindsAndRestarts) {
  struct Kind {
    const char* name;
    std::vector<byte> data;
  };
  const Kind kinds[] = {{"text", Text(100000)},
                        {"source", Source(80000)},
                        {"binary", Binary(80000)},
                        {"random", Random(80000, 99)}};
  const uint32_t orderCodes[] = {1, 5, 15, 0x1F};  // orders 2, 6, 16, 64
  for (const Kind& k : kinds) {
    for (uint32_t code : orderCodes) {
      Encoded e = Encode(k.data, code, 0);  // a 1 MiB heap
      VectorByteSource src(e.stream);
      auto model = std::make_unique<PpmModel>();
      int32_t escape = 2;
      ASSERT_TRUE(model->ReadPpmHeader(&src, &escape));
      std::vector<byte> out = Decode(*model, k.data.size());
      EXPECT_TRUE(out == k.data) << k.name << " order code " << code << ": " << out.size() << " bytes";
      EXPECT_EQ(src.Position(), e.stream.size()) << k.name << " " << code;

      // The same stream in runs: a frequent byte as the escape, and checks asked for now and then.
      VectorByteSource again(e.stream);
      again.CheckEvery(97);
      ASSERT_TRUE(model->ReadPpmHeader(&again, &escape));
      out = DecodeInRuns(*model, k.data.size(), k.data[k.data.size() / 2]);
      EXPECT_TRUE(out == k.data) << k.name << " order code " << code << " in runs: " << out.size() << " bytes";
      EXPECT_EQ(again.Position(), e.stream.size()) << k.name << " " << code;
      // High orders on incompressible data fill a 1 MiB heap many times over.
      if (code >= 15 && std::string(k.name) == "random") {
        EXPECT_GT(e.restarts, 0) << k.name << " " << code;
      }
    }
  }
}

TEST(PpmModelTest, AfterDamagedInputFailsTheModelWaitsForAReset) {
  const std::vector<byte> data = Text(20000);
  Encoded e = Encode(data, 15, 0);
  for (uint32_t seed = 1; seed <= 40; seed++) {
    std::vector<byte> damaged = e.stream;
    std::vector<byte> noise = Random(64, seed);
    for (size_t i = 0; i < noise.size(); i++) damaged[(seed * 131 + i * 37) % (damaged.size() - 8) + 6] ^= noise[i];
    VectorByteSource src(damaged);
    auto model = std::make_unique<PpmModel>();
    int32_t escape = 2;
    ASSERT_TRUE(model->ReadPpmHeader(&src, &escape));
    std::vector<byte> out = Decode(*model, data.size() * 2);
    if (out.size() < data.size() * 2) {
      // After a failure the model refuses to continue without a reset.
      EXPECT_EQ(model->DecodeByte(), -1);
      std::vector<byte> cont = {0x80, 0, 0, 0, 0};
      VectorByteSource more(cont);
      EXPECT_FALSE(model->ReadPpmHeader(&more, &escape));
    }
  }
}

}  // namespace
