// SPDX-License-Identifier: Apache-2.0
// Cache inputs shared by the benchmark and the probe: a page seven
// directories below the ACL file that governs it, and a thousand small trees.
#ifndef TOLV_BENCH_CACHE_INPUTS_H
#define TOLV_BENCH_CACHE_INPUTS_H

#include <cstddef>
#include <string>
#include <vector>

namespace tolv_bench {

struct DeepPage {
    std::string page;                // seven directories below the ACL
    std::vector<std::string> probed; // the page (stat), then each candidate (lstat), in order
};

// The page of tree `tree` whose root holds an ACL of `entries` entries.
const DeepPage &deep_page(std::size_t entries, std::size_t tree = 0);

// A directory of `count` subdirectories d0, d1, ..., each holding a ".kobl"
// of `entries` entries (all different) and a file "page".
const std::string &many_acls(std::size_t count, std::size_t entries);

} // namespace tolv_bench

#endif
