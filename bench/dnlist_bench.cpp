// SPDX-License-Identifier: Apache-2.0
// DN-list rows: membership in one 100 MB list and the walk of a tree of 2,000
// small lists, against GNU grep run as a process and against a read-based
// memchr pass over the file, the floor of any line-by-line scan; and the
// DN-list cache beside the uncached walk on that tree, on two small lists
// and on an empty directory, the cases of a server's every request.
#include "bench_support.h"
#include "dnlist_inputs.h"

#include "support/files.h"
#include "tolvanex.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using tolv_bench::big_list;
using tolv_bench::list_tree;

// Times the search for the DN lists that hold a user's name, on one large list, a tree, two small
// lists and an empty directory. Some rows call the library directly, others time a whole child
// process, the probe or grep, and a wrong count or exit code ends a row with an error. The inputs
// are built on first use and then shared, so their cost stays outside the timed loops. Separate
// hooks compare the library's finds with grep's and record heap peaks. The locale setting here has
// grep treat names as plain bytes.
const std::vector<std::string> kCLocale{"LC_ALL=C"};

TOLVkoblUser *user_for(const std::string &dn) {
    TOLVkoblCred *cred = TOLVkoblCredNew("person");
    TOLVkoblCredAddValue(cred, "dn", dn.c_str());
    return TOLVkoblUserNew(cred);
}

// Counts the credentials behind the first one. This holds only for a user from user_for, whose
// single person credential heads the chain, so whatever follows it came from the list load.
std::size_t lists_added(const TOLVkoblUser *user) {
    std::size_t n = 0;
    for (const TOLVkoblCred *c = user->creds->next; c != nullptr; c = c->next)
        ++n;
    return n;
}

// The tree has only one name to look for, so `present` matters for the big list alone. Building
// and freeing the user is part of the timed pass, because a user that already carries list
// credentials would spoil the next count.
void in_process(benchmark::State &state, bool tree, bool present) {
    const std::string &dir = tree ? list_tree().dir : big_list().dir;
    const std::string &dn =
        tree ? list_tree().dn : (present ? big_list().last_dn : big_list().absent_dn);
    // The tree gives 222 (every ninth of its 2,000 files), the big list 1 or 0.
    std::size_t expected = tree ? list_tree().holding.size() : (present ? 1 : 0);
    for (auto _ : state) {
        TOLVkoblUser *user = user_for(dn);
        TOLVkoblUserLoadDNlists(user, dir.c_str());
        std::size_t added = lists_added(user);
        TOLVkoblUserFree(user);
        if (added != expected) {
            state.SkipWithError("the walk found a different number of lists");
            break;
        }
    }
}

// The limit: read the file in pieces as the library does and find every line
// end, one memchr call per line.
void memchr_pass(benchmark::State &state) {
    const std::string &file = big_list().file;
    std::vector<char> buffer(256 * 1024);
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_RDONLY);
        std::size_t lines = 0;
        // Remembers across reads that the last piece ended inside a line. A line split over two
        // reads is then counted once, at its newline in the later piece.
        bool open_line = false;
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            // End of file and a failed read both stop here. After a failed open the count stays 0,
            // which the check below reports.
            if (got <= 0) break;
            const char *p = buffer.data();
            const char *end = p + got;
            while (p < end) {
                const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
                if (nl == nullptr) {
                    open_line = true;
                    break;
                }
                ++lines;
                open_line = false;
                p = static_cast<const char *>(nl) + 1;
            }
        }
        // Adds a last line that has no newline: "ab\ncd" has one newline and an open line, so 2.
        lines += open_line;
        ::close(fd);
        benchmark::DoNotOptimize(lines);
        if (lines != 1000 * 1000) {
            state.SkipWithError("line count is off");
            break;
        }
    }
}

// Whole runs as processes: the probe's one call, or grep.
void process(benchmark::State &state, bool tree, bool present, bool grep) {
    // In the big list the present name is on the last line, so grep -q, which stops at its first
    // match, still has to read the whole file.
    const std::string &dn =
        tree ? list_tree().dn : (present ? big_list().last_dn : big_list().absent_dn);
    std::vector<std::string> argv;
    if (grep && tree)
        argv = {"grep", "-rlFx", dn, list_tree().dir};
    else if (grep)
        argv = {"grep", "-Fxq", dn, big_list().file};
    else
        argv = {tolv_bench::probe_path(), "dnlists", tree ? list_tree().dir : big_list().dir, dn};
    // grep exits with 1 when no line matches, so for the absent name 1 is the right answer and 0
    // would be a failure.
    int expected_exit = grep && !tree && !present ? 1 : 0;
    for (auto _ : state) {
        tolv_bench::ChildRun run = tolv_bench::run_child(argv, "", false, kCLocale);
        if (run.exit_code != expected_exit) {
            state.SkipWithError("the process failed");
            break;
        }
        // The row reports the child's own wall time, which is why these rows are registered with
        // manual time.
        state.SetIterationTime(static_cast<double>(run.wall_ns) / 1e9);
    }
}

// Keeps empty parts, so "a\n" gives "a" and "", while an empty text gives no parts at all. Callers
// that split lines must skip the empty one after the final newline.
std::vector<std::string> split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= text.size() && !text.empty()) {
        std::size_t end = text.find(sep, pos);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

// The library and grep must find the same lists, or the race means nothing.
void check_agreement() {
    const tolv_bench::ListTree &tree = list_tree();
    tolv_bench::ChildRun grep =
        tolv_bench::run_child({"grep", "-rlFx", tree.dn, tree.dir}, "", true, kCLocale);
    std::vector<std::string> by_grep;
    for (const std::string &path : split(grep.out, '\n')) {
        if (path.empty()) continue;
        // The file name is the list's URL in encoded form, with its slashes as %2F, so the last
        // slash of the path ends the directory. Decoding gives the form in which the library names
        // a list.
        char *name = TOLVhttpUrlDecode(path.substr(path.rfind('/') + 1).c_str());
        by_grep.emplace_back(name);
        std::free(name);
    }
    auto probe = tolv_bench::run_probe({"dnlists", tree.dir, tree.dn}, "", kCLocale);
    std::vector<std::string> by_us = split(probe["lists"], '\t');
    std::vector<std::string> expected = tree.holding;
    // grep, the library and the generator may each list the files in their own order. Sorting
    // leaves only the content to compare, and a name found twice still counts as a difference.
    std::sort(by_grep.begin(), by_grep.end());
    std::sort(by_us.begin(), by_us.end());
    std::sort(expected.begin(), expected.end());
    bool same = by_us == by_grep && by_us == expected;
    tolv_bench::record_value("check/dnlist/tree-agrees-with-grep", same ? 1 : -1,
                             same ? "" : "the library and grep found different lists");
}

// A heap peak is recorded only if the probe also added the right number of lists, since a run that
// stopped early would show a flattering figure. A value of -1 marks a failure.
void memory() {
    auto big = tolv_bench::run_probe({"dnlists", big_list().dir, big_list().last_dn});
    if (big.count("peak_heap") != 0 && big["added"] == "1")
        tolv_bench::record_value("mem/dnlist/big", std::atof(big["peak_heap"].c_str()));
    else
        tolv_bench::record_value("mem/dnlist/big", -1, "the probe failed");
    auto tree = tolv_bench::run_probe({"dnlists", list_tree().dir, list_tree().dn});
    if (tree.count("peak_heap") != 0 && tree["added"] == std::to_string(list_tree().holding.size()))
        tolv_bench::record_value("mem/dnlist/tree", std::atof(tree["peak_heap"].c_str()));
    else
        tolv_bench::record_value("mem/dnlist/tree", -1, "the probe failed");
}
tolv_bench::HookRegistrar hooks("dnlist/", check_agreement, memory);

// Two small lists, one holding the name, and an empty directory.
struct SmallLists {
    tolv_test::TempDir dir;
    std::string two, empty;
    SmallLists() {
        // The file names must be encoded URLs, like those of the generated tree. Ann Smith stands
        // in the first list only, and load_rows depends on that for its expected count of 1.
        dir.write("two/https%3A%2F%2Fexample.org%2Fstaff",
                  "/C=XY/O=Example/CN=Ann Smith\n/C=XY/O=Example/CN=Bo Chen\n");
        dir.write("two/https%3A%2F%2Fexample.org%2Fadmins", "/C=XY/O=Example/CN=Site Admin\n");
        two = dir.at("two");
        empty = dir.mkdir("empty");
    }
};
const SmallLists &small_lists() {
    static const SmallLists lists;
    return lists;
}

// One load per iteration for a user, uncached or through one warm cache.
void load_rows(benchmark::State &state, int which, bool cached) {
    // `which` picks the directory: 0 the tree, 1 the two small lists, 2 the empty directory. Name
    // and expected count below must follow the same numbering.
    const std::string &dir = which == 0   ? list_tree().dir
                             : which == 1 ? small_lists().two
                                          : small_lists().empty;
    const std::string dn = which == 0 ? list_tree().dn : "/C=XY/O=Example/CN=Ann Smith";
    const std::size_t expected = which == 0 ? list_tree().holding.size() : which == 1 ? 1 : 0;
    // The cache is made once per run and outlives the passes, so only the first pass meets it
    // empty.
    TOLVkoblDNlistCache *cache = cached ? TOLVkoblDNlistCacheNew(4096) : nullptr;
    for (auto _ : state) {
        TOLVkoblUser *user = user_for(dn);
        const int done = cached ? TOLVkoblDNlistCacheLoad(cache, user, dir.c_str())
                                : TOLVkoblUserLoadDNlists(user, dir.c_str());
        const std::size_t added = lists_added(user);
        TOLVkoblUserFree(user);
        if (done != 1 || added != expected) {
            state.SkipWithError("the load found a different number of lists");
            break;
        }
    }
    // Also reached after a failed check, which leaves the loop with break and not with return.
    TOLVkoblDNlistCacheFree(cache);
}

// Runs as the initializer of `registered`, so the rows exist before main starts; the returned 0
// only gives that constant a value. The arguments after each function are stored and passed on
// when the row runs, in the order tree, present, grep or which, cached. No input is generated
// here.
int register_all() {
    using benchmark::RegisterBenchmark;
    RegisterBenchmark("dnlist/big/absent/ours", in_process, false, false)->UseRealTime();
    RegisterBenchmark("dnlist/big/last/ours", in_process, false, true)->UseRealTime();
    RegisterBenchmark("dnlist/big/memchr", memchr_pass)->UseRealTime();
    RegisterBenchmark("dnlist/big/absent/process", process, false, false, false)->UseManualTime();
    RegisterBenchmark("dnlist/big/absent/grep", process, false, false, true)->UseManualTime();
    RegisterBenchmark("dnlist/big/last/process", process, false, true, false)->UseManualTime();
    RegisterBenchmark("dnlist/big/last/grep", process, false, true, true)->UseManualTime();
    // The walk's processes take milliseconds each: a second per repetition.
    RegisterBenchmark("dnlist/tree/ours", in_process, true, true)->UseRealTime()->MinTime(1.0);
    RegisterBenchmark("dnlist/tree/process", process, true, true, false)
        ->UseManualTime()
        ->MinTime(1.0);
    RegisterBenchmark("dnlist/tree/grep", process, true, true, true)->UseManualTime()->MinTime(1.0);
    RegisterBenchmark("dnlist/tree/cached", load_rows, 0, true)->UseRealTime();
    RegisterBenchmark("dnlist/two/uncached", load_rows, 1, false)->UseRealTime();
    RegisterBenchmark("dnlist/two/cached", load_rows, 1, true)->UseRealTime();
    RegisterBenchmark("dnlist/empty/uncached", load_rows, 2, false)->UseRealTime();
    RegisterBenchmark("dnlist/empty/cached", load_rows, 2, true)->UseRealTime();
    return 0;
}
const int registered = register_all();

} // namespace
