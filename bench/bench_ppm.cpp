// PPM decoding throughput on text against bzip2 decompression of the same text, measured in one run.
// The text is packed by quvpack's PPM packer at its defaults (order 6, 16 MiB) and by libbz2 at level 9;
// throughput counts output bytes, and the ratio is bzip2's decode time over ours (higher is better).
#include <bzlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/bench_util.h"
#include "decode/lz_decoder.h"
#include "archive/data_pipe.h"
#include "platform/crc32.h"
#include "tools/quvpack/ppm_packer.h"

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

void BenchPpm() {
  InitCrc32();
  Bytes text;
  AddTree("/usr/include", text, 8u << 20);
  if (text.empty()) return;
  const double mib = text.size() / 1048576.0;

  quvw::PpmPacker packer{quvw::PpmOptions{}};
  Bytes ours = packer.Pack(text.data(), text.size(), false);

  unsigned int bzSize = static_cast<unsigned int>(text.size() + text.size() / 100 + 600);
  Bytes bz(bzSize);
  if (BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(bz.data()), &bzSize,
                               reinterpret_cast<char*>(text.data()), static_cast<unsigned int>(text.size()), 9, 0,
                               0) != BZ_OK) {
    std::fprintf(stderr, "bench_ppm: bzip2 compression failed\n");
    std::exit(1);
  }
  bz.resize(bzSize);

  Bytes out(text.size());
  DataPipe pipe;
  LzDecoder decoder(&pipe, &pipe);
  auto decodeOurs = [&] {
    pipe.Reset();
    pipe.SetMemoryInput(ours.data(), ours.size());
    pipe.SetMemoryOutput(out.data(), static_cast<uint32_t>(out.size()));
    pipe.SetModes(false, true);  // the decoder's speed, not the CRC's
    decoder.SetDestSize(static_cast<int64_t>(text.size()));
    decoder.DecodeEntry(29, false);
  };
  auto decompressBzip2 = [&] {
    unsigned int n = static_cast<unsigned int>(out.size());
    BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &n, reinterpret_cast<char*>(bz.data()),
                               static_cast<unsigned int>(bz.size()), 0, 0);
  };
  // The two take turns, so that a slow spell of the machine touches both alike; each keeps its fastest round.
  double tOurs = 1e30, tBzip2 = 1e30;
  for (int round = 0; round < 5; round++) {
    tOurs = std::min(tOurs, BestSeconds(1, decodeOurs));
    if (out != text) {
      std::fprintf(stderr, "bench_ppm: the PPM text does not decode to its input\n");
      std::exit(1);
    }
    tBzip2 = std::min(tBzip2, BestSeconds(1, decompressBzip2));
    if (out != text) {
      std::fprintf(stderr, "bench_ppm: bzip2 round trip failed\n");
      std::exit(1);
    }
  }

  std::printf("BENCH ppm_decode_text %.1f MiB/s\n", mib / tOurs);
  std::printf("BENCH bzip2_decompress_text %.1f MiB/s\n", mib / tBzip2);
  std::printf("BENCH ppm_decode_vs_bzip2_text %.2f ratio\n", tBzip2 / tOurs);
  std::printf("BENCH ppm_size_text %.4f ratio\n", static_cast<double>(ours.size()) / text.size());
  std::printf("BENCH bzip2_9_size_text %.4f ratio\n", static_cast<double>(bz.size()) / text.size());
}
