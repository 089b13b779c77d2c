// A packer that filters entries before an LZ or PPM packer codes them: each entry is cut into blocks, every
// block gets its forward transform, and the coded stream carries the records that make the module undo it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/quvpack/filter_encode.h"
#include "tools/quvpack/packer.h"

namespace quvw {

class FilterPacker : public Packer {
 public:
  explicit FilterPacker(std::unique_ptr<Packer> inner) : inner_(std::move(inner)) {}
  uint8_t Method() const override { return stored_ ? 0x30 : inner_->Method(); }
  // rule: a filter (see ParseFilterRule), "auto" for the executable rule, empty for none.
  void SetEntryFilter(const std::string& rule) override { rule_ = rule; }
  std::vector<uint8_t> Pack(const uint8_t* data, size_t size, bool solid) override;

 private:
  std::unique_ptr<Packer> inner_;
  std::string rule_;
  std::map<std::string, FilterRule> parsed_;
  FilterStream stream_;
  bool stored_ = false;
};

}  // namespace quvw
