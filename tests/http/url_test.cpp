// URL encoding and decoding: the escape tables, malformed escapes, and the
// round trip through either encoder.
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <random>
#include <string>

namespace {

std::string take(char *s) {
    EXPECT_NE(s, nullptr);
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
    for (const char *in : {"%00abc", "%g0", "%w0"}) {
        char *out = TOLVhttpUrlDecode(in);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out[0], '\0') << in;
        std::free(out);
    }
    // The bytes after the zero are still decoded into the buffer.
    char *out = TOLVhttpUrlDecode("%00a+");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, 3), std::string("\0a ", 3));
    std::free(out);
}

TEST(UrlCoding, DecodingEitherEncodingGivesTheInputBack) {
    std::mt19937 rng(20261220);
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
    const char *latin1 = std::setlocale(LC_CTYPE, "de_DE.ISO-8859-1");
    if (latin1 == nullptr) latin1 = std::setlocale(LC_CTYPE, "en_US.ISO-8859-1");
    if (latin1 == nullptr) GTEST_SKIP() << "no ISO-8859-1 locale installed";
    // In a Latin-1 locale, e-acute is a letter and stays unescaped.
    EXPECT_EQ(encode("\xE9"), "\xE9");
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(encode("\xE9"), "%E9");
}

} // namespace
