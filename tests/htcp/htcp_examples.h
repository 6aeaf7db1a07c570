// SPDX-License-Identifier: Apache-2.0
// Reference HTCP messages as raw bytes, shared by the builder and parser
// tests, with a holder that frees what a builder hands back.
#ifndef TOLV_TESTS_HTCP_EXAMPLES_H
#define TOLV_TESTS_HTCP_EXAMPLES_H

#include "tolvanex.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace htcp_test {

// The literal messages carry their transaction ids little-endian.
inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;
#define SKIP_UNLESS_LITTLE_ENDIAN()                                                                \
    do {                                                                                           \
        if (!htcp_test::kLittleEndian)                                                             \
            GTEST_SKIP() << "reference bytes hold transaction ids little-endian";                  \
    } while (0)

inline constexpr unsigned int kNopId = 0x01020304;
inline constexpr unsigned int kTstId = 7;

// "00 0E 0A" -> the three bytes.
inline std::string bytes(const char *hex_text) {
    std::string out;
    for (const char *p = hex_text; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return out;
}

inline const std::string kNopRequest = bytes("00 0E 00 00 00 08 00 02 04 03 02 01 00 02");
inline const std::string kNopResponse = bytes("00 0E 00 00 00 08 00 01 04 03 02 01 00 02");
// METHOD at 12, URI at 17, VERSION at 21, REQ-HDRS at 31, AUTH at 33.
inline const std::string kTstRequest = bytes("00 23 00 00 00 1D 10 02 04 03 02 01 00 03") + "GET" +
                                       bytes("00 02") + "/a" + bytes("00 08") + "HTTP/1.1" +
                                       bytes("00 00 00 02");
// RESP-HDRS at 12, ENTITY-HDRS at 15, CACHE-HDRS at 18, AUTH at 21.
inline const std::string kTstPresent = bytes("00 17 00 00 00 11 10 01 07 00 00 00 00 01") + "x" +
                                       bytes("00 01") + "y" + bytes("00 01") + "z" + bytes("00 02");
// CACHE-HDRS at 12, AUTH at 15.
inline const std::string kTstAbsent =
    bytes("00 11 00 00 00 0B 11 01 07 00 00 00 00 01") + "z" + bytes("00 02");

// A built message, freed on scope exit.
struct Built {
    char *data = reinterpret_cast<char *>(&sentinel);
    int length = -7;
    static inline char sentinel = 0;

    Built() = default;
    Built(const Built &) = delete;
    Built &operator=(const Built &) = delete;
    ~Built() {
        if (data != &sentinel) std::free(data);
    }
    bool untouched() const { return data == &sentinel && length == -7; }
    std::string message() const { return std::string(data, static_cast<std::size_t>(length)); }
};

// The text of a COUNTSTR found by the parser.
inline std::string text_of(const TOLVhtcpCountstr *c) {
    std::size_t n = (std::size_t{c->length_msb} << 8) | c->length_lsb;
    return std::string(reinterpret_cast<const char *>(c->text), n);
}

} // namespace htcp_test

#endif
