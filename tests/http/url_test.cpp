// SPDX-License-Identifier: Apache-2.0
// URL encoding and decoding: the escape tables, malformed escapes, and the
// round trip through either encoder.
#include "tolvanex.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Checks the URL encoders and the decoder against fixed tables, random round trips and a Latin-1
// locale. The helpers hand a string's c_str to the C function and pass the result through take,
// which copies the text and frees the buffer, so the tests compare plain strings and own nothing.
// That copy stops at the first zero byte, which is why the test for escapes that yield zero works
// on the raw buffer instead.
std::string take(char *s) {
    EXPECT_NE(s, nullptr);
    // Null becomes an empty string here because building a std::string from a null pointer is
    // undefined; the expectation above has already failed the test.
    std::string out = s != nullptr ? s : "";
    std::free(s);
    return out;
}

std::string encode(const std::string &s) {
    return take(TOLVhttpUrlEncode(s.c_str()));
}
std::string mild(const std::string &s) {
    return take(TOLVhttpUrlMildencode(s.c_str()));
}
std::string decode(const std::string &s) {
    return take(TOLVhttpUrlDecode(s.c_str()));
}

TEST(UrlEncode, EscapesAllButAlphanumericsAndThreeMarks) {
    const struct {
        const char *in, *full, *mild;
    } cases[] = {
        {"", "", ""},
        {"a b/c=d@e_f-g.h~", "a%20b%2Fc%3Dd%40e_f-g.h%7E", "a+b/c=d@e_f-g.h%7E"},
        {"1+1=2%", "1%2B1%3D2%25", "1%2B1=2%25"},
        {"\t\n\r", "%09%0A%0D", "%09%0A%0D"},
        {"\xC3\xA9", "%C3%A9", "%C3%A9"},
        {"\x01\x7F\xFF", "%01%7F%FF", "%01%7F%FF"},
        {":;,&?#'\"", "%3A%3B%2C%26%3F%23%27%22", "%3A%3B%2C%26%3F%23%27%22"},
        {"/C=XX/O=Example/CN=Ann Smith", "%2FC%3DXX%2FO%3DExample%2FCN%3DAnn%20Smith",
         "/C=XX/O=Example/CN=Ann+Smith"},
        {"AZaz09", "AZaz09", "AZaz09"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(encode(c.in), c.full) << c.in;
        EXPECT_EQ(mild(c.in), c.mild) << c.in;
    }
}

// A letter counts as its lower-case code minus 87, even past f, a character that is neither digit
// nor letter counts as 0, and the sum is cut to one byte. So %zz is 16 * 35 + 35 = 595, which
// modulo 256 is 83, an S; in %%41 the second % is worth 0, giving byte 4 and then a plain 1.
TEST(UrlDecode, FollowsTheEscapeRulesIncludingMalformedOnes) {
    const struct {
        const char *in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"a+b", "a b"},
        {"%2B", "+"},
        {"%41%42", "AB"},
        {"%4a", "J"},
        {"%4A", "J"},
        {"%7e", "~"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"ab%4", "ab%4"},
        {"ab%41", "abA"},
        {"%zz", "S"},
        {"%1G", " "},
        {"%.A", "\n"},
        {"%%41", "\x04"
                 "1"},
        {"%0D%0A", "\r\n"},
        {"a\rb", "a\rb"},
        {"%", "%"},
        {"%%", "%%"},
        {"x%+", "x% "}, // a "%" too near the end is literal; the "+" after it still decodes
        {"%+1", std::string(1, '\x01')},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode(c.in), c.out) << c.in;
}

TEST(UrlDecode, AnEscapeMayYieldTheZeroByte) {
    // g is worth 16 and w 32, so %g0 is 256 and %w0 is 512, and both wrap to 0.
    for (const char *in : {"%00abc", "%g0", "%w0"}) {
        char *out = TOLVhttpUrlDecode(in);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out[0], '\0') << in;
        std::free(out);
    }
    // The bytes after the zero are still decoded into the buffer.
    char *out = TOLVhttpUrlDecode("%00a+");
    ASSERT_NE(out, nullptr);
    // The explicit length 3 is needed on both sides, as either string would otherwise end at its
    // leading zero.
    EXPECT_EQ(std::string(out, 3), std::string("\0a ", 3));
    std::free(out);
}

TEST(UrlCoding, DecodingEitherEncodingGivesTheInputBack) {
    std::mt19937 rng(20261220);
    // Zero is left out because c_str would cut the input there; length 0 keeps the empty string in
    // the mix.
    std::uniform_int_distribution<int> byte(1, 255), length(0, 64);
    for (int round = 0; round < 2000; ++round) {
        std::string s(static_cast<std::size_t>(length(rng)), ' ');
        for (char &c : s)
            c = static_cast<char>(byte(rng));
        EXPECT_EQ(decode(encode(s)), s);
        EXPECT_EQ(decode(mild(s)), s);
    }
}

TEST(UrlCoding, FollowsTheLocaleCharacterClasses) {
    tolv_test::TempDir dir;
    if (tolv_test::latin1_locale(dir) == nullptr)
        GTEST_SKIP() << "no ISO-8859-1 locale and no way to make one";
    // In a Latin-1 locale e-acute and E-acute are letters: kept by the
    // encoders, and worth their letter value in an escape.
    EXPECT_EQ(encode("\xE9"), "\xE9");
    EXPECT_EQ(mild("a \xC9"), "a+\xC9");
    EXPECT_EQ(encode("\xD7"), "%D7"); // the multiplication sign is no letter
    // 16 * (tolower(0xC9) - 87) + 1 = 16 * 146 + 1, modulo 256.
    EXPECT_EQ(decode("%\xC9"
                     "1"),
              std::string(1, static_cast<char>((16 * (0xE9 - 87) + 1) % 256)));
    // The locale is process-wide, so it goes back to C for later tests; there 0xC9 is no letter
    // and counts as 0 in an escape.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(encode("\xE9"), "%E9");
    EXPECT_EQ(decode("%\xC9"
                     "1"),
              std::string(1, '\x01'));
}

} // namespace
