// SPDX-License-Identifier: Apache-2.0
// Permissions and credentials in words: table order, snprintf's contract,
// the host's own table, and every credential form decoded on one line.
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The return value counts the whole text, not the part that fitted, so comparing it with strlen
// also catches a cut. All five words with their blanks come to 26 characters, well inside the 64
// bytes.
std::string words(TOLVkoblPerm perm) {
    char buf[64];
    const size_t n = TOLVkoblPermWords(perm, buf, sizeof buf);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

TEST(PermWords, TableOrderOneBlankBetween) {
    EXPECT_EQ(words(TOLV_PERM_NONE), "");
    EXPECT_EQ(words(TOLV_PERM_LIST | TOLV_PERM_READ), "read list");
    EXPECT_EQ(words(TOLV_PERM_ADMIN), "admin");
    EXPECT_EQ(words(31), "read exec list write admin");
    // Bits no row names are not words.
    EXPECT_EQ(words(64 | TOLV_PERM_WRITE), "write");
}

TEST(PermWords, WritesAsSnprintfDoes) {
    const std::string whole = "read exec list";
    const TOLVkoblPerm perm = TOLV_PERM_READ | TOLV_PERM_EXEC | TOLV_PERM_LIST;
    EXPECT_EQ(TOLVkoblPermWords(perm, nullptr, 0), whole.size());
    // whole has 14 characters, so the sizes run from 1 to 16: size 1 leaves room for the
    // terminator alone, 5 keeps "read", 15 is the first that holds everything, and 16 has a byte
    // to spare. buf[size] stays inside the 32 bytes throughout.
    for (size_t size = 1; size <= whole.size() + 2; ++size) {
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(TOLVkoblPermWords(perm, buf, size), whole.size());
        const size_t kept = std::min(size - 1, whole.size());
        EXPECT_EQ(std::string(buf), whole.substr(0, kept)) << "size " << size;
        EXPECT_EQ(buf[size], '#') << "wrote past size " << size;
    }
    char untouched = '#';
    EXPECT_EQ(TOLVkoblPermWords(perm, &untouched, 0), whole.size());
    EXPECT_EQ(untouched, '#');
}

TEST(PermWords, FollowsTheHostsTable) {
    // tolv_perm_vals and tolv_perm_syms are globals, so both are saved here and put back at the
    // end for the tests that run later. Only EXPECT checks may stand in between: a fatal ASSERT
    // would return before the restore.
    const int saved_vals[7] = {tolv_perm_vals[0], tolv_perm_vals[1], tolv_perm_vals[2],
                               tolv_perm_vals[3], tolv_perm_vals[4], tolv_perm_vals[5],
                               tolv_perm_vals[6]};
    const char *saved_syms[7];
    std::memcpy(saved_syms, tolv_perm_syms, sizeof saved_syms);
    tolv_perm_syms[1] = "lire";
    // Row 3 is the list row. A row's word is given only when all its bits are set, so read alone
    // must no longer bring up "list".
    tolv_perm_vals[3] = TOLV_PERM_LIST | TOLV_PERM_READ; // a row needing both bits
    EXPECT_EQ(words(TOLV_PERM_READ), "lire");
    EXPECT_EQ(words(TOLV_PERM_READ | TOLV_PERM_LIST), "lire list");
    tolv_perm_syms[3] = nullptr; // the table ends early
    EXPECT_EQ(words(31), "lire exec");
    std::memcpy(tolv_perm_vals, saved_vals, sizeof saved_vals);
    std::memcpy(tolv_perm_syms, saved_syms, sizeof saved_syms);
}

// A failed creation and null words each give a text of their own, so they show up in the
// comparison instead of crashing. The C string is copied before it is freed.
std::string cred_words(const char *auri, int loa = 0) {
    TOLVkoblCred *cred = TOLVkoblCredCreate(auri, nullptr);
    if (cred == nullptr) return "(no credential)";
    cred->nist_loa = loa;
    char *w = TOLVkoblCredWords(cred);
    std::string out = w != nullptr ? w : "(null)";
    std::free(w);
    TOLVkoblCredFree(cred);
    return out;
}

TEST(CredWords, EveryFormDecoded) {
    struct Case {
        const char *auri;
        int loa;
        const char *words;
    };
    // Decoding comes before escaping: %0A turns into a newline, which is then written as the four
    // characters \x0a, and a decoded backslash as \x5c.
    const Case cases[] = {
        {"dn:/C=XY/O=Research+Group/CN=Jos%C3%A9", 0, "dn /C=XY/O=Research Group/CN=José"},
        {"dn:/C=XY/CN=Ann+Smith", 2, "dn /C=XY/CN=Ann Smith (nist-loa 2)"},
        {"dn:/C=XY/CN=A%2BB", 0, "dn /C=XY/CN=A+B"},
        {"fqan:/vo/Role=x", 0, "fqan /vo/Role=x"},
        {"nist-loa:2", 0, "nist-loa 2"},
        {"dns:*.example.org", 0, "host *.example.org"},
        {"kobl:any-user", 0, "any user"},
        {"kobl:auth-user", 0, "any authenticated user"},
        {"https://example.org/lists/staff", 3,
         "dn-list https://example.org/lists/staff (nist-loa 3)"},
        // A list's AURI is shown as it must match, never decoded again.
        {"https%3A//example.org/l%20x", 0, "dn-list https%3A//example.org/l%20x"},
        {"kobl:other", 0, "kobl:other"},
        // Control bytes and backslashes never break the line.
        {"dn:/CN=Eve%0Aentry+1+grants+admin", 0, "dn /CN=Eve\\x0aentry 1 grants admin"},
        {"dn:/CN=a%5Cb%7F", 0, "dn /CN=a\\x5cb\\x7f"},
        {"", 0, "(empty AURI)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cred_words(c.auri, c.loa), c.words) << c.auri;
    // A long value is decoded whole.
    const std::string name(1000, 'n');
    EXPECT_EQ(cred_words(("dn:/CN=" + name + "+x").c_str()), "dn /CN=" + name + " x");
}

TEST(CredWords, CredentialWithoutAuriAndNull) {
    TOLVkoblCred *cred = TOLVkoblCredNew("person");
    ASSERT_NE(cred, nullptr);
    // The pointer is cleared as well as freed, since TOLVkoblCredFree still gets this credential
    // later and must not meet a dangling pointer.
    std::free(cred->auri);
    cred->auri = nullptr;
    char *w = TOLVkoblCredWords(cred);
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w, "(credential without AURI, held by nobody)");
    std::free(w);
    TOLVkoblCredFree(cred);
    EXPECT_EQ(TOLVkoblCredWords(nullptr), nullptr);
}

} // namespace
