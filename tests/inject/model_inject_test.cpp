// SPDX-License-Identifier: Apache-2.0
// Allocation failures in credentials, entries, ACLs, their saving and URL
// coding: each ends in the documented failure result, with nothing leaked.
#include "inject_driver.h"

#include "support/test_support.h"
#include "tolvanex.h"

#include <cstdlib>
#include <cstring>

namespace {

using inject::expect_copes;
using inject::outcome;
using inject::Verdict;
using inject::Window;

// Runs a library call inside a Window's scope, then judges the result against an expected string
// or empty fields. Each test hands expect_copes a closure that makes the call, closes the Window,
// turns the result into a Verdict and frees what the run made, so comparing and freeing stay
// outside the Window. What a run changes is set up again inside the closure. The helper here
// answers false for a null first string, so a missing AURI or result counts as a mismatch and
// never reaches strcmp.
bool same(const char *a, const char *b) {
    return a != nullptr && std::strcmp(a, b) == 0;
}

TEST(Inject, CredCreate) {
    const struct {
        const char *text, *more, *auri;
    } cases[] = {
        {"dn:/C=XY/CN=A  \n", nullptr, "dn:/C=XY/CN=A"},
        {"kobl:", "any-user", "kobl:any-user"},
        {nullptr, "fqan:/vo ", "fqan:/vo"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.auri);
        expect_copes([&] {
            TOLVkoblCred *cred;
            {
                Window w;
                cred = TOLVkoblCredCreate(c.text, c.more);
            }
            // Both arguments are evaluated before outcome is entered, so the second needs its own
            // null test: without it a failed creation would read cred->auri through a null
            // pointer.
            Verdict v = outcome(cred != nullptr, cred && same(cred->auri, c.auri), "wrong AURI");
            TOLVkoblCredFree(cred);
            return v;
        });
    }
}

TEST(Inject, CredNew) {
    const struct {
        const char *type, *auri;
    } cases[] = {{"person", ""},
                 {"dns", ""},
                 {"any-user", "kobl:any-user"},
                 {"auth-user", "kobl:auth-user"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        expect_copes([&] {
            TOLVkoblCred *cred;
            {
                Window w;
                cred = TOLVkoblCredNew(c.type);
            }
            Verdict v = outcome(cred != nullptr, cred && same(cred->auri, c.auri), "wrong AURI");
            TOLVkoblCredFree(cred);
            return v;
        });
    }
}

// The values show the coding by name: a dn loses its outer white space and its inner space becomes
// +, a url keeps its slashes while its colon becomes %3A, and a hostname gets the dns: prefix,
// with * as %2A.
TEST(Inject, CredAddValueKeepsTheCredentialWhenMemoryRunsOut) {
    const struct {
        const char *name, *value, *auri;
    } cases[] = {
        {"dn", "  /C=XY/O=Org/CN=Test User\n", "dn:/C=XY/O=Org/CN=Test+User"},
        {"url", "https://lists.example/x", "https%3A//lists.example/x"},
        {"hostname", "*.example.org", "dns:%2A.example.org"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_copes([&] {
            TOLVkoblCred *cred = TOLVkoblCredCreate("fqan:/old", nullptr);
            // No Window is open yet, so a null here is not the failure under test and must not
            // pass as a clean one.
            if (cred == nullptr) return inject::wrong("setup");
            int ok;
            {
                Window w;
                ok = TOLVkoblCredAddValue(cred, c.name, c.value);
            }
            // Only 1 counts as success. After any other result the AURI must still read fqan:/old,
            // so a half-made change is caught.
            Verdict v = ok == 1 ? outcome(true, same(cred->auri, c.auri), "wrong AURI")
                                : (same(cred->auri, "fqan:/old") ? inject::failed_cleanly()
                                                                 : inject::wrong("AURI changed"));
            TOLVkoblCredFree(cred);
            return v;
        });
    }
}

TEST(Inject, EntryAndAclNew) {
    expect_copes([] {
        TOLVkoblEntry *entry;
        {
            Window w;
            entry = TOLVkoblEntryNew();
        }
        Verdict v =
            outcome(entry != nullptr,
                    entry && !entry->creds && !entry->allowed && !entry->denied && !entry->next,
                    "entry not empty");
        TOLVkoblEntryFree(entry);
        return v;
    });
    expect_copes([] {
        TOLVkoblAcl *acl;
        {
            Window w;
            acl = TOLVkoblAclNew();
        }
        Verdict v = outcome(acl != nullptr, acl && acl->entries == nullptr, "ACL not empty");
        TOLVkoblAclFree(acl);
        return v;
    });
}

// Encode turns a space into %20 and a slash into %2F, where Mildencode writes + and keeps both the
// slash and =. Decode takes + as a space and accepts lower-case hex digits: %4a gives J.
TEST(Inject, UrlCoding) {
    const struct {
        char *(*code)(const char *);
        const char *in, *out;
    } cases[] = {
        {TOLVhttpUrlEncode, "a b/c=d@e_f-g.h~", "a%20b%2Fc%3Dd%40e_f-g.h%7E"},
        {TOLVhttpUrlMildencode, "a b/c=d@e_f-g.h~", "a+b/c=d@e_f-g.h%7E"},
        {TOLVhttpUrlDecode, "a+b%41%4a", "a bAJ"},
        {TOLVhttpUrlEncode, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        expect_copes([&] {
            char *out;
            {
                Window w;
                out = c.code(c.in);
            }
            Verdict v = outcome(out != nullptr, same(out, c.out), "wrong coding");
            std::free(out);
            return v;
        });
    }
}

TEST(Inject, AclSaveWritesTheWholeDocumentOrReportsFailure) {
    tolv_test::TempDir dir;
    const std::string path = dir.at("acl.xml");
    const std::string expected = "<?xml version=\"1.0\"?>\n<kobl version=\"0.9.0\">\n<entry>\n"
                                 "<cred>\n<auri>dn:/C=XY/CN=Test+User</auri>\n</cred>\n"
                                 "<allow><read/><list/></allow>\n<deny><write/></deny>\n"
                                 "</entry>\n</kobl>\n";
    TOLVkoblAcl *acl = TOLVkoblAclNew();
    TOLVkoblEntry *entry = TOLVkoblEntryNew();
    ASSERT_TRUE(acl && entry);
    // The ACL takes over the entry, and the entry its credential, so the single AclFree at the end
    // releases all three.
    TOLVkoblAclAddEntry(acl, entry);
    TOLVkoblEntryAddCred(entry, TOLVkoblCredCreate("dn:/C=XY/CN=Test+User", nullptr));
    TOLVkoblEntryAllowPerm(entry, TOLV_PERM_READ | TOLV_PERM_LIST);
    TOLVkoblEntryDenyPerm(entry, TOLV_PERM_WRITE);
    expect_copes([&] {
        // Put back for every run: after a successful save the file holds the whole document, and a
        // later failed save would then seem to have changed it.
        tolv_test::write_file(path, "before");
        int ok;
        {
            Window w;
            ok = TOLVkoblAclSave(acl, path.c_str());
        }
        std::optional<std::string> got = tolv_test::read_file(path);
        // An empty optional equals neither string, so a target that cannot be read back is judged
        // wrong on both paths.
        if (ok == 1) return outcome(true, got == expected, "saved document differs");
        return got == std::string("before") ? inject::failed_cleanly()
                                            : inject::wrong("file changed by a failed save");
    });
    TOLVkoblAclFree(acl);
}

} // namespace
