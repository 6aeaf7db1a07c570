// SPDX-License-Identifier: Apache-2.0
// Probe mode of the DN-list rows: one TOLVkoblUserLoadDNlists for a user with
// the given name, its heap peak, and the list credentials it added.
#include "probe.h"

#include "tolvanex.h"

#include <cstdlib>
#include <string>

namespace {

// dnlists SEARCHPATH DN
int load_lists(int argc, char **argv) {
    if (argc != 2) return 2;
    TOLVkoblCred *cred = TOLVkoblCredNew("person");
    if (cred == nullptr || TOLVkoblCredAddValue(cred, "dn", argv[1]) != 1) return 1;
    TOLVkoblUser *user = TOLVkoblUserNew(cred);
    if (user == nullptr) return 1;
    tolv_probe::HeapWindow heap;
    std::int64_t start = tolv_probe::now_ns();
    TOLVkoblUserLoadDNlists(user, argv[0]);
    std::int64_t elapsed = tolv_probe::now_ns() - start;
    std::size_t peak = heap.peak_above();
    long long added = 0;
    std::string lists; // tab-separated, in the order they were added
    for (const TOLVkoblCred *c = user->creds->next; c != nullptr; c = c->next) {
        if (added++ != 0) lists += '\t';
        lists += c->auri != nullptr ? c->auri : "";
    }
    tolv_probe::put("added", added);
    tolv_probe::put("lists", lists.c_str());
    tolv_probe::put("elapsed_ns", static_cast<long long>(elapsed));
    tolv_probe::put("peak_heap", static_cast<long long>(peak));
    TOLVkoblUserFree(user);
    return 0;
}

tolv_probe::ModeRegistrar mode("dnlists", load_lists);

} // namespace
