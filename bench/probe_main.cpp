// SPDX-License-Identifier: Apache-2.0
// Entry point of the probe: picks the mode named by the first argument.
// Modes register themselves from the row files that measure memory.
#include "probe.h"

#include "heap_meter.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace tolv_probe {
namespace {

// Modes are kept in a fixed table in static storage, which is zeroed before any constructor runs,
// so registrars in other source files may fill it in any order ahead of main().
struct Mode {
    // Only the pointer is kept, so the name must live as long as the process, as a string literal
    // does.
    const char *name;
    ModeFn fn;
};
Mode g_modes[32];
int g_mode_count;

} // namespace

ModeRegistrar::ModeRegistrar(const char *name, ModeFn fn) {
    // The table holds 32 modes; a registration beyond that is ignored, and its name is absent from
    // the usage text.
    if (g_mode_count < 32) g_modes[g_mode_count++] = Mode{name, fn};
}

void put(const char *key, long long value) {
    std::printf("%s=%lld\n", key, value);
}

void put(const char *key, const char *value) {
    std::printf("%s=%s\n", key, value);
}

// Only differences between two readings mean anything, since the monotonic clock has no fixed
// origin. The seconds are widened before the multiplication: 2 s and 5 ns give 2000000005.
std::int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

HeapWindow::HeapWindow() : baseline_(tolv_heap_live()) {
    // The peak is not kept per window: opening a second window also restarts the peak that the
    // first one reads.
    tolv_heap_reset_peak();
}

std::size_t HeapWindow::peak_above() const {
    std::size_t peak = tolv_heap_peak();
    // The sizes are unsigned, so a peak below the baseline must give 0 rather than wrap round to a
    // huge number.
    return peak > baseline_ ? peak - baseline_ : 0;
}

std::size_t HeapWindow::held_above() const {
    std::size_t live = tolv_heap_live();
    return live > baseline_ ? live - baseline_ : 0;
}

} // namespace tolv_probe

int main(int argc, char **argv) {
    if (argc >= 2) {
        for (int i = 0; i < tolv_probe::g_mode_count; ++i)
            if (std::strcmp(tolv_probe::g_modes[i].name, argv[1]) == 0)
                return tolv_probe::g_modes[i].fn(argc - 2, argv + 2);
    }
    std::fprintf(stderr, "usage: tolv_bench_probe MODE ARGS...; modes:");
    for (int i = 0; i < tolv_probe::g_mode_count; ++i)
        std::fprintf(stderr, " %s", tolv_probe::g_modes[i].name);
    std::fprintf(stderr, "\n");
    return 2;
}
