// SPDX-License-Identifier: Apache-2.0
// Generation of the ACL inputs through the library's own record operations
// and writer, so the files are what the library itself saves.
#include "acl_inputs.h"

#include "bench_support.h"

#include <map>
#include <stdexcept>

namespace tolv_bench {

namespace {

// Builds a credential holding one name/value pair and hands it to the caller, which passes it on
// to an entry. A null credential or a result other than 1 from the add throws, so no input file is
// written with a value missing.
TOLVkoblCred *valued(const char *type, const char *name, const std::string &value) {
    TOLVkoblCred *cred = TOLVkoblCredNew(type);
    if (cred == nullptr || TOLVkoblCredAddValue(cred, name, value.c_str()) != 1)
        throw std::runtime_error("cannot make a credential");
    return cred;
}

} // namespace

TOLVkoblAcl *make_acl(std::size_t entries) {
    // The seed depends on the size and the draws follow one fixed order, so a given size yields
    // the same ACL on each run; adding or reordering rng calls changes the generated files.
    Rng rng(0xac1 + entries);
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    TOLVkoblEntry *last = nullptr;
    for (std::size_t i = 0; i < entries; ++i) {
        TOLVkoblEntry *entry = TOLVkoblEntryNew();
        // Entries 9, 19, 29 and so on, 100 of 1,000, take this branch and make no person_dn draw.
        if (i % 10 == 9) {
            TOLVkoblEntryAddCred(entry, TOLVkoblCredNew("any-user"));
        } else {
            TOLVkoblEntryAddCred(entry, valued("person", "dn", person_dn(i, rng.below(12))));
            TOLVkoblEntryAddCred(
                entry, valued("voms", "fqan",
                              "/vo.example.org/group" + std::to_string(i % 37) + "/Role=member"));
            TOLVkoblEntryAddCred(entry, valued("dns", "hostname",
                                               "*.site" + std::to_string(i % 23) + ".example.org"));
        }
        TOLVkoblEntryAllowPerm(entry, static_cast<TOLVkoblPerm>(1 + rng.below(31)));
        if (rng.below(4) == 0) TOLVkoblEntryDenyPerm(entry, TOLV_PERM_ADMIN);
        // Linked here rather than appended, which walks the list each time.
        if (last == nullptr)
            TOLVkoblAclAddEntry(acl, entry);
        else
            last->next = entry;
        last = entry;
    }
    return acl;
}

// Generates the file on the first request for a size and afterwards returns the remembered path.
// The reference stays valid because std::map does not move its elements on insertion.
const std::string &acl_file(std::size_t entries) {
    static std::map<std::size_t, std::string> files;
    auto it = files.find(entries);
    if (it != files.end()) return it->second;
    std::string path = scratch_dir() + "/acl-" + std::to_string(entries) + ".kobl";
    TOLVkoblAcl *acl = make_acl(entries);
    int saved = TOLVkoblAclSave(acl, path.c_str());
    // Freed before the result is tested, so a failed save does not leak the ACL; nothing is
    // remembered then either.
    TOLVkoblAclFree(acl);
    if (saved != 1) throw std::runtime_error("cannot save " + path);
    return files[entries] = path;
}

} // namespace tolv_bench
