// SPDX-License-Identifier: Apache-2.0
// The fast URL coders against a byte-at-a-time rendering of the coding rules,
// on random text dense in "%", "+", carriage returns and letters beyond "f".
#include "url/url_coding.h"
#include "support/url_oracle.h"
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

using tolv_test::plain_decode;
using tolv_test::plain_encode;

// Text made mostly of the bytes the coders treat specially.
std::string random_text(std::mt19937 &rng, std::size_t length) {
    static const char alphabet[] =
        "%%%%++\r\n0123456789abcdefABCDEFgGzZ.-_/=@ \x01\x7f\x80\xe9\xff";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
    std::string s(length, ' ');
    for (char &c : s)
        c = alphabet[pick(rng)];
    return s;
}

std::string decoded(const std::string &in, bool drop_cr) {
    std::string buffer(in.size() + 1, '\x55');
    std::size_t n = tolv::url_decode_into(in, buffer.data(), drop_cr);
    EXPECT_EQ(buffer[n], '\0');
    return buffer.substr(0, n);
}

TEST(UrlCodingReference, DecoderAgreesOnEveryLengthAndMix) {
    std::mt19937 rng(424242);
    // Short texts take the byte-at-a-time path, texts of 80 bytes and more
    // also the block path, with escapes across block ends.
    for (std::size_t length = 0; length <= 220; ++length) {
        const int rounds = length <= 40 ? 300 : 40;
        for (int round = 0; round < rounds; ++round) {
            std::string in = random_text(rng, length);
            ASSERT_EQ(decoded(in, false), plain_decode(in, false)) << "input: " << in;
            ASSERT_EQ(decoded(in, true), plain_decode(in, true)) << "input: " << in;
        }
    }
}

TEST(UrlCodingReference, PublicCodersAgreeOnLongInputs) {
    std::mt19937 rng(777);
    for (std::size_t length : {1000u, 4096u, 65537u}) {
        std::string in = random_text(rng, length);
        std::string plain = in;
        for (char &c : plain)
            if (c == '\0') c = 'x';
        char *e = TOLVhttpUrlEncode(plain.c_str());
        char *m = TOLVhttpUrlMildencode(plain.c_str());
        char *d = TOLVhttpUrlDecode(plain.c_str());
        ASSERT_NE(e, nullptr);
        ASSERT_NE(m, nullptr);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(e), plain_encode(plain, false));
        EXPECT_EQ(std::string(m), plain_encode(plain, true));
        // The decoded bytes may hold a zero byte; compare up to it, as a
        // caller reading the string would.
        std::string expected = plain_decode(plain, false);
        EXPECT_EQ(std::string(d), expected.substr(0, expected.find('\0')));
        EXPECT_EQ(decoded(plain, true), plain_decode(plain, true));
        std::free(e);
        std::free(m);
        std::free(d);
    }
}

} // namespace
