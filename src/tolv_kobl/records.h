// SPDX-License-Identifier: Apache-2.0
// What other modules (the XACML reader) may use of the ACL module's records
// beyond the public interface: whole-list releases, and setting a
// credential's value with the reason it could not be set.
#ifndef TOLV_KOBL_RECORDS_H
#define TOLV_KOBL_RECORDS_H

#include "tolvanex.h"

namespace tolv {

// Release a whole credential or entry list; null is ignored.
void free_cred_list(TOLVkoblCred *first) noexcept;
void free_entry_list(TOLVkoblEntry *first) noexcept;

// What setting a credential's value came to. Readers must tell an unknown
// value name (kept, credential without AURI) from memory running out.
enum class CredValue { set, unknown_name, not_settable, no_memory };

// TOLVkoblCredAddValue with its reason: not_settable for a null credential,
// AURI, name or value (nothing changes); no_memory leaves the credential as
// it was.
CredValue set_cred_value(TOLVkoblCred *cred, const char *name, const char *value) noexcept;

} // namespace tolv

#endif
