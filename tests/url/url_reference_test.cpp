// The fast URL coders against a byte-at-a-time rendering of the coding rules,
// on random text dense in "%", "+", carriage returns and letters beyond "f".
#include "url/url_coding.h"
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <string>

namespace {

int digit_value(unsigned char c) {
    if (std::isdigit(c)) return c - '0';
    if (std::isalpha(c)) return std::tolower(c) - 87;
    return 0;
}

std::string reference_decode(const std::string &in, bool drop_cr) {
    std::string out;
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '%' && i + 2 < n) {
            c = static_cast<unsigned char>(
                (16 * digit_value(static_cast<unsigned char>(in[i + 1])) +
                 digit_value(static_cast<unsigned char>(in[i + 2]))) %
                256);
            i += 3;
        } else {
            if (c == '+') c = ' ';
            i += 1;
        }
        if (drop_cr && c == '\r') continue;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

std::string reference_encode(const std::string &in, bool mild) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_';
        if (mild && (c == '/' || c == '=' || c == '@')) keep = true;
        if (mild && c == ' ') {
            out.push_back('+');
        } else if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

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
            ASSERT_EQ(decoded(in, false), reference_decode(in, false)) << "input: " << in;
            ASSERT_EQ(decoded(in, true), reference_decode(in, true)) << "input: " << in;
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
        EXPECT_EQ(std::string(e), reference_encode(plain, false));
        EXPECT_EQ(std::string(m), reference_encode(plain, true));
        // The decoded bytes may hold a zero byte; compare up to it, as a
        // caller reading the string would.
        std::string expected = reference_decode(plain, false);
        EXPECT_EQ(std::string(d), expected.substr(0, expected.find('\0')));
        EXPECT_EQ(decoded(plain, true), reference_decode(plain, true));
        std::free(e);
        std::free(m);
        std::free(d);
    }
}

} // namespace
