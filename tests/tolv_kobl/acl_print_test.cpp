// SPDX-License-Identifier: Apache-2.0
// The writer of the XML ACL language: permission elements, entry lines and
// the document element, compared byte for byte.
#include "tolv_kobl/kobl_internal.h"

#include "support/records.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using tolv_test::capture;

using AclPtr = tolv_test::Acl;
using EntryPtr = tolv_test::Entry;

// Builds an entry whose credentials stand in the order of `auris`. With the default empty list it
// holds none, so a test can look at the permission lines alone. The returned owner releases the
// entry, unless a test passes it on with `release()`.
EntryPtr entry_with(TOLVkoblPerm allowed, TOLVkoblPerm denied,
                    std::initializer_list<const char *> auris = {}) {
    EntryPtr entry(TOLVkoblEntryNew());
    for (const char *auri : auris)
        TOLVkoblEntryAddCred(entry.get(), TOLVkoblCredCreate(auri, nullptr));
    TOLVkoblEntryAllowPerm(entry.get(), allowed);
    TOLVkoblEntryDenyPerm(entry.get(), denied);
    return entry;
}

// The check on the result sits inside the callback, so every test that prints through here also
// requires a return value of 1, even for an entry with nothing to show.
std::string print_entry(const TOLVkoblEntry *entry) {
    return capture([&](std::FILE *f) { EXPECT_EQ(TOLVkoblEntryPrint(entry, f), 1); });
}

TEST(PermPrint, WritesOnlyExactSinglePermissions) {
    struct Case {
        TOLVkoblPerm perm;
        const char *text;
        int result;
    };
    // A value must equal one table row to be written. 3 is read and exec together (1 | 2), yet it
    // gives no text and 0, as do 0, 32 and -1. Splitting a set into single permissions is left to
    // the entry writer.
    const Case cases[] = {
        {1, "<read/>", 1},  {2, "<exec/>", 1},   {4, "<list/>", 1},
        {8, "<write/>", 1}, {16, "<admin/>", 1}, {0, "", 0},
        {3, "", 0},         {32, "", 0},         {-1, "", 0},
    };
    for (const Case &c : cases) {
        // Starts at a value that no case expects, so a result that was never stored cannot pass
        // for a real 0 or 1.
        int result = -2;
        EXPECT_EQ(capture([&](std::FILE *f) { result = TOLVkoblPermPrint(c.perm, f); }), c.text)
            << c.perm;
        EXPECT_EQ(result, c.result) << c.perm;
    }
    EXPECT_EQ(TOLVkoblPermPrint(1, nullptr), 0);
}

TEST(PermPrint, FollowsEditedTables) {
    // The tables are shared by the whole test program, so the row is saved here and put back
    // before the results are compared. Leaving it edited would change what later tests print.
    const char *saved_name = tolv_perm_syms[1];
    int saved_value = tolv_perm_vals[1];
    tolv_perm_syms[1] = "lire";
    tolv_perm_vals[1] = 3;
    // With the row's value moved from 1 to 3, no row equals 1 any more, so 1 prints nothing while
    // 3 prints the new name.
    std::string one = capture([](std::FILE *f) { TOLVkoblPermPrint(1, f); });
    std::string three = capture([](std::FILE *f) { TOLVkoblPermPrint(3, f); });
    // The entry writer offers 3 too, so an edited row is written once.
    EntryPtr entry = entry_with(1, 0);
    // The entry allows bit 1 only, yet the expected line holds the row whose value is now 3. An
    // entry thus does not need every bit of a row's value for that row to appear.
    std::string line = print_entry(entry.get());
    tolv_perm_syms[1] = saved_name;
    tolv_perm_vals[1] = saved_value;
    EXPECT_EQ(one, "");
    EXPECT_EQ(three, "<lire/>");
    EXPECT_EQ(line, "<entry>\n<allow><lire/></allow>\n</entry>\n");
}

TEST(EntryPrint, Lines) {
    struct Case {
        TOLVkoblPerm allowed, denied;
        const char *text;
    };
    // An allow or deny element appears for any nonzero set, even when no known bit is in it: 32
    // gives an empty allow element, while 0 gives none. Unknown bits are dropped, so 5 | 64 (69)
    // prints read (1) and list (4). -1 has all bits set and prints all five.
    const Case cases[] = {
        {0, 0, "<entry>\n</entry>\n"},
        {31, 0, "<entry>\n<allow><read/><exec/><list/><write/><admin/></allow>\n</entry>\n"},
        {32, 0, "<entry>\n<allow></allow>\n</entry>\n"},
        {0, 2, "<entry>\n<deny><exec/></deny>\n</entry>\n"},
        {5 | 64, 8 | 16,
         "<entry>\n<allow><read/><list/></allow>\n<deny><write/><admin/></deny>\n</entry>\n"},
        {-1, 0, "<entry>\n<allow><read/><exec/><list/><write/><admin/></allow>\n</entry>\n"},
    };
    for (const Case &c : cases) {
        EntryPtr entry = entry_with(c.allowed, c.denied);
        EXPECT_EQ(print_entry(entry.get()), c.text) << c.allowed << " " << c.denied;
    }
}

TEST(EntryPrint, CredentialsInOrderAndThoseWithoutAuriSkipped) {
    // Of the three AURIs here, the empty one yields no cred element, and the ampersand in the last
    // must come out escaped.
    EntryPtr entry = entry_with(1, 0, {"dn:/B", "", "fqan:/vo&x"});
    TOLVkoblCred *typed = TOLVkoblCredNew("person");
    TOLVkoblCredAddValue(typed, "email", "x"); // leaves a null AURI
    TOLVkoblEntryAddCred(entry.get(), typed);
    // `creds` points at the first credential added, dn:/B. Its level 2 is printed and its
    // delegation of -1 is not, since only levels above 0 are written.
    entry->creds->nist_loa = 2;
    entry->creds->delegation = -1;
    EXPECT_EQ(print_entry(entry.get()),
              "<entry>\n"
              "<cred>\n<auri>dn:/B</auri>\n<nist-loa>2</nist-loa>\n</cred>\n"
              "<cred>\n<auri>fqan:/vo&amp;x</auri>\n</cred>\n"
              "<allow><read/></allow>\n"
              "</entry>\n");
}

TEST(AclPrint, DocumentElementAroundEntries) {
    AclPtr acl(TOLVkoblAclNew());
    // Holds `acl` by reference, so the same lambda shows the empty document first and the filled
    // one after the entries are added.
    auto print = [&] {
        return capture([&](std::FILE *f) { EXPECT_EQ(TOLVkoblAclPrint(acl.get(), f), 1); });
    };
    EXPECT_EQ(print(), "<kobl version=\"0.9.0\">\n</kobl>\n");
    // `release()` hands the entry to the ACL, which frees it with its list. Keeping it in an
    // EntryPtr as well would free it twice.
    TOLVkoblAclAddEntry(acl.get(), entry_with(5, 8, {"dn:/C=XY/CN=Test+User"}).release());
    TOLVkoblAclAddEntry(acl.get(), entry_with(0, 0, {"kobl:any-user"}).release());
    EXPECT_EQ(print(), "<kobl version=\"0.9.0\">\n"
                       "<entry>\n<cred>\n<auri>dn:/C=XY/CN=Test+User</auri>\n</cred>\n"
                       "<allow><read/><list/></allow>\n<deny><write/></deny>\n</entry>\n"
                       "<entry>\n<cred>\n<auri>kobl:any-user</auri>\n</cred>\n</entry>\n"
                       "</kobl>\n");
}

TEST(AclPrint, NullArgumentsWriteNothing) {
    AclPtr acl(TOLVkoblAclNew());
    EntryPtr entry(TOLVkoblEntryNew());
    // The calls run against a real stream, so the empty capture proves that a null record writes
    // no bytes, beyond the result of 0.
    EXPECT_EQ(capture([](std::FILE *f) {
                  EXPECT_EQ(TOLVkoblAclPrint(nullptr, f), 0);
                  EXPECT_EQ(TOLVkoblEntryPrint(nullptr, f), 0);
              }),
              "");
    EXPECT_EQ(TOLVkoblAclPrint(acl.get(), nullptr), 0);
    EXPECT_EQ(TOLVkoblEntryPrint(entry.get(), nullptr), 0);
}

TEST(AclPrint, StreamWritingKeepsControlCharacters) {
    // Only the saver refuses text that XML cannot hold; a caller's stream
    // gets the bytes as they are.
    EntryPtr entry = entry_with(0, 0, {"dn:/a\x01z"});
    EXPECT_EQ(print_entry(entry.get()),
              "<entry>\n<cred>\n<auri>dn:/a\x01z</auri>\n</cred>\n</entry>\n");
}

} // namespace
