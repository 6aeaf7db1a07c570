// SPDX-License-Identifier: Apache-2.0
// The DN-list file scan: line-end handling, the reports it makes under the
// hook, and both of its paths against a step-by-step reading on random bytes.
#include "tolv_kobl/dnlist_scan.h"
#include "tolv_kobl/kobl_internal.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using tolv_test::HookGuard;

bool eol(char c) {
    return c == '\r' || c == '\n';
}

// The scan read step by step, with the reports each step makes.
bool plain_holds(const std::string &file, const std::string &dn, const std::string &path,
                 std::vector<std::string> *reports) {
    if (dn.empty() || dn.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    const long long size = static_cast<long long>(file.size());
    const long long n = static_cast<long long>(dn.size());
    long long p = 0;
    char text[512];
    for (;;) {
        if (p + n > size) return false;
        std::snprintf(text, sizeof text, "recurse4dnlists at %lld in %s", p, path.c_str());
        reports->push_back(text);
        long long m = 0;
        while (m < n && p + m < size && file[p + m] == dn[m])
            ++m;
        std::snprintf(text, sizeof text, "recurse4dnlists at %d %d %d %d", static_cast<int>(p),
                      static_cast<int>(m), static_cast<int>(n), static_cast<int>(size));
        reports->push_back(text);
        if (m == n && (p + n == size || eol(file[p + n]))) return true;
        long long q = p + m;
        while (q < size && !eol(file[q]))
            ++q;
        if (q == size) return false;
        p = q + 1;
        while (p < size && eol(file[p]))
            ++p;
    }
}

bool quiet_holds(const std::string &file, const std::string &dn) {
    EXPECT_EQ(TOLVerrorLogFunc, nullptr);
    return tolv::dnlist_holds(file, dn, "P");
}

TEST(DnlistScan, LinesAndLineEnds) {
    const std::string dn = "/C=XY/CN=Test User";
    const struct {
        std::string file;
        bool holds;
    } cases[] = {
        {dn, true},
        {dn + "\r\n", true},
        {dn + "\r", true},
        {"\n\r\n\n" + dn, true},
        {"/C=XY/CN=Other\n" + dn + "\n", true},
        {dn + "x\n" + dn, true},
        {"other\r" + dn + "\rmore", true},
        {"", false},
        {" " + dn, false},
        {dn + " ", false},
        {"/C=XY/CN=test user", false},
        {dn + "/O=More", false},
        {"text" + dn, false},
        {dn.substr(0, dn.size() - 1), false},
        {"\n" + dn.substr(0, dn.size() - 1) + "\n" + dn.substr(1), false},
        {std::string("\0", 1) + dn, false},
        {dn + std::string("\0", 1), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(quiet_holds(c.file, dn), c.holds) << c.file;
        HookGuard hook;
        EXPECT_EQ(tolv::dnlist_holds(c.file, dn, "P"), c.holds) << c.file;
    }
}

// A name holding CR, LF or NUL equals no line: such names once matched
// across two lines of a list.
TEST(DnlistScan, NamesHoldingLineEndsOrNulMatchNothing) {
    const struct {
        std::string file, dn;
    } cases[] = {
        {"a\nb", "a\nb"},
        {"x\na\nb\n", "a\nb"},
        {"\n", "\n"},
        {"a\n\nb", "a\n\nb"},
        {"/C=XY/CN=M\r\n/C=XY/O=Example/CN=Bo Chen\r\n",
         "/C=XY/CN=M\r\n/C=XY/O=Example/CN=Bo Chen"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(quiet_holds(c.file, c.dn)) << c.file;
        HookGuard hook;
        EXPECT_FALSE(tolv::dnlist_holds(c.file, c.dn, "P")) << c.file;
        EXPECT_TRUE(hook.reports.empty());
    }
}

TEST(DnlistScan, ReportsEachPositionAndComparison) {
    HookGuard hook;
    EXPECT_TRUE(tolv::dnlist_holds("ab\n\ncd", "cd", "lists/x"));
    const std::vector<std::string> expected = {
        "recurse4dnlists at 0 in lists/x", "recurse4dnlists at 0 0 2 6",
        "recurse4dnlists at 4 in lists/x", "recurse4dnlists at 4 2 2 6"};
    EXPECT_EQ(hook.reports, expected);

    // A comparison starts only where the rest of the file can hold the name.
    hook.reports.clear();
    EXPECT_FALSE(tolv::dnlist_holds("abc\nab", "abc1", "f"));
    const std::vector<std::string> short_rest = {"recurse4dnlists at 0 in f",
                                                 "recurse4dnlists at 0 3 4 6"};
    EXPECT_EQ(hook.reports, short_rest);

    hook.reports.clear();
    EXPECT_FALSE(tolv::dnlist_holds("abc", "", "f"));
    EXPECT_FALSE(tolv::dnlist_holds("ab", "abc", "f"));
    EXPECT_TRUE(hook.reports.empty());
}

// Random files over a, b, CR and LF, and names over the same bytes, short
// and long: both paths must agree with the step-by-step reading, and the
// reporting path must make the same reports.
TEST(DnlistScan, BothPathsAgreeWithTheStepsOnRandomBytes) {
    std::mt19937 rng(7);
    auto pick = [&](unsigned n) { return rng() % n; };
    const char kBytes[] = {'a', 'b', '\r', '\n'};
    int held = 0;
    for (int round = 0; round < 40000; ++round) {
        const bool long_names = round % 2 == 1;
        // Lines of repeated letters make long common prefixes likely.
        std::string file;
        const unsigned file_len = pick(long_names ? 160 : 24);
        while (file.size() < file_len) {
            if (long_names && pick(3) != 0)
                file.append(pick(12), kBytes[pick(2)]);
            else
                file += kBytes[pick(4)];
        }
        std::string dn;
        const unsigned dn_len = 1 + pick(long_names ? 20 : 4);
        const unsigned byte_choices = pick(3) == 0 ? 4 : 2; // CR and LF in a third
        while (dn.size() < dn_len)
            dn += kBytes[pick(byte_choices)];
        if (long_names && pick(2) == 0 && file.size() > 2) {
            // A name taken from the file itself, so that matches occur.
            std::size_t at = pick(static_cast<unsigned>(file.size() - 1));
            dn = file.substr(at, 1 + pick(20));
        }

        std::vector<std::string> expected_reports;
        const bool expected = plain_holds(file, dn, "d/f", &expected_reports);
        held += expected;
        ASSERT_EQ(quiet_holds(file, dn), expected)
            << "round " << round << " file " << testing::PrintToString(file) << " dn "
            << testing::PrintToString(dn);
        HookGuard hook;
        ASSERT_EQ(tolv::dnlist_holds(file, dn, "d/f"), expected) << "round " << round;
        ASSERT_EQ(hook.reports, expected_reports) << "round " << round;
    }
    EXPECT_GT(held, 2000);
}

// Files read in pieces through buffers from the smallest allowed upwards
// give the answer of the whole file at once: a line is never lost or made
// up where a piece ends, and lines longer than the name are passed over.
TEST(DnlistScan, PiecesAgreeWithTheWholeFile) {
    tolv_test::TempDir dir;
    std::mt19937 rng(11);
    auto pick = [&](unsigned n) { return rng() % n; };
    const char kBytes[] = {'a', 'b', '\r', '\n'};
    int held = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string file;
        const unsigned file_len = pick(200);
        while (file.size() < file_len) {
            if (pick(3) != 0)
                file.append(pick(12), kBytes[pick(2)]);
            else
                file += kBytes[2 + pick(2)];
        }
        std::string dn;
        const unsigned dn_len = 1 + pick(8);
        while (dn.size() < dn_len)
            dn += kBytes[pick(2)];
        if (pick(2) == 0) {
            // A line of the file itself, so that matches occur.
            std::vector<std::string> lines(1);
            for (char c : file)
                if (eol(c))
                    lines.emplace_back();
                else
                    lines.back() += c;
            const std::string &line = lines[pick(static_cast<unsigned>(lines.size()))];
            if (!line.empty()) dn = line;
        }
        const bool whole = tolv::dnlist_holds(file, dn, "f");
        held += whole;
        const std::string name = dir.write("f", file);
        for (std::size_t size :
             {tolv::dnlist_min_buffer(dn.size()), tolv::dnlist_min_buffer(dn.size()) + 1 + pick(7),
              std::size_t{4096}}) {
            const int fd = ::open(name.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            std::vector<char> buffer(size);
            const tolv::ScanResult result = tolv::dnlist_file_holds(fd, dn, "f", buffer);
            ::close(fd);
            ASSERT_EQ(result, whole ? tolv::ScanResult::holds : tolv::ScanResult::absent)
                << "round " << round << " size " << size << " file " << testing::PrintToString(file)
                << " dn " << dn;
        }
    }
    EXPECT_GT(held, 300);
    // A buffer too small for the name holds nothing, and a read that fails
    // says so.
    std::vector<char> tiny(3);
    EXPECT_EQ(tolv::dnlist_file_holds(0, "abc", "f", tiny), tolv::ScanResult::absent);
    std::vector<char> room(64);
    EXPECT_EQ(tolv::dnlist_file_holds(-1, "abc", "f", room), tolv::ScanResult::read_failed);
}

} // namespace
