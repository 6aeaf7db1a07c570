// SPDX-License-Identifier: Apache-2.0
// Allocation failures while reading ACL documents, building users and
// walking DN lists: refusal or a clean partial result, nothing leaked.
#include "inject_driver.h"

#include "support/acl_model.h"
#include "support/test_support.h"
#include "tolvanex.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libxml/tree.h>

namespace {

using inject::expect_copes;
using inject::outcome;
using inject::Verdict;
using inject::Window;

// Runs the ACL parser, the entry parser, user creation and the DN-list walk while allocations
// fail. Each test gives expect_copes a lambda that builds its fixture, makes the call under test
// inside the scope of a Window, and then judges and frees the result after that scope has closed,
// so that setup and checking stay outside it. The lambda answers with a Verdict: right result,
// clean refusal or wrong. The walk is also compared between runs, through a list of credentials
// that outlives the lambda.
std::vector<std::string> auris_of(const TOLVkoblCred *c) {
    std::vector<std::string> out;
    for (; c != nullptr; c = c->next)
        out.emplace_back(c->auri != nullptr ? c->auri : "(null)");
    return out;
}

using tolv_test::describe_acl;

const char kDocument[] = "<kobl version=\"0.9.0\">\n"
                         "<entry><cred><auri>dn:/C=XY/CN=A</auri><nist-loa>2</nist-loa></cred>"
                         "<allow><read/><list/></allow><deny><write/></deny></entry>\n"
                         "<entry><person><dn>/C=XY/CN=Test User</dn></person><any-user/>"
                         "<dns><hostname>*.example.org</hostname></dns><allow><admin/></allow>"
                         "</entry>\n<entry/>\n</kobl>\n";
// Each group is allowed/denied and then the credentials. Read and list add up to 5, write is 8 and
// admin 16; the empty third entry still shows as {0/0}. Names are kept URL-encoded, so the space
// turns into + and the * into %2A.
const char kDocumentRead[] = "{5/8 dn:/C=XY/CN=A}{16/0 dn:/C=XY/CN=Test+User kobl:any-user "
                             "dns:%2A.example.org}{0/0}";

TEST(Inject, AclParse) {
    expect_copes([] {
        tolv_test::XmlDoc doc(kDocument);
        if (doc.root() == nullptr) return inject::wrong("fixture not well-formed");
        TOLVkoblAcl *acl;
        {
            // The inner braces end the Window before describe_acl builds its strings; with a wider
            // scope the test's own allocations would fall inside it.
            Window w;
            acl = TOLVkoblAclParse(doc.doc(), doc.root(), nullptr);
        }
        Verdict v =
            outcome(acl != nullptr, acl && describe_acl(acl) == kDocumentRead, "ACL read wrong");
        TOLVkoblAclFree(acl);
        return v;
    });
}

TEST(Inject, KOBLparseEntry) {
    expect_copes([] {
        tolv_test::XmlDoc doc(kDocument);
        xmlNode *entry = doc.root() != nullptr ? xmlFirstElementChild(doc.root()) : nullptr;
        if (entry == nullptr) return inject::wrong("fixture has no entry");
        // Moves on to the second entry, which holds three kinds of credential. The element-sibling
        // call steps over the newline text node between the entries.
        entry = xmlNextElementSibling(entry);
        TOLVkoblEntry *e;
        {
            Window w;
            e = KOBLparseEntry(entry);
        }
        Verdict v =
            outcome(e != nullptr,
                    e && e->allowed == 16 &&
                        auris_of(e->creds) == std::vector<std::string>{"dn:/C=XY/CN=Test+User",
                                                                       "kobl:any-user",
                                                                       "dns:%2A.example.org"},
                    "entry read wrong");
        TOLVkoblEntryFree(e);
        return v;
    });
}

TEST(Inject, UserNewLeavesTheCredentialToTheCaller) {
    expect_copes([] {
        TOLVkoblCred *cred = TOLVkoblCredCreate("dn:/C=XY/CN=A", nullptr);
        if (cred == nullptr) return inject::wrong("setup");
        TOLVkoblUser *user;
        {
            Window w;
            user = TOLVkoblUserNew(cred);
        }
        if (user == nullptr) {
            // Still the caller's: releasing it here must balance the count.
            TOLVkoblCredFree(cred);
            return inject::failed_cleanly();
        }
        // On success the user has taken over this very credential, not a copy, so freeing the user
        // is the only release on this path.
        Verdict v = outcome(true, user->creds == cred && user->dnlists == nullptr, "user wrong");
        TOLVkoblUserFree(user);
        return v;
    });
}

int open_descriptors() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    // The count includes the dot entries and the descriptor opendir itself holds. That surplus is
    // the same on each call, so only the difference between two counts means anything.
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

// Every credential the walk added must be one it adds with memory to
// spare, in the same order; running out may only leave some out.
bool is_subsequence(const std::vector<std::string> &part, const std::vector<std::string> &whole) {
    // One pass over whole, moving i on at each match. With whole {a, b, c}, part {a, c} ends at i
    // = 2 and passes, while {c, a} stops at i = 1 and fails.
    std::size_t i = 0;
    for (const std::string &s : whole)
        if (i < part.size() && part[i] == s) ++i;
    return i == part.size();
}

TEST(Inject, DnListWalk) {
    tolv_test::TempDir dir;
    // The file names are URL-encoded list names. The contents vary the line handling: CRLF
    // endings, no final newline, leading blank lines, and a DN that merely begins with the wanted
    // one and must not match.
    dir.write("lists/https%3A%2F%2Fgroups.example%2Fa", "/C=XY/CN=Other\r\n/C=XY/CN=Test User\r\n");
    dir.write("lists/sub/team+one", "/C=XY/CN=Test User");
    dir.write("lists/sub/deeper/not-here", "/C=XY/CN=Test User2\n");
    dir.write("more/list%3Atwo", "\n\n/C=XY/CN=Test User\n");
    // The empty element and the missing directory are part of a normal path: the walk must still
    // return 1 with them present.
    const std::string path = dir.at("lists") + ":" + dir.at("more") + "::" + dir.at("missing");
    // Declared outside both loops, so the list from the very first run is the yardstick for both
    // functions.
    std::vector<std::string> all;
    for (bool set : {false, true}) {
        SCOPED_TRACE(set ? "TOLVkoblUserSetDNlists" : "TOLVkoblUserLoadDNlists");
        expect_copes([&] {
            TOLVkoblUser *user =
                TOLVkoblUserNew(TOLVkoblCredCreate("dn:/C=XY/CN=Test+User", nullptr));
            if (user == nullptr) return inject::wrong("setup");
            // Set to a distinct value before the walk, since the credentials added from lists must
            // carry the level of the DN they matched.
            user->creds->nist_loa = 3;
            int fds = open_descriptors();
            int ok;
            {
                Window w;
                ok = set ? TOLVkoblUserSetDNlists(user, path.c_str())
                         : TOLVkoblUserLoadDNlists(user, path.c_str());
            }
            // Starts at next because the first credential is the user's own DN, not a list.
            std::vector<std::string> got = auris_of(user->creds->next);
            bool levels = true;
            for (const TOLVkoblCred *c = user->creds->next; c != nullptr; c = c->next)
                levels = levels && c->nist_loa == 3;
            // Only the Set variant has to record the path in the user; this must be read before
            // the user is freed.
            bool stored = !set || (user->dnlists != nullptr && path == user->dnlists);
            TOLVkoblUserFree(user);
            if (open_descriptors() != fds) return inject::wrong("descriptor left open");
            if (!levels) return inject::wrong("list credential without the DN's level");
            if (all.empty()) all = got; // the first run has memory to spare
            // 1 only for a walk that read everything; a walk cut short says so.
            if (ok == 1)
                return outcome(true, got.size() == 3 && stored && got == all,
                               "walk returned 1 without every list");
            if (ok != 0) return inject::wrong("walk returned other than 0 or 1");
            return is_subsequence(got, all) ? inject::failed_cleanly()
                                            : inject::wrong("credential not found by a full walk");
        });
    }
    // These are the decoded file names, without not-here. Both sides are sorted only now, as
    // directory order is not fixed and the runs above needed the order of the walk.
    std::vector<std::string> want = {"https://groups.example/a", "team one", "list:two"};
    std::sort(all.begin(), all.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(all, want);
}

} // namespace
