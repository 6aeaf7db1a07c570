// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the ACL-language reader: any document is read or refused
// cleanly, blank handling changes nothing, and an accepted ACL written and
// read back is the same ACL less the writer's known losses.
#include "fuzz_support.h"
#include "support/acl_model.h"

using namespace tolv_fuzz;
using namespace tolv_test;

namespace {

// Dropping blank text at parse time may change the text of an element that
// holds child elements, so only the rest must stay.
AclModel shape(AclModel acl) {
    for (EntryModel &e : acl)
        for (CredModel &c : e.creds) {
            c.auri.clear();
            c.nist_loa = c.delegation = 0;
        }
    return acl;
}

// Reads the document both with and without blank text nodes kept; the two
// must agree. Null when refused.
TOLVkoblAcl *read_acl(const std::string &text) {
    TOLVkoblAcl *acls[2] = {nullptr, nullptr};
    for (int no_blanks = 0; no_blanks < 2; ++no_blanks) {
        xmlDoc *doc = parse_xml(text, no_blanks != 0);
        if (doc == nullptr) return nullptr;
        xmlNode *root = xmlDocGetRootElement(doc);
        if (root != nullptr) {
            acls[no_blanks] = TOLVkoblAclParse(doc, root, nullptr);
            // The older entry point reads each entry element the same way.
            if (acls[no_blanks] != nullptr) {
                const TOLVkoblEntry *entry = acls[no_blanks]->entries;
                for (xmlNode *child = root->children; child != nullptr; child = child->next) {
                    if (xmlIsBlankNode(child)) continue;
                    FUZZ_CHECK(entry != nullptr, "accepted ACL has fewer entries than elements");
                    TOLVkoblEntry *alone = KOBLparseEntry(child);
                    FUZZ_CHECK(alone != nullptr, "entry refused alone but accepted in the ACL");
                    FUZZ_CHECK(entry_model(alone) == entry_model(entry),
                               "entry read alone differs");
                    TOLVkoblEntryFree(alone);
                    entry = entry->next;
                }
                FUZZ_CHECK(entry == nullptr, "accepted ACL has more entries than elements");
            }
        }
        xmlFreeDoc(doc);
    }
    FUZZ_CHECK((acls[0] == nullptr) == (acls[1] == nullptr), "blank nodes change acceptance");
    if (acls[0] != nullptr)
        FUZZ_CHECK(shape(acl_model(acls[0])) == shape(acl_model(acls[1])),
                   "blank nodes change the ACL:\n%s\n%s", describe(acl_model(acls[0])).c_str(),
                   describe(acl_model(acls[1])).c_str());
    TOLVkoblAclFree(acls[1]);
    return acls[0];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    TOLVkoblAcl *acl = read_acl(text);
    if (acl == nullptr) return 0;

    std::string written = print_to_string([&](std::FILE *f) {
        std::fputs("<?xml version=\"1.0\"?>\n", f);
        FUZZ_CHECK(TOLVkoblAclPrint(acl, f) == 1, "print failed");
    });
    TOLVkoblAcl *again = read_acl(written);
    FUZZ_CHECK(again != nullptr, "written ACL refused on reading:\n%s", written.c_str());
    AclModel want = after_acl_roundtrip(acl_model(acl));
    AclModel got = acl_model(again);
    FUZZ_CHECK(got == want, "round trip changed the ACL\nwant %s\ngot  %s", describe(want).c_str(),
               describe(got).c_str());
    TOLVkoblAclFree(again);

    // The same ACL as an XACML policy is well-formed, and reads back only
    // when no rule names a credential with an AURI.
    std::string policy = print_to_string([&](std::FILE *f) {
        std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", f);
        TOLVxacmlAclPrint(acl, f, "/srv/a&b");
    });
    xmlDoc *doc = parse_xml(policy, true);
    FUZZ_CHECK(doc != nullptr, "XACML output is not well-formed XML:\n%s", policy.c_str());
    TOLVkoblAcl *from_policy = TOLVxacmlAclParse(doc, xmlDocGetRootElement(doc), nullptr);
    xmlFreeDoc(doc);
    std::optional<AclModel> from_want = after_xacml_roundtrip(acl_model(acl));
    FUZZ_CHECK(from_want.has_value() == (from_policy != nullptr), "policy read back wrongly");
    if (from_policy != nullptr)
        FUZZ_CHECK(acl_model(from_policy) == *from_want, "policy round trip changed the ACL");
    TOLVkoblAclFree(from_policy);
    TOLVkoblAclFree(acl);
    return 0;
}
