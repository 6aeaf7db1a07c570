// SPDX-License-Identifier: Apache-2.0
// ACL-load rows: ACL files of 1,000 and 10,000 entries loaded by the library
// against the bare libxml2 parse of the same files.
#include "acl_inputs.h"
#include "bench_support.h"

#include "tolvanex.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::size_t entry_count(const TOLVkoblAcl *acl) {
    std::size_t n = 0;
    for (const TOLVkoblEntry *e = acl != nullptr ? acl->entries : nullptr; e; e = e->next)
        ++n;
    return n;
}

// A heap request too large for glibc's small bins makes it merge the blocks
// freed since (malloc_trim would also hand pages back, to be faulted in again).
void merge_freed_blocks() {
    void *p = std::malloc(64 * 1024);
    benchmark::DoNotOptimize(p);
    std::free(p);
}

void load(benchmark::State &state, std::size_t entries) {
    TOLVkoblInit();
    const std::string &file = tolv_bench::acl_file(entries);
    for (auto _ : state) {
        TOLVkoblAcl *acl = TOLVkoblAclLoadFile(file.c_str());
        // Releasing the ACL is the caller's, not the load's; glibc would
        // bill the merging of its freed blocks to the next load's first
        // large malloc, so that is done here, as for the bare parse.
        state.PauseTiming();
        std::size_t got = entry_count(acl);
        TOLVkoblAclFree(acl);
        merge_freed_blocks();
        state.ResumeTiming();
        if (got != entries) {
            state.SkipWithError("the load lost entries");
            break;
        }
    }
}

// The floor: libxml2's parse of the same file with the library's blank-node
// setting, and the release of the document, which the load does too.
void bare(benchmark::State &state, std::size_t entries) {
    TOLVkoblInit();
    const std::string &file = tolv_bench::acl_file(entries);
    for (auto _ : state) {
        xmlDoc *doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NOBLANKS);
        if (doc == nullptr) {
            state.SkipWithError("libxml2 refused the file");
            break;
        }
        xmlFreeDoc(doc);
        state.PauseTiming();
        merge_freed_blocks();
        state.ResumeTiming();
    }
}

void memory() {
    for (std::size_t entries : {std::size_t{1000}, std::size_t{10000}}) {
        const std::string &file = tolv_bench::acl_file(entries);
        const std::string n = std::to_string(entries);
        auto ours = tolv_bench::run_probe({"acl-load", file});
        auto floor = tolv_bench::run_probe({"acl-bare", file});
        if (ours.count("peak_heap") != 0 && ours["entries"] == n)
            tolv_bench::record_value("mem/acl/" + n + "/ours",
                                     std::atof(ours["peak_heap"].c_str()));
        else
            tolv_bench::record_value("mem/acl/" + n + "/ours", -1, "the probe failed");
        if (floor.count("peak_heap") != 0)
            tolv_bench::record_value("mem/acl/" + n + "/bare",
                                     std::atof(floor["peak_heap"].c_str()));
        else
            tolv_bench::record_value("mem/acl/" + n + "/bare", -1, "the probe failed");
    }
}
tolv_bench::HookRegistrar hooks("acl/", nullptr, memory);

int register_all() {
    using benchmark::RegisterBenchmark;
    for (std::size_t entries : {std::size_t{1000}, std::size_t{10000}}) {
        const std::string n = std::to_string(entries);
        // A second per repetition: loads take milliseconds, and this machine's
        // neighbours vary its speed from one moment to the next.
        RegisterBenchmark(("acl/load/" + n + "/ours").c_str(), load, entries)
            ->UseRealTime()
            ->MinTime(1.0);
        RegisterBenchmark(("acl/load/" + n + "/bare").c_str(), bare, entries)
            ->UseRealTime()
            ->MinTime(1.0);
    }
    return 0;
}
const int registered = register_all();

} // namespace
