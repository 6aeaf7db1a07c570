// SPDX-License-Identifier: Apache-2.0
// The response body: appending formatted text and files, the exact bytes that
// writing it out produces, and what a failed append leaves.
#include "tolvanex.h"

#include "http/body_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using tolv_test::OwnedBody;

namespace {

// What TOLVhttpWriteOut puts on standard output, and what it returns, run in
// a child whose standard output is a pipe.
struct Written {
    std::string out;
    int result;
};

// The result is that of the last of the `times` calls, while `out` gathers the text of all of
// them. Callers run the library in the child only, so their own standard output stays free for the
// test report.
Written write_out(TOLVhttpBody *body, int times = 1) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    auto child = tolv_test::run_in_child([&] {
        int result = 0;
        for (int i = 0; i < times; ++i)
            result = TOLVhttpWriteOut(body);
        // Standard output is a pipe in the child, where stdio holds text back until its buffer
        // fills, so it is flushed here to reach the parent however the child ends.
        std::fflush(stdout);
        // The result goes back on a pipe of its own: the exit code cannot
        // carry a negative value.
        ::write(fds[1], &result, sizeof result);
        return 0;
    });
    ::close(fds[1]);
    // If nothing can be read, this value stays in place and fails the callers' checks, both the
    // exact one (19) and the one for a result of at least 0.
    int result = -12345;
    // The parent has closed its own writing end by now. A child that died before its write
    // therefore gives end of file and a short count here, where an open writing end would block
    // the read for good.
    EXPECT_EQ(::read(fds[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
    ::close(fds[0]);
    EXPECT_EQ(child.exit_code, 0);
    return {child.out, result};
}

TEST(HttpBody, EmptyBodyWritesOnlyTheLengthLine) {
    OwnedBody body;
    EXPECT_EQ(body->size, 0);
    EXPECT_EQ(body->first, nullptr);
    EXPECT_EQ(body->last, nullptr);
    Written w = write_out(body.get());
    EXPECT_EQ(w.out, "Content-Length: 0\n\n");
    // That is 16 characters for "Content-Length: " with its space, one digit and two newlines: 16
    // + 1 + 2 = 19.
    EXPECT_EQ(w.result, 19); // characters of the length line
}

TEST(HttpBody, FormattedChunksAreCountedAndWrittenInOrder) {
    OwnedBody body;
    TOLVhttpPrintf(body.get(), "Hello %d\n", 42);
    TOLVhttpPrintf(body.get(), "x");
    // "Hello 42\n" has 9 characters and "x" has 1; the terminators of the texts are not counted.
    EXPECT_EQ(body->size, 10);
    ASSERT_NE(body->first, nullptr);
    // Two appends must give two linked chunks, with `last` on the second and the list closed after
    // it.
    EXPECT_EQ(body->last, body->first->next);
    EXPECT_EQ(body->last->next, nullptr);
    EXPECT_EQ(body.texts(), (std::vector<std::string>{"Hello 42\n", "x"}));

    Written w = write_out(body.get());
    EXPECT_EQ(w.out, "Content-Length: 10\n\nHello 42\nx");
    EXPECT_GE(w.result, 0);
}

TEST(HttpBody, EmptyFormattingAppendsNothing) {
    OwnedBody body;
    TOLVhttpPrintf(body.get(), "%s", "");
    EXPECT_EQ(body->size, 0);
    EXPECT_EQ(body->first, nullptr);

    TOLVhttpPrintf(body.get(), "%s", "abc");
    TOLVhttpChunk *last = body->last;
    // A precision of 0 prints none of the argument's characters, so a non-empty argument still
    // formats to an empty text. Neither the size nor the tail of the list may change.
    TOLVhttpPrintf(body.get(), "%.0s", "hidden");
    EXPECT_EQ(body->size, 3);
    EXPECT_EQ(body->last, last);
    EXPECT_EQ(last->next, nullptr);
}

TEST(HttpBody, TextsHoldingZeroBytesAreWrittenWhole) {
    tolv_test::TempDir dir;
    // The length is given because construction from the bare literal would stop at the first zero
    // byte and keep 4 of the 8 bytes.
    const std::string binary("\x89PNG\0\0\x01\xff", 8);
    std::string file = dir.write("image.bin", binary);

    OwnedBody body;
    TOLVhttpPrintf(body.get(), "a%cb", 0);
    ASSERT_EQ(TOLVhttpCopy(body.get(), file.c_str()), 1);
    TOLVhttpPrintf(body.get(), "|%c", 0);
    // "a", a zero byte and "b" make 3, the file 8, and "|" with a zero byte 2. The fixture's
    // `texts()` stops at a zero byte, so the contents are checked through the written output
    // instead.
    EXPECT_EQ(body->size, 3 + 8 + 2);

    Written w = write_out(body.get());
    const std::string content = std::string("a\0b", 3) + binary + std::string("|\0", 2);
    // The length line with a two-digit number takes 16 + 2 + 2 = 20 bytes, which is the 20 added
    // to the 13 of the content. Hex keeps zero bytes and control bytes visible when the comparison
    // fails.
    EXPECT_EQ(tolv_test::hex(w.out.data(), w.out.size()),
              tolv_test::hex(("Content-Length: 13\n\n" + content).data(), 20 + content.size()));
}

TEST(HttpBody, WritingTwiceRepeatsTheOutputAndKeepsTheBody) {
    OwnedBody body;
    TOLVhttpPrintf(body.get(), "<p>%s</p>", "one");
    TOLVhttpChunk *first = body->first;
    // Both writes happen in one child on one body, so the second copy of the text shows that the
    // first write used nothing up.
    Written w = write_out(body.get(), 2);
    EXPECT_EQ(w.out, "Content-Length: 10\n\n<p>one</p>Content-Length: 10\n\n<p>one</p>");
    EXPECT_EQ(body->size, 10);
    EXPECT_EQ(body->first, first);
}

TEST(HttpBody, ManyChunksKeepTheirOrderAndTotal) {
    OwnedBody body;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        TOLVhttpPrintf(body.get(), "%d,", i);
        expected += std::to_string(i) + ",";
    }
    // The numbers have 10 + 2 * 90 + 3 * 900 + 4 * 1000 = 6890 digits, and 2000 commas bring the
    // total to 8890.
    EXPECT_EQ(body->size, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(body.joined(), expected);
    Written w = write_out(body.get());
    EXPECT_EQ(w.out, "Content-Length: " + std::to_string(expected.size()) + "\n\n" + expected);
}

TEST(HttpBody, FreeReleasesEveryChunkAndLeavesTheBodyReusable) {
    tolv_test::TempDir dir;
    const std::string file = dir.write("part.html", "<hr>");
    // A plain body is used because the test makes each release itself; the last append therefore
    // needs its own release at the end.
    TOLVhttpBody body;
    TOLVhttpBodyInit(&body);
    TOLVhttpBodyFree(&body); // an empty body frees to an empty body
    EXPECT_EQ(body.first, nullptr);
    TOLVhttpPrintf(&body, "<p>%d</p>", 1);
    ASSERT_EQ(TOLVhttpCopy(&body, file.c_str()), 1);
    TOLVhttpPrintf(&body, "%s", "tail");
    // The list now mixes chunks made by formatting with one made from a file, and one call has to
    // release both kinds.
    TOLVhttpBodyFree(&body);
    EXPECT_EQ(body.size, 0);
    EXPECT_EQ(body.first, nullptr);
    EXPECT_EQ(body.last, nullptr);
    // Appending after a release starts a new list (leak checks see the old one gone).
    TOLVhttpPrintf(&body, "again");
    ASSERT_NE(body.first, nullptr);
    EXPECT_EQ(body.first, body.last);
    Written w = write_out(&body);
    EXPECT_EQ(w.out, "Content-Length: 5\n\nagain");
    TOLVhttpBodyFree(&body);
    TOLVhttpBodyFree(nullptr);
}

TEST(HttpBody, WriteErrorsShowInTheResult) {
    // /dev/full refuses every byte; unbuffered, the refusal is seen at once.
    for (bool with_chunk : {false, true}) {
        OwnedBody body;
        if (with_chunk) TOLVhttpPrintf(body.get(), "text");
        // Standard output is replaced in a child because the change would last for the whole
        // process. Exit code 2 means the setup failed, 1 that the write error went unreported, and
        // 0 that the result was negative. Without a chunk the length line alone has to show the
        // error.
        auto child = tolv_test::run_in_child([&] {
            int full = ::open("/dev/full", O_WRONLY);
            if (full < 0 || ::dup2(full, 1) < 0) return 2;
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            int result = TOLVhttpWriteOut(body.get());
            return result < 0 ? 0 : 1;
        });
        EXPECT_EQ(child.exit_code, 0) << "with_chunk=" << with_chunk;
    }
}

TEST(HttpCopy, AppendsFilesAndRefusesWhatCannotBeRead) {
    tolv_test::TempDir dir;
    std::string page = dir.write("page.html", "<h1>Title</h1>\n");
    std::string empty = dir.write("empty.txt", "");
    std::string sub = dir.mkdir("sub");

    OwnedBody body;
    EXPECT_EQ(TOLVhttpCopy(body.get(), dir.at("missing.txt").c_str()), 0);
    EXPECT_EQ(TOLVhttpCopy(body.get(), sub.c_str()), 0);
    EXPECT_EQ(body->size, 0);
    EXPECT_EQ(body->first, nullptr);

    // An empty file is a success that adds no chunk, so the return value, not the size, tells it
    // from a refusal.
    EXPECT_EQ(TOLVhttpCopy(body.get(), empty.c_str()), 1);
    EXPECT_EQ(body->size, 0);

    EXPECT_EQ(TOLVhttpCopy(body.get(), page.c_str()), 1);
    EXPECT_EQ(TOLVhttpCopy(body.get(), empty.c_str()), 1);
    EXPECT_EQ(TOLVhttpCopy(body.get(), sub.c_str()), 0);
    EXPECT_EQ(TOLVhttpCopy(body.get(), page.c_str()), 1);
    // The page has 15 bytes and is appended twice. The empty file and the refused directory
    // between the two copies leave no chunk and do not break the list.
    EXPECT_EQ(body->size, 30);
    EXPECT_EQ(body.texts(), (std::vector<std::string>{"<h1>Title</h1>\n", "<h1>Title</h1>\n"}));
    EXPECT_EQ(body->last->next, nullptr);
}

TEST(HttpCopy, DirectoryReportingSizeZeroIsRefused) {
    // Process-information directories report a size of 0, so only reading
    // tells them from an empty file.
    const char *dir = "/proc/self/task";
    struct stat st;
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_size != 0)
        GTEST_SKIP() << "no directory of size 0 here";
    OwnedBody body;
    EXPECT_EQ(TOLVhttpCopy(body.get(), dir), 0);
    EXPECT_EQ(body->size, 0);
    EXPECT_EQ(body->first, nullptr);
}

TEST(HttpCopy, UnreadableFileIsRefused) {
    tolv_test::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    std::string secret = dir.write("secret.txt", "private");
    ::chmod(secret.c_str(), 0);
    auto child = tolv_test::run_in_child([&] {
        // The group is changed first, since a process that has given up root may no longer change
        // it. Mode 0 does not stop root from reading, so the test means something only after this
        // drop.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 77;
        OwnedBody body;
        int copied = TOLVhttpCopy(body.get(), secret.c_str());
        return copied == 0 && body->size == 0 && body->first == nullptr ? 0 : 1;
    });
    if (child.exit_code == 77) GTEST_SKIP() << "cannot drop to an unprivileged user";
    EXPECT_EQ(child.exit_code, 0);
}

TEST(HttpPrintf, FormattingThatRunsOutOfMemoryAppendsNothing) {
    if (!tolv_test::address_space_limits_usable())
        GTEST_SKIP() << "address-space limit unusable under sanitizers or valgrind";
    auto child = tolv_test::run_in_child([] {
        OwnedBody body;
        TOLVhttpPrintf(body.get(), "kept");
        TOLVhttpChunk *last = body->last;
        // The limit is 512 MiB, half of the 1073741824 characters of padding asked for below. It
        // is set in the child, as it would otherwise hamper the tests that follow.
        struct rlimit limit = {512u << 20, 512u << 20};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
        // A gigabyte of padding cannot be formatted under the limit.
        TOLVhttpPrintf(body.get(), "%*d", 1 << 30, 7);
        // The size is still the 4 characters of "kept", and the tail is the same chunk as before
        // with nothing linked after it.
        return body->size == 4 && body->last == last && last->next == nullptr ? 0 : 1;
    });
    EXPECT_EQ(child.exit_code, 0);
}

} // namespace
