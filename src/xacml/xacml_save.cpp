// SPDX-License-Identifier: Apache-2.0
// Saves an ACL as an XACML policy file, replacing the named file only when
// the whole document reached the disk.
#include "tolvanex.h"

#include "common/safe_save.h"
#include "common/xml_text.h"

namespace {

struct PolicyToSave {
    const TOLVkoblAcl *acl;
    const char *resource;
};

// Text that no XML parser accepts would make a policy that can never be
// read again; every AURI the writer puts into a subject must be valid. A
// credential without AURI matches nobody, yet is written as any subject,
// which would let everyone in: a rule holding one is not saved.
bool policy_is_writable(const PolicyToSave &policy) {
    if (!tolv::xml_text_is_valid(policy.resource)) return false;
    for (const TOLVkoblEntry *entry = policy.acl->entries; entry != nullptr; entry = entry->next) {
        if (entry->allowed == 0 && entry->denied == 0) continue; // writes no rule
        for (const TOLVkoblCred *cred = entry->creds; cred != nullptr; cred = cred->next)
            if (cred->auri == nullptr || !tolv::xml_text_is_valid(cred->auri)) return false;
    }
    return true;
}

void write_policy_document(std::FILE *stream, const void *context) {
    const auto *policy = static_cast<const PolicyToSave *>(context);
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", stream);
    TOLVxacmlAclPrint(policy->acl, stream, policy->resource);
}

} // namespace

int TOLVxacmlAclSave(const TOLVkoblAcl *acl, const char *filename, const char *resource) {
    if (acl == nullptr || filename == nullptr || resource == nullptr) return 0;
    const PolicyToSave policy{acl, resource};
    if (!policy_is_writable(policy)) return 0;
    return tolv::save_document(filename, write_policy_document, &policy);
}
