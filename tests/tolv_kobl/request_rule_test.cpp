// SPDX-License-Identifier: Apache-2.0
// The request rule: the permission each method needs on each kind of target,
// and which methods act on a whole tree at which Depth.
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr TOLVkoblPerm R = TOLV_PERM_READ, X = TOLV_PERM_EXEC, L = TOLV_PERM_LIST,
                       W = TOLV_PERM_WRITE, A = TOLV_PERM_ADMIN;
constexpr int DIR = TOLV_REQUEST_DIRECTORY, ABSENT = TOLV_REQUEST_ABSENT,
              PROG = TOLV_REQUEST_PROGRAM, ACL = TOLV_REQUEST_ACL_NAME,
              DEST = TOLV_REQUEST_DESTINATION;

struct PermCase {
    const char *method;
    int flags;
    TOLVkoblPerm needed;
};

TEST(RequestRule, PermissionByMethodAndTarget) {
    const PermCase cases[] = {
        // Reading methods by target.
        {"GET", 0, R},
        {"HEAD", 0, R},
        {"POST", 0, R},
        {"OPTIONS", 0, R},
        {"PROPFIND", 0, R},
        {"GET", DIR, L},
        {"PROPFIND", DIR, L},
        {"GET", PROG, X},
        {"POST", PROG, X},
        {"GET", DIR | PROG, L},
        {"GET", ABSENT, R},
        // An absent target is no directory, whatever the host said.
        {"GET", DIR | ABSENT, R},
        {"GET", ABSENT | PROG, X},
        // Methods are case-sensitive: "put" is not PUT.
        {"put", 0, R},
        {"", 0, R},
        {"FROB", DIR, L},
        // Writing methods, on any target.
        {"PUT", 0, W},
        {"PUT", ABSENT, W},
        {"DELETE", DIR, W},
        {"MKCOL", ABSENT, W},
        {"PROPPATCH", 0, W},
        {"LOCK", DIR, W},
        {"UNLOCK", 0, W},
        {"PATCH", PROG, W},
        {"VERSION-CONTROL", 0, W},
        {"CHECKOUT", 0, W},
        {"UNCHECKOUT", 0, W},
        {"CHECKIN", 0, W},
        {"UPDATE", 0, W},
        {"LABEL", 0, W},
        {"MKWORKSPACE", 0, W},
        {"MKACTIVITY", 0, W},
        {"BASELINE-CONTROL", 0, W},
        {"MERGE", 0, W},
        {"BIND", 0, W},
        {"UNBIND", 0, W},
        {"REBIND", 0, W},
        {"ACL", 0, W},
        {"MKCALENDAR", 0, W},
        {"MKREDIRECTREF", 0, W},
        {"UPDATEREDIRECTREF", 0, W},
        {"ORDERPATCH", 0, W},
        // A COPY or MOVE reads its source, which write alone never allowed.
        {"COPY", 0, W | R},
        {"MOVE", DIR, W | R},
        {"COPY", DEST, W},
        {"MOVE", DEST | ABSENT, W},
        // ACL names need admin, whatever the method, source or destination.
        {"GET", ACL, A},
        {"PUT", ACL | ABSENT, A},
        {"COPY", ACL, A},
        {"MOVE", ACL | DEST, A},
        {"GET", ACL | DIR | PROG, A},
    };
    for (const PermCase &c : cases)
        EXPECT_EQ(TOLVkoblRequestPerm(c.method, c.flags), c.needed)
            << c.method << " with flags " << c.flags;
}

TEST(RequestRule, NullMethodNeedsEverythingSoNothingIsGranted) {
    const TOLVkoblPerm all = R | X | L | W | A;
    EXPECT_EQ(TOLVkoblRequestPerm(nullptr, 0), all);
    EXPECT_EQ(TOLVkoblRequestPerm(nullptr, ACL), all);
    // Unknown flag bits change nothing.
    EXPECT_EQ(TOLVkoblRequestPerm("GET", 1 << 20), R);
    EXPECT_EQ(TOLVkoblRequestPerm("PUT", -1 & ~(ACL | DEST)), W);
}

struct TreeCase {
    const char *method;
    const char *depth;
    int acts;
};

TEST(RequestRule, WhichMethodsActOnTheTree) {
    const TreeCase cases[] = {
        {"DELETE", nullptr, 1},
        {"DELETE", "0", 1},
        {"MOVE", "0", 1},
        {"MOVE", nullptr, 1},
        {"COPY", nullptr, 1},
        {"COPY", "infinity", 1},
        {"COPY", "1", 1},
        {"COPY", "0", 0},
        {"LOCK", nullptr, 1},
        {"LOCK", "0", 0},
        {"LOCK", "Infinity", 1},
        {"PROPFIND", nullptr, 1},
        {"PROPFIND", "0", 0},
        {"PROPFIND", "1", 0},
        {"PROPFIND", "infinity", 1},
        // An unknown Depth is the widest.
        {"PROPFIND", " 1", 1},
        {"COPY", "00", 1},
        {"PROPFIND", "", 1},
        {"GET", nullptr, 0},
        {"PUT", nullptr, 0},
        {"MKCOL", nullptr, 0},
        {"PROPPATCH", nullptr, 0},
        {"delete", nullptr, 0},
        {nullptr, nullptr, 0},
    };
    for (const TreeCase &c : cases)
        EXPECT_EQ(TOLVkoblRequestActsOnTree(c.method, c.depth), c.acts)
            << (c.method ? c.method : "(null)") << " Depth " << (c.depth ? c.depth : "(none)");
}

} // namespace
