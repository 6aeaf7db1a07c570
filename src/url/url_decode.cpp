// SPDX-License-Identifier: Apache-2.0
// URL decoding: "%" and two digits of any base-36 letter value become a byte,
// "+" a blank; malformed escapes are never rejected.
#include "url/url_coding.h"
#include "url/url_choice.h"

#include "common/ctype_fast.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace tolv {
namespace {

// Digits count as themselves, letters continue past "f" up to 35 for "z",
// anything else counts 0.
inline unsigned digit_value(const LocaleClasses &classes, unsigned char c) noexcept {
    if (classes.digit(c)) return static_cast<unsigned>(c - '0');
    if (classes.alpha(c)) return static_cast<unsigned>(classes.lower(c) - 87);
    return 0;
}

// Values of the hexadecimal digits, which are the same in every locale; 0xFF
// marks a byte whose value the locale decides.
struct HexTable {
    unsigned char values[256];
    constexpr HexTable() : values() {
        for (unsigned c = 0; c < 256; ++c)
            values[c] = 0xFF;
        for (unsigned c = 0; c < 10; ++c)
            values['0' + c] = static_cast<unsigned char>(c);
        for (unsigned c = 0; c < 6; ++c) {
            values['a' + c] = static_cast<unsigned char>(10 + c);
            values['A' + c] = static_cast<unsigned char>(10 + c);
        }
    }
};
constexpr HexTable kHex{};

// The slow path, for escapes whose digits are not both hexadecimal.
unsigned locale_escape_value(unsigned char c1, unsigned char c2) noexcept {
    const LocaleClasses classes;
    return (16 * digit_value(classes, c1) + digit_value(classes, c2)) & 0xFF;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

// 0x80 in exactly the bytes of `word` that equal `c`.
inline std::uint64_t bytes_equal(std::uint64_t word, unsigned char c) noexcept {
    const std::uint64_t x = word ^ (kOnes * c);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Bit k set when byte k of the eight at `p` is "%" or "+" (or, with
// `drop_cr`, a carriage return): the bytes that end a run of plain bytes.
inline std::uint64_t special_bits(const unsigned char *p, bool drop_cr) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::uint64_t marks = bytes_equal(word, '%') | bytes_equal(word, '+');
    if (drop_cr) marks |= bytes_equal(word, '\r');
    // Gathers the eight high bits into the top byte, byte 0's bit lowest.
    return ((marks >> 7) * 0x0102040810204080ull) >> 56;
}

// Copies a run of plain bytes 16 at a time; the caller guarantees 15 bytes
// of room past the run in both buffers.
inline void copy_run(char *w, const unsigned char *from, std::size_t length) noexcept {
    std::memcpy(w, from, 16);
    for (std::size_t k = 16; k < length; k += 16)
        std::memcpy(w + k, from + k, 16);
}

// Decodes the first `limit` (at most 64) bytes at `block`, with `text_left`
// bytes of text from `block` on (escapes need two of them after the "%"), and
// returns how many bytes it consumed: more than `limit` when an escape begun
// inside reaches past it. A bit map of the bytes that end plain runs is made
// eight bytes at a time; the runs are copied whole and only the marked bytes
// are decoded one by one, so no step waits on a byte-by-byte chain of loads
// and plain text costs a copy. An escape's digits are never taken for marks.
// Reads up to 80 bytes from `block` and writes up to 15 bytes past the output.
struct BlockResult {
    std::size_t consumed;
    char *w; // the output's new end
};

inline BlockResult decode_block(const unsigned char *block, std::size_t limit,
                                std::size_t text_left, char *w, bool drop_cr) noexcept {
    std::uint64_t marks = 0;
    for (unsigned k = 0; k < 8; ++k)
        marks |= special_bits(block + 8 * k, drop_cr) << (8 * k);
    if (limit < 64) marks &= (1ull << limit) - 1;
    std::size_t done = 0;
    while (marks != 0) {
        const auto at = static_cast<std::size_t>(std::countr_zero(marks));
        copy_run(w, block + done, at - done);
        w += at - done;
        unsigned char c = block[at];
        if (c == '%' && at + 2 < text_left) {
            const unsigned char c1 = block[at + 1], c2 = block[at + 2];
            const unsigned v1 = kHex.values[c1], v2 = kHex.values[c2];
            c = (v1 | v2) < 16 ? static_cast<unsigned char>(16 * v1 + v2)
                               : static_cast<unsigned char>(locale_escape_value(c1, c2));
            done = at + 3;
            marks &= at + 3 < 64 ? ~0ull << (at + 3) : 0;
        } else {
            if (c == '+') c = ' ';
            done = at + 1;
            marks &= marks - 1;
        }
        *w = static_cast<char>(c);
        w += !(drop_cr && c == '\r');
    }
    if (done < limit) {
        copy_run(w, block + done, limit - done);
        w += limit - done;
        done = limit;
    }
    return {done, w};
}

} // namespace

namespace url {

std::size_t decode_exact_run(const unsigned char *in, std::size_t i, std::size_t stop,
                             std::size_t n, char **w, bool drop_cr) noexcept {
    char *o = *w;
    while (i < stop) {
        unsigned char c = in[i];
        if (c == '%' && i + 2 < n) {
            const unsigned char c1 = in[i + 1], c2 = in[i + 2];
            const unsigned v1 = kHex.values[c1], v2 = kHex.values[c2];
            c = (v1 | v2) < 16 ? static_cast<unsigned char>(16 * v1 + v2)
                               : static_cast<unsigned char>(locale_escape_value(c1, c2));
            i += 3;
        } else {
            if (c == '+') c = ' ';
            i += 1;
        }
        *o = static_cast<char>(c);
        o += !(drop_cr && c == '\r');
    }
    *w = o;
    return i;
}

std::size_t decode_scalar(const unsigned char *in, std::size_t n, char *out,
                          bool drop_cr) noexcept {
    char *w = out;
    std::size_t i = 0;
    // In place while the block's reads and writes stay inside both buffers
    // (the output never runs ahead of the input) ...
    while (i + 80 <= n) {
        const BlockResult r = decode_block(in + i, 64, n - i, w, drop_cr);
        i += r.consumed;
        w = r.w;
    }
    // ... and the last bytes through padded copies, whose zero bytes are never
    // marks; the same code decides every byte, short texts included.
    if (i < n) {
        unsigned char padded_in[160] = {};
        char padded_out[112];
        const std::size_t rest = n - i; // less than 80
        std::memcpy(padded_in, in + i, rest);
        char *pw = padded_out;
        for (std::size_t j = 0; j < rest;) {
            const std::size_t left = rest - j;
            const BlockResult r =
                decode_block(padded_in + j, left < 64 ? left : 64, left, pw, drop_cr);
            j += r.consumed;
            pw = r.w;
        }
        std::memcpy(w, padded_out, static_cast<std::size_t>(pw - padded_out));
        w += pw - padded_out;
    }
    *w = '\0';
    return static_cast<std::size_t>(w - out);
}

} // namespace url

std::size_t url_decode_into(std::string_view text, char *out, bool drop_cr) noexcept {
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    switch (url::active_path()) {
    case url::Path::avx512:
        return url::decode_avx512(in, n, out, drop_cr);
    case url::Path::avx2:
        return url::decode_avx2(in, n, out, drop_cr);
    case url::Path::ssse3:
        return url::decode_ssse3(in, n, out, drop_cr);
    case url::Path::scalar:
        break;
    }
    return url::decode_scalar(in, n, out, drop_cr);
}

} // namespace tolv
