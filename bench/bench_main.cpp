// Throughput of the engine's building blocks against peer implementations, measured in one run.
// Every figure is printed as "BENCH <name> <value> <unit>".
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "platform/crc32.h"

namespace {

void BenchCrc32() {
  std::vector<unsigned char> data(64u << 20);
  uint32_t x = 12345;
  for (auto& b : data) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 24);
  InitCrc32();
  uint32_t ours = 0, theirs = 0;
  double tOurs = BestSeconds(3, [&] { ours = Crc32(data.data(), data.size()); });
  double tZlib = BestSeconds(3, [&] { theirs = static_cast<uint32_t>(crc32(0L, data.data(), data.size())); });
  if (ours != theirs) {
    std::fprintf(stderr, "crc32 mismatch: %08x vs %08x\n", ours, theirs);
    std::exit(1);
  }
  double mb = data.size() / 1048576.0;
  std::printf("BENCH crc32_throughput %.1f MiB/s\n", mb / tOurs);
  std::printf("BENCH crc32_zlib_throughput %.1f MiB/s\n", mb / tZlib);
  std::printf("BENCH crc32_vs_zlib %.2f ratio\n", tZlib / tOurs);
}

}  // namespace

void BenchLz();  // bench_lz.cpp
void BenchPpm();  // bench_ppm.cpp
void BenchFilter();  // bench_filter.cpp
void BenchCrypto();  // bench_crypto.cpp

// With arguments, runs only the named groups (crc32, lz, ppm, filter, crypto); without, all of them.
int main(int argc, char** argv) {
  struct Group {
    const char* name;
    void (*run)();
  };
  static const Group groups[] = {
      {"crc32", BenchCrc32}, {"lz", BenchLz}, {"ppm", BenchPpm}, {"filter", BenchFilter}, {"crypto", BenchCrypto}};
  for (const Group& g : groups) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; i++) wanted |= std::strcmp(argv[i], g.name) == 0;
    if (wanted) g.run();
  }
  return 0;
}
