// LZ decoding throughput against zlib inflate and libdeflate on the same files, each compressed by its own
// tool at its default level (quvpack's LZ packer at method 3, zlib and libdeflate at level 6). Throughput
// counts output bytes; ratios are zlib's decode time over ours (and over libdeflate's), measured in one run.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench/bench_util.h"
#include "decode/lz_decoder.h"
#include "archive/data_pipe.h"
#include "platform/crc32.h"
#include "tools/quvpack/lz_packer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kRounds = 9;  // rounds of each decoder

Bytes ReadFile(const std::string& path, size_t limit) {
  Bytes data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  data.resize(limit);
  data.resize(std::fread(data.data(), 1, limit, f));
  std::fclose(f);
  return data;
}

void BenchFile(const char* name, const Bytes& data) {
  if (data.empty()) return;
  const double mib = data.size() / 1048576.0;

  quvw::LzPacker packer(3);
  Bytes ours = packer.Pack(data.data(), data.size(), false);
  const bool stored = packer.Method() == 0x30;

  uLongf zlen = compressBound(data.size());
  Bytes zbuf(zlen);
  compress2(zbuf.data(), &zlen, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
  zbuf.resize(zlen);

  libdeflate_compressor* lc = libdeflate_alloc_compressor(6);
  Bytes dbuf(libdeflate_zlib_compress_bound(lc, data.size()));
  dbuf.resize(libdeflate_zlib_compress(lc, data.data(), data.size(), dbuf.data(), dbuf.size()));
  libdeflate_free_compressor(lc);

  Bytes out(data.size());
  DataPipe pipe;
  LzDecoder decoder(&pipe, &pipe);
  auto decodeOurs = [&] {
    pipe.Reset();
    pipe.SetMemoryInput(ours.data(), ours.size());
    pipe.SetMemoryOutput(out.data(), static_cast<uint32_t>(out.size()));
    pipe.SetModes(false, true);  // the decoder's speed, not the CRC's
    decoder.SetDestSize(static_cast<int64_t>(data.size()));
    decoder.DecodeEntry(29, false);
  };
  libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
  auto inflateZlib = [&] {
    uLongf n = out.size();
    uncompress(out.data(), &n, zbuf.data(), zbuf.size());
  };
  auto inflateLibdeflate = [&] {
    libdeflate_zlib_decompress(ld, dbuf.data(), dbuf.size(), out.data(), out.size(), nullptr);
  };
  // The three decoders take turns, so that a slow spell of the machine touches each of them alike; each
  // keeps its fastest round.
  double tOurs = 1e30, tZlib = 1e30, tDeflate = 1e30;
  for (int round = 0; round < kRounds; round++) {
    if (!stored) {
      tOurs = std::min(tOurs, BestSeconds(1, decodeOurs));
      if (out != data) {
        std::fprintf(stderr, "bench_lz: %s does not decode to its input\n", name);
        std::exit(1);
      }
    }
    tZlib = std::min(tZlib, BestSeconds(1, inflateZlib));
    tDeflate = std::min(tDeflate, BestSeconds(1, inflateLibdeflate));
  }
  libdeflate_free_decompressor(ld);
  if (out != data) {
    std::fprintf(stderr, "bench_lz: libdeflate round trip of %s failed\n", name);
    std::exit(1);
  }

  std::printf("BENCH lz_size_%s %.4f ratio\n", name, static_cast<double>(ours.size()) / data.size());
  std::printf("BENCH zlib6_size_%s %.4f ratio\n", name, static_cast<double>(zbuf.size()) / data.size());
  if (stored) {
    std::printf("BENCH lz_decode_%s_stored 1 note\n", name);
  } else {
    std::printf("BENCH lz_decode_%s %.1f MiB/s\n", name, mib / tOurs);
  }
  std::printf("BENCH zlib_inflate_%s %.1f MiB/s\n", name, mib / tZlib);
  std::printf("BENCH libdeflate_%s %.1f MiB/s\n", name, mib / tDeflate);
  if (!stored) std::printf("BENCH lz_decode_vs_zlib_%s %.2f ratio\n", name, tZlib / tOurs);
  std::printf("BENCH libdeflate_vs_zlib_%s %.2f ratio\n", name, tZlib / tDeflate);
}

}  // namespace

void BenchLz() {
  InitCrc32();
  Bytes text;
  AddTree("/usr/include", text, 16u << 20);
  BenchFile("text", text);

  // The largest of a few ELF files of the machine.
  Bytes elf;
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/bin/cmake", "/usr/lib/x86_64-linux-gnu/libcrypto.so.3",
                           "/bin/bash"}) {
    Bytes b = ReadFile(path, 32u << 20);
    if (b.size() > elf.size()) elf.swap(b);
  }
  BenchFile("elf", elf);
}
