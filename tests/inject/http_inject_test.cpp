// SPDX-License-Identifier: Apache-2.0
// Allocation failures in the response body, the page frame, CGI parameters
// and HTCP building: the body stays as it was and nothing is leaked.
#include "inject_driver.h"

#include "http/body_fixture.h"
#include "http/cgi_internal.h"
#include "support/test_support.h"
#include "tolvanex.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using inject::expect_copes;
using inject::outcome;
using inject::Verdict;
using inject::Window;

// An appending operation either adds `text` as one chunk or leaves the
// body exactly as it was.
template <typename Op> Verdict appends(Op op, int result_when_made, const std::string &text) {
    tolv_test::OwnedBody body;
    // No Window is open here, so this append cannot be made to fail. Its 7 bytes are the state
    // that a failed operation must leave behind.
    TOLVhttpPrintf(body.get(), "%s", "before|");
    if (body->size != 7) return inject::wrong("setup");
    int result;
    {
        Window w;
        result = op(body.get());
    }
    std::string joined = body.joined();
    // Text and recorded size must both match: appending the 14 bytes of "<html><head/>\n" has to
    // give 21. A complete append that returns the failure value is still wrong.
    if (joined == "before|" + text && body->size == static_cast<int64_t>(joined.size()))
        return result == result_when_made ? inject::succeeded()
                                          : inject::wrong("text appended, failure returned");
    // Comparing last with first catches an extra chunk left linked behind the seed, such as an
    // empty one, which neither text nor size would show.
    if (joined != "before|" || body->size != 7 || body->last != body->first)
        return inject::wrong("body changed by a failed append");
    return result == 0 ? inject::failed_cleanly() : inject::wrong("nothing appended, 1 returned");
}

TEST(Inject, HttpPrintf) {
    expect_copes([] {
        return appends(
            [](TOLVhttpBody *b) {
                // The call's own result is dropped and 0 returned in both outcomes, so the verdict
                // here rests on the body alone.
                TOLVhttpPrintf(b, "<p>%s %d</p>", "count", 42);
                return 0;
            },
            0, "<p>count 42</p>");
    });
}

TEST(Inject, HttpCopyAndFrame) {
    tolv_test::TempDir dir;
    const std::string file = dir.write("site/tolvanexhead.txt", "<html><head/>\n");
    dir.write("site/a/b/tolvanexfoot.txt", "</html>\n");
    // The head file lies three directories above the page's own and the foot file one above, so
    // the expected text is found only if the lookup climbs from site/a/b/c.
    const std::string page = dir.at("site/a/b/c/page.html");
    expect_copes([&] {
        return appends([&](TOLVhttpBody *b) { return TOLVhttpCopy(b, file.c_str()); }, 1,
                       "<html><head/>\n");
    });
    expect_copes([&] {
        return appends(
            [&](TOLVhttpBody *b) {
                return TOLVhttpPrintHeaderFooter(b, page.c_str(), "tolvanexhead.txt");
            },
            1, "<html><head/>\n");
    });
    tolv_test::EnvGuard head("REDIRECT_TOLV_HEAD_FILE", std::nullopt);
    tolv_test::EnvGuard head2("TOLV_HEAD_FILE", std::nullopt);
    tolv_test::EnvGuard foot("REDIRECT_TOLV_FOOT_FILE", std::nullopt);
    tolv_test::EnvGuard foot2("TOLV_FOOT_FILE", std::nullopt);
    expect_copes([&] {
        return appends([&](TOLVhttpBody *b) { return TOLVhttpPrintHeader(b, page.c_str()); }, 1,
                       "<html><head/>\n");
    });
    expect_copes([&] {
        return appends([&](TOLVhttpBody *b) { return TOLVhttpPrintFooter(b, page.c_str()); }, 1,
                       "</html>\n");
    });
}

TEST(Inject, CgiLookup) {
    // An & stands on both sides of each parameter. The repeated name must give its first value,
    // Ann, and %0D%0A must come out as a single newline.
    const std::string params = "&name=Ann&x=1&v=line1%0D%0Aline2&name=Bob&";
    const std::string long_name(200, 'n'); // a key too long for the stack
    const std::string with_long = params + long_name + "=yes&";
    const struct {
        const std::string *params;
        const char *name, *value;
    } cases[] = {
        {&params, "name", "Ann"},
        {&params, "v", "line1\nline2"},
        {&params, "absent", ""},
        {&with_long, long_name.c_str(), "yes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        expect_copes([&] {
            char *got;
            {
                Window w;
                got = tolv::cgi_lookup(*c.params, c.name);
            }
            // Without memory a parameter reads as absent, or no string at all.
            bool made = got != nullptr && std::strcmp(got, c.value) == 0;
            // A partial value such as "line1" is wrong, while an empty or null result is a clean
            // failure. For "absent" the expected value is itself empty, so there an empty string
            // is a success and only null a failure.
            Verdict v = made                                 ? inject::succeeded()
                        : (got == nullptr || got[0] == '\0') ? inject::failed_cleanly()
                                                             : inject::wrong("wrong value");
            std::free(got);
            return v;
        });
    }
}

TEST(Inject, CgiBuildParams) {
    expect_copes([] {
        const char body[] = "name=Ann&x=1";
        // Opened before the window and closed before the verdict, the stream has its own
        // allocations neither refused nor left in the leak count. sizeof body - 1 drops the
        // terminator, giving the 12 bytes passed as the length below.
        std::FILE *in = fmemopen(const_cast<char *>(body), sizeof body - 1, "r");
        if (in == nullptr) return inject::wrong("setup");
        char *buffer;
        {
            Window w;
            buffer = tolv::cgi_build_params(12, "name=Bob", in);
        }
        long unread = std::ftell(in);
        std::fclose(in);
        // A null buffer is accepted only if the stream is still at offset 0, so the buffer must be
        // allocated before the body is read. On success the body precedes the query string, which
        // puts Ann ahead of Bob.
        Verdict v = buffer == nullptr
                        ? (unread == 0 ? inject::failed_cleanly()
                                       : inject::wrong("body read though no buffer was made"))
                        : outcome(true, std::strcmp(buffer, "&name=Ann&x=1&name=Bob&") == 0,
                                  "buffer wrong");
        std::free(buffer);
        return v;
    });
}

// The process-wide buffer is made once, so each failure needs a fresh
// process: without it every parameter reads as absent, and nothing crashes.
TEST(Inject, GetCgiFirstCallWithoutMemory) {
    tolv_test::EnvGuard query("QUERY_STRING", "a=1&b=x+y%21");
    tolv_test::EnvGuard redirect("REDIRECT_QUERY_STRING", std::nullopt);
    tolv_test::EnvGuard length("CONTENT_LENGTH", std::nullopt);
    for (long k = 1; k <= 3; ++k) {
        tolv_test::ChildResult r = tolv_test::run_in_child([k] {
            inject::set_failure(k, false);
            char *first;
            {
                Window w;
                first = TOLVhttpGetCGI("b");
            }
            inject::set_failure(0, false);
            char *second = TOLVhttpGetCGI("a");
            // Once the first call has given "x y!", the second must find "1". An empty second
            // value is accepted only when the first was empty or null too, as happens when the
            // shared buffer could not be made.
            bool ok = (first == nullptr || std::strcmp(first, "x y!") == 0 || first[0] == '\0') &&
                      second != nullptr &&
                      (std::strcmp(second, "1") == 0 ||
                       (second[0] == '\0' && (first == nullptr || first[0] == '\0')));
            std::printf("%s|%s", first ? first : "(null)", second ? second : "(null)");
            std::free(first);
            std::free(second);
            return ok ? 0 : 1;
        });
        EXPECT_EQ(r.exit_code, 0) << "allocation " << k << ": " << r.out;
    }
}

TEST(Inject, HtcpMake) {
    using Make = int (*)(char **, int *);
    const struct {
        const char *what;
        Make make;
        // Size of the whole message in bytes. HTCP puts a two-byte length before each string, so
        // the TST response with three one-letter strings takes 14 + 3 * (2 + 1) = 23.
        int length;
    } cases[] = {
        {"NOP request", [](char **m, int *n) { return TOLVhtcpNOPrequestMake(m, n, 7); }, 14},
        {"NOP response", [](char **m, int *n) { return TOLVhtcpNOPresponseMake(m, n, 7); }, 14},
        {"TST request",
         [](char **m, int *n) { return TOLVhtcpTSTrequestMake(m, n, 7, "GET", "/a", ""); }, 35},
        {"TST response",
         [](char **m, int *n) { return TOLVhtcpTSTresponseMake(m, n, 7, "x", "y", "z"); }, 23},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expect_copes([&] {
            char *msg = nullptr;
            // Starting from 0 means that a maker which fails must store a negative length itself
            // to pass the check below.
            int length = 0;
            int rc;
            {
                Window w;
                rc = c.make(&msg, &length);
            }
            // This path returns without freeing msg, so a maker that fails must keep no block; one
            // left behind shows up in the leak count of expect_copes.
            if (rc != TOLV_RET_OK)
                return rc == TOLV_RET_FAILED && length < 0 ? inject::failed_cleanly()
                                                           : inject::wrong("failure not reported");
            TOLVhtcpMessage parsed;
            // The length is compared first, so a message of unexpected size is not parsed; the id
            // 7 given to the maker must then come back from the parser.
            Verdict v = outcome(true,
                                length == c.length &&
                                    TOLVhtcpMessageParse(&parsed, msg, length) == TOLV_RET_OK &&
                                    parsed.trans_id == 7,
                                "message wrong");
            std::free(msg);
            return v;
        });
    }
}

} // namespace
