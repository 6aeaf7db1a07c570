// SPDX-License-Identifier: Apache-2.0
// Opening a file whose name is being replaced: a save that renames a new ACL
// over the old one must never make a load fail.
#include "common/file_open.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(FileOpen, NameRenamedOverWhileOpeningIsStillOpened) {
    tolv_test::TempDir dir;
    const std::string name = dir.write("acl", "old");
    const std::string scratch = dir.at("next");
    std::atomic<bool> done{false};
    std::thread renamer([&] {
        // Saves come one after another, each a new file renamed over the
        // name; a short pause stands for the writing a real save does.
        while (!done.load()) {
            tolv_test::write_file(scratch, "new");
            std::rename(scratch.c_str(), name.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    int failures = 0;
    for (int i = 0; i < 20000; ++i) {
        const int fd = tolv::open_regular_file(name.c_str());
        if (fd < 0)
            ++failures;
        else
            ::close(fd);
        const int owned = tolv::open_regular_file_owner_match(name.c_str());
        if (owned < 0)
            ++failures;
        else
            ::close(owned);
    }
    done = true;
    renamer.join();
    EXPECT_EQ(failures, 0);
}

TEST(FileOpen, OnlyRegularFilesAreOpened) {
    tolv_test::TempDir dir;
    EXPECT_LT(tolv::open_regular_file(dir.path().c_str()), 0);
    EXPECT_LT(tolv::open_regular_file(dir.at("missing").c_str()), 0);
    EXPECT_LT(tolv::open_regular_file("/dev/null"), 0);
}

} // namespace
