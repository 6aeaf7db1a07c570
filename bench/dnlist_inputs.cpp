// SPDX-License-Identifier: Apache-2.0
// Generation of the DN-list inputs: names of varied length in the shape of
// grid certificates, lists named by URL-encoded URLs.
#include "dnlist_inputs.h"

#include "bench_support.h"

#include <cstdio>

namespace tolv_bench {

// Writes the DN-list files under the scratch directory and keeps the answers a search must give.
// Each of the two functions does its work in the initializer of a static object, so the first call
// generates the files and later calls return the same object. Fixed seeds and names derived from
// running indexes repeat the same content in every process, which lets results from separate runs
// be compared. The expected names are noted while the files are written.
const BigList &big_list() {
    static const BigList list = [] {
        BigList l;
        l.dir = scratch_dir() + "/dn-big";
        make_dirs(l.dir);
        l.file = l.dir + "/https%3A%2F%2Fgroups.example.org%2Fall-members";
        Rng rng(0xd1);
        std::string content;
        content.reserve(101 * 1000 * 1000);
        const std::size_t count = 1000 * 1000;
        for (std::size_t i = 0; i < count; ++i) {
            // 20 to 56 padding bytes: lines average 100 bytes.
            std::string dn = person_dn(i, 20 + rng.below(37));
            content += dn;
            content += '\n';
            if (i + 1 == count) l.last_dn = dn;
        }
        // The list uses indexes 0 to 999,999, so 1,000,017 lies outside it. The padding of 38 is
        // the middle of the 20 to 56 used above.
        l.absent_dn = person_dn(count + 17, 38);
        write_file(l.file, content);
        return l;
    }();
    return list;
}

const ListTree &list_tree() {
    static const ListTree tree = [] {
        ListTree t;
        t.dir = scratch_dir() + "/dn-tree";
        t.dn = person_dn(424242, 17);
        Rng rng(0x7ee);
        std::size_t file_index = 0;
        // 8 group directories with 4 subdirectories each: 40 directories,
        // each holding 50 lists.
        for (int group = 0; group < 8; ++group) {
            // The value -1 stands for the group directory itself, so lists lie on both levels: 8
            // groups times 5 directories times 50 files make 2,000.
            for (int sub = -1; sub < 4; ++sub) {
                char rel[64];
                if (sub < 0)
                    std::snprintf(rel, sizeof rel, "/vo%02d", group);
                else
                    std::snprintf(rel, sizeof rel, "/vo%02d/site%d", group, sub);
                std::string dir = t.dir + rel;
                make_dirs(dir);
                for (int f = 0; f < 50; ++f, ++file_index) {
                    char name[128];
                    std::snprintf(name, sizeof name,
                                  "https%%3A%%2F%%2Fvo%02d.example.org%%2Flist-%04zu", group,
                                  file_index);
                    // True for indexes 4, 13, 22 and so on up to 1993, which is 222 files.
                    bool holds = file_index % 9 == 4;
                    std::size_t where = rng.below(50);
                    std::string content;
                    for (std::size_t line = 0; line < 50; ++line) {
                        if (holds && line == where)
                            content += t.dn;
                        else
                            content += person_dn(file_index * 50 + line, rng.below(30));
                        content += '\n';
                    }
                    write_file(dir + "/" + name, content);
                    if (holds) {
                        char decoded[128];
                        std::snprintf(decoded, sizeof decoded,
                                      "https://vo%02d.example.org/list-%04zu", group, file_index);
                        t.holding.emplace_back(decoded);
                    }
                }
            }
        }
        return t;
    }();
    return tree;
}

} // namespace tolv_bench
