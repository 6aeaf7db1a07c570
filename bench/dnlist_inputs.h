// SPDX-License-Identifier: Apache-2.0
// The DN-list inputs shared by the benchmark and the probe: one large list and
// a tree of small ones, generated from fixed seeds.
#ifndef TOLV_BENCH_DNLIST_INPUTS_H
#define TOLV_BENCH_DNLIST_INPUTS_H

#include <string>
#include <vector>

namespace tolv_bench {

struct BigList {
    std::string dir;     // holds the one file
    std::string file;    // a million names, about 100 MB
    std::string last_dn; // the name on its last line
    std::string absent_dn;
};

struct ListTree {
    std::string dir;                  // 40 directories of 50 files of 50 names
    std::string dn;                   // held by some of the files
    std::vector<std::string> holding; // decoded names of the files that hold it
};

const BigList &big_list();
const ListTree &list_tree();

} // namespace tolv_bench

#endif
