// SPDX-License-Identifier: Apache-2.0
// Credentials: AURI text, typed credentials with name-value pairs, the cred
// element writer, comparison and release.
#include "tolv_kobl/kobl_internal.h"

#include "support/records.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using tolv_test::Cred;

TEST(CredCreate, JoinsAndTrimsTrailingWhiteSpaceOnly) {
    // The two parts are joined before the trim. In the row with "dn:/A \t" and " \v\f\r" the white
    // space at the end of the first part goes too, which trimming the second part alone would
    // leave. Leading and inner white space stays, as in "a b c".
    const struct {
        const char *a, *b, *auri;
    } cases[] = {
        {"dn:/C=XY/CN=A  \n", nullptr, "dn:/C=XY/CN=A"},
        {"  dn:/X", nullptr, "  dn:/X"},
        {"   ", nullptr, ""},
        {"kobl:", "any-user", "kobl:any-user"},
        {nullptr, "fqan:/vo", "fqan:/vo"},
        {"dn:/A \t", " \v\f\r", "dn:/A"},
        {"dn:/A", "  ", "dn:/A"},
        {"", "", ""},
        {"a b", " c", "a b c"},
    };
    for (const auto &c : cases) {
        Cred cred(TOLVkoblCredCreate(c.a, c.b));
        // Has to be an ASSERT, because the lines below dereference the pointer.
        ASSERT_NE(cred, nullptr);
        EXPECT_STREQ(cred->auri, c.auri);
        EXPECT_EQ(cred->delegation, 0);
        EXPECT_EQ(cred->nist_loa, 0);
        EXPECT_EQ(cred->aux1, 0);
        EXPECT_EQ(cred->aux2, 0);
        EXPECT_EQ(cred->next, nullptr);
    }
    // Only two null parts give no credential. One null part counts as empty text, and two empty
    // strings still make a credential with an empty AURI.
    EXPECT_EQ(TOLVkoblCredCreate(nullptr, nullptr), nullptr);
}

// Two of the types carry a complete AURI from the start. The other five begin with an empty one,
// which stays so until a value is added.
TEST(CredNew, KnowsSevenTypesCaseSensitively) {
    const struct {
        const char *type, *auri;
    } known[] = {{"person", ""},
                 {"voms", ""},
                 {"dn-list", ""},
                 {"dns", ""},
                 {"level", ""},
                 {"any-user", "kobl:any-user"},
                 {"auth-user", "kobl:auth-user"}};
    for (const auto &k : known) {
        Cred cred(TOLVkoblCredNew(k.type));
        ASSERT_NE(cred, nullptr) << k.type;
        EXPECT_STREQ(cred->auri, k.auri);
    }
    // Near misses: another case, a shortened name and a trailing space. The type must match as a
    // whole and is not trimmed, unlike the values.
    for (const char *unknown : {"Person", "dn", "any", "", "cred", "person "})
        EXPECT_EQ(TOLVkoblCredNew(unknown), nullptr) << unknown;
    EXPECT_EQ(TOLVkoblCredNew(nullptr), nullptr);
}

TEST(CredAddValue, FormsTheAuriFromTheTrimmedEncodedValue) {
    // The name picks the prefix, and a url gets none. In the value a space becomes +, * becomes
    // %2A and : becomes %3A, while / and = stay. A value of white space alone still succeeds and
    // leaves the bare prefix "dn:". The any-user row shows a preset AURI being replaced.
    const struct {
        const char *type, *name, *value, *auri;
    } cases[] = {
        {"person", "dn", "  /C=XY/O=Org/CN=Test User\n", "dn:/C=XY/O=Org/CN=Test+User"},
        {"voms", "fqan", "/vo/Role=x", "fqan:/vo/Role=x"},
        {"dn-list", "url", "https://h/list", "https%3A//h/list"},
        {"dns", "hostname", "*.example.org", "dns:%2A.example.org"},
        {"level", "nist-loa", " 2 ", "nist-loa:2"},
        {"person", "dn", "   ", "dn:"},
        {"any-user", "fqan", "/x", "fqan:/x"},
    };
    for (const auto &c : cases) {
        Cred cred(TOLVkoblCredNew(c.type));
        ASSERT_NE(cred, nullptr);
        EXPECT_EQ(TOLVkoblCredAddValue(cred.get(), c.name, c.value), 1) << c.value;
        EXPECT_STREQ(cred->auri, c.auri);
    }
}

// Each known name replaces the whole AURI instead of adding to it, and neither the way the
// credential was made nor its type limits which names it takes.
TEST(CredAddValue, TheLastKnownValueWinsWhateverTheType) {
    Cred cred(TOLVkoblCredCreate("dn:/X", nullptr));
    ASSERT_NE(cred, nullptr);
    EXPECT_EQ(TOLVkoblCredAddValue(cred.get(), "fqan", "/vo"), 1);
    EXPECT_STREQ(cred->auri, "fqan:/vo");
    EXPECT_EQ(TOLVkoblCredAddValue(cred.get(), "hostname", "h"), 1);
    EXPECT_STREQ(cred->auri, "dns:h");
}

TEST(CredAddValue, AnUnknownNameLeavesTheCredentialWithoutAuriForGood) {
    Cred cred(TOLVkoblCredNew("person"));
    ASSERT_NE(cred, nullptr);
    // Names are case sensitive, so "DN" is unknown. The failure also turns the empty AURI into a
    // null one, and that null is what blocks the correct "dn" afterwards.
    EXPECT_EQ(TOLVkoblCredAddValue(cred.get(), "DN", "/CN=x"), 0);
    EXPECT_EQ(cred->auri, nullptr);
    EXPECT_EQ(TOLVkoblCredAddValue(cred.get(), "dn", "/CN=x"), 0);
    EXPECT_EQ(cred->auri, nullptr);
    // `TOLVkoblCredAddValue` answers 0 for every failure. The internal call tells a credential
    // that can no longer take a value from a name that is not known.
    EXPECT_EQ(tolv::set_cred_value(cred.get(), "dn", "/CN=x"), tolv::CredValue::not_settable);
}

TEST(CredAddValue, NullArgumentsChangeNothing) {
    EXPECT_EQ(TOLVkoblCredAddValue(nullptr, "dn", "/x"), 0);
    Cred cred(TOLVkoblCredNew("person"));
    ASSERT_NE(cred, nullptr);
    // A null name differs from an unknown one: the AURI stays empty rather than null, so the
    // credential can still be given a value.
    EXPECT_EQ(TOLVkoblCredAddValue(cred.get(), nullptr, "/x"), 0);
    EXPECT_STREQ(cred->auri, "");
    EXPECT_EQ(TOLVkoblCredAddValue(cred.get(), "dn", nullptr), 0);
    EXPECT_STREQ(cred->auri, "");
    EXPECT_EQ(tolv::set_cred_value(cred.get(), "email", "x"), tolv::CredValue::unknown_name);
}

// Ties the result to the output for each caller: 0 must go with no text and 1 with some. The start
// value of -1 matches neither.
std::string print(const TOLVkoblCred &cred) {
    int result = -1;
    std::string out = tolv_test::capture([&](FILE *f) { result = TOLVkoblCredPrint(&cred, f); });
    EXPECT_EQ(result, out.empty() ? 0 : 1);
    return out;
}

TEST(CredPrint, WritesTheCredElementWithEscapesAndPositiveLevels) {
    // The credential lives on the stack and borrows this array as its AURI, so it must not be
    // given to `TOLVkoblCredFree`.
    char auri[] = "a<b&'\"c>";
    TOLVkoblCred cred{};
    cred.auri = auri;
    EXPECT_EQ(print(cred), "<cred>\n<auri>a&lt;b&amp;&apos;&quot;c&gt;</auri>\n</cred>\n");
    cred.nist_loa = 2;
    EXPECT_EQ(print(cred), "<cred>\n<auri>a&lt;b&amp;&apos;&quot;c&gt;</auri>\n"
                           "<nist-loa>2</nist-loa>\n</cred>\n");
    cred.delegation = 3;
    // The negative level makes the nist-loa element vanish, while the delegation set just before
    // is still written.
    cred.nist_loa = -1;
    EXPECT_EQ(print(cred), "<cred>\n<auri>a&lt;b&amp;&apos;&quot;c&gt;</auri>\n"
                           "<delegation>3</delegation>\n</cred>\n");
    cred.nist_loa = 1;
    // nist-loa comes before delegation in the output, although delegation was assigned first.
    EXPECT_EQ(print(cred), "<cred>\n<auri>a&lt;b&amp;&apos;&quot;c&gt;</auri>\n"
                           "<nist-loa>1</nist-loa>\n<delegation>3</delegation>\n</cred>\n");
    char control[] = "x\x01\xFFy";
    // Starting again from a zeroed record clears both levels, so only the AURI element is
    // expected. Its bytes 0x01 and 0xFF pass through unchanged.
    cred = TOLVkoblCred{};
    cred.auri = control;
    EXPECT_EQ(print(cred), "<cred>\n<auri>x\x01\xFFy</auri>\n</cred>\n");
}

TEST(CredPrint, WritesNothingWithoutAuri) {
    TOLVkoblCred cred{};
    EXPECT_EQ(print(cred), "");
    char empty[] = "";
    cred.auri = empty;
    EXPECT_EQ(print(cred), "");
    EXPECT_EQ(TOLVkoblCredPrint(nullptr, stdout), 0);
    EXPECT_EQ(TOLVkoblCredPrint(&cred, nullptr), 0);
}

TEST(CredCmpAuri, OrdersNullsFirstAndKeepsStrcmp) {
    // `a` and `a2` are separate records with equal text, so a result of 0 shows that the text is
    // compared and not the pointers.
    Cred a(TOLVkoblCredCreate("a", nullptr)), b(TOLVkoblCredCreate("b", nullptr)),
        a2(TOLVkoblCredCreate("a", nullptr));
    // Its AURI is null. Such a record sorts just as a null pointer does: before any text, and
    // equal to another like it.
    TOLVkoblCred none{};
    // For two texts only the sign is checked, as strcmp promises no more. The cases with a null
    // are held to exactly 1, -1 or 0.
    EXPECT_LT(TOLVkoblCredCmpAuri(a.get(), b.get()), 0);
    EXPECT_GT(TOLVkoblCredCmpAuri(b.get(), a.get()), 0);
    EXPECT_EQ(TOLVkoblCredCmpAuri(a.get(), a2.get()), 0);
    EXPECT_EQ(TOLVkoblCredCmpAuri(a.get(), nullptr), 1);
    EXPECT_EQ(TOLVkoblCredCmpAuri(nullptr, a.get()), -1);
    EXPECT_EQ(TOLVkoblCredCmpAuri(nullptr, nullptr), 0);
    EXPECT_EQ(TOLVkoblCredCmpAuri(&none, &none), 0);
    EXPECT_EQ(TOLVkoblCredCmpAuri(&none, a.get()), -1);
    EXPECT_EQ(TOLVkoblCredCmpAuri(a.get(), &none), 1);
}

TEST(CredFree, ReleasesOneOrAWholeList) {
    EXPECT_EQ(TOLVkoblCredFree(nullptr), 1);
    tolv::free_cred_list(nullptr); // ignored
    TOLVkoblCred *first = TOLVkoblCredCreate("a", nullptr);
    TOLVkoblCred *second = TOLVkoblCredCreate("b", nullptr);
    ASSERT_TRUE(first && second);
    // Linked by hand to show the difference between the two calls: `TOLVkoblCredFree` ignores
    // `next`, while `free_cred_list` follows it to the end.
    first->next = second;
    // Releasing the first alone leaves the second to its holder.
    EXPECT_EQ(TOLVkoblCredFree(first), 1);
    // Reads the second record after the first is gone, which is valid only because the first
    // release did not follow the link.
    EXPECT_STREQ(second->auri, "b");
    TOLVkoblCred *third = TOLVkoblCredCreate("c", nullptr);
    second->next = third;
    tolv::free_cred_list(second); // the sanitizer build checks nothing leaks
}

} // namespace
