// SPDX-License-Identifier: Apache-2.0
// Access-decision row: one TOLVkoblAclTestUser against the plain string
// comparisons of every ACL credential with every user credential.
#include "bench_support.h"

#include "tolvanex.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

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

BENCHMARK(decide)->Name("decision/ours")->UseRealTime();
BENCHMARK(compare_all)->Name("decision/strcmp")->UseRealTime();

} // namespace
