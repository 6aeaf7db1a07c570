// SPDX-License-Identifier: Apache-2.0
// Random ACLs written, read back and compared: what the reader gives equals
// the written model less the documented losses.
#include "tolv_kobl/kobl_internal.h"

#include "support/acl_model.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include <libxml/parser.h>

namespace {

using tolv_test::AclModel;
using tolv_test::describe;

AclModel model_of(const TOLVkoblAcl *acl) {
    return tolv_test::acl_model(acl);
}

// What reading the written document gives back: credentials without AURI
// vanish, levels not above 0 read as 0, only the five permission bits stay,
// trailing white space of an AURI is gone.
AclModel expected_after_roundtrip(const TOLVkoblAcl *acl) {
    return tolv_test::after_acl_roundtrip(tolv_test::acl_model(acl));
}

class RandomAcl {
  public:
    explicit RandomAcl(unsigned seed) : rng_(seed) {}

    TOLVkoblAcl *make() {
        TOLVkoblAcl *acl = TOLVkoblAclNew();
        int entries = pick(0, 6);
        for (int i = 0; i < entries; ++i) {
            TOLVkoblEntry *entry = TOLVkoblEntryNew();
            int creds = pick(0, 4);
            for (int j = 0; j < creds; ++j)
                TOLVkoblEntryAddCred(entry, make_cred());
            TOLVkoblEntryAllowPerm(entry, perm_set());
            TOLVkoblEntryDenyPerm(entry, perm_set());
            TOLVkoblAclAddEntry(acl, entry);
        }
        return acl;
    }

  private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    int perm_set() {
        switch (pick(0, 5)) {
        case 0:
            return 0;
        case 1:
            return pick(0, 31) | (pick(0, 3) << 5); // some bits above the five
        case 2:
            return -1;
        default:
            return pick(0, 31);
        }
    }

    int level() {
        switch (pick(0, 4)) {
        case 0:
            return 0;
        case 1:
            return -pick(1, 1000);
        case 2:
            return pick(0, 1) != 0 ? INT_MAX : INT_MIN;
        default:
            return pick(1, 5);
        }
    }

    // Printable UTF-8 with the characters the writer must escape, inner and
    // leading white space, and sometimes white space at the end.
    std::string auri_text() {
        static const char *pieces[] = {"dn:",
                                       "/C=XY",
                                       "/CN=Test+User",
                                       "fqan:/vo/Role=x",
                                       "<",
                                       ">",
                                       "&",
                                       "'",
                                       "\"",
                                       " ",
                                       "\t",
                                       "\n",
                                       "\xC3\xA9",
                                       "\xE2\x82\xAC",
                                       "\xF0\x9F\x98\x80",
                                       "%2A",
                                       "]]>",
                                       "&amp;",
                                       "kobl:any-user"};
        std::string text;
        int n = pick(1, 8);
        for (int i = 0; i < n; ++i)
            text += pieces[pick(0, static_cast<int>(std::size(pieces)) - 1)];
        if (pick(0, 3) == 0) text += pick(0, 1) != 0 ? " \n" : "\t";
        return text;
    }

    TOLVkoblCred *make_cred() {
        TOLVkoblCred *cred;
        switch (pick(0, 7)) {
        case 0: // typed credential left without AURI
            cred = TOLVkoblCredNew("person");
            TOLVkoblCredAddValue(cred, "email", "x");
            break;
        case 1: // typed credential that never got a value
            cred = TOLVkoblCredNew("dns");
            break;
        default: {
            // Built directly so that trailing white space survives to the writer.
            cred = TOLVkoblCredCreate("", nullptr);
            std::free(cred->auri);
            cred->auri = strdup(auri_text().c_str());
        }
        }
        cred->nist_loa = level();
        cred->delegation = level();
        return cred;
    }

    std::mt19937 rng_;
};

TOLVkoblAcl *parse_file(const std::string &path) {
    xmlDoc *doc = xmlParseFile(path.c_str());
    if (doc == nullptr) return nullptr;
    TOLVkoblAcl *acl = TOLVkoblAclParse(doc, xmlDocGetRootElement(doc), nullptr);
    xmlFreeDoc(doc);
    return acl;
}

bool holds_credential_without_auri(const TOLVkoblAcl *acl) {
    for (const TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next)
        for (const TOLVkoblCred *c = e->creds; c != nullptr; c = c->next)
            if (c->auri == nullptr || c->auri[0] == '\0') return true;
    return false;
}

// Removes every credential with a null or empty AURI.
void drop_credentials_without_auri(TOLVkoblAcl *acl) {
    for (TOLVkoblEntry *e = acl->entries; e != nullptr; e = e->next) {
        TOLVkoblCred **link = &e->creds;
        while (*link != nullptr) {
            TOLVkoblCred *c = *link;
            if (c->auri != nullptr && c->auri[0] != '\0') {
                link = &c->next;
                continue;
            }
            *link = c->next;
            TOLVkoblCredFree(c);
        }
    }
}

TEST(AclRoundTrip, SavedAndLoadedRandomAcls) {
    TOLVkoblInit();
    tolv_test::TempDir dir;
    std::string path = dir.at(".kobl");
    for (unsigned seed = 1; seed <= 300; ++seed) {
        RandomAcl random(seed);
        TOLVkoblAcl *acl = random.make();
        // An ACL holding a credential without AURI is refused, since the
        // writer would leave the credential out; without them it is saved.
        if (holds_credential_without_auri(acl)) {
            ASSERT_EQ(TOLVkoblAclSave(acl, path.c_str()), 0) << "seed " << seed;
            drop_credentials_without_auri(acl);
        }
        ASSERT_EQ(TOLVkoblAclSave(acl, path.c_str()), 1) << "seed " << seed;
        TOLVkoblAcl *back = parse_file(path);
        ASSERT_NE(back, nullptr) << "seed " << seed << "\n" << *tolv_test::read_file(path);
        EXPECT_EQ(describe(model_of(back)), describe(expected_after_roundtrip(acl)))
            << "seed " << seed << "\n"
            << *tolv_test::read_file(path);
        // What was read, written and read again, loses only what a first trip
        // had left for a second (an AURI of white space alone read back empty).
        std::string second = tolv_test::capture([&](std::FILE *f) { TOLVkoblAclPrint(back, f); });
        TOLVkoblAcl *again = nullptr;
        {
            tolv_test::XmlDoc doc(second);
            again = TOLVkoblAclParse(doc.doc(), doc.root(), nullptr);
        }
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(describe(model_of(again)), describe(expected_after_roundtrip(back)))
            << "seed " << seed;
        TOLVkoblAclFree(again);
        TOLVkoblAclFree(back);
        TOLVkoblAclFree(acl);
    }
}

TEST(AclRoundTrip, PrintedWithBlankNodesKept) {
    // Without TOLVkoblInit the parser keeps blank text between elements; the
    // reader skips it itself and gives the same ACLs.
    for (unsigned seed = 1000; seed < 1100; ++seed) {
        RandomAcl random(seed);
        TOLVkoblAcl *acl = random.make();
        std::string text = tolv_test::capture([&](std::FILE *f) { TOLVkoblAclPrint(acl, f); });
        tolv_test::XmlDoc doc(text);
        ASSERT_NE(doc.root(), nullptr) << text;
        TOLVkoblAcl *back = TOLVkoblAclParse(doc.doc(), doc.root(), nullptr);
        ASSERT_NE(back, nullptr) << text;
        EXPECT_EQ(describe(model_of(back)), describe(expected_after_roundtrip(acl)))
            << "seed " << seed << "\n"
            << text;
        TOLVkoblAclFree(back);
        TOLVkoblAclFree(acl);
    }
}

} // namespace
