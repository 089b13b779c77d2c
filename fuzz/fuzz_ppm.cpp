// Fuzz target for the PPM model and range decoder: arbitrary coded bytes after a header that always starts
// a model (order from byte 0, a 1 MiB heap so that restarts come quickly), decoded until the model fails or
// a byte budget is spent; then a continuation header on the rest, which must be refused after a failure.
// A second model decodes the same bytes in runs (DecodeRun, with an escape byte, checks and changing room);
// both must give the same bytes and fail at the same place.
#include <cstddef>
#include <cstdint>

#include "decode/ppm_model.h"

namespace {

class FuzzInput final : public PpmByteSource {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  byte NextInputByte() override {
    checkDue = pos_ % 53 == 0;
    return pos_ < size_ ? data_[pos_++] : 0;
  }
  size_t pos_ = 0;

 private:
  const uint8_t* data_;
  size_t size_;
};

// Header + input as one byte source.
class Joined final : public PpmByteSource {
 public:
  Joined(FuzzInput* a, FuzzInput* b) : a_(a), b_(b) {}
  byte NextInputByte() override {
    FuzzInput* from = a_->pos_ < 2 ? a_ : b_;
    const byte v = from->NextInputByte();
    checkDue = from->checkDue;
    return v;
  }

 private:
  FuzzInput* a_;
  FuzzInput* b_;
};

// Starts `model` on header + input; a reset header always starts a model.
void Start(PpmModel& model, Joined& joined) {
  int32_t escape = 2;
  if (!model.ReadPpmHeader(&joined, &escape)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // New models for every input: a reset header of the same heap size would take over a heap with what an
  // earlier input left in it.
  PpmModel model, runModel;
  static byte out[1 << 16];
  uint32_t orderCode = data[0] & 0x1F;
  if (orderCode == 0) orderCode = 1;  // order 1 only closes the heap
  const uint8_t header[2] = {static_cast<uint8_t>(0xA0 | orderCode), 0};
  FuzzInput head(header, sizeof(header)), body(data + 1, size - 1);
  Joined joined(&head, &body);
  Start(model, joined);
  FuzzInput runHead(header, sizeof(header)), runBody(data + 1, size - 1);
  Joined runJoined(&runHead, &runBody);
  Start(runModel, runJoined);

  // Decode until failure, or at most a few times the input (zeros past the end keep a model decoding).
  const size_t budget = size * 8 + 4096 < sizeof(out) ? size * 8 + 4096 : sizeof(out);
  const int32_t escape = data[size - 1];
  size_t done = 0;
  bool failed = false;
  for (uint32_t round = 0; done < budget && !failed; round++) {
    const uint32_t want = 1 + (round * 37 + data[round % size]) % 300;
    const uint32_t room = want < budget - done ? want : static_cast<uint32_t>(budget - done);
    uint32_t written = 0;
    const PpmModel::RunEnd end = runModel.DecodeRun(out + done, room, escape, &written);
    if (written > room || (end == PpmModel::RunEscape && written == room)) __builtin_trap();
    // The byte-by-byte model must give the same bytes, then the same end.
    for (uint32_t i = 0; i < written; i++)
      if (model.DecodeByte() != out[done + i]) __builtin_trap();
    done += written;
    if (end == PpmModel::RunFail) {
      if (model.DecodeByte() >= 0) __builtin_trap();
      failed = true;
    } else if (end == PpmModel::RunEscape) {
      if (model.DecodeByte() != escape) __builtin_trap();
      out[done++] = static_cast<byte>(escape);
    }
  }
  uint8_t cont[5] = {0x80, 0, 0, 0, 0};
  FuzzInput more(cont, sizeof(cont));
  int32_t escapeByte = 2;
  bool continued = model.ReadPpmHeader(&more, &escapeByte);
  if (failed && continued) __builtin_trap();  // a failed model waits for a reset
  if (continued) model.DecodeByte();
  return 0;
}
