// Fuzz target for the PPM model and range decoder: arbitrary coded bytes after a header that always starts
// a model (order from byte 0, a 1 MiB heap so that restarts come quickly), decoded until the model fails or
// a byte budget is spent; then a continuation header on the rest, which must be refused after a failure.
#include <cstddef>
#include <cstdint>

#include "decode/ppm_model.h"

namespace {

class FuzzInput final : public PpmByteSource {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  byte NextInputByte() override { return pos_ < size_ ? data_[pos_++] : 0; }
  size_t pos_ = 0;

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static PpmModel model;  // one model across inputs, as in a decoder that lives for a whole run
  uint32_t orderCode = data[0] & 0x1F;
  if (orderCode == 0) orderCode = 1;  // order 1 only closes the heap
  uint8_t header[2] = {static_cast<uint8_t>(0xA0 | orderCode), 0};
  FuzzInput head(header, sizeof(header));
  // The header's coder bytes come from the input: build the stream as header + input.
  FuzzInput body(data + 1, size - 1);
  struct Joined final : PpmByteSource {
    FuzzInput* a;
    FuzzInput* b;
    byte NextInputByte() override { return a->pos_ < 2 ? a->NextInputByte() : b->NextInputByte(); }
  } joined;
  joined.a = &head;
  joined.b = &body;
  int32_t escape = 2;
  if (!model.ReadPpmHeader(&joined, &escape)) __builtin_trap();  // a reset header always starts a model

  // Decode until failure, or at most a few times the input (zeros past the end keep a model decoding).
  const size_t budget = size * 8 + 4096;
  bool failed = false;
  for (size_t i = 0; i < budget; i++) {
    if (model.DecodeByte() < 0) {
      failed = true;
      break;
    }
  }
  uint8_t cont[5] = {0x80, 0, 0, 0, 0};
  FuzzInput more(cont, sizeof(cont));
  bool continued = model.ReadPpmHeader(&more, &escape);
  if (failed && continued) __builtin_trap();  // a failed model waits for a reset
  if (continued) model.DecodeByte();
  return 0;
}
