// SPDX-License-Identifier: Apache-2.0
// The probe: one library operation per process, run once, with its heap peak
// and elapsed time printed as "key=value" lines for the benchmark to read.
#ifndef TOLV_BENCH_PROBE_H
#define TOLV_BENCH_PROBE_H

#include <cstddef>
#include <cstdint>

namespace tolv_probe {

// A mode's body gets the arguments after the mode name; it returns the exit
// code and prints its results with put().
using ModeFn = int (*)(int argc, char **argv);
struct ModeRegistrar {
    ModeRegistrar(const char *name, ModeFn fn);
};

void put(const char *key, long long value);
void put(const char *key, const char *value);

std::int64_t now_ns();

// Starts a heap measurement: what is held now is the baseline.
class HeapWindow {
  public:
    HeapWindow();
    // Peak bytes held above the baseline since construction.
    std::size_t peak_above() const;
    // Bytes held now above the baseline.
    std::size_t held_above() const;

  private:
    std::size_t baseline_;
};

} // namespace tolv_probe

#endif
