// SPDX-License-Identifier: Apache-2.0
// Loading ACL files with diagnostics, and deciding requests from a small site
// tree of ".kobl" and ".kobl:" files in both languages.
#include "tolv_kobl/kobl_internal.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

#include <libxml/parser.h>

namespace {

using tolv_test::TempDir;

// Loads ACL files and checks what the loader reports on the way, which file governs a path, and
// what that file's entries grant. record stands in as TOLVerrorLogFunc and appends to the shared
// vector reports; messages_of_load empties that vector, sets the hook for a single load and takes
// it away again, so the vector holds the latest load's messages until the next one. The other two
// tests build a site tree below a TempDir and compare the file found for a path with the ACL that
// is loaded for it.
struct Report {
    std::string file;
    int line;
    int priority;
    std::string message;
};

// The hook is given no pointer to caller's data, so record can only deliver through a global. It
// has no lock, which limits hooked loads to one thread at a time.
std::vector<Report> reports;

void record(const char *file, int line, int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a message at 1023 characters and ends it with a zero byte, so a very long
    // temporary path would make a comparison fail but could not overrun the buffer.
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    reports.push_back({file, line, priority, buffer});
}

// Gives the messages of one load in the order they came. name may be null, which is itself a case
// under test. The ACL is freed before the return, so a caller learns only through loaded whether
// there was one.
std::vector<std::string> messages_of_load(const char *name, bool *loaded = nullptr) {
    reports.clear();
    TOLVerrorLogFunc = record;
    TOLVkoblAcl *acl = TOLVkoblAclLoadFile(name);
    // Removed before the free and the checks, so that nothing but the load itself is recorded.
    TOLVerrorLogFunc = nullptr;
    if (loaded != nullptr) *loaded = acl != nullptr;
    TOLVkoblAclFree(acl);
    std::vector<std::string> out;
    for (const Report &r : reports) {
        // Compared as exact text, so the path the loader reports for its own source is part of
        // what is tested.
        EXPECT_EQ(r.file, "src/files/kobl_files.cpp");
        EXPECT_EQ(r.priority, 7);
        EXPECT_GT(r.line, 0);
        out.push_back(r.message);
    }
    return out;
}

// The "+" stands for the space in the user's DN. The site test depends on it: the credential it
// builds from "/C=XY/CN=Test User" must come out with this same AURI.
const char kKobl[] = "<?xml version=\"1.0\"?>\n<kobl version=\"0.9.0\">\n<entry>\n<cred>\n"
                     "<auri>dn:/C=XY/CN=Test+User</auri>\n</cred>\n<allow><read/></allow>\n"
                     "</entry>\n</kobl>\n";

// Builds a policy of one rule with one subject and one action. The designator's element and
// attribute names are arbitrary, so the policy is understood only if the reader goes by position,
// type first and name second. The arguments are inserted without escaping and must hold no "&",
// "<" or quotes.
std::string policy_for(const char *type, const char *name, const char *value, const char *effect,
                       const char *perm) {
    return std::string("<Policy><Target/><Rule RuleId=\"E1A\" Effect=\"") + effect +
           "\"><Target><Subjects><Subject><SubjectMatch><AttributeValue>" + value +
           "</AttributeValue><D A=\"" + type + "\" B=\"" + name +
           "\"/></SubjectMatch></Subject></Subjects><Actions><Action><ActionMatch>"
           "<AttributeValue>" +
           perm + "</AttributeValue></ActionMatch></Action></Actions></Target></Rule></Policy>";
}

TEST(KoblAclLoadFile, ReportsInOrder) {
    TOLVkoblInit();
    TempDir dir;
    const std::string kobl = dir.write("k.xml", kKobl);
    const std::string xacml = dir.write("p.xml", policy_for("any-user", "x", "", "Permit", "read"));
    const std::string broken = dir.write("b.xml", "<kobl>");
    const std::string other = dir.write("o.xml", "<acl/>");
    // Well-formed and with a known root, so the parsing message is given, yet the comment in an
    // entry's place makes the load fail.
    const std::string refused = dir.write("r.xml", "<kobl><!-- c --></kobl>");
    const std::string missing = dir.at("missing");
    using V = std::vector<std::string>;
    const std::string start = "TOLVkoblAclLoadFile() starting";
    struct Case {
        const char *name;
        V expected;
        bool loaded;
    };
    // A file that is not well-formed gives the same message as one that is missing. An unknown
    // root is well-formed, so it passes that step and then matches neither language, which leaves
    // only the starting message.
    const Case cases[] = {
        {nullptr, V{start, "TOLVkoblAclLoadFile() cannot open a NULL filename"}, false},
        {missing.c_str(), V{start, "TOLVkoblAclLoadFile failed to open ACL file " + missing},
         false},
        {broken.c_str(), V{start, "TOLVkoblAclLoadFile failed to open ACL file " + broken}, false},
        {kobl.c_str(), V{start, "TOLVkoblAclLoadFile parsing KOBL"}, true},
        {xacml.c_str(), V{start, "TOLVkoblAclLoadFile parsing XACML"}, true},
        {refused.c_str(), V{start, "TOLVkoblAclLoadFile parsing KOBL"}, false},
        {other.c_str(), V{start}, false},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of the expected result, so the check also fails if the helper
        // never sets it.
        bool loaded = !c.loaded;
        EXPECT_EQ(messages_of_load(c.name, &loaded), c.expected) << (c.name ? c.name : "null");
        EXPECT_EQ(loaded, c.loaded) << (c.name ? c.name : "null");
    }
    // Each of the four reports after "starting" comes from its own statement.
    std::vector<int> lines;
    for (const Case &c : cases) {
        messages_of_load(c.name);
        for (const Report &r : reports)
            if (r.message.rfind(start, 0) != 0) lines.push_back(r.line);
    }
    std::sort(lines.begin(), lines.end());
    // Six lines are gathered from the seven loads, the unknown root giving none. The missing and
    // the broken file share a statement, and so do the good and the refused KOBL file, which
    // leaves four. unique drops only equal neighbours, hence the sort before it.
    EXPECT_EQ(std::unique(lines.begin(), lines.end()) - lines.begin(), 4);
    // Without a hook the results are the same and nothing is called.
    reports.clear();
    // messages_of_load left the hook null after its last load, so nothing listens here.
    TOLVkoblAcl *acl = TOLVkoblAclLoadFile(kobl.c_str());
    EXPECT_NE(acl, nullptr);
    TOLVkoblAclFree(acl);
    EXPECT_EQ(TOLVkoblAclLoadFile(nullptr), nullptr);
    EXPECT_TRUE(reports.empty());
}

// A directory named ".kobl" is found by the lookup but cannot be loaded; an
// unknown root element in the governing file hides a valid parent ACL.
TEST(KoblAclLoadforFile, GoverningFileThatCannotBeLoadedGivesNull) {
    TOLVkoblInit();
    TempDir dir;
    dir.write("site/.kobl", kKobl);
    dir.mkdir("site/a/.kobl");
    dir.write("site/b/.kobl", "<acl><entry/></acl>");
    dir.write("site/b/page.html", "x");
    EXPECT_EQ(TOLVkoblAclLoadforFile(dir.at("site/a/page.html").c_str()), nullptr);
    // The lookup is asked on its own for the same path, to show that the null above came from
    // loading and not from a failed search.
    char *name = TOLVkoblFileFindAclname(dir.at("site/a/page.html").c_str());
    EXPECT_EQ(std::string(name ? name : ""), dir.at("site/a/.kobl"));
    // The name belongs to the caller and is released with free.
    std::free(name);
    EXPECT_EQ(TOLVkoblAclLoadforFile(dir.at("site/b/page.html").c_str()), nullptr);
    // Shows that the parent ACL does load where it governs, so the nulls above are owed to the
    // nearer files and not to a bad parent.
    TOLVkoblAcl *parent = TOLVkoblAclLoadforFile(dir.at("site/page.html").c_str());
    EXPECT_NE(parent, nullptr);
    TOLVkoblAclFree(parent);
    EXPECT_EQ(TOLVkoblAclLoadforFile(""), nullptr);
    EXPECT_EQ(TOLVkoblAclLoadforFile(nullptr), nullptr);
}

// A site whose ACL files use both languages: for each request path, which
// file governs, and what a user holding one DN may do there.
TEST(KoblAclLoadforFile, SiteTreeDecidesRequests) {
    TOLVkoblInit();
    TempDir dir;
    const char *dn = "/C=XY/CN=Test User";
    dir.write("site/.kobl", kKobl); // read for the user
    dir.write("site/index.html", "x");
    dir.write("site/.kobl:secret.html",
              policy_for("person", "dn", dn, "Deny", "read")); // nothing for the user
    dir.write("site/secret.html", "x");
    dir.write("site/docs/.kobl", policy_for("person", "dn", dn, "Permit", "write")); // write
    dir.write("site/docs/guide/intro.html", "x");
    dir.write("site/docs/.kobl:notes.txt",
              "<kobl><entry><person><dn>/C=XY/CN=Test User</dn></person>"
              "<allow><list/><exec/></allow></entry></kobl>");
    dir.write("site/docs/notes.txt", "x");
    dir.write("site/pub/.kobl", "<kobl><entry><any-user/><allow><read/></allow></entry></kobl>");
    // Cut off before its end tags, so it cannot be parsed. It still governs everything below it:
    // the expected result there is null and not the read permission of site/.kobl.
    dir.write("site/broken/.kobl", "<kobl><entry>");
    // Makes deep a directory without an ACL file of its own, which one of the cases asks about
    // directly.
    dir.write("site/broken/deep/file", "x");

    TOLVkoblCred *cred = TOLVkoblCredNew("person");
    TOLVkoblCredAddValue(cred, "dn", dn);
    struct Case {
        const char *path;
        const char *governing; // "" for none
        TOLVkoblPerm granted;  // -1 when nothing loads
    };
    // The numbers are permission bits: read is 1, write is 8, and list with exec is 6. Names are
    // compared as text, so the doubled slash matters: when the path is itself a directory holding
    // the ACL file, both "site" and "site/" give "site//.kobl". For site/broken/deep, which holds
    // none, the name comes from the parent and has a single slash.
    const Case cases[] = {
        {"site/index.html", "site/.kobl", 1},
        {"site/missing.html", "site/.kobl", 1},
        {"site", "site//.kobl", 1},
        {"site/", "site//.kobl", 1},
        {"site/secret.html", "site/.kobl:secret.html", 0},
        {"site/docs", "site/docs//.kobl", 8},
        {"site/docs/guide/intro.html", "site/docs/.kobl", 8},
        {"site/docs/notes.txt", "site/docs/.kobl:notes.txt", 6},
        {"site/docs/other.txt", "site/docs/.kobl", 8},
        {"site/pub/file.html", "site/pub/.kobl", 1},
        {"site/broken/deep/file", "site/broken/.kobl", -1},
        {"site/broken/deep", "site/broken/.kobl", -1},
    };
    for (const Case &c : cases) {
        char *name = TOLVkoblFileFindAclname(dir.at(c.path).c_str());
        EXPECT_EQ(std::string(name ? name : ""), dir.at(c.governing)) << c.path;
        std::free(name);
        TOLVkoblAcl *acl = TOLVkoblAclLoadforFile(dir.at(c.path).c_str());
        if (c.granted < 0) {
            EXPECT_EQ(acl, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(acl, nullptr) << c.path;
        // Permissions the user's DN is granted, as the entries state them.
        TOLVkoblPerm granted = 0, denied = 0;
        // Walks the two linked lists, each ended by null. One matching credential is enough to
        // count an entry here, which is right only because each entry written above has exactly
        // one.
        for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next)
            for (const TOLVkoblCred *ec = e->creds; ec != nullptr; ec = ec->next)
                if (ec->auri != nullptr && (std::string(ec->auri) == cred->auri ||
                                            std::string(ec->auri) == "kobl:any-user")) {
                    granted |= e->allowed;
                    denied |= e->denied;
                }
        // Denials are gathered over all entries and taken off at the end, so the order of entries
        // does not matter. For secret.html nothing is granted and read is denied, which leaves 0.
        EXPECT_EQ(granted & ~denied, c.granted) << c.path;
        TOLVkoblAclFree(acl);
    }
    TOLVkoblCredFree(cred);
}

} // namespace
