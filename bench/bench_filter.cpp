// Filter throughput: the x86 filter on 16 MiB of executable code, run by the module's built-in filter and by
// the interpreter (the same transform written as a machine program), plus the built-in delta filter.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "decode/filter_vm.h"
#include "tools/quvpack/filter_encode.h"
#include "tools/quvpack/vmasm.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Executables pads or cuts its result to exactly this many bytes.
constexpr size_t kTarget = 16u << 20;
// The same block size is used when encoding and when RunBlocks feeds the filter, so each block is
// decoded with the boundaries and start position it was encoded with.
constexpr size_t kBlock = 0x3C000 - 16;

// 16 MiB of real machine code: the executables of /usr/bin in name order, joined.
Bytes Executables() {
  std::vector<std::string> names;
  if (DIR* d = opendir("/usr/bin")) {
    while (dirent* e = readdir(d)) names.push_back(e->d_name);
    closedir(d);
  }
  // readdir order is unspecified, so sorting keeps the joined bytes the same from run to run on
  // one machine.
  std::sort(names.begin(), names.end());
  Bytes all;
  for (const std::string& n : names) {
    struct stat st;
    // stat follows links, so a link to a regular file is read too; ".", ".." and other folders are
    // skipped.
    if (stat(("/usr/bin/" + n).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::ifstream in("/usr/bin/" + n, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only files starting with the ELF magic count, so scripts stay out of the code sample.
    if (b.size() < 4 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0) continue;
    all.insert(all.end(), b.begin(), b.end());
    if (all.size() >= kTarget) break;
  }
  // Cuts the last file short at kTarget, or fills with zero bytes when the folder holds less.
  all.resize(kTarget);
  return all;
}

void Prepare(FilterProgram& program, const Bytes& code) {
  PrepareProgram(code.data(), static_cast<uint32_t>(code.size()), program);
  // The program starts every run with a zeroed fixed global area.
  program.globalData.SetSize(FixedGlobalSize);
  std::memset(program.globalData.Data(), 0, FixedGlobalSize);
}

// Runs the program over every block of `encoded` as the decoder would, appending the output to `out`.
void RunBlocks(FilterVm& vm, FilterProgram& program, const Bytes& encoded, size_t block, uint32_t r0, Bytes& out) {
  out.clear();
  for (size_t pos = 0; pos < encoded.size(); pos += block) {
    const uint32_t n = static_cast<uint32_t>(std::min(block, encoded.size() - pos));
    // The registers are set again for every block: r4 is the block length, and r6 is the output
    // produced so far, which equals the position the block was encoded at as long as each block's
    // output is as long as its input.
    program.initRegs[0] = r0;
    program.initRegs[3] = GlobalAreaStart;
    program.initRegs[4] = n;
    program.initRegs[6] = static_cast<uint32_t>(out.size());
    std::memcpy(program.globalData.Data() + kGlobalBlockLength, &n, 4);
    vm.SetMemory(0, encoded.data() + pos, n);
    vm.Execute(program);
    // The result is taken from the region the program reports through filteredData and
    // filteredSize.
    out.insert(out.end(), vm.Memory() + program.filteredData,
               vm.Memory() + program.filteredData + program.filteredSize);
  }
}

Bytes ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

void BenchFilter() {
  const Bytes original = Executables();
  Bytes encoded = original;
  for (size_t pos = 0; pos < encoded.size(); pos += kBlock) {
    const size_t n = std::min(kBlock, encoded.size() - pos);
    // A block whose targets cannot all be restored stays as it is; the filter then leaves it alone too.
    if (!quvw::EncodeX86(encoded.data() + pos, n, static_cast<uint32_t>(pos), false)) {
      std::fprintf(stderr, "x86 transform refused a block\n");
      std::exit(1);
    }
  }
  std::string here = __FILE__;
  // The assembler source is found through this file's compile-time path, so the bench must run
  // where the source tree exists.
  const std::string source = here.substr(0, here.rfind("bench/")) + "tools/quvpack/vmasm_x86.asm";
  const Bytes text = ReadText(source);
  const quvw::VmProgram asmProgram = quvw::AssembleVm(std::string(text.begin(), text.end()));

  FilterVm vm;
  vm.Allocate();
  FilterProgram native, interpreted;
  Prepare(native, quvw::StandardFilterCode(quvw::kX86Call));
  Prepare(interpreted, asmProgram.code);
  Bytes out;
  // Both runs reuse one VM and overwrite out, so each comparison checks only the latest run.
  const double tNative = BestSeconds(3, [&] { RunBlocks(vm, native, encoded, kBlock, 0, out); });
  if (out != original) {
    std::fprintf(stderr, "built-in x86 filter is not bit-exact\n");
    std::exit(1);
  }
  const double tVm = BestSeconds(2, [&] { RunBlocks(vm, interpreted, encoded, kBlock, 0, out); });
  if (out != original) {
    std::fprintf(stderr, "x86 machine program is not bit-exact\n");
    std::exit(1);
  }

  // Delta over 4 channels: blocks below 0x1E000 bytes.
  const size_t deltaBlock = 0x1DFFC;
  Bytes deltaEncoded;
  for (size_t pos = 0; pos < original.size(); pos += deltaBlock) {
    // Each block is delta-encoded on its own, so decoding it with the same block size joins back
    // to the original.
    Bytes e = quvw::EncodeDelta(original.data() + pos, std::min(deltaBlock, original.size() - pos), 4);
    deltaEncoded.insert(deltaEncoded.end(), e.begin(), e.end());
  }
  FilterProgram delta;
  Prepare(delta, quvw::StandardFilterCode(quvw::kByteDelta));
  const double tDelta = BestSeconds(3, [&] { RunBlocks(vm, delta, deltaEncoded, deltaBlock, 4, out); });
  if (out != original) {
    std::fprintf(stderr, "built-in delta filter is not bit-exact\n");
    std::exit(1);
  }

  const double mib = original.size() / 1048576.0;
  std::printf("BENCH filter_x86_native_throughput %.1f MiB/s\n", mib / tNative);
  std::printf("BENCH filter_x86_vm_throughput %.1f MiB/s\n", mib / tVm);
  // Above 1 means the built-in x86 filter is faster than the interpreted program.
  std::printf("BENCH filter_x86_native_vs_vm %.2f ratio\n", tVm / tNative);
  std::printf("BENCH filter_delta_native_throughput %.1f MiB/s\n", mib / tDelta);
}
