// Timing shared by the benchmarks.
#pragma once

#include <algorithm>
#include <chrono>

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
