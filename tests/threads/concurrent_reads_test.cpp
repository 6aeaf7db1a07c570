// SPDX-License-Identifier: Apache-2.0
// Calls made from several threads at once: each thread reads an ACL as the
// others do, whatever libxml2's per-thread settings, and loads, lookups, DN
// lists and decisions share nothing that races.
#include "tolvanex.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <libxml/parser.h>

namespace {

using tolv_test::TempDir;

// A Deny rule with a line break inside its Action, and a Permit rule laid out
// as the example site's policy is: blank text at every level.
const char kPolicy[] =
    "<?xml version=\"1.0\"?>\n"
    "<Policy PolicyId=\"p\">\n"
    "  <Target>\n    <Subjects><AnySubject/></Subjects>\n  </Target>\n"
    "  <Rule RuleId=\"Entry1A\" Effect=\"Permit\">\n"
    "    <Target>\n"
    "      <Subjects><AnySubject/></Subjects>\n"
    "      <Actions>\n"
    "        <Action><ActionMatch MatchId=\"string-equal\"><AttributeValue>read</AttributeValue>"
    "<ActionAttributeDesignator AttributeId=\"action-id\"/></ActionMatch></Action>\n"
    "        <Action><ActionMatch MatchId=\"string-equal\"><AttributeValue>list</AttributeValue>"
    "<ActionAttributeDesignator AttributeId=\"action-id\"/></ActionMatch></Action>\n"
    "      </Actions>\n"
    "    </Target>\n"
    "  </Rule>\n"
    "  <Rule RuleId=\"Entry2D\" Effect=\"Deny\">\n"
    "    <Target>\n"
    "      <Subjects>\n"
    "        <Subject>\n"
    "          <SubjectMatch MatchId=\"string-equal\">\n"
    "            <AttributeValue>/C=XY/O=Example/CN=Mallory</AttributeValue>\n"
    "            <SubjectAttributeDesignator AttributeId=\"person\" DataType=\"dn\"/>\n"
    "          </SubjectMatch>\n"
    "        </Subject>\n"
    "      </Subjects>\n"
    "      <Actions>\n"
    "        <Action>\n"
    "          <ActionMatch MatchId=\"string-equal\">\n"
    "            <AttributeValue>read</AttributeValue>\n"
    "            <ActionAttributeDesignator AttributeId=\"action-id\"/>\n"
    "          </ActionMatch>\n"
    "        </Action>\n"
    "      </Actions>\n"
    "    </Target>\n"
    "  </Rule>\n"
    "</Policy>\n";

TOLVkoblUser *user_of(const char *auri) {
    return TOLVkoblUserNew(TOLVkoblCredCreate(auri, nullptr));
}

// What the policy grants Mallory and Ann, as "mallory/ann", or "null".
std::string decide(TOLVkoblAcl *(*load)(const char *), const std::string &name) {
    TOLVkoblAcl *acl = load(name.c_str());
    if (acl == nullptr) return "null";
    TOLVkoblUser *mallory = user_of("dn:/C=XY/O=Example/CN=Mallory");
    TOLVkoblUser *ann = user_of("dn:/C=XY/O=Example/CN=Ann");
    std::string out = std::to_string(TOLVkoblAclTestUser(acl, mallory)) + "/" +
                      std::to_string(TOLVkoblAclTestUser(acl, ann));
    TOLVkoblUserFree(mallory);
    TOLVkoblUserFree(ann);
    TOLVkoblAclFree(acl);
    return out;
}

// TOLVkoblInit in the main thread once left workers keeping blank text, and
// there the policy granted Mallory read. Every thread now reads it alike,
// whatever its own libxml2 setting.
TEST(Threads, PoliciesReadTheSameInEveryThread) {
    TOLVkoblInit();
    TempDir dir;
    const std::string policy = dir.write("site/.kobl", kPolicy);
    dir.write("site/page.html", "x");
    const std::string page = dir.at("site/page.html");
    // Mallory lists only; Ann reads and lists.
    const std::string expected = "4/5";
    EXPECT_EQ(decide(TOLVxacmlAclLoadFile, policy), expected);
    std::vector<std::string> seen(8);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        workers.emplace_back([&, i] {
            if (i % 2 == 1) xmlKeepBlanksDefault(1);
            seen[i] = decide(i % 4 < 2 ? TOLVxacmlAclLoadFile : TOLVkoblAclLoadFile, policy) +
                      decide(i % 4 < 2 ? TOLVxacmlAclLoadforFile : TOLVkoblAclLoadforFile, page);
        });
    }
    for (std::thread &t : workers)
        t.join();
    for (const std::string &s : seen)
        EXPECT_EQ(s, expected + expected);
}

// Loads of both languages, both lookups, DN-list walks and decisions on one
// shared ACL, from many threads at once, while TOLVkoblInit runs again: the
// answers stay those of one thread alone (and the thread sanitizer sees no
// race).
TEST(Threads, LoadsLookupsListsAndDecisionsRunTogether) {
    TOLVkoblInit();
    TempDir dir;
    dir.write("site/.kobl", kPolicy);
    dir.write("kobl/.kobl", "<kobl>\n <entry>\n  <cred><auri>https://lists.example/staff</auri>"
                            "</cred>\n  <allow><write/></allow>\n </entry>\n</kobl>\n");
    dir.write("lists/https%3A%2F%2Flists.example%2Fstaff", "/C=XY/O=Example/CN=Ann\n");
    dir.write("lists/sub/other", "/C=XY/O=Example/CN=Bo\n");
    const std::string site = dir.at("site/page.html");
    const std::string kobl = dir.at("kobl/page.html");
    const std::string lists = dir.at("lists");
    TOLVkoblAcl *shared = TOLVxacmlAclLoadforFile(site.c_str());
    ASSERT_NE(shared, nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                if (t == 0 && round % 10 == 0) TOLVkoblInit();
                TOLVkoblUser *ann = user_of("dn:/C=XY/O=Example/CN=Ann");
                if (TOLVkoblUserLoadDNlists(ann, lists.c_str()) != 1) ++wrong;
                TOLVkoblAcl *acl = TOLVkoblAclLoadforFile(kobl.c_str());
                if (TOLVkoblAclTestUser(acl, ann) != TOLV_PERM_WRITE) ++wrong;
                TOLVkoblAclFree(acl);
                if (TOLVkoblAclTestUser(shared, ann) != 5) ++wrong;
                char *name = TOLVxacmlFileFindAclname(site.c_str());
                if (name == nullptr) ++wrong;
                std::free(name);
                TOLVkoblUserFree(ann);
            }
        });
    }
    for (std::thread &t : workers)
        t.join();
    TOLVkoblAclFree(shared);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
