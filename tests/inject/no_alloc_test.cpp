// SPDX-License-Identifier: Apache-2.0
// Operations that must allocate nothing: matching, the access decisions and
// their explanations, the
// HTCP parser, the lookups and the writers (given a stream with a buffer).
#include "malloc_fail.h"

#include "tolvanex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Counts the allocations of library calls that must make none, and checks results too, so that a
// zero stands for work really done. The fixture builds a user with three credentials and an ACL
// with seven entries before counting starts, and frees both at the end. Tests pass a lambda to
// allocations(), which runs it inside a Window; results come out through captured variables and
// are compared afterwards.
struct Fixture {
    TOLVkoblUser *user = nullptr;
    TOLVkoblAcl *acl = nullptr;
    Fixture() {
        user = TOLVkoblUserNew(TOLVkoblCredCreate("dns:node7.lab", nullptr));
        TOLVkoblCred *dn = TOLVkoblCredCreate("dn:/C=XY/CN=A", nullptr);
        // Gives the "nist-loa: 2" entry below a level to match; the other two credentials get none
        // here.
        dn->nist_loa = 2;
        TOLVkoblUserAddCred(user, dn);
        TOLVkoblUserAddCred(user, TOLVkoblCredCreate("https://lists/x", nullptr));
        acl = TOLVkoblAclNew();
        // Each entry holds one credential. dns:NODE* has to match dns:node7.lab, by wildcard and
        // whatever the case; nothing the user holds answers fqan:/vo, which leaves 6 matches out
        // of 7.
        for (const char *auri : {"dns:NODE*", "nist-loa: 2", "kobl:auth-user", "dn:/C=XY/CN=A",
                                 "kobl:any-user", "https://lists/x", "fqan:/vo"}) {
            TOLVkoblEntry *e = TOLVkoblEntryNew();
            TOLVkoblEntryAddCred(e, TOLVkoblCredCreate(auri, nullptr));
            TOLVkoblEntryAllowPerm(e, 31);
            TOLVkoblEntryDenyPerm(e, 2);
            TOLVkoblAclAddEntry(acl, e);
        }
    }
    ~Fixture() {
        TOLVkoblAclFree(acl);
        TOLVkoblUserFree(user);
    }
};

// Runs `op` in a window and returns how many allocations it made.
template <typename Op> long allocations(Op op) {
    inject::set_failure(0, false);
    inject::Window w;
    op();
    // The count is read while w is still open, as the return value is worked out before w is
    // destroyed.
    return inject::window_allocations();
}

TEST(NoAlloc, MatchingDecisionsAndLookups) {
    Fixture f;
    ASSERT_TRUE(f.user && f.acl);
    int sink = 0;
    EXPECT_EQ(allocations([&] {
                  for (const TOLVkoblEntry *e = f.acl->entries; e; e = e->next)
                      sink += TOLVkoblUserHasCred(f.user, e->creds);
              }),
              0);
    EXPECT_EQ(sink, 6) << "the fixture should match all but the VOMS entry";
    EXPECT_EQ(allocations([&] { sink = TOLVkoblAclTestUser(f.acl, f.user); }), 0);
    // Matching entries allow 31 and deny 2, and a denial outweighs every allowance: 31 & ~2 = 29.
    EXPECT_EQ(sink, 29);
    EXPECT_EQ(allocations([&] { sink = TOLVkoblAclTestexclUser(f.acl, f.user); }), 0);
    int entries = 0;
    auto count = [](const TOLVkoblEntryVerdict *, void *arg) { ++*static_cast<int *>(arg); };
    EXPECT_EQ(allocations([&] {
                  sink = TOLVkoblAclExplainUser(f.acl, f.user, 0, count, &entries);
                  sink +=
                      TOLVkoblAclExplainUser(f.acl, f.user, TOLV_DECIDE_EXCLUSIVE, count, &entries);
              }),
              0);
    // Seven entries in each of two calls: the callback hears of the entry that does not match as
    // well.
    EXPECT_EQ(entries, 14);
    EXPECT_EQ(allocations([&] {
                  sink = TOLVkoblUserFindCredtype(f.user, "dn-list") != nullptr;
                  sink += TOLVkoblUserHasAURI(f.user, "https://lists/x");
                  sink += TOLVkoblDNlistHasUser("https://lists/x", f.user);
                  sink += TOLVkoblFileIsAcl("/srv/.kobl:x") + TOLVxacmlFileIsAcl("/srv/.kobl");
                  sink += TOLVkoblPermFromChar("admin") + (TOLVkoblPermToChar(3) != nullptr);
              }),
              0);
    EXPECT_EQ(sink, 1 + 1 + 1 + 2 + 16 + 1);
}

TEST(NoAlloc, HtcpParse) {
    char *msg = nullptr;
    int length = 0;
    ASSERT_EQ(TOLVhtcpTSTrequestMake(&msg, &length, 7, "GET", "/a", ""), TOLV_RET_OK);
    TOLVhtcpMessage m;
    int rc = -1;
    EXPECT_EQ(allocations([&] { rc = TOLVhtcpMessageParse(&m, msg, length); }), 0);
    EXPECT_EQ(rc, TOLV_RET_OK);
    std::free(msg);
}

TEST(NoAlloc, WritersOnABufferedStream) {
    Fixture f;
    std::FILE *sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    // Without this, stdio may allocate a buffer at the first write and spoil the count. setvbuf
    // has to come before any output, and the buffer must last until fclose, which static storage
    // ensures.
    static char buffer[1 << 16];
    ASSERT_EQ(std::setvbuf(sink, buffer, _IOFBF, sizeof buffer), 0);
    EXPECT_EQ(allocations([&] {
                  TOLVkoblAclPrint(f.acl, sink);
                  TOLVkoblCredPrint(f.user->creds, sink);
                  TOLVkoblPermPrint(TOLV_PERM_READ, sink);
                  TOLVxacmlAclPrint(f.acl, sink, "/srv/web");
              }),
              0);
    EXPECT_GT(std::ftell(sink), 0);
    std::fclose(sink);
}

} // namespace
