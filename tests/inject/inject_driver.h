// SPDX-License-Identifier: Apache-2.0
// Runs one operation with its k-th allocation failing, k = 1, 2, ... until it
// gets through, once failing only that allocation and once every later one.
#ifndef TOLV_INJECT_DRIVER_H
#define TOLV_INJECT_DRIVER_H

#include "malloc_fail.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace inject {

// What one run of an operation came to. `wrong` names what broke the
// operation's contract (a wrong result, a change it must not make, ...).
struct Verdict {
    bool succeeded = false;
    const char *wrong = nullptr;
};
inline Verdict succeeded() {
    return {true, nullptr};
}
inline Verdict failed_cleanly() {
    return {false, nullptr};
}
inline Verdict wrong(const char *why) {
    return {false, why};
}
// A success that must also be right, else a failure that must be clean.
inline Verdict outcome(bool made, bool right, const char *why) {
    if (!made) return failed_cleanly();
    return right ? succeeded() : wrong(why);
}

// `body` sets up, runs the operation inside an inject::Window, checks the
// result, releases everything and returns its verdict. Nothing it allocates
// may outlive it.
template <typename Body> void expect_copes(Body body, long limit = 100000) {
    set_failure(0, false);
    // Warm up once so lazily made process state does not count as a leak.
    Verdict first = body();
    ASSERT_TRUE(first.succeeded) << (first.wrong ? first.wrong : "failed with no failure injected");
    long before = live_blocks();
    Verdict again = body();
    long leaked = live_blocks() - before;
    ASSERT_TRUE(again.succeeded);
    ASSERT_EQ(leaked, 0) << "blocks left by a run with no failure";
    long total = window_allocations();
    ASSERT_GT(total, 0) << "the operation allocates nothing: no case to inject";

    long runs = 0;
    for (bool persistent : {false, true}) {
        long k = 1;
        for (; k <= limit; ++k) {
            set_failure(k, persistent);
            before = live_blocks();
            Verdict v = body();
            leaked = live_blocks() - before;
            long hit = failures_injected();
            set_failure(0, false);
            ++runs;
            ASSERT_EQ(v.wrong, nullptr)
                << v.wrong << " (allocation " << k << (persistent ? " on" : "") << " failing)";
            ASSERT_EQ(leaked, 0) << "blocks leaked with allocation " << k
                                 << (persistent ? " on" : "") << " failing";
            if (hit == 0) {
                ASSERT_TRUE(v.succeeded) << "failed with no failure injected";
                break;
            }
        }
        ASSERT_LE(k, limit) << "still failing after " << limit << " allocations";
    }
    std::printf("[inject] %ld allocations in the operation, %ld runs with allocations failing\n",
                total, runs);
}

} // namespace inject

#endif
