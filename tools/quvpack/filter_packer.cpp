// Filtered packing: transform, then code with the records in the stream.
#include "tools/quvpack/filter_packer.h"

#include <stdexcept>

#include "tools/quvpack/lz_packer.h"
#include "tools/quvpack/ppm_packer.h"

namespace quvw {

std::vector<uint8_t> FilterPacker::Pack(const uint8_t* data, size_t size, bool solid) {
  stored_ = false;
  if (!solid) stream_.Reset();
  FilterRule rule;
  if (rule_ == "auto") {
    rule = ChooseFilter(data, size);
  } else if (!rule_.empty()) {
    auto it = parsed_.find(rule_);
    if (it == parsed_.end()) it = parsed_.emplace(rule_, ParseFilterRule(rule_)).first;
    rule = it->second;
  }
  LzPacker* lz = dynamic_cast<LzPacker*>(inner_.get());
  PpmPacker* ppm = dynamic_cast<PpmPacker*>(inner_.get());
  if (rule.kind != FilterKind::None && !lz && !ppm)
    throw std::invalid_argument("filters need the LZ or the PPM method (stored and mixed entries carry no records)");
  if (rule.kind == FilterKind::None || size == 0) {
    std::vector<uint8_t> out = inner_->Pack(data, size, solid);
    if (inner_->Method() == 0x30) stream_.Reset();
    return out;
  }

  FilteredEntry entry = stream_.Apply(rule, data, size);
  if (lz) {
    std::vector<uint8_t> out = lz->PackWithRecords(entry.data.data(), entry.data.size(), solid, entry.records);
    if (lz->Method() == 0x30) {
      // The LZ packer stored the entry (it did not get smaller): the module sees the original bytes and no
      // records, and the next entry starts a fresh stream.
      stream_.Reset();
      stored_ = true;
      return std::vector<uint8_t>(data, data + size);
    }
    return out;
  }
  std::vector<PpmRecordAt> records;
  for (const FilterRecordAt& r : entry.records) records.push_back({r.offset, r.record});
  PpmStreamEncoder& enc = ppm->encoder();
  if (!solid) enc.ResetStream();
  enc.AddEntryData(entry.data.data(), entry.data.size());
  std::vector<uint8_t> out;
  enc.BeginBlock(out, PpmStreamEncoder::PickEscape(entry.data.data(), entry.data.size()), !solid);
  enc.CodeRange(0, entry.data.size(), records);
  enc.EndEntry();
  return out;
}

}  // namespace quvw
