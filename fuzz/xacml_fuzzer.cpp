// SPDX-License-Identifier: Apache-2.0
// Fuzz target for the XACML reader: any policy is read or refused cleanly,
// the writer's output for whatever was read is well-formed XML, and reading
// that output back gives what the writer's form can carry.
#include "fuzz_support.h"
#include "support/acl_model.h"

using namespace tolv_fuzz;
using namespace tolv_test;

namespace {

// The reader counts positions among the nodes libxml2 keeps, so documents
// are parsed with blank text dropped, as after the library's set-up.
TOLVkoblAcl *read_policy(const std::string &text, bool *well_formed) {
    xmlDoc *doc = parse_xml(text, true);
    *well_formed = doc != nullptr;
    if (doc == nullptr) return nullptr;
    xmlNode *root = xmlDocGetRootElement(doc);
    TOLVkoblAcl *acl = root != nullptr ? TOLVxacmlAclParse(doc, root, nullptr) : nullptr;
    xmlFreeDoc(doc);
    return acl;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    tolv_fuzz::Bytes in(data, size);
    // The resource is the host's text, written as given: keep it to what XML
    // can carry, as the host must.
    std::string resource = in.cstr(24);
    for (char &c : resource)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = 'x';
    std::string text = in.rest();
    bool well_formed = false;
    TOLVkoblAcl *acl = read_policy(text, &well_formed);
    if (acl == nullptr) return 0;

    std::string written = print_to_string([&](std::FILE *f) {
        std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", f);
        FUZZ_CHECK(TOLVxacmlAclPrint(acl, f, resource.c_str()) == 1, "print failed");
    });
    TOLVkoblAcl *again = read_policy(written, &well_formed);
    FUZZ_CHECK(well_formed, "written policy is not well-formed XML:\n%s", written.c_str());
    std::optional<AclModel> want = after_xacml_roundtrip(acl_model(acl));
    FUZZ_CHECK(want.has_value() == (again != nullptr), "written policy %s on reading",
               again != nullptr ? "accepted" : "refused");
    if (again != nullptr) {
        AclModel got = acl_model(again);
        FUZZ_CHECK(got == *want, "round trip changed the ACL\nwant %s\ngot  %s",
                   describe(*want).c_str(), describe(got).c_str());
    }
    TOLVkoblAclFree(again);
    TOLVkoblAclFree(acl);
    return 0;
}
