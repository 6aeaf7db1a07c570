// The URL coding rules one byte at a time, with nothing clever, following the
// current locale's classes: the oracle of every fast coder.
#ifndef TOLV_TESTS_URL_REFERENCE_H
#define TOLV_TESTS_URL_REFERENCE_H

#include <cctype>
#include <string>

namespace tolv_test {

// Letters past "f" have values too: "a" is 97 - 87 = 10, "f" 15, "g" 16 and "z" 35, so a pair of
// digits can exceed one byte.
inline int digit_value(unsigned char c) {
    if (std::isdigit(c)) return c - '0';
    if (std::isalpha(c)) return std::tolower(c) - 87;
    return 0;
}

inline std::string reference_decode(const std::string &in, bool drop_cr) {
    std::string out;
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        // An escape needs two bytes after the "%"; a "%" nearer the end is copied as it is. "%zz"
        // gives 16 * 35 + 35 = 595, and 595 % 256 = 83, which is "S".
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
        // Tested after decoding, so "%0D" is dropped as well as a raw carriage return.
        if (drop_cr && c == '\r') continue;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

inline std::string reference_encode(const std::string &in, bool mild) {
    const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_';
        if (mild && (c == '/' || c == '=' || c == '@')) keep = true;
        // Without mild a blank falls through to the last branch and becomes "%20".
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
