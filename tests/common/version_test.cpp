// SPDX-License-Identifier: Apache-2.0
// The version call against the header's macros and the project's version.
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <string>

TEST(Version, CallMacrosAndProjectAgree) {
    int major = -1, minor = -1, patch = -1;
    const char *text = TOLVversion(&major, &minor, &patch);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(major, TOLVANEX_VERSION_MAJOR);
    EXPECT_EQ(minor, TOLVANEX_VERSION_MINOR);
    EXPECT_EQ(patch, TOLVANEX_VERSION_PATCH);
    EXPECT_EQ(std::string(text),
              std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch));
    EXPECT_STREQ(text, TOLV_PROJECT_VERSION);
    // Every out-argument may be null.
    EXPECT_EQ(TOLVversion(nullptr, nullptr, nullptr), text);
}
