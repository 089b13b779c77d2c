// Entry-data packers. Every compression method plugs in here: a packer turns an entry's bytes into packed
// bytes, and in a solid archive it carries its state from one entry to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quvw {

class Packer {
 public:
  virtual ~Packer() = default;
  // The method byte written into the entry header (0x30 stored, 0x31..0x35 compressed).
  virtual uint8_t Method() const = 0;
  // Packs one entry. With `solid` the packer continues from the state left by the previous call; without it
  // the entry starts from a fresh state.
  virtual std::vector<uint8_t> Pack(const uint8_t* data, size_t size, bool solid) = 0;
  // The filter for the next Pack call (a --filter rule; empty for none). Only packers that write filter
  // records (FilterPacker) use it.
  virtual void SetEntryFilter(const std::string& rule) { (void)rule; }
};

// Method 0x30: the data as it is.
class StoredPacker : public Packer {
 public:
  uint8_t Method() const override { return 0x30; }
  std::vector<uint8_t> Pack(const uint8_t* data, size_t size, bool) override {
    return std::vector<uint8_t>(data, data + size);
  }
};

// A fresh packer for a method; throws std::invalid_argument for a method this build cannot write.
std::unique_ptr<Packer> MakePacker(uint8_t method);

}  // namespace quvw
