// SPDX-License-Identifier: Apache-2.0
// Entry and ACL records: appending lists, permission sets and release.
#include "tolv_kobl/kobl_internal.h"

#include <gtest/gtest.h>

namespace {

// Exercises entries and ACLs as owners of linked lists, and the two permission masks that an entry
// carries. Credentials hang from an entry and entries from an ACL, and whatever has been added is
// released with its owner. Freeing a single entry does not follow its link to the next one.
TEST(Entry, PermissionSetsAreIndependentBitSets) {
    TOLVkoblEntry *e = TOLVkoblEntryNew();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->creds, nullptr);
    EXPECT_EQ(e->allowed, 0);
    EXPECT_EQ(e->denied, 0);
    EXPECT_EQ(TOLVkoblEntryAllowPerm(e, 4), 1);
    // 6 is 4 | 2, so this clears the bit just set along with one that was never set; clearing an
    // absent bit still returns 1.
    EXPECT_EQ(TOLVkoblEntryUnallowPerm(e, 6), 1);
    EXPECT_EQ(e->allowed, 0);
    // 64 has no row in the permission tables, yet it is stored: 1 | 64 is 65. Removing 2 must
    // leave 65, which subtraction or toggling would not.
    EXPECT_EQ(TOLVkoblEntryAllowPerm(e, 1 | 64), 1);
    EXPECT_EQ(TOLVkoblEntryUnallowPerm(e, 2), 1);
    EXPECT_EQ(e->allowed, 65);
    EXPECT_EQ(TOLVkoblEntryDenyPerm(e, 1), 1);
    EXPECT_EQ(e->denied, 1);
    EXPECT_EQ(e->allowed, 65);
    EXPECT_EQ(TOLVkoblEntryUndenyPerm(e, 1), 1);
    EXPECT_EQ(e->denied, 0);
    TOLVkoblEntryFree(e);
    for (auto op : {TOLVkoblEntryAllowPerm, TOLVkoblEntryUnallowPerm, TOLVkoblEntryDenyPerm,
                    TOLVkoblEntryUndenyPerm})
        EXPECT_EQ(op(nullptr, 1), 0);
}

TEST(Entry, AddCredAppendsWithTheChainBehindIt) {
    TOLVkoblEntry *e = TOLVkoblEntryNew();
    ASSERT_NE(e, nullptr);
    TOLVkoblCred *a = TOLVkoblCredCreate("a", nullptr);
    TOLVkoblCred *b = TOLVkoblCredCreate("b", nullptr);
    TOLVkoblCred *c = TOLVkoblCredCreate("c", nullptr);
    // Adding `b` brings `c` along, unlike TOLVkoblUserAddCred, which cuts the chain after one
    // credential.
    b->next = c;
    EXPECT_EQ(TOLVkoblEntryAddCred(e, a), 1);
    EXPECT_EQ(TOLVkoblEntryAddCred(e, b), 1);
    // A null credential counts as success and leaves the list unchanged.
    EXPECT_EQ(TOLVkoblEntryAddCred(e, nullptr), 1);
    ASSERT_EQ(e->creds, a);
    ASSERT_EQ(a->next, b);
    ASSERT_EQ(b->next, c);
    EXPECT_EQ(TOLVkoblEntryDelCred(e, a), 0);
    EXPECT_EQ(e->creds, a);
    // `a` already belongs to `e`. With a null entry the call returns 0, and the entry freed next
    // still owns all three credentials.
    EXPECT_EQ(TOLVkoblEntryAddCred(nullptr, a), 0);
    EXPECT_EQ(TOLVkoblEntryFree(e), 1);
    EXPECT_EQ(TOLVkoblEntryFree(nullptr), 1);
}

TEST(Acl, AddEntryAppendsAndFreeReleasesEverything) {
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl->entries, nullptr);
    TOLVkoblEntry *first = TOLVkoblEntryNew();
    TOLVkoblEntry *second = TOLVkoblEntryNew();
    TOLVkoblEntry *third = TOLVkoblEntryNew();
    // Linked beforehand so that one call appends two entries.
    second->next = third;
    TOLVkoblEntryAddCred(first, TOLVkoblCredCreate("dn:/x", nullptr));
    EXPECT_EQ(TOLVkoblAclAddEntry(acl, first), 1);
    EXPECT_EQ(TOLVkoblAclAddEntry(acl, second), 1);
    EXPECT_EQ(acl->entries, first);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->next, third);
    EXPECT_EQ(TOLVkoblAclAddEntry(nullptr, first), 0);
    // Releases the three entries and the credential of the first, so nothing is freed separately
    // here.
    EXPECT_EQ(TOLVkoblAclFree(acl), 1);
    EXPECT_EQ(TOLVkoblAclFree(nullptr), 1);
    tolv::free_entry_list(nullptr); // ignored
}

TEST(Entry, FreeLeavesTheFollowingEntries) {
    TOLVkoblEntry *first = TOLVkoblEntryNew();
    TOLVkoblEntry *second = TOLVkoblEntryNew();
    first->next = second;
    TOLVkoblEntryAllowPerm(second, 1);
    // `second` stays readable although `first` still pointed to it. A whole chain needs
    // free_entry_list, as used below.
    EXPECT_EQ(TOLVkoblEntryFree(first), 1);
    EXPECT_EQ(second->allowed, 1);
    tolv::free_entry_list(second); // the sanitizer build checks nothing leaks
}

} // namespace
