/*
 * Writes PPM-coded entry data. The method string is parsed into options, and a stream encoder
 * drives the PPM model through a range encoder. At each position it codes a literal, a run of the
 * previous byte, or a long match found through hash chains over the whole stream history. The
 * calls must come in order: ResetStream for a non-solid entry, AddEntryData, BeginBlock,
 * CodeRange, then EndEntry or EndForNewBlock. The chains (head_, prev_, inserted_) and a running
 * bits-per-byte estimate are shared across blocks and decide where a match pays.
 */
#include "tools/quvpack/ppm_packer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quvw {

namespace {

constexpr size_t kMinLongMatch = 32, kMaxLongMatch = 32 + 255;
constexpr size_t kMinRun = 4, kMaxRun = 4 + 255;
constexpr size_t kMaxDistance = 0x3FFFFF;  // the decoder's window is 4 MiB
constexpr int kHashBits = 18;
constexpr int kChainDepth = 12;
// Break-even of a match in bits of literal coding: the escape sequence itself (six or three coded symbols,
// mostly poorly predicted) plus what the model loses by not learning the copied bytes. Tuned on text.
constexpr double kLongMatchBits = 140.0, kRunBits = 48.0;

// Matches are at least 32 bytes long, so the chains link positions with equal first eight bytes.
constexpr size_t kHashBytes = 8;
// Multiplicative hash of eight bytes down to kHashBits (18) bits, an index into head_. It reads
// eight bytes, so callers check that pos + kHashBytes fits in the history.
uint32_t Hash8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

}  // namespace

PpmOptions ParsePpmMethod(const std::string& method) {
  PpmOptions o;
  // rfind at position 0 only tests that the string starts with "ppm".
  if (method.rfind("ppm", 0) != 0) throw std::invalid_argument("not a PPM method: '" + method + "'");
  std::string rest = method.substr(3);
  auto number = [&](const std::string& text, const char* what) -> unsigned long {
    // Allowing at most four digits keeps stoul far from overflow; the order and memory ranges are
    // checked afterwards.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 4)
      throw std::invalid_argument(std::string("PPM ") + what + ": not a number: '" + text + "'");
    return std::stoul(text);
  };
  if (!rest.empty()) {
    if (rest[0] != ':') throw std::invalid_argument("PPM method: expected ppm[:ORDER[:MB]], got '" + method + "'");
    rest = rest.substr(1);
    const size_t colon = rest.find(':');
    // Without a colon, substr(0, npos) takes the whole rest as the order.
    const unsigned long order = number(rest.substr(0, colon), "order");
    uint8_t code;
    if (order > 64 || !ppm::OrderCode(static_cast<int>(order), code))
      throw std::invalid_argument("PPM order must be 2 to 16 or one of 19, 22, ... 64, got " + std::to_string(order));
    o.order = static_cast<int>(order);
    if (colon != std::string::npos) {
      const unsigned long mb = number(rest.substr(colon + 1), "memory");
      if (mb < 1 || mb > 256) throw std::invalid_argument("PPM memory must be 1 to 256 MiB, got " + std::to_string(mb));
      o.heapMib = static_cast<uint32_t>(mb);
    }
  }
  return o;
}

PpmStreamEncoder::PpmStreamEncoder(PpmOptions options) : opt_(options) {
  uint8_t code;
  if (!ppm::OrderCode(opt_.order, code)) throw std::invalid_argument("PPM order not representable");
  if (opt_.heapMib < 1 || opt_.heapMib > 256) throw std::invalid_argument("PPM memory must be 1 to 256 MiB");
  // Chain entries hold position + 1, so 0 marks an empty slot.
  head_.assign(size_t(1) << kHashBits, 0);
}

void PpmStreamEncoder::ResetStream() {
  history_.clear();
  prev_.clear();
  std::fill(head_.begin(), head_.end(), 0u);
  inserted_ = 0;
  entryBase_ = 0;
  // Makes the next BeginBlock write a reset header even if the caller passes reset = false.
  forceReset_ = true;
}

void PpmStreamEncoder::AddEntryData(const uint8_t* data, size_t size) {
  entryBase_ = history_.size();
  history_.insert(history_.end(), data, data + size);
  // Positions are stored as uint32 position + 1 in head_ and prev_, so the history must stay
  // within 32 bits.
  if (history_.size() > 0xFFFFFFF0u) throw std::invalid_argument("a PPM stream is limited to 4 GiB");
}

uint8_t PpmStreamEncoder::PickEscape(const uint8_t* data, size_t size) {
  uint64_t count[256] = {};
  for (size_t i = 0; i < size; i++) count[data[i]]++;
  // Byte 2 is the decoder's initial escape; prefer it on a tie so that small entries look familiar.
  int best = 2;
  // Strict < keeps the first minimum found. With all counts equal (empty data, for example), best
  // stays 2.
  for (int b = 0; b < 256; b++)
    if (count[b] < count[best]) best = b;
  return static_cast<uint8_t>(best);
}

void PpmStreamEncoder::BeginBlock(std::vector<uint8_t>& out, uint8_t escape, bool reset) {
  reset = reset || forceReset_ || !model_.started();
  uint8_t code;
  ppm::OrderCode(opt_.order, code);
  if (reset) {
    // A reset header sets three flag bits plus the order code, then writes heapMib - 1 (1..256
    // becomes 0..255). A continuing block writes only the two flag bits.
    out.push_back(static_cast<uint8_t>(0x80 | 0x40 | 0x20 | code));
    out.push_back(static_cast<uint8_t>(opt_.heapMib - 1));
  } else {
    out.push_back(static_cast<uint8_t>(0x80 | 0x40));
  }
  out.push_back(escape);
  escape_ = escape;
  // The model is restarted only after the header is written, matching the point where a decoder
  // reads the header and restarts its own model.
  if (reset) model_.Start(opt_.order, opt_.heapMib);
  forceReset_ = false;
  out_ = &out;
  rc_ = std::make_unique<ppm::RangeEncoder>(out);
  rc_->Start();
  // The coded size is measured from here for the bits-per-byte estimate.
  mark_ = out.size();
  markLiterals_ = stats_.literals;
}

void PpmStreamEncoder::Symbol(int b) {
  // Code returns the byte it coded; any other value means the model failed.
  if (model_.Code(*rc_, b) != b) throw std::logic_error("ppm: the model could not code a byte");
}

void PpmStreamEncoder::EndBlock(uint8_t code) {
  Symbol(escape_);
  Symbol(code);
  // The escape and code come first, so the decoder sees the block end before the four flushed
  // bytes.
  rc_->Flush();
  rc_.reset();
  out_ = nullptr;
}

void PpmStreamEncoder::Insert(size_t pos) {
  // The last seven bytes of the history are not indexed until more data follows.
  if (pos + kHashBytes > history_.size()) return;
  if (prev_.size() <= pos) prev_.resize(std::max(history_.size(), pos + 1), 0);
  const uint32_t h = Hash8(&history_[pos]);
  prev_[pos] = head_[h];
  head_[h] = static_cast<uint32_t>(pos + 1);
}

size_t PpmStreamEncoder::FindMatch(size_t pos, size_t end, size_t& distance) {
  const size_t maxLen = std::min(kMaxLongMatch, end - pos);
  if (maxLen < kMinLongMatch || pos + kHashBytes > history_.size()) return 0;
  const uint8_t* cur = &history_[pos];
  // A match shorter than `need` would not pay at the current coding rate: candidates are first tested at
  // that length.
  const size_t need = std::max(kMinLongMatch, static_cast<size_t>(kLongMatchBits / bitsPerByte_) + 1);
  if (need > maxLen) return 0;
  // Starting best at need - 1 makes the first byte test at src[best] reject candidates too short
  // to reach need.
  size_t best = need - 1;
  uint32_t cand = head_[Hash8(cur)];
  for (int depth = 0; cand != 0 && depth < kChainDepth; depth++, cand = prev_[cand - 1]) {
    const size_t c = cand - 1;
    const size_t d = pos - c;
    if (d > kMaxDistance) break;
    // Distance 1 is coded as a run, and long-match distances are stored as d - 2.
    if (d < 2) continue;
    const uint8_t* src = &history_[c];
    if (src[best] != cur[best]) continue;
    size_t n = 0;
    while (n < maxLen && src[n] == cur[n]) n++;
    if (n > best) {
      best = n;
      distance = d;
      if (n == maxLen) break;
    }
  }
  return best >= need ? best : 0;
}

void PpmStreamEncoder::CodeRange(size_t from, size_t to, const std::vector<PpmRecordAt>& records) {
  if (!rc_) throw std::logic_error("ppm: no block is open");
  if (from > to || entryBase_ + to > history_.size()) throw std::invalid_argument("ppm: range outside the entry");
  size_t next = 0;
  // Catch the match finder up with bytes that another block kind wrote.
  for (; inserted_ < entryBase_ + from; inserted_++) Insert(inserted_);
  size_t pos = entryBase_ + from;
  const size_t end = entryBase_ + to;
  // The <= lets records at offset to still be written before the loop stops.
  while (pos <= end) {
    while (next < records.size() && entryBase_ + records[next].offset <= pos) {
      if (entryBase_ + records[next].offset < pos) throw std::invalid_argument("filter records out of order");
      Symbol(escape_);
      Symbol(kPpmFilter);
      for (uint8_t b : records[next].record) Symbol(b);
      next++;
    }
    if (pos == end) break;
    size_t limit = end;
    // Matches and runs stop at the next record so it can be coded before its byte.
    if (next < records.size()) limit = std::min(limit, entryBase_ + records[next].offset);

    size_t take = 0;
    if (opt_.matches) {
      size_t run = 0;
      // The run repeats the byte before pos, which may be the last byte of an earlier entry.
      if (pos > 0) {
        const uint8_t last = history_[pos - 1];
        const size_t runMax = std::min(kMaxRun, limit - pos);
        while (run < runMax && history_[pos + run] == last) run++;
      }
      size_t distance = 0;
      const size_t len = FindMatch(pos, limit, distance);
      const double runGain = run >= kMinRun ? run * bitsPerByte_ - kRunBits : 0;
      const double matchGain = len ? len * bitsPerByte_ - kLongMatchBits : 0;
      // Example at 2.0 bits per byte: a 30-byte run gains 60 - 48 = 12, while a 40-byte match
      // gains 80 - 140 < 0, so the run is coded.
      if (matchGain > 0 && matchGain >= runGain) {
        // d is at most kMaxDistance, so dd fits the three bytes, with the top one at most 0x3F.
        const uint32_t dd = static_cast<uint32_t>(distance - 2);
        Symbol(escape_);
        Symbol(kPpmLongMatch);
        Symbol(dd >> 16 & 0xFF);
        Symbol(dd >> 8 & 0xFF);
        Symbol(dd & 0xFF);
        Symbol(static_cast<int>(len - kMinLongMatch));
        take = len;
        stats_.longMatches++;
      } else if (runGain > 0) {
        Symbol(escape_);
        Symbol(kPpmRun);
        Symbol(static_cast<int>(run - kMinRun));
        take = run;
        stats_.runs++;
      }
      if (take) stats_.matchedBytes += take;
    }
    if (take == 0) {
      const uint8_t b = history_[pos];
      Symbol(b);
      // A literal equal to the escape byte is followed by kPpmLiteral.
      if (b == escape_) {
        Symbol(kPpmLiteral);
        stats_.escapedLiterals++;
      }
      stats_.literals++;
      take = 1;
      if (stats_.literals - markLiterals_ >= 8192) {
        const double bits = 8.0 * static_cast<double>(out_->size() - mark_);
        // Every 8192 literals, the new measurement is averaged half and half with the old
        // estimate. The output counted includes the escapes and matches coded in that span.
        bitsPerByte_ = 0.5 * bitsPerByte_ + 0.5 * bits / static_cast<double>(stats_.literals - markLiterals_);
        mark_ = out_->size();
        markLiterals_ = stats_.literals;
      }
    }
    // Every taken position is indexed, so later matches can start inside copied bytes.
    for (size_t i = 0; i < take; i++) Insert(pos + i);
    inserted_ = pos + take;
    pos += take;
  }
}

std::vector<uint8_t> PpmPacker::Pack(const uint8_t* data, size_t size, bool solid) {
  // A non-solid entry forgets the history and forces a reset header in BeginBlock.
  if (!solid) enc_.ResetStream();
  enc_.AddEntryData(data, size);
  std::vector<uint8_t> out;
  enc_.BeginBlock(out, PpmStreamEncoder::PickEscape(data, size), !solid);
  enc_.CodeRange(0, size);
  enc_.EndEntry();
  return out;
}

}  // namespace quvw
