// SPDX-License-Identifier: Apache-2.0
// Generation of the cache inputs from the ACL rows' own generated files.
#include "cache_inputs.h"

#include "acl_inputs.h"
#include "bench_support.h"

#include "tolvanex.h"

#include <map>
#include <stdexcept>
#include <utility>

namespace tolv_bench {

// Builds directory trees with ACL files under the scratch directory, once for each pair of
// parameters, and remembers them in static maps. Later calls return the same reference, which
// stays valid because std::map does not move its elements as it grows. The maps are not locked, so
// inputs are fetched before worker threads start.
const DeepPage &deep_page(std::size_t entries, std::size_t tree) {
    static std::map<std::pair<std::size_t, std::size_t>, DeepPage> pages;
    auto it = pages.find({entries, tree});
    if (it != pages.end()) return it->second;
    const std::string root =
        scratch_dir() + "/deep-" + std::to_string(entries) + "-" + std::to_string(tree);
    std::string dir = root;
    std::vector<std::string> dirs{root};
    for (int level = 1; level <= 7; ++level) {
        dir += "/level" + std::to_string(level);
        dirs.push_back(dir);
    }
    make_dirs(dir);
    write_file(root + "/.kobl", tolv_test::read_file(acl_file(entries)).value());
    DeepPage page;
    page.page = dir + "/page.html";
    write_file(page.page, "<p>page</p>");
    // The file itself, its own ".kobl:NAME", then each directory's ".kobl" upwards.
    page.probed.push_back(page.page);
    page.probed.push_back(dir + "/.kobl:page.html");
    // Walks from level7 back to the root, giving ten names in all; of these only the page and the
    // last, the root's ".kobl", are created here, which is the count of two the floor benchmark
    // checks.
    for (auto d = dirs.rbegin(); d != dirs.rend(); ++d)
        page.probed.push_back(*d + "/.kobl");
    return pages[{entries, tree}] = page;
}

const std::string &many_acls(std::size_t count, std::size_t entries) {
    static std::map<std::pair<std::size_t, std::size_t>, std::string> roots;
    auto it = roots.find({count, entries});
    if (it != roots.end()) return it->second;
    const std::string root =
        scratch_dir() + "/many-" + std::to_string(count) + "-" + std::to_string(entries);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string d = root + "/d" + std::to_string(i);
        make_dirs(d);
        // Each ACL its own: a first entry names the directory's number.
        TOLVkoblAcl *acl = make_acl(entries - 1);
        TOLVkoblEntry *own = TOLVkoblEntryNew();
        TOLVkoblCred *cred = TOLVkoblCredNew("person");
        // Directory 5 gets person 100005, so no two files have the same first entry.
        TOLVkoblCredAddValue(cred, "dn", person_dn(100000 + i, 0).c_str());
        TOLVkoblEntryAddCred(own, cred);
        TOLVkoblEntryAllowPerm(own, TOLV_PERM_READ);
        // Link to the old head first, or the generated entries would be lost. With this one added
        // the list has `entries` items, so `entries` must be at least 1.
        own->next = acl->entries;
        acl->entries = own;
        const int saved = TOLVkoblAclSave(acl, (d + "/.kobl").c_str());
        // Freed before the check so that the throw does not leak it.
        TOLVkoblAclFree(acl);
        if (saved != 1) throw std::runtime_error("cannot save an ACL in " + d);
        write_file(d + "/page", "p");
    }
    // Stored only once every directory is written, so a failed run is not remembered as complete.
    return roots[{count, entries}] = root;
}

} // namespace tolv_bench
