// ACL rows: loading ACL files of 1,000 and 10,000 entries against the bare
// libxml2 parse of the same files, and one access decision against the plain
// string comparisons it cannot do with fewer.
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

// The decision inputs: a user of a distinguished name, eight VOMS attributes
// and a host name; an ACL of 100 entries of three credentials, each holding
// the user's name and one of the user's attributes, and a third attribute
// that the user has for one entry in ten, so every credential is tested.
struct Decision {
    TOLVkoblAcl *acl = nullptr;
    TOLVkoblUser *user = nullptr;
    std::vector<std::string> acl_auris, user_auris;
    TOLVkoblPerm expected = 0;

    Decision() {
        const std::string dn = tolv_bench::person_dn(1234, 5);
        auto fqan = [](int k) {
            return "/vo.example.org/group" + std::to_string(k) + "/Role=member";
        };
        TOLVkoblCred *first = TOLVkoblCredNew("person");
        TOLVkoblCredAddValue(first, "dn", dn.c_str());
        user = TOLVkoblUserNew(first);
        for (int k = 0; k < 8; ++k) {
            TOLVkoblCred *c = TOLVkoblCredNew("voms");
            TOLVkoblCredAddValue(c, "fqan", fqan(k).c_str());
            TOLVkoblUserAddCred(user, c);
        }
        TOLVkoblCred *host = TOLVkoblCredNew("dns");
        TOLVkoblCredAddValue(host, "hostname", "node17.cluster.example.org");
        TOLVkoblUserAddCred(user, host);

        acl = TOLVkoblAclNew();
        for (int i = 0; i < 100; ++i) {
            TOLVkoblEntry *e = TOLVkoblEntryNew();
            TOLVkoblCred *c1 = TOLVkoblCredNew("person");
            TOLVkoblCredAddValue(c1, "dn", dn.c_str());
            TOLVkoblCred *c2 = TOLVkoblCredNew("voms");
            TOLVkoblCredAddValue(c2, "fqan", fqan(i % 8).c_str());
            TOLVkoblCred *c3 = TOLVkoblCredNew("voms");
            bool held = i % 10 == 0;
            TOLVkoblCredAddValue(c3, "fqan",
                                 held ? fqan((i + 1) % 8).c_str()
                                      : ("/vo.example.org/project" + std::to_string(i)).c_str());
            TOLVkoblEntryAddCred(e, c1);
            TOLVkoblEntryAddCred(e, c2);
            TOLVkoblEntryAddCred(e, c3);
            TOLVkoblPerm allow = 1 << (i % 5);
            TOLVkoblEntryAllowPerm(e, allow);
            if (held) expected |= allow;
            TOLVkoblAclAddEntry(acl, e);
        }
        for (const TOLVkoblEntry *e = acl->entries; e; e = e->next)
            for (const TOLVkoblCred *c = e->creds; c; c = c->next)
                acl_auris.emplace_back(c->auri);
        for (const TOLVkoblCred *c = user->creds; c; c = c->next)
            user_auris.emplace_back(c->auri);
    }
};

const Decision &decision() {
    static Decision d;
    return d;
}

void decide(benchmark::State &state) {
    const Decision &d = decision();
    for (auto _ : state) {
        TOLVkoblPerm p = TOLVkoblAclTestUser(d.acl, d.user);
        benchmark::DoNotOptimize(p);
        if (p != d.expected) {
            state.SkipWithError("the decision is not the expected one");
            break;
        }
    }
}

// The yardstick: every ACL credential against every user credential.
void compare_all(benchmark::State &state) {
    const Decision &d = decision();
    std::vector<const char *> acl, user;
    for (const std::string &s : d.acl_auris)
        acl.push_back(s.c_str());
    for (const std::string &s : d.user_auris)
        user.push_back(s.c_str());
    if (acl.size() * user.size() != 3000) state.SkipWithError("the inputs are not 300 by 10");
    for (auto _ : state) {
        int equal = 0;
        for (const char *a : acl) {
            for (const char *u : user) {
                benchmark::DoNotOptimize(a);
                equal += std::strcmp(a, u) == 0;
            }
        }
        benchmark::DoNotOptimize(equal);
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
        RegisterBenchmark(("acl/load/" + n + "/ours").c_str(), load, entries)->UseRealTime();
        RegisterBenchmark(("acl/load/" + n + "/bare").c_str(), bare, entries)->UseRealTime();
    }
    RegisterBenchmark("decision/ours", decide)->UseRealTime();
    RegisterBenchmark("decision/strcmp", compare_all)->UseRealTime();
    return 0;
}
const int registered = register_all();

} // namespace
