// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the benchmarks: a scratch directory, deterministic inputs,
// child processes timed by wall clock, and the probe that measures memory.
#ifndef TOLV_BENCH_SUPPORT_H
#define TOLV_BENCH_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/files.h"

namespace tolv_bench {

// splitmix64: the same stream of numbers on every machine and every run.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

  private:
    std::uint64_t state_;
};

// The process's scratch directory, made on first use under $TMPDIR and removed
// with everything in it when the process ends.
const std::string &scratch_dir();

// The tests' file helpers.
using tolv_test::make_dirs;
using tolv_test::write_file;

// A distinguished name of the shape the generated DN lists hold; `extra`
// pads it to vary line lengths.
std::string person_dn(std::size_t index, std::size_t extra);

struct ChildRun {
    std::int64_t wall_ns = 0; // from just before the spawn to the reaped exit
    int exit_code = -1;       // -1 when the child did not exit normally
    std::string out;          // standard output, when captured
};

// Runs `argv` (argv[0] looked up in PATH) with standard input from
// `stdin_path` (or /dev/null when empty) and standard output captured when
// `capture`, else sent to /dev/null. `env` entries are added to the
// environment.
ChildRun run_child(const std::vector<std::string> &argv, const std::string &stdin_path = "",
                   bool capture = false, const std::vector<std::string> &env = {});

// The probe executable built beside this one.
const std::string &probe_path();

// Runs the probe with `args` and returns its "key=value" lines; an empty map
// when it failed.
std::map<std::string, std::string> run_probe(const std::vector<std::string> &args,
                                             const std::string &stdin_path = "",
                                             const std::vector<std::string> &env = {});

// What the table needs to know about a measurement that is not a Google
// Benchmark time: memory peaks, and checks that results agree.
void record_value(const std::string &name, double value, const std::string &note = "");
struct Recorded {
    double value;
    std::string note;
};
const std::map<std::string, Recorded> &recorded_values();

// Hooks run once before the benchmarks (to check that results agree) and
// once after them (to measure memory in separate processes), for the groups
// of benchmarks whose names begin with `group`; `selected` says whether the
// run's filter picks a group.
using Hook = void (*)();
struct HookRegistrar {
    HookRegistrar(const char *group, Hook before, Hook after);
};
using GroupFilter = bool (*)(const std::string &group);
void run_before_hooks(GroupFilter selected);
void run_after_hooks(GroupFilter selected);

} // namespace tolv_bench

#endif
