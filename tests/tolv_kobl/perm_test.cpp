// SPDX-License-Identifier: Apache-2.0
// Permission names and bits, and the host's power to change the tables.
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(PermToChar, NamesTheHighestBitHeld) {
    const struct {
        TOLVkoblPerm perm;
        const char *name;
    } cases[] = {{0, nullptr},  {1, "read"},   {2, "exec"},      {3, "exec"},
                 {16, "admin"}, {31, "admin"}, {32, nullptr},    {-1, "admin"},
                 {4, "list"},   {24, "admin"}, {8 | 64, "write"}};
    for (const auto &c : cases) {
        const char *got = TOLVkoblPermToChar(c.perm);
        if (c.name == nullptr) {
            EXPECT_EQ(got, nullptr) << c.perm;
        } else {
            ASSERT_NE(got, nullptr) << c.perm;
            EXPECT_STREQ(got, c.name) << c.perm;
        }
    }
    // The result points into the table itself, not at a copy.
    EXPECT_EQ(TOLVkoblPermToChar(TOLV_PERM_READ), tolv_perm_syms[1]);
}

TEST(PermFromChar, IgnoresCaseAndRefusesPartialNames) {
    const struct {
        const char *name;
        TOLVkoblPerm perm;
    } cases[] = {{"read", 1},  {"READ", 1}, {"Admin", 16},  {"none", 0}, {"exec", 2},  {"list", 4},
                 {"write", 8}, {"rea", -1}, {"reader", -1}, {"", -1},    {" read", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(TOLVkoblPermFromChar(c.name), c.perm) << c.name;
    EXPECT_EQ(TOLVkoblPermFromChar(nullptr), -1);
}

TEST(PermTables, AreReadAfreshAtEachCall) {
    const char *saved = tolv_perm_syms[1];
    tolv_perm_syms[1] = "lesen";
    EXPECT_EQ(TOLVkoblPermFromChar("LESEN"), 1);
    EXPECT_EQ(TOLVkoblPermFromChar("read"), -1);
    EXPECT_STREQ(TOLVkoblPermToChar(1), "lesen");
    tolv_perm_syms[1] = saved;

    // A null name ends the table early.
    tolv_perm_syms[3] = nullptr;
    EXPECT_EQ(TOLVkoblPermFromChar("write"), -1);
    EXPECT_EQ(TOLVkoblPermToChar(16), nullptr);
    tolv_perm_syms[3] = "list";
    EXPECT_EQ(TOLVkoblPermFromChar("write"), 8);
}

// A host that overwrote the end mark made the last slot a row: every user of
// the tables sees it, and none reads past the table's end.
TEST(PermTables, EndAtTheirLastSlotWhenTheEndMarkIsGone) {
    tolv_perm_syms[6] = "audit";
    tolv_perm_vals[6] = 32;
    EXPECT_EQ(TOLVkoblPermFromChar("Audit"), 32);
    EXPECT_EQ(TOLVkoblPermFromChar("other"), -1);
    EXPECT_STREQ(TOLVkoblPermToChar(32 | 1), "audit");
    auto printed = [](int (*print)(TOLVkoblPerm, FILE *), TOLVkoblPerm perm) {
        char *text = nullptr;
        std::size_t size = 0;
        FILE *stream = open_memstream(&text, &size);
        const int result = print(perm, stream);
        std::fclose(stream);
        std::string out = std::to_string(result) + ":" + std::string(text, size);
        std::free(text);
        return out;
    };
    EXPECT_EQ(printed(TOLVkoblPermPrint, 32), "1:<audit/>");
    EXPECT_NE(printed(TOLVxacmlPermPrint, 32).find(">audit<"), std::string::npos);
    tolv_perm_syms[6] = nullptr;
    tolv_perm_vals[6] = -1;
    EXPECT_EQ(TOLVkoblPermFromChar("audit"), -1);
    EXPECT_EQ(printed(TOLVkoblPermPrint, 32), "0:");
}

TEST(Init, ReturnsOneEveryTimeAndLeavesVariablesAlone) {
    EXPECT_EQ(TOLVkoblInit(), 1);
    EXPECT_EQ(TOLVkoblInit(), 1);
    EXPECT_EQ(debugfile, nullptr);
    EXPECT_EQ(TOLVerrorLogFunc, nullptr);
}

} // namespace
