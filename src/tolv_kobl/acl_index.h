// SPDX-License-Identifier: Apache-2.0
// An index of one ACL by the exact AURIs its entries name, made once for an
// ACL that is kept and shared read-only, so that a decision judges only the
// entries the user's own AURIs can open, plus those no exact AURI keys.
#ifndef TOLV_TOLV_KOBL_ACL_INDEX_H
#define TOLV_TOLV_KOBL_ACL_INDEX_H

#include "tolvanex.h"

#include <cstddef>

namespace tolv {

class AclIndex;

// The index of `acl`, or null when the ACL is too short to repay one or
// memory runs out; a decision without an index walks the ACL. The ACL must
// not change while the index lives.
AclIndex *acl_index_new(const TOLVkoblAcl *acl) noexcept;
void acl_index_free(AclIndex *index) noexcept;

// Bytes of heap the index holds.
std::size_t acl_index_bytes(const AclIndex *index) noexcept;

// TOLVkoblAclTestUser's decision on the indexed ACL, always the same.
TOLVkoblPerm acl_index_test_user(const AclIndex *index, const TOLVkoblUser *user) noexcept;

} // namespace tolv

#endif
