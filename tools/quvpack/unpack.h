// Unpacking of one coded entry for what quvpack reads back itself (the comment that `quvpack list` shows):
// LZ blocks with their Huffman tables and PPM blocks with their escapes, as a fresh, non-solid entry. Filter
// records are not run: a stream that holds one is refused. Written from the format, independently of the
// module's decoder.
//
//   std::vector<uint8_t> text;  std::string why;
//   if (!quvw::UnpackEntry(packed.data(), packed.size(), unpSize, text, why)) ... why says what went wrong
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quvw {

// Unpacks `size` packed bytes into `out`, which then holds `unpSize` bytes. False, with a reason in `why`,
// when the stream is damaged, ends before its end-of-entry code, gives a size other than `unpSize` or needs a
// filter. The caller checks the data's CRC.
bool UnpackEntry(const uint8_t* packed, size_t size, size_t unpSize, std::vector<uint8_t>& out, std::string& why);

}  // namespace quvw
