// SPDX-License-Identifier: Apache-2.0
// Cached ACLs name their file and each entry's line, from every reader, as
// lint counts them; the explained decision in one line, with and without
// the file.
#include "cache/cache_support.h"
#include "files/kobl_stream.h"
#include "support/load_paths.h"
#include "xacml/xacml_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tolv_test;

// Checks that the ACL a cache lookup returns can say where its entries came from, and that a
// decision can be put in words using those places. The first tests write an ACL file, look it up
// through a cache, and compare the line of each entry in the held ref with what lint reports for
// the same file. The explain tests then judge users against a held ACL, with the ref for texts
// that carry file and line, and with the bare ACL for texts that do not. Refs are released by a
// small guard whose destructor also runs when an assertion leaves a test early.
struct Ref {
    TOLVkoblAclRef *ref = nullptr;
    ~Ref() { TOLVkoblAclRefRelease(ref); }
};

// The callback captures nothing, so that it converts to a plain function pointer; the vector
// travels through the void argument instead. Only notes with the code "entry" count, so other
// findings about the file do not disturb the list.
std::vector<int> lint_entry_lines(const std::string &file) {
    std::vector<int> lines;
    TOLVkoblAclLint(
        file.c_str(), nullptr, TOLV_LINT_ENTRIES,
        [](const TOLVlintFinding *f, void *arg) {
            if (f->severity == TOLV_LINT_NOTE && std::strcmp(f->code, "entry") == 0)
                static_cast<std::vector<int> *>(arg)->push_back(f->line);
        },
        &lines);
    return lines;
}

// The entry list carries no index of its own, so n is counted along with the walk: the first entry
// is asked for as 0, and the result holds one line per entry in list order.
std::vector<int> ref_lines(const TOLVkoblAclRef *ref) {
    std::vector<int> lines;
    int n = 0;
    for (const TOLVkoblEntry *e = TOLVkoblAclRefGet(ref)->entries; e != nullptr; e = e->next)
        lines.push_back(TOLVkoblAclRefEntryLine(ref, n++));
    return lines;
}

const std::string kOwnLanguage = "<kobl>\n"
                                 "  <entry>\n"
                                 "    <any-user/>\n"
                                 "    <allow><read/></allow>\n"
                                 "  </entry>\n"
                                 "\n"
                                 "  <entry><person><dn>/C=XY/CN=Ann Smith</dn></person>\n"
                                 "    <allow><write/></allow></entry>\n"
                                 "  <entry\n"
                                 "     ><cred><auri>fqan:/vo</auri></cred><deny><list/></deny>"
                                 "</entry>\n"
                                 "</kobl>\n";

TEST(AclRefLines, EveryReaderGivesTheLinesLintGives) {
    TOLVkoblInit();
    TempDir dir;
    struct Case {
        const char *name;
        std::string text;
        bool xacml_lookup;
        std::vector<int> lines;
    };
    const std::string policy = xacml_test::policy(
        xacml_test::rule("E1A", "Permit", xacml_test::any_subject(), xacml_test::action("read")) +
        xacml_test::rule("E1D", "Deny", xacml_test::any_subject(), xacml_test::action("write")) +
        xacml_test::rule("E2A", "Permit", xacml_test::any_subject(), xacml_test::action("list")));
    // The comment put before the "tree" text takes up one line, which moves 2, 7, 10 to 3, 8, 11.
    // An empty list means that the expected lines are taken from lint; the two such cases read the
    // same policy, once with no flags and once with the XACML flag.
    const Case cases[] = {
        {"streamed", kOwnLanguage, false, {2, 7, 10}},
        // A comment leaves the file to the tree path.
        {"tree", "<!-- c -->\n" + kOwnLanguage, false, {3, 8, 11}},
        {"xacml", policy, false, {}},
        {"xacml-walk", policy, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string acl = dir.write(std::string(c.name) + "/.kobl", c.text);
        const std::string page = dir.write(std::string(c.name) + "/page.html", "x");
        // Without this check the case would still pass if the file fell back to the other reader,
        // and the streaming reader would go untested.
        if (std::string(c.name) == "streamed") {
            ASSERT_TRUE(streams(acl));
        }
        Cache cache(TOLVkoblCacheNew(4));
        // Declared after the cache, so it is destroyed first and the ref is released while the
        // cache still exists.
        Ref r;
        ASSERT_EQ(TOLVkoblCacheLookup(cache.get(), page.c_str(),
                                      c.xacml_lookup ? TOLV_LOOKUP_XACML : 0, &r.ref, nullptr),
                  TOLV_LOOKUP_FOUND);
        EXPECT_STREQ(TOLVkoblAclRefFile(r.ref), acl.c_str());
        const std::vector<int> expected = c.lines.empty() ? lint_entry_lines(acl) : c.lines;
        // Two empty lists would compare equal, so a lint that finds no entries must fail here.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ref_lines(r.ref), expected);
        EXPECT_EQ(lint_entry_lines(acl), expected);
        // Held again from the cache, the lines are the same.
        Ref again;
        ASSERT_EQ(TOLVkoblCacheLookup(cache.get(), page.c_str(),
                                      c.xacml_lookup ? TOLV_LOOKUP_XACML : 0, &again.ref, nullptr),
                  TOLV_LOOKUP_FOUND);
        EXPECT_EQ(ref_lines(again.ref), expected);
        // Indexes run from 0 to the number of entries less one. Just outside that range, as for a
        // null ref, the answer is 0, which cannot be mistaken for a line since lines count from 1.
        EXPECT_EQ(TOLVkoblAclRefEntryLine(r.ref, -1), 0);
        EXPECT_EQ(TOLVkoblAclRefEntryLine(r.ref, static_cast<int>(expected.size())), 0);
    }
    EXPECT_EQ(TOLVkoblAclRefFile(nullptr), nullptr);
    EXPECT_EQ(TOLVkoblAclRefEntryLine(nullptr, 0), 0);
}

TEST(AclRefLines, StreamedAndTreeLinesAgreeWithStreamingOff) {
    TOLVkoblInit();
    TempDir dir;
    const std::string acl = dir.write("d/.kobl", kOwnLanguage);
    const std::string page = dir.write("d/page.html", "x");
    const bool was = tolv::kobl_streaming();
    // With streaming off, the text that the "streamed" case reads goes through the other reader.
    // It has no leading comment here, so the lines must be the unshifted 2, 7, 10.
    tolv::set_kobl_streaming(false);
    Cache cache(TOLVkoblCacheNew(4));
    Ref r;
    ASSERT_EQ(TOLVkoblCacheLookup(cache.get(), page.c_str(), 0, &r.ref, nullptr),
              TOLV_LOOKUP_FOUND);
    tolv::set_kobl_streaming(was);
    EXPECT_EQ(ref_lines(r.ref), (std::vector<int>{2, 7, 10}));
}

// Takes over a string allocated with malloc and frees it. Null becomes "(null)", because building
// a std::string from a null pointer is undefined, and so a missing text shows up as an ordinary
// mismatch.
std::string take(char *text) {
    std::string out = text != nullptr ? text : "(null)";
    std::free(text);
    return out;
}

TOLVkoblUser *user_with_dn(const char *dn) {
    TOLVkoblCred *cred = TOLVkoblCredNew("person");
    TOLVkoblCredAddValue(cred, "dn", dn);
    return TOLVkoblUserNew(cred);
}

TEST(ExplainLine, TheDecidingEntriesInTheToolsWords) {
    TOLVkoblInit();
    TempDir dir;
    const std::string acl =
        dir.write("site/.kobl", "<kobl>\n"
                                "<entry><any-user/><allow><read/><write/></allow></entry>\n"
                                "<entry><person><dn>/C=XY/CN=Ann Smith</dn></person>\n"
                                "  <deny><list/></deny></entry>\n"
                                "<entry><person><dn>/C=XY/CN=Jos\xc3\xa9</dn></person>"
                                "<allow><write/><list/></allow></entry>\n"
                                "</kobl>\n");
    const std::string page = dir.write("site/page.html", "x");
    Cache cache(TOLVkoblCacheNew(4));
    Ref r;
    ASSERT_EQ(TOLVkoblCacheLookup(cache.get(), page.c_str(), 0, &r.ref, nullptr),
              TOLV_LOOKUP_FOUND);
    TOLVkoblUser *ann = user_with_dn("/C=XY/CN=Ann Smith");
    struct Case {
        const TOLVkoblUser *user;
        TOLVkoblPerm needed;
        std::string with_file;
        std::string without;
        TOLVkoblPerm granted;
    };
    const std::string at = " (" + acl + ":";
    // The granted column does not depend on what is needed: it is read throughout, since entry 1
    // gives everyone read but not write, and entry 3 names somebody else. Where read and exec are
    // needed together, read is already granted, so only exec is named as missing.
    const Case cases[] = {
        {ann, TOLV_PERM_READ, "entry 1" + at + "2) grants read", "entry 1 grants read",
         TOLV_PERM_READ},
        {ann, TOLV_PERM_LIST, "entry 2" + at + "3) refuses list", "entry 2 refuses list",
         TOLV_PERM_READ},
        {ann, TOLV_PERM_WRITE,
         "entry 1" + at + "2) is for everyone, who never get write; entry 3" + at +
             "5) would grant write but lacks dn /C=XY/CN=José",
         "entry 1 is for everyone, who never get write; entry 3 would grant write but lacks "
         "dn /C=XY/CN=José",
         TOLV_PERM_READ},
        {ann, TOLV_PERM_ADMIN, "no entry grants admin", "no entry grants admin", TOLV_PERM_READ},
        {nullptr, TOLV_PERM_READ | TOLV_PERM_EXEC, "no entry grants exec", "no entry grants exec",
         TOLV_PERM_READ},
        {ann, TOLV_PERM_NONE, "nothing is needed", "nothing is needed", TOLV_PERM_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.without);
        // Starts at a value that is no expected result, so a call that leaves it unset is noticed.
        TOLVkoblPerm granted = -1;
        EXPECT_EQ(take(TOLVkoblExplainLine(r.ref, nullptr, c.user, c.needed, 0, &granted)),
                  c.with_file);
        EXPECT_EQ(granted, c.granted);
        // Given a ref, the ref's ACL is the one judged, whatever acl says.
        TOLVkoblAcl *other = TOLVkoblAclNew();
        EXPECT_EQ(take(TOLVkoblExplainLine(r.ref, other, c.user, c.needed, 0, nullptr)),
                  c.with_file);
        TOLVkoblAclFree(other);
        // A bare ACL has no file to name, so the same decision must come out without the part in
        // brackets.
        EXPECT_EQ(take(TOLVkoblExplainLine(nullptr, TOLVkoblAclRefGet(r.ref), c.user, c.needed, 0,
                                           nullptr)),
                  c.without);
    }
    TOLVkoblPerm granted = -1;
    // With neither a ref nor an ACL there is nothing to explain: the text is null, and the granted
    // permissions are still written, as none.
    EXPECT_EQ(TOLVkoblExplainLine(nullptr, nullptr, ann, TOLV_PERM_READ, 0, &granted), nullptr);
    EXPECT_EQ(granted, TOLV_PERM_NONE);
    // Exclusive: what the others get; Ann's own entry does not count.
    EXPECT_EQ(take(TOLVkoblExplainLine(nullptr, TOLVkoblAclRefGet(r.ref), ann, TOLV_PERM_LIST,
                                       TOLV_DECIDE_EXCLUSIVE, &granted)),
              "entry 3 grants list");
    TOLVkoblUserFree(ann);
}

TEST(ExplainLine, AtMostEightEntriesAreNamed) {
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    // All twelve entries grant read, so each of them could be named; only the limit keeps the
    // ninth out. The entries are handed to the ACL, and freeing the ACL is the only cleanup.
    for (int i = 0; i < 12; ++i) {
        TOLVkoblEntry *e = TOLVkoblEntryNew();
        TOLVkoblEntryAllowPerm(e, TOLV_PERM_READ);
        TOLVkoblAclAddEntry(acl, e);
    }
    const std::string line =
        take(TOLVkoblExplainLine(nullptr, acl, nullptr, TOLV_PERM_READ, 0, nullptr));
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(line.rfind("entry 1 grants read; entry 2 grants read", 0), 0u) << line;
    EXPECT_NE(line.find("entry 8 grants read"), std::string::npos) << line;
    EXPECT_EQ(line.find("entry 9"), std::string::npos) << line;
    TOLVkoblAclFree(acl);
}

} // namespace
