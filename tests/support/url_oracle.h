// SPDX-License-Identifier: Apache-2.0
// The URL coding rules one byte at a time, with nothing clever: the oracle
// the fast coders are held to by the tests and the fuzz targets alike.
// Header only, free of any test framework.
#ifndef TOLV_SUPPORT_URL_ORACLE_H
#define TOLV_SUPPORT_URL_ORACLE_H

#include <cctype>
#include <string>

namespace tolv_test {

// A letter past "f" counts on as hex would ("g" is 16): the coders' rule.
inline int url_digit_value(unsigned char c) {
    if (std::isdigit(c)) return c - '0';
    if (std::isalpha(c)) return std::tolower(c) - 87;
    return 0;
}

// "%" and two more bytes give one byte, "+" a blank; a "%" in one of the
// last two places is copied. With `drop_cr` carriage returns are dropped.
inline std::string plain_decode(const std::string &in, bool drop_cr) {
    std::string out;
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '%' && i + 2 < n) {
            c = static_cast<unsigned char>(
                (16 * url_digit_value(static_cast<unsigned char>(in[i + 1])) +
                 url_digit_value(static_cast<unsigned char>(in[i + 2]))) %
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

// What the mild encoder keeps besides what both keep.
inline bool url_mild_keeps(unsigned char c) {
    return c == '/' || c == '=' || c == '@';
}

// Every byte but letters, digits and "-._" as %XX; `mild` also keeps "/=@"
// and writes a blank as "+".
inline std::string plain_encode(const std::string &in, bool mild) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_';
        if (mild && url_mild_keeps(c)) keep = true;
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

} // namespace tolv_test

#endif
