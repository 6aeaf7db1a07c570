// SPDX-License-Identifier: Apache-2.0
// Tells whether a string can stand as XML 1.0 text: one pass over the bytes,
// decoding UTF-8 strictly and testing each character against the XML Char set.
#include "common/xml_text.h"

#include <cstdint>

namespace tolv {

namespace {

constexpr bool is_continuation(unsigned char c) noexcept {
    return (c & 0xC0) == 0x80;
}

constexpr bool is_xml_char(std::uint32_t cp) noexcept {
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    if (cp <= 0xD7FF) return true;
    if (cp < 0xE000) return false; // surrogates
    if (cp <= 0xFFFD) return true;
    return cp >= 0x10000 && cp <= 0x10FFFF;
}

} // namespace

bool xml_text_is_valid(const char *text) noexcept {
    if (text == nullptr) return false;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p != 0) {
        unsigned char lead = *p;
        if (lead < 0x80) {
            if (!is_xml_char(lead)) return false;
            ++p;
            continue;
        }
        int length;
        std::uint32_t cp;
        std::uint32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1Fu;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0Fu;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07u;
            minimum = 0x10000;
        } else {
            return false; // stray continuation byte or a lead beyond four bytes
        }
        // A NUL among the continuation bytes fails is_continuation, so the
        // loop never reads past the terminator.
        for (int i = 1; i < length; ++i) {
            if (!is_continuation(p[i])) return false;
            cp = (cp << 6) | (p[i] & 0x3Fu);
        }
        if (cp < minimum || !is_xml_char(cp)) return false;
        p += length;
    }
    return true;
}

} // namespace tolv
