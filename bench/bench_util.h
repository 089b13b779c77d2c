// Timing shared by the benchmarks.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The fastest of `rounds` runs of f, in seconds: the figure least disturbed by the rest of the machine.
template <typename F>
double BestSeconds(int rounds, F&& f) {
  double best = 1e30;
  for (int i = 0; i < rounds; i++) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Every regular file below a folder, in name order, appended to `out` up to `limit` bytes (the benches take
// the machine's C and C++ headers as their text).
inline void AddTree(const std::string& dir, std::vector<uint8_t>& out, size_t limit) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (out.size() >= limit) break;
    if (n == "." || n == "..") continue;
    std::string path = dir + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      AddTree(path, out, limit);
    } else if (S_ISREG(st.st_mode)) {
      FILE* f = std::fopen(path.c_str(), "rb");
      if (f == nullptr) continue;
      size_t at = out.size();
      out.resize(limit);
      out.resize(at + std::fread(out.data() + at, 1, limit - at, f));
      std::fclose(f);
    }
  }
}
