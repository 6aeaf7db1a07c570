// SPDX-License-Identifier: Apache-2.0
// CGI form parameters: the lookup and decoding on given buffers, the making
// of the buffer, and whole-process scenarios with the body on standard input.
#include "tolvanex.h"

#include "http/body_fixture.h"
#include "http/cgi_internal.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Takes ownership of a string from `malloc`: it is copied up to its terminator and then freed. A
// null pointer is recorded as a failure and gives "<null>", so the caller can go on comparing.
std::string take(char *s) {
    EXPECT_NE(s, nullptr);
    std::string out = s != nullptr ? s : "<null>";
    std::free(s);
    return out;
}

// Absent names and empty values both give an empty string, and the first of several equal names
// wins. Carriage returns are dropped, whether raw or escaped, and an escape lacking two characters
// stays as it is. In "%zz" each "z" counts 35, so 35 * 16 + 35 = 595, whose low byte is 0x53, "S";
// "%G1" gives 16 * 16 + 1 = 257, whose low byte is 1.
TEST(CgiLookup, FindsAndDecodesValues) {
    const struct {
        std::string params, name, value;
    } cases[] = {
        {"&&a=1&b=x+y%21&c=&", "a", "1"},
        {"&&a=1&b=x+y%21&c=&", "b", "x y!"},
        {"&&a=1&b=x+y%21&c=&", "c", ""},
        {"&&a=1&b=x+y%21&c=&", "d", ""},
        {"&name=Ann&x=1&name=Bob&", "name", "Ann"},
        {"&v=line1%0D%0Aline2&", "v", "line1\nline2"},
        {"&v=a\r\nb&", "v", "a\nb"},
        {"&v=%0D&", "v", ""},
        {"&v=%0d%0D\r&", "v", ""},
        {"&v=50%4&", "v", "50%4"},
        {"&v=50%41&", "v", "50A"},
        {"&v=%&", "v", "%"},
        {"&v=%4&", "v", "%4"},
        {"&v=a%2Bb&", "v", "a+b"},
        {"&v=a+b&", "v", "a b"},
        {"&v=x=y&", "v", "x=y"},
        {"&v=%zz%G1&", "v", "S\x01"}, // letters count on past "f"
        {"&v=%00tail&", "v", ""},     // an escaped zero ends the string
        {"&v=%@!x&", "v", ""},        // other bytes count 0: an escaped zero
        {"&a=1&", "A", ""},           // case matters
        {"&flag&a=1&", "flag", ""},   // no "=": not a parameter
        {"&aa=1&a=2&", "a", "2"},     // the key starts after an "&"
        {"&a=1&b=2&", "a=1&b", "2"},  // names are plain text, across parameters
        {"&a=1&b=2&", "1&b", ""},
        {"&=empty&", "", "empty"},
        {"&a%20b=1&a b=2&", "a b", "2"}, // names are not decoded
        {"&a=1&", "a=", ""},
        {"&a=tail", "a", "tail"}, // no final "&": the value runs to the end
        {"", "a", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(take(tolv::cgi_lookup(c.params, c.name.c_str())), c.value)
            << c.params << " / " << c.name;
}

TEST(CgiLookup, LongNamesAndValues) {
    std::string name(1000, 'n');
    std::string value(100000, 'v');
    // The first key has the wanted name as its first 1000 characters and then an "x", so the
    // lookup has to pass over it and go on to the exact one. The escape after 100000 characters
    // shows that decoding reaches the end of a long value.
    std::string params = "&" + name + "x=no&" + name + "=" + value + "%21&";
    EXPECT_EQ(take(tolv::cgi_lookup(params, name.c_str())), value + "!");
    EXPECT_EQ(take(tolv::cgi_lookup(params, (name + "y").c_str())), "");
}

// Results stay between 0 and INT_MAX: negative numbers give 0 and larger ones are capped, as
// 2147483648, one above INT_MAX, shows. Reading is in base ten, so "0x10" stops at the "x" and
// gives 0.
TEST(CgiContentLength, ReadsTheLeadingInteger) {
    const struct {
        const char *value;
        int length;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"12", 12},
        {"12abc", 12},
        {"abc", 0},
        {"0", 0},
        {"-5", 0},
        {" \t7", 7},
        {"+3", 3},
        {"0x10", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999999", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tolv::cgi_content_length(c.value), c.length) << (c.value ? c.value : "(null)");
}

// The buffer made from `input` on a memory stream, and what is left unread.
std::pair<std::string, std::string> build(int length, const char *query, const std::string &input) {
    // `fmemopen` wants a buffer it may write to and works on it directly, so the copy has to
    // outlive the stream.
    std::string copy = input;
    // fmemopen of no buffer and no size writes a byte past the block it makes.
    std::FILE *in =
        copy.empty() ? std::fopen("/dev/null", "r") : ::fmemopen(copy.data(), copy.size(), "r");
    if (in == nullptr) in = ::fmemopen(nullptr, 1, "r");
    std::size_t size = 0;
    char *buffer = tolv::cgi_build_params(length, query, in, &size);
    // The length handed back is the string length, a zero byte in the body
    // included.
    if (buffer != nullptr) {
        EXPECT_EQ(size, std::strlen(buffer));
    }
    // What remains on the stream shows how many bytes the call took: with length 4 and input
    // "a=12345" it leaves "345".
    std::string rest;
    for (int c; (c = std::fgetc(in)) != EOF;)
        rest += static_cast<char>(c);
    std::fclose(in);
    return {take(buffer), rest};
}

// The buffer is "&", the body, "&", and, when there is a query string, that string and another
// "&". An empty query string thus gives "&&&" where a null one gives "&&". These marks let a
// lookup find every key directly after an "&". A length beyond the input, such as 100 for 7 bytes,
// takes what is there.
TEST(CgiBuildParams, JoinsBodyAndQueryString) {
    const struct {
        int length;
        const char *query;
        std::string input, buffer, rest;
    } cases[] = {
        {0, "a=1&b=x+y%21&c=", "", "&&a=1&b=x+y%21&c=&", ""},
        {12, "name=Bob", "name=Ann&x=1", "&name=Ann&x=1&name=Bob&", ""},
        {0, nullptr, "ignored", "&&", "ignored"},
        {0, "", "", "&&&", ""},
        {4, nullptr, "a=12345", "&a=12&", "345"},
        {100, "q=1", "a=1&b=2", "&a=1&b=2&q=1&", ""},
        // Bytes are stored as they arrive; the query string follows the body
        // as a string, from its first zero byte.
        {6, "q=2", std::string("a=1\0zz", 6), "&a=1q=2&", ""},
        {9, nullptr, "x=\r\n&=%\nz", "&x=\r\n&=%\nz&", ""},
    };
    for (const auto &c : cases) {
        auto [buffer, rest] = build(c.length, c.query, c.input);
        EXPECT_EQ(buffer, c.buffer) << c.input;
        EXPECT_EQ(rest, c.rest) << c.input;
    }
}

// One process per scenario: the buffer is built once per process.
struct Scenario {
    const char *label;
    std::vector<std::pair<const char *, const char *>> env; // null value: unset
    std::string input;
    // Names and their expected values, looked up in this order; the first lookup is the one that
    // makes the process build its buffer.
    std::vector<std::pair<std::string, std::string>> expect;
    int consume_first = 0;        // bytes the program reads itself beforehand
    std::string left_unread = ""; // what standard input still holds afterwards
};

// Each of these is unset in the child before a scenario sets its own, so variables from the
// environment of the test run cannot change a result.
const char *const cgi_variables[] = {"CONTENT_LENGTH", "QUERY_STRING", "REDIRECT_QUERY_STRING"};

// In the child: lookups of every expected name, each value followed by a
// zero byte, then what standard input still holds.
tolv_test::ChildResult run_scenario(const Scenario &s) {
    return tolv_test::run_in_child(
        [&] {
            for (const char *v : cgi_variables)
                ::unsetenv(v);
            for (const auto &[name, value] : s.env)
                if (value != nullptr) ::setenv(name, value, 1);
            // Reading through `stdin` lets stdio fetch more than the bytes asked for. The body
            // then sits partly or wholly in the stream's buffer, and a library reading the
            // descriptor directly would miss it. With "XXa=1&b=2tail", 2 bytes are consumed here,
            // the length of 7 covers "a=1&b=2", and "tail" is left.
            for (int i = 0; i < s.consume_first; ++i)
                std::fgetc(stdin);
            for (const auto &e : s.expect) {
                char *value = TOLVhttpGetCGI(e.first.c_str());
                // A lookup that finds nothing still returns a string, so null is a failure with an
                // exit code of its own.
                if (value == nullptr) return 3;
                std::fputs(value, stdout);
                // The zero byte keeps neighbouring values apart: an empty value followed by "2" is
                // written as "\0" and "2\0", which no other pair of values gives.
                std::fputc('\0', stdout);
                std::free(value);
            }
            for (int c; (c = std::fgetc(stdin)) != EOF;)
                std::fputc(c, stdout);
            return 0;
        },
        s.input);
}

// Builds the same layout that `run_scenario` writes, so the two must change together. The zero is
// added as a character, because the literal "\0" would count as an empty string and add nothing.
std::string expected_output(const Scenario &s) {
    std::string out;
    for (const auto &e : s.expect)
        out += e.second + '\0';
    return out + s.left_unread;
}

TEST(CgiParams, ScenariosEachInTheirOwnProcess) {
    // The value has 1048576 characters, more than a pipe usually holds at once, so the body
    // arrives in several pieces and reading must go on until the length or the end of input is
    // reached. The length given there, 2000000, exceeds the input, so "&unread" is taken too and
    // nothing is left.
    const std::string big_value(1 << 20, 'z');
    const std::string big_body = "first=1&big=" + big_value + "&last=end";
    const Scenario scenarios[] = {
        {"query string only",
         {{"QUERY_STRING", "a=1&b=x+y%21&c="}},
         "",
         {{"a", "1"}, {"b", "x y!"}, {"c", ""}, {"d", ""}}},
        {"body before query string",
         {{"CONTENT_LENGTH", "12"}, {"QUERY_STRING", "name=Bob"}},
         "name=Ann&x=1",
         {{"name", "Ann"}, {"x", "1"}}},
        {"content length beyond the input",
         {{"CONTENT_LENGTH", "500"}, {"QUERY_STRING", "q=9"}},
         "a=1&b=2",
         {{"b", "2"}, {"q", "9"}}},
        {"content length with trailing letters, rest left unread",
         {{"CONTENT_LENGTH", "12abc"}},
         "name=Ann&x=1&y=2",
         {{"x", "1"}, {"y", ""}},
         0,
         "&y=2"},
        {"content length abc reads nothing",
         {{"CONTENT_LENGTH", "abc"}},
         "a=1",
         {{"a", ""}},
         0,
         "a=1"},
        {"content length 0 reads nothing", {{"CONTENT_LENGTH", "0"}}, "a=1", {{"a", ""}}, 0, "a=1"},
        {"negative content length reads nothing",
         {{"CONTENT_LENGTH", "-5"}, {"QUERY_STRING", "b=2"}},
         "a=1",
         {{"a", ""}, {"b", "2"}},
         0,
         "a=1"},
        {"no content length reads nothing", {}, "a=1", {{"a", ""}}, 0, "a=1"},
        {"redirected query string wins",
         {{"REDIRECT_QUERY_STRING", "p=2"}, {"QUERY_STRING", "p=1"}},
         "",
         {{"p", "2"}}},
        {"empty redirected query string hides the other",
         {{"REDIRECT_QUERY_STRING", ""}, {"QUERY_STRING", "p=1"}},
         "",
         {{"p", ""}}},
        {"line ends in the body",
         {{"CONTENT_LENGTH", "34"}},
         "t=a\r\nb&u=line1%0D%0Aline2&w=50%4",
         {{"t", "a\nb"}, {"u", "line1\nline2"}, {"w", "50%4"}}},
        {"bytes the stream already buffered belong to the body",
         {{"CONTENT_LENGTH", "7"}},
         "XXa=1&b=2tail",
         {{"a", "1"}, {"b", "2"}},
         2,
         "tail"},
        {"a large body read through a pipe",
         {{"CONTENT_LENGTH", "2000000"}, {"QUERY_STRING", "last=query"}},
         big_body + "&unread",
         {{"first", "1"}, {"big", big_value}, {"last", "end"}}},
        {"a content length above the largest int",
         {{"CONTENT_LENGTH", "99999999999"}, {"QUERY_STRING", "b=q"}},
         "a=body",
         {{"a", "body"}, {"b", "q"}}},
    };
    // Each scenario needs a fresh process, because the parameters are fixed by the first lookup
    // and would carry over to the next one.
    for (const Scenario &s : scenarios) {
        auto child = run_scenario(s);
        EXPECT_EQ(child.exit_code, 0) << s.label;
        EXPECT_EQ(child.out, expected_output(s)) << s.label;
    }
}

TEST(CgiParams, FirstCallFixesTheParameters) {
    auto child = tolv_test::run_in_child(
        [] {
            ::setenv("CONTENT_LENGTH", "3", 1);
            ::setenv("QUERY_STRING", "q=1", 1);
            ::unsetenv("REDIRECT_QUERY_STRING");
            // Even a lookup that finds nothing builds the buffer, here from the 3 body bytes "b=x"
            // and the query string "q=1". The changes to the variables after it must have no
            // effect.
            std::free(TOLVhttpGetCGI("unrelated"));
            ::setenv("QUERY_STRING", "q=2&r=3", 1);
            ::setenv("CONTENT_LENGTH", "100", 1);
            std::string q = take(TOLVhttpGetCGI("q"));
            std::string r = take(TOLVhttpGetCGI("r"));
            std::string b = take(TOLVhttpGetCGI("b"));
            std::string rest;
            for (int c; (c = std::fgetc(stdin)) != EOF;)
                rest += static_cast<char>(c);
            std::printf("%s|%s|%s|%s", q.c_str(), r.c_str(), b.c_str(), rest.c_str());
            return 0;
        },
        "b=xlater");
    EXPECT_EQ(child.exit_code, 0);
    // `q` keeps its first value, `r` from the later query string is not found, and `b` comes from
    // the body. "later" is still unread, although the new length of 100 would have covered it.
    EXPECT_EQ(child.out, "1||x|later");
}

TEST(CgiParams, OverlappingFirstCallsBuildTheBufferOnce) {
    auto child = tolv_test::run_in_child(
        [] {
            ::setenv("CONTENT_LENGTH", "100000", 1);
            ::unsetenv("QUERY_STRING");
            ::unsetenv("REDIRECT_QUERY_STRING");
            constexpr int threads = 16;
            // Each thread counts itself in and then spins until all 16 have arrived, so that their
            // first lookups start as close together as possible.
            std::atomic<int> ready{0};
            std::atomic<int> wrong{0};
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back([&, t] {
                    ready.fetch_add(1);
                    while (ready.load() < threads) {
                    }
                    std::string name = "k" + std::to_string(t);
                    // Every thread asks for a different name. If the calls built buffers of their
                    // own, they would share out the one input between them, and some threads would
                    // miss their pair.
                    std::string value = take(TOLVhttpGetCGI(name.c_str()));
                    if (value != "v" + std::to_string(t)) wrong.fetch_add(1);
                });
            for (auto &p : pool)
                p.join();
            std::printf("%d", wrong.load());
            return 0;
        },
        [] {
            std::string body;
            // The pairs take 10 * 6 + 6 * 8 = 108 bytes, from "k0=v0&" to "k15=v15&". The 100000
            // dots after them fill the content length, which makes the read longer and gives the
            // threads more time to overlap.
            for (int t = 0; t < 16; ++t)
                body += "k" + std::to_string(t) + "=v" + std::to_string(t) + "&";
            return body + std::string(100000, '.');
        }());
    EXPECT_EQ(child.exit_code, 0);
    // The child prints how many threads got a wrong value, so "0" means that all 16 found their
    // own.
    EXPECT_EQ(child.out, "0");
}

TEST(CgiParams, UnallocatableBufferReadsNothingAndFindsNothing) {
    if (!tolv_test::address_space_limits_usable())
        GTEST_SKIP() << "address-space limit unusable under sanitizers or valgrind";
    auto child = tolv_test::run_in_child(
        [] {
            ::setenv("CONTENT_LENGTH", "99999999999", 1);
            ::setenv("QUERY_STRING", "q=1", 1);
            ::unsetenv("REDIRECT_QUERY_STRING");
            // The content length is capped at INT_MAX, so the buffer would need about 2 GiB, four
            // times this limit. Both the limit and the outcome of the first lookup last for the
            // whole process, hence the child.
            struct rlimit limit = {512u << 20, 512u << 20};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
            std::string a = take(TOLVhttpGetCGI("a"));
            // The query string is lost along with the body, since both would have stood in the one
            // buffer. The lookups still return empty strings, not null.
            std::string q = take(TOLVhttpGetCGI("q"));
            std::string rest;
            for (int c; (c = std::fgetc(stdin)) != EOF;)
                rest += static_cast<char>(c);
            std::printf("[%s][%s][%s]", a.c_str(), q.c_str(), rest.c_str());
            return 0;
        },
        "a=body");
    EXPECT_EQ(child.exit_code, 0);
    // Empty brackets stand for the two lookups. The whole input is still there, which shows that
    // the allocation is tried before anything is read.
    EXPECT_EQ(child.out, "[][][a=body]");
}

} // namespace
