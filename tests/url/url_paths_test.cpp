// SPDX-License-Identifier: Apache-2.0
// Every processor path of the URL coders, forced in turn, against the
// byte-at-a-time rules: random texts of every short length and a few long
// ones, in buffers of exactly the promised size, in the C locale and in one
// whose classes differ from ASCII's.
#include "support/test_support.h"
#include "url/url_coding.h"
#include "url/url_choice.h"
#include "support/url_oracle.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

using tolv::url::Path;

struct Named {
    Path path;
    const char *name;
};
constexpr Named kPaths[] = {{Path::scalar, "scalar"},
                            {Path::ssse3, "ssse3"},
                            {Path::avx2, "avx2"},
                            {Path::avx512, "avx512"}};

class UrlPaths : public testing::TestWithParam<Named> {
  protected:
    void SetUp() override {
        if (!tolv::url::force_path(GetParam().path))
            GTEST_SKIP() << "this processor has no " << GetParam().name << " path";
    }
};

// Heap blocks of exactly the size the contracts promise, so that a sanitizer
// build sees any byte written past them.
std::string decoded(const std::string &in, bool drop_cr) {
    std::unique_ptr<char, decltype(&std::free)> out(static_cast<char *>(std::malloc(in.size() + 1)),
                                                    std::free);
    const std::size_t n = tolv::url_decode_into(in, out.get(), drop_cr);
    EXPECT_LE(n, in.size());
    EXPECT_EQ(out.get()[n], '\0');
    return std::string(out.get(), n);
}

std::string encoded(const std::string &in, bool mild) {
    std::unique_ptr<char, decltype(&std::free)> out(
        static_cast<char *>(std::malloc(tolv::url_encoded_capacity(in.size()))), std::free);
    const std::size_t n =
        mild ? tolv::url_mildencode_into(in, out.get()) : tolv::url_encode_into(in, out.get());
    EXPECT_EQ(out.get()[n], '\0');
    return std::string(out.get(), n);
}

// The kinds of text that reach different parts of the kernels: bytes the
// coders treat specially, close together; every byte value; plain prose with
// escapes far apart (whole blocks copied, escapes across block ends); and
// well-formed encodings, which the vector decoders decode without help.
enum class Kind { specials, bytes, prose, encoding };

std::string random_text(std::mt19937 &rng, Kind kind, std::size_t length) {
    static const char specials[] =
        "%%%%++\r\n0123456789abcdefABCDEFgGzZ.-_/=@ \x01\x7f\x80\xe9\xff";
    std::string s(length, ' ');
    std::uniform_int_distribution<int> any(0, 255), pick(0, sizeof specials - 2), one_in(0, 39);
    for (std::size_t k = 0; k < length; ++k) {
        switch (kind) {
        case Kind::specials:
            s[k] = specials[pick(rng)];
            break;
        case Kind::bytes:
            s[k] = static_cast<char>(any(rng));
            break;
        case Kind::prose:
            s[k] = one_in(rng) == 0 ? specials[pick(rng)] : static_cast<char>('a' + any(rng) % 26);
            break;
        case Kind::encoding:
            break;
        }
    }
    if (kind == Kind::encoding) {
        // Encodings of random bytes, cut to the length (a cut may leave a
        // "%" without its digits at the end).
        std::string plain(length, ' ');
        for (char &c : plain)
            c = one_in(rng) < 20 ? static_cast<char>(any(rng)) : 'q';
        s = tolv_test::plain_encode(plain, one_in(rng) < 20).substr(0, length);
        if (s.size() > 2 && one_in(rng) < 4) s[s.size() / 2] = '\r';
    }
    return s;
}

void expect_all_agree(const std::string &in) {
    ASSERT_EQ(decoded(in, false), tolv_test::plain_decode(in, false)) << "decoding " << in;
    ASSERT_EQ(decoded(in, true), tolv_test::plain_decode(in, true)) << "decoding " << in;
    ASSERT_EQ(encoded(in, false), tolv_test::plain_encode(in, false)) << "encoding " << in;
    ASSERT_EQ(encoded(in, true), tolv_test::plain_encode(in, true)) << "encoding " << in;
}

TEST_P(UrlPaths, AgreesWithTheRulesOnEveryShortLength) {
    std::mt19937 rng(0x7011);
    for (Kind kind : {Kind::specials, Kind::bytes, Kind::prose, Kind::encoding})
        for (std::size_t length = 0; length <= 200; ++length)
            for (int round = 0; round < 12; ++round)
                expect_all_agree(random_text(rng, kind, length));
}

TEST_P(UrlPaths, AgreesWithTheRulesOnLongTexts) {
    std::mt19937 rng(0x10c4);
    for (Kind kind : {Kind::specials, Kind::bytes, Kind::prose, Kind::encoding})
        for (std::size_t length : {4096u, 65539u})
            expect_all_agree(random_text(rng, kind, length));
}

TEST_P(UrlPaths, FollowsALocaleWhoseClassesDifferFromAscii) {
    tolv_test::TempDir dir;
    if (tolv_test::latin1_locale(dir) == nullptr)
        GTEST_SKIP() << "no ISO-8859-1 locale and no way to make one";
    EXPECT_FALSE(tolv::url::locale_classes_ascii());
    std::mt19937 rng(0x1a71);
    // Latin-1 letters are kept by the encoders and worth their letter value
    // in an escape, whatever the path.
    EXPECT_EQ(encoded("caf\xE9 \xC9t\xE9", true), "caf\xE9+\xC9t\xE9");
    for (Kind kind : {Kind::specials, Kind::bytes, Kind::encoding})
        for (std::size_t length : {1u, 17u, 63u, 64u, 65u, 130u, 5000u})
            expect_all_agree(random_text(rng, kind, length));
    std::setlocale(LC_CTYPE, "C");
    EXPECT_TRUE(tolv::url::locale_classes_ascii());
    expect_all_agree("caf\xE9 \xC9t\xE9");
}

INSTANTIATE_TEST_SUITE_P(EveryPath, UrlPaths, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<Named> &info) {
                             return std::string(info.param.name);
                         });

TEST(UrlPathChoice, TakesTheBestPathTheProcessorHas) {
    const Path chosen = tolv::url::active_path();
    EXPECT_TRUE(tolv::url::path_supported(chosen));
    EXPECT_TRUE(tolv::url::path_supported(Path::scalar));
    // No better path is supported than the one chosen.
    for (const Named &p : kPaths) {
        if (static_cast<int>(p.path) > static_cast<int>(chosen)) {
            EXPECT_FALSE(tolv::url::path_supported(p.path)) << p.name;
        }
    }
}

TEST(UrlPathChoice, UtfEightLocaleKeepsTheVectorEncoders) {
    // UTF-8 locales class no single byte above 127 as a letter, as ASCII.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_TRUE(tolv::url::locale_classes_ascii());
    std::setlocale(LC_CTYPE, "C");
}

} // namespace
