// SPDX-License-Identifier: Apache-2.0
// Constant tables of the x86 URL kernels: which bytes the encoders keep, the
// shuffles that lay out an escaped group, and those that pack decoded bytes.
// Data only, so every kernel, whatever its instruction set, may share them.
#ifndef TOLV_URL_URL_X86_TABLES_H
#define TOLV_URL_URL_X86_TABLES_H

#include "url/url_paths.h"

namespace tolv::url::x86 {

constexpr bool ascii_kept(unsigned c, Encoding encoding) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    if (c == '-' || c == '.' || c == '_') return true;
    return encoding == Encoding::mild && (c == '/' || c == '=' || c == '@' || c == ' ');
}

// A byte c is kept when low[c & 15] & high[c >> 4] is not zero: the high
// table gives each of the eight ASCII rows its own bit, the low table the
// rows in which a column is kept.
struct KeepNibbles {
    alignas(16) unsigned char low[16];
    alignas(16) unsigned char high[16];
    constexpr explicit KeepNibbles(Encoding encoding) : low(), high() {
        for (unsigned row = 0; row < 8; ++row) {
            high[row] = static_cast<unsigned char>(1u << row);
            for (unsigned column = 0; column < 16; ++column)
                if (ascii_kept(16 * row + column, encoding))
                    low[column] = static_cast<unsigned char>(low[column] | (1u << row));
        }
    }
};
inline constexpr KeepNibbles kKeepFull{Encoding::full};
inline constexpr KeepNibbles kKeepMild{Encoding::mild};

alignas(16) inline constexpr char kHexDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                    '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// Four input bytes j laid out as v0 h0 v1 h1 v2 h2 v3 h3 l0 l1 l2 l3 (v the
// byte or "%", h and l its hexadecimal digits); for each set of kept bytes,
// the shuffle that writes the group's output and the output's length.
struct GroupShuffles {
    alignas(16) unsigned char index[16][16];
    unsigned char length[16];
    constexpr GroupShuffles() : index(), length() {
        for (unsigned kept = 0; kept < 16; ++kept) {
            unsigned k = 0;
            for (unsigned j = 0; j < 4; ++j) {
                index[kept][k++] = static_cast<unsigned char>(2 * j);
                if ((kept & (1u << j)) == 0) {
                    index[kept][k++] = static_cast<unsigned char>(2 * j + 1);
                    index[kept][k++] = static_cast<unsigned char>(8 + j);
                }
            }
            length[kept] = static_cast<unsigned char>(k);
            while (k < 16)
                index[kept][k++] = 0x80;
        }
    }
};
inline constexpr GroupShuffles kGroups{};

// For each set of eight bytes to keep, the shuffle that packs them to the
// front and their count.
struct PackShuffles {
    alignas(8) unsigned char index[256][8];
    unsigned char count[256];
    constexpr PackShuffles() : index(), count() {
        for (unsigned keep = 0; keep < 256; ++keep) {
            unsigned k = 0;
            for (unsigned j = 0; j < 8; ++j)
                if ((keep & (1u << j)) != 0) index[keep][k++] = static_cast<unsigned char>(j);
            count[keep] = static_cast<unsigned char>(k);
            while (k < 8)
                index[keep][k++] = 0x80;
        }
    }
};
inline constexpr PackShuffles kPack{};

} // namespace tolv::url::x86

#endif
