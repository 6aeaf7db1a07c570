// SPDX-License-Identifier: Apache-2.0
// Whole numbers of directives and request variables: digits only, bounded.
#include "whole_number.h"

#include <gtest/gtest.h>

namespace {

TEST(WholeNumber, DigitsWithinTheBound) {
    const struct {
        const char *text;
        int ok;
        apr_int64_t value;
    } cases[] = {
        {"0", 1, 0},
        {"1024", 1, 1024},
        {"000", 1, 0},
        {"10000000", 1, 10000000},
        {"10000001", 0, 0},             // one past the bound
        {"99999999999999999999", 0, 0}, // past what 64 bits hold
        {"", 0, 0},
        {"-1", 0, 0},
        {"+5", 0, 0},
        {" 5", 0, 0},
        {"5 ", 0, 0},
        {"5x", 0, 0},
        {"0x10", 0, 0},
        {"1e3", 0, 0},
        {"lots", 0, 0},
    };
    for (const auto &c : cases) {
        apr_int64_t value = -7;
        EXPECT_EQ(tolv_whole_number(c.text, 10000000, &value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : -7) << '"' << c.text << '"';
    }
    apr_int64_t value = -7;
    EXPECT_EQ(tolv_whole_number(nullptr, 10, &value), 0);
}

} // namespace
