// Filters on the writing side: forward transforms, standard-filter bytecode, records and block plans.
#include "tools/quvpack/filter_encode.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/quvpack/text.h"
#include "tools/quvpack/vmasm.h"

namespace quvw {

namespace {

// Largest blocks the module's filters accept: the x86 and Itanium filters work on blocks below 0x3C000 bytes,
// the others write their output behind the block and take blocks below 0x1E000 bytes.
constexpr size_t kMaxInPlaceBlock = 0x3C000 - 16;  // a multiple of 16 keeps Itanium bundles whole
constexpr size_t kMaxSplitBlock = 0x1E000 - 1;

// Little-endian 32-bit load and store on unaligned bytes.
uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// What the module's x86 filter makes of a stored operand a at file position o.
int32_t RestoreX86(int32_t a, uint32_t o) {
  // A negative a that becomes non-negative once o is added gets 0x1000000 added. A non-negative a
  // below 0x1000000 gets o subtracted. Any other value is kept. Example: a=0x140 at o=0x40 gives
  // 0x100.
  if (a < 0) {
    if (static_cast<int32_t>(static_cast<uint32_t>(a) + o) >= 0) return static_cast<int32_t>(static_cast<uint32_t>(a) + 0x1000000u);
    return a;
  }
  if (a < 0x1000000) return static_cast<int32_t>(static_cast<uint32_t>(a) - o);
  return a;
}

uint32_t ParseUnsigned(const std::string& text, const std::string& what) {
  // Only up to nine decimal digits are accepted, so the value stays below 10^9 and fits in 32
  // bits. Signs, spaces and empty text are rejected.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
    throw std::invalid_argument(what + ": not a number: '" + text + "'");
  return static_cast<uint32_t>(std::stoul(text));
}

struct StandardSignature {
  uint32_t length, crc;
};
// The bytecode length and CRC that StandardFilterCode must reach for each standard filter. A value
// outside the enum reaches the throw.
StandardSignature Signature(StandardFilterType type) {
  switch (type) {
    case kX86Call: return {53, 0xAD576887u};
    case kX86CallJump: return {57, 0x3CD7E57Eu};
    case kItaniumBranch: return {120, 0x3769893Fu};
    case kRgbImage: return {149, 0x1C2C5DC8u};
    case kAudioSamples: return {216, 0xBC85E701u};
    case kByteDelta: return {29, 0x0E06077Du};
    case kCapsRestore: return {40, 0x46B9C560u};
  }
  throw std::logic_error("unknown standard filter");
}

}  // namespace

// ---- Rules ---------------------------------------------------------------------------------------------------

FilterRule ParseSingleFilter(const std::string& text);

FilterRule ParseFilterRule(const std::string& whole) {
  std::string text = whole;
  uint32_t lead = 0;
  // Everything after ",lead=" is read as the lead number, so the lead must come last, as in
  // "x86+delta:4,lead=100".
  const size_t comma = text.find(",lead=");
  if (comma != std::string::npos) {
    lead = ParseUnsigned(text.substr(comma + 6), "filter lead");
    if (lead > 0x300000) throw std::invalid_argument("filter lead above 3 MiB");
    text.resize(comma);
  }
  std::vector<FilterRule> stages;
  size_t from = 0;
  for (;;) {
    const size_t plus = text.find('+', from);
    // When no '+' remains, substr takes the rest of the text, so the last stage is always parsed.
    stages.push_back(ParseSingleFilter(text.substr(from, plus - from)));
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  for (size_t i = 0; i < stages.size(); i++) {
    // Only chains reject an empty or "none" part; on its own, such text gives a rule of kind None.
    if (stages.size() > 1 && stages[i].kind == FilterKind::None)
      throw std::invalid_argument("filter chain '" + whole + "' has an empty part");
    if (stages[i].kind == FilterKind::Caps && i + 1 < stages.size())
      throw std::invalid_argument("caps changes the block length: it can only be the last filter of a chain");
  }
  // Stage 0 becomes the returned rule, later stages go into its chain, and the name is the whole
  // text including the lead.
  FilterRule s = stages[0];
  s.chain.assign(stages.begin() + 1, stages.end());
  s.lead = lead;
  s.name = whole;
  return s;
}

FilterRule ParseSingleFilter(const std::string& text) {
  FilterRule s;
  s.name = text;
  // Splits the whole text on ':' and demands an exact field count. "delta:4" gives ["delta", "4"],
  // while "delta:4:5" passes the prefix test below and then fails here.
  auto fields = [&](size_t count) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
      size_t colon = text.find(':', from);
      parts.push_back(text.substr(from, colon - from));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    if (parts.size() != count) throw std::invalid_argument("filter '" + text + "': wrong number of ':' fields");
    return parts;
  };
  if (text == "none" || text.empty()) return s;
  if (text == "x86") s.kind = FilterKind::X86;
  else if (text == "x86jump") s.kind = FilterKind::X86Jump;
  else if (text == "itanium") s.kind = FilterKind::Itanium;
  else if (text == "caps") s.kind = FilterKind::Caps;
  else if (text.rfind("delta:", 0) == 0 || text.rfind("audio:", 0) == 0) {
    auto p = fields(2);
    s.kind = p[0] == "delta" ? FilterKind::Delta : FilterKind::Audio;
    s.channels = ParseUnsigned(p[1], "filter channels");
    if (s.channels < 1 || s.channels > 1024) throw std::invalid_argument("filter channels must be 1 to 1024");
  } else if (text.rfind("rgb:", 0) == 0) {
    auto p = fields(3);
    s.kind = FilterKind::Rgb;
    s.width = ParseUnsigned(p[1], "rgb width");
    s.posR = ParseUnsigned(p[2], "rgb posR");
    // Example: a row of 640 pixels of 24 bits gives width 1920. The upper bound keeps at least one
    // row inside a split block.
    if (s.width < 6 || s.width % 3 != 0 || s.width > kMaxSplitBlock)
      throw std::invalid_argument("rgb width must be a multiple of 3 from 6 bytes (a row of 24-bit pixels)");
    if (s.posR > 2) throw std::invalid_argument("rgb posR must be 0, 1 or 2");
  } else if (text.rfind("vm:", 0) == 0) {
    // The path is everything after "vm:", unsplit, so it may itself contain ':'.
    const std::string path = text.substr(3);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument("filter program '" + path + "' cannot be read");
    std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    VmProgram program = AssembleVm(source);  // throws with a line number
    s.kind = FilterKind::Vm;
    s.code = program.code;
    if (!program.transform.empty()) {
      // The program's transform line is parsed as an ordinary filter. It supplies the forward
      // transform and its parameters, while the program's own code replaces the standard bytecode.
      FilterRule t = ParseSingleFilter(program.transform);
      if (t.kind == FilterKind::Vm) throw std::invalid_argument("a vm filter's transform cannot be a vm filter");
      s.transform = t.kind;
      s.channels = t.channels;
      s.width = t.width;
      s.posR = t.posR;
    }
  } else {
    throw std::invalid_argument("unknown filter '" + text +
                                "' (x86, x86jump, itanium, caps, delta:N, rgb:WIDTH:POSR, audio:N, vm:FILE.asm)");
  }
  return s;
}

FilterRule ChooseFilter(const uint8_t* data, size_t size) {
  FilterRule s;
  // A file starting with "MZ" and holding at least 64 bytes, or starting with the ELF magic and
  // holding at least 16, gets the x86 filter. Anything else gets a default-constructed rule, as
  // ParseSingleFilter returns for "none".
  const bool pe = size >= 64 && data[0] == 'M' && data[1] == 'Z';
  const bool elf = size >= 16 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F';
  if (pe || elf) {
    s.kind = FilterKind::X86;
    s.name = "x86";
  }
  return s;
}

// ---- Forward transforms --------------------------------------------------------------------------------------

bool EncodeX86(uint8_t* data, size_t n, uint32_t fileOffset, bool jumps) {
  // Works on a copy, so a block that cannot be encoded is returned to the caller untouched with
  // false. The loop stops while an opcode still has four bytes after it.
  std::vector<uint8_t> out(data, data + n);
  for (int64_t i = 0; i < static_cast<int64_t>(n) - 4;) {
    const uint8_t b = out[i++];
    if (b != 0xE8 && !(jumps && b == 0xE9)) continue;
    // o is the operand's offset in the file: the block position plus the offset within the block.
    const uint32_t o = static_cast<uint32_t>(i) + fileOffset;
    const int32_t x = static_cast<int32_t>(Load32(&out[i]));
    // The first candidate whose restore gives back x is stored. Example: x=0x100 at o=0x40 stores
    // 0x140. A matched operand's four bytes are skipped; after any other byte the scan moves on by
    // one.
    const int32_t candidates[3] = {static_cast<int32_t>(static_cast<uint32_t>(x) + o),
                                   static_cast<int32_t>(static_cast<uint32_t>(x) - 0x1000000u), x};
    bool found = false;
    for (int32_t a : candidates) {
      if (RestoreX86(a, o) == x) {
        Store32(&out[i], static_cast<uint32_t>(a));
        found = true;
        break;
      }
    }
    if (!found) return false;
    i += 4;
  }
  std::copy(out.begin(), out.end(), data);
  return true;
}

void EncodeItanium(uint8_t* data, size_t n, uint32_t fileOffset) {
  static const uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  // f is the index of the 16-byte bundle in the file, which then advances by one per bundle. The
  // loop needs 22 bytes from p, so a tail shorter than that is left unchanged.
  uint32_t f = fileOffset >> 4;
  for (int64_t p = 0; p < static_cast<int64_t>(n) - 21; p += 16, f++) {
    // The template is the low five bits of the bundle's first byte. Templates below 0x10 are
    // skipped, and the table entry for the others picks which of the three 41-bit slots, starting
    // at bit 41k+5, are examined.
    const uint32_t t = data[p] & 0x1F;
    if (t < 0x10) continue;
    const uint32_t mask = kMasks[t - 16];
    for (uint32_t k = 0; k < 3; k++) {
      if (!(mask & (1u << k))) continue;
      const uint32_t q = 41 * k + 5;
      // A slot is changed only when the four bits at q+37 equal 5. Then f is added, mod 2^20, to
      // the 20-bit field at bit q+13, and the bits around the field are kept.
      if (((Load32(data + p + (q + 37) / 8) >> ((q + 37) & 7)) & 0xF) != 5) continue;
      uint8_t* word = data + p + (q + 13) / 8;
      const uint32_t shift = (q + 13) & 7;
      uint32_t w = Load32(word);
      const uint32_t field = ((w >> shift) + f) & 0xFFFFF;
      Store32(word, (w & ~(0xFFFFFu << shift)) | (field << shift));
    }
  }
}

std::vector<uint8_t> EncodeDelta(const uint8_t* data, size_t n, uint32_t channels) {
  std::vector<uint8_t> out;
  out.reserve(n);
  // The output is grouped by channel: all bytes of channel 0, then all of channel 1, and so on.
  // Each byte is the previous byte of its channel minus itself, starting from 0. Example with 2
  // channels: 10 20 13 25 gives 246 253 236 251.
  for (uint32_t j = 0; j < channels && j < n; j++) {
    uint8_t prev = 0;
    for (size_t p = j; p < n; p += channels) {
      out.push_back(static_cast<uint8_t>(prev - data[p]));
      prev = data[p];
    }
  }
  return out;
}

std::vector<uint8_t> EncodeRgb(const uint8_t* data, size_t n, uint32_t width, uint32_t posR) {
  // The module first predicts each colour from the row above, then adds green to the other two colours.
  std::vector<uint8_t> m(data, data + n);
  // In each pixel triple starting at posR, the green byte is subtracted from the bytes at posR and
  // posR+2. The loop stops before a triple that would run past the end.
  for (int64_t i = posR; i < static_cast<int64_t>(n) - 2; i += 3) {
    m[i] = static_cast<uint8_t>(data[i] - data[i + 1]);
    m[i + 2] = static_cast<uint8_t>(data[i + 2] - data[i + 1]);
  }
  const int64_t w = static_cast<int64_t>(width) - 3;
  std::vector<uint8_t> out;
  out.reserve(n);
  for (int64_t c = 0; c < 3; c++) {
    int32_t prev = 0;
    for (int64_t i = c; i < static_cast<int64_t>(n); i += 3) {
      // From the second row on (u ≥ 3), the prediction takes whichever of prev, m[u] and m[u-3] =
      // m[i-width] is closest to prev + m[u] - m[u-3], with ties going to prev and then to m[u].
      // In the first row, the prediction is prev alone. Output is grouped by colour plane, each
      // byte being the prediction minus the value.
      const int64_t u = i - w;
      int32_t pred = prev;
      if (u >= 3) {
        const int32_t up = m[u], left = m[u - 3];
        const int32_t p = prev + up - left;
        const int32_t pa = std::abs(p - prev), pb = std::abs(p - up), pc = std::abs(p - left);
        if (pa <= pb && pa <= pc)
          pred = prev;
        else
          pred = pb <= pc ? up : left;
      }
      out.push_back(static_cast<uint8_t>(pred - m[i]));
      prev = m[i];
    }
  }
  return out;
}

std::vector<uint8_t> EncodeAudio(const uint8_t* data, size_t n, uint32_t channels) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (uint32_t j = 0; j < channels && j < n; j++) {
    uint32_t prev = 0;
    int32_t delta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t sums[7] = {};
    uint32_t count = 0;
    for (size_t i = j; i < n; i += channels) {
      d3 = d2;
      d2 = delta - d1;
      d1 = delta;
      // The prediction is 8*prev plus the weighted differences, shifted right by 3 and reduced to
      // a byte. d1 is the last signed byte step, d2 the change between the last two steps, and d3
      // the previous d2.
      const uint32_t pred = ((8 * prev + static_cast<uint32_t>(k1 * d1 + k2 * d2 + k3 * d3)) >> 3) & 0xFF;
      const uint32_t value = data[i];
      const uint32_t x = (pred - value) & 0xFF;
      out.push_back(static_cast<uint8_t>(x));
      delta = static_cast<int8_t>(static_cast<uint8_t>(value - prev));
      prev = value;
      // Each sum totals the absolute error, scaled by 8, that would remain if one coefficient
      // moved by one step. Sums[0] keeps all coefficients as they are.
      const int32_t d = static_cast<int8_t>(static_cast<uint8_t>(x)) * 8;
      sums[0] += std::abs(d);
      sums[1] += std::abs(d - d1);
      sums[2] += std::abs(d + d1);
      sums[3] += std::abs(d - d2);
      sums[4] += std::abs(d + d2);
      sums[5] += std::abs(d - d3);
      sums[6] += std::abs(d + d3);
      // At the first sample and after every 32 samples, the smallest sum picks one coefficient
      // step, with ties going to the lower index, and all sums restart. The limits keep each
      // coefficient within -17..16. count restarts for every channel.
      if ((count & 0x1F) == 0) {
        int best = 0;
        for (int s = 1; s < 7; s++)
          if (sums[s] < sums[best]) best = s;
        std::fill(sums, sums + 7, 0u);
        switch (best) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 < 16) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 < 16) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 < 16) k3++; break;
          default: break;
        }
      }
      count++;
    }
  }
  return out;
}

std::vector<uint8_t> EncodeCaps(const uint8_t* data, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n + n / 8);
  // An uppercase ASCII letter becomes 2 followed by its lowercase form, and a literal 2 becomes 2
  // 2. "Hi" followed by a 2 byte gives 2 'h' 'i' 2 2. The output can reach twice the input length;
  // the reserve is only a first guess.
  for (size_t i = 0; i < n; i++) {
    const uint8_t b = data[i];
    if (b >= 'A' && b <= 'Z') {
      out.push_back(2);
      out.push_back(static_cast<uint8_t>(b + 32));
    } else if (b == 2) {
      out.push_back(2);
      out.push_back(2);
    } else {
      out.push_back(b);
    }
  }
  return out;
}

// ---- Bytecode and records -----------------------------------------------------------------------------------

void ForgeFilterCode(std::vector<uint8_t>& code, uint32_t crc) {
  const size_t n = code.size();
  // The 48 bits of the last six bytes are the only ones changed. Code shorter than eight bytes is
  // rejected.
  if (n < 8) throw std::invalid_argument("filter code too short to forge");
  // The CRC and the check byte are both affine in the message bits: flip the bits of the last six bytes
  // chosen by Gauss-Jordan elimination over GF(2).
  auto state = [&]() -> uint64_t {
    uint8_t x = 0;
    for (uint8_t b : code) x ^= b;
    // The state packs the CRC into bits 0-31 and the XOR of all bytes into bits 32-39: 40
    // conditions over 48 flippable bits.
    return uint64_t(Crc32(code.data(), n)) | (uint64_t(x) << 32);
  };
  const uint64_t base = state();
  std::vector<uint64_t> cols;
  std::vector<size_t> bitOf;
  for (size_t p = n - 6; p < n; p++) {
    for (int b = 0; b < 8; b++) {
      code[p] ^= static_cast<uint8_t>(1 << b);
      // Each column records what flipping one bit changes in the state. Because the state is
      // affine, flipping several bits changes it by the XOR of their columns.
      cols.push_back(state() ^ base);
      code[p] ^= static_cast<uint8_t>(1 << b);
      bitOf.push_back(p * 8 + b);
    }
  }
  const size_t count = cols.size();
  std::vector<uint64_t> combo(count);
  // combo[c] tracks, as a 48-bit mask, which original bits XOR together to form the reduced column
  // c.
  for (size_t i = 0; i < count; i++) combo[i] = 1ull << i;
  std::vector<bool> used(count, false);
  std::vector<size_t> pivot(40);
  for (int row = 0; row < 40; row++) {
    size_t pick = count;
    for (size_t c = 0; c < count && pick == count; c++)
      if (!used[c] && ((cols[c] >> row) & 1)) pick = c;
    // A row with no free column left means no choice of bits can reach every target.
    if (pick == count) throw std::logic_error("filter code cannot be forged");
    used[pick] = true;
    pivot[row] = pick;
    // Eliminating the pivot's row from every other column, earlier pivots included, leaves
    // pivot[row] as the only column with that row's bit set. The XOR of combos for the target's
    // set bits then changes exactly those bits of the state.
    for (size_t c = 0; c < count; c++) {
      if (c != pick && ((cols[c] >> row) & 1)) {
        cols[c] ^= cols[pick];
        combo[c] ^= combo[pick];
      }
    }
  }
  const uint64_t target = base ^ crc;  // wanted: the CRC bits equal crc, the XOR of all bytes 0
  uint64_t flips = 0;
  for (int row = 0; row < 40; row++)
    if ((target >> row) & 1) flips ^= combo[pivot[row]];
  for (size_t i = 0; i < count; i++)
    if ((flips >> i) & 1) code[bitOf[i] / 8] ^= static_cast<uint8_t>(1 << (bitOf[i] % 8));
}

std::vector<uint8_t> StandardFilterCode(StandardFilterType type) {
  const StandardSignature sig = Signature(type);
  std::vector<uint8_t> code(sig.length);
  // Filler bytes that depend only on the type, then adjusted so that the length, the CRC and a
  // zero byte XOR match the type's signature.
  for (size_t i = 0; i < code.size(); i++) code[i] = static_cast<uint8_t>(i * 37 + type * 11);
  ForgeFilterCode(code, sig.crc);
  return code;
}

void FilterBitWriter::Put(uint32_t value, int bits) {
  // Writes the low `bits` bits of value, highest first, into the bytes from their most significant
  // bit down. A new zero byte starts at each byte boundary. Put(5, 3) on an empty writer gives
  // 0xA0.
  for (int i = bits - 1; i >= 0; i--) {
    if (used_ % 8 == 0) bytes.push_back(0);
    if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
    used_++;
  }
}

void FilterBitWriter::PutNumber(uint32_t v) {
  // A 2-bit selector, then 4, 8, 16 or 32 bits. Example: 20 takes selector 01 and eight bits, ten
  // bits in all. Values from 0x10000 are written as the high half, then the low half.
  if (v < 16) {
    Put(0, 2);
    Put(v, 4);
  } else if (v < 256) {
    Put(1, 2);
    Put(v, 8);
  } else if (v < 0x10000) {
    Put(2, 2);
    Put(v, 16);
  } else {
    Put(3, 2);
    Put(v >> 16, 16);
    Put(v & 0xFFFF, 16);
  }
}

std::vector<uint8_t> SerializeFilterRecord(uint8_t flags, const std::vector<uint8_t>& body) {
  const size_t n = body.size();
  if (n == 0 || n > 0xFFFF) throw std::invalid_argument("a filter record holds 1 to 65535 bytes");
  std::vector<uint8_t> out;
  // The low three bits of flags carry the body length. Lengths 1-6 are stored as n-1. Lengths
  // 7-262 use code 6 plus one byte of n-7, so 10 gives code 6 followed by 3. Anything longer uses
  // code 7 and a 16-bit big-endian length.
  flags &= 0xF8;
  if (n <= 6) {
    out.push_back(static_cast<uint8_t>(flags | (n - 1)));
  } else if (n <= 7 + 255) {
    out.push_back(static_cast<uint8_t>(flags | 6));
    out.push_back(static_cast<uint8_t>(n - 7));
  } else {
    out.push_back(static_cast<uint8_t>(flags | 7));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(n));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> EncodeFilterRecord(const FilterRecordParts& r) {
  FilterBitWriter w;
  // Fields always follow in this order: number, start, length, register mask with the set
  // registers, bytecode, user data. Flag 0x40 marks a start already reduced by 258. Bytecode has
  // no flag of its own and is written whenever the code is non-empty.
  uint8_t flags = 0;
  if (r.hasNumber) {
    flags |= 0x80;
    w.PutNumber(r.number);
  }
  if (r.plus258) flags |= 0x40;
  w.PutNumber(r.start);
  if (r.hasLength) {
    flags |= 0x20;
    w.PutNumber(r.length);
  }
  if (r.hasRegs) {
    flags |= 0x10;
    w.Put(r.regMask & 0x7F, 7);
    for (int i = 0; i < 7; i++)
      if (r.regMask & (1u << i)) w.PutNumber(r.regs[i]);
  }
  if (!r.code.empty()) {
    if (r.code.size() >= 0x10000) throw std::invalid_argument("filter bytecode of 64 KiB or more");
    w.PutNumber(static_cast<uint32_t>(r.code.size()));
    for (uint8_t b : r.code) w.Put(b, 8);
  }
  if (r.hasUser) {
    if (r.user.size() >= 0x10000) throw std::invalid_argument("filter user data of 64 KiB or more");
    flags |= 0x08;
    w.PutNumber(static_cast<uint32_t>(r.user.size()));
    for (uint8_t b : r.user) w.Put(b, 8);
  }
  const size_t n = w.bytes.size();
  if (n > 0xFFFF) throw std::invalid_argument("filter record of 64 KiB or more");
  return SerializeFilterRecord(flags, w.bytes);
}

// ---- Streams and blocks -------------------------------------------------------------------------------------

void FilterStream::Reset() {
  // After a reset, every bytecode is sent again on its next use and numbers start again at 1.
  positions_.clear();
  lengths_.clear();
  lastFilter_ = 0;
}

FilterRecordParts FilterStream::Record(const std::vector<uint8_t>& code, uint32_t length) {
  FilterRecordParts r;
  auto it = positions_.find(code);
  uint32_t position;
  // A code seen for the first time takes the next position and is sent in full. Its record then
  // always carries the number, position+1, and the length.
  if (it == positions_.end()) {
    position = static_cast<uint32_t>(lengths_.size());
    positions_[code] = position;
    lengths_.push_back(0);
    r.code = code;
  } else {
    position = it->second;
  }
  // The number can be left out for the filter used last, the length when it is that filter's last one.
  if (!r.code.empty() || position != lastFilter_) {
    r.hasNumber = true;
    r.number = position + 1;
  }
  if (!r.code.empty() || lengths_[position] != length) {
    r.hasLength = true;
    r.length = length;
  }
  // Example: x86 at 1000 bytes, x86 at 1000, delta at 500, x86 at 1000. The second record carries
  // neither number nor length. The third carries code, number 2 and length. The fourth carries
  // number 1 but no length, because 1000 is still x86's last length.
  lengths_[position] = length;
  lastFilter_ = position;
  return r;
}

namespace {

FilterKind TransformOf(const FilterRule& stage) {
  return stage.kind == FilterKind::Vm ? stage.transform : stage.kind;
}

// Largest block, in bytes of the stage's input, that the module's filter takes.
size_t BlockLimit(const FilterRule& stage) {
  // Example: rgb of width 1920 gives 0x1DFFF / 1920 = 63 rows, so 120960 bytes. Delta and audio
  // limits round down to whole channel groups in the same way.
  switch (TransformOf(stage)) {
    case FilterKind::X86:
    case FilterKind::X86Jump:
    case FilterKind::Itanium:
    case FilterKind::None: return kMaxInPlaceBlock;
    case FilterKind::Rgb: return kMaxSplitBlock / stage.width * stage.width;
    case FilterKind::Delta:
    case FilterKind::Audio: return kMaxSplitBlock / stage.channels * stage.channels;
    default: return kMaxSplitBlock;
  }
}

std::vector<uint8_t> CodeOf(const FilterRule& stage) {
  switch (stage.kind) {
    case FilterKind::X86: return StandardFilterCode(kX86Call);
    case FilterKind::X86Jump: return StandardFilterCode(kX86CallJump);
    case FilterKind::Itanium: return StandardFilterCode(kItaniumBranch);
    case FilterKind::Delta: return StandardFilterCode(kByteDelta);
    case FilterKind::Rgb: return StandardFilterCode(kRgbImage);
    case FilterKind::Audio: return StandardFilterCode(kAudioSamples);
    case FilterKind::Caps: return StandardFilterCode(kCapsRestore);
    default: return stage.code;
  }
}

}  // namespace

// The transform whose inverse the stage's program runs; false when the block cannot be filtered.
bool FilterStream::Forward(const FilterRule& stage, std::vector<uint8_t>& bytes, uint32_t fileOffset) {
  // x86 and Itanium change bytes in place and keep the size, and only they use fileOffset. Delta,
  // rgb and audio replace the bytes with a block of the same length, and caps returns a longer
  // one. A kind with no forward transform leaves the bytes as they are.
  switch (TransformOf(stage)) {
    case FilterKind::X86:
    case FilterKind::X86Jump:
      return EncodeX86(bytes.data(), bytes.size(), fileOffset, TransformOf(stage) == FilterKind::X86Jump);
    case FilterKind::Itanium: EncodeItanium(bytes.data(), bytes.size(), fileOffset); return true;
    case FilterKind::Delta: bytes = EncodeDelta(bytes.data(), bytes.size(), stage.channels); return true;
    case FilterKind::Rgb: bytes = EncodeRgb(bytes.data(), bytes.size(), stage.width, stage.posR); return true;
    case FilterKind::Audio: bytes = EncodeAudio(bytes.data(), bytes.size(), stage.channels); return true;
    case FilterKind::Caps: bytes = EncodeCaps(bytes.data(), bytes.size()); return true;
    default: return true;
  }
}

FilteredEntry FilterStream::Apply(const FilterRule& rule, const uint8_t* data, size_t size) {
  FilteredEntry out;
  // A rule of kind None copies the data and produces no records.
  if (rule.kind == FilterKind::None) {
    out.data.assign(data, data + size);
    return out;
  }
  // The module runs stage 0 first; quvpack transforms with the last stage first.
  std::vector<const FilterRule*> stages{&rule};
  for (const FilterRule& s : rule.chain) stages.push_back(&s);
  std::vector<std::vector<uint8_t>> codes;
  size_t block = SIZE_MAX;
  // Each stage's bytecode is computed once per call, and the block size is the smallest limit
  // among the stages.
  for (const FilterRule* s : stages) {
    codes.push_back(CodeOf(*s));
    block = std::min(block, BlockLimit(*s));
  }
  // Every stage of a chain sees the same number of bytes except after caps, which can only come last.
  if (stages.size() > 1 && TransformOf(*stages[0]) == FilterKind::Rgb) block -= block % stages[0]->width;
  if (stages.size() > 1)
    for (const FilterRule* s : stages)
      if (TransformOf(*s) == FilterKind::Delta || TransformOf(*s) == FilterKind::Audio) block -= block % s->channels;

  size_t pos = 0;
  while (pos < size) {
    size_t take = std::min(block, size - pos);
    if (TransformOf(*stages.back()) == FilterKind::Caps) {
      // The escaped block must stay below the filter's limit: take bytes while they fit.
      size_t escaped = 0, n = 0;
      while (n < take) {
        const uint8_t b = data[pos + n];
        const size_t cost = (b >= 'A' && b <= 'Z') || b == 2 ? 2 : 1;
        // Example: uppercase text costs two bytes per input byte, so each block takes 61439 bytes,
        // giving 122878 escaped.
        if (escaped + cost > kMaxSplitBlock) break;
        escaped += cost;
        n++;
      }
      take = n;
    }
    std::vector<uint8_t> piece(data + pos, data + pos + take);
    std::vector<uint32_t> inputLength(stages.size());
    bool filtered = true;
    // Stages run last to first and stop at the first failure. inputLength[i] is the size of stage
    // i's output, which is what the module's stage i will be given. pos is the offset in this
    // entry's input and is not shifted when caps grows earlier blocks.
    for (size_t i = stages.size(); i-- > 0 && filtered;) {
      filtered = Forward(*stages[i], piece, static_cast<uint32_t>(pos));
      inputLength[i] = static_cast<uint32_t>(piece.size());
    }
    if (!filtered) piece.assign(data + pos, data + pos + take);  // sent as it is, without records

    if (filtered) {
      const size_t blockAt = out.data.size();
      // The records go `lead` bytes before the block in the output, or at 0 when the output is
      // shorter. start is the distance from the records to the block. Example: lead 1000 with the
      // block at 5000 puts the records at 4000, with the 0x40 flag and 742 stored.
      const size_t recordAt = blockAt > rule.lead ? blockAt - rule.lead : 0;
      const uint32_t start = static_cast<uint32_t>(blockAt - recordAt);
      for (size_t i = 0; i < stages.size(); i++) {
        const FilterRule& stage = *stages[i];
        // Record keeps its state in the stream across blocks and calls, so a repeated stage omits
        // its bytecode and may omit its number or length. All of a block's records share recordAt
        // and follow the stage order.
        FilterRecordParts r = Record(codes[i], inputLength[i]);
        r.plus258 = start >= 258;
        r.start = r.plus258 ? start - 258 : start;
        const FilterKind kind = TransformOf(stage);
        // Delta and audio pass their channel count in register 0. Rgb passes width in register 0
        // and posR in register 1.
        if (kind == FilterKind::Delta || kind == FilterKind::Audio) {
          r.hasRegs = true;
          r.regMask = 1;
          r.regs[0] = stage.channels;
        } else if (kind == FilterKind::Rgb) {
          r.hasRegs = true;
          r.regMask = 3;
          r.regs[0] = stage.width;
          r.regs[1] = stage.posR;
        }
        out.records.push_back({recordAt, EncodeFilterRecord(r)});
      }
    }
    out.data.insert(out.data.end(), piece.begin(), piece.end());
    pos += take;
  }
  return out;
}

}  // namespace quvw
