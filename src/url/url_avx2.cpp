// SPDX-License-Identifier: Apache-2.0
// The URL decoder for processors with AVX2, in fixed 32-byte steps (the
// AVX2 path encodes with the SSSE3 kernel). Everything here but the entry
// point has internal linkage and calls only intrinsics, so no code built for
// AVX2 can be picked by the linker for a machine that lacks it.
//
// A block holding no "%", "+" (or dropped carriage return) is
// copied. Otherwise, when every escape in it has two hexadecimal digits,
// every escape's value is computed at once and the kept bytes packed with one
// shuffle; an escape whose digits lie past the block has them dropped from
// the next block through a mask, so the steps never change length. A block
// with any other escape (digits the locale decides, a "%" among digits) is
// decoded by the exact loop, which may also reach into the next block.
#include "url/url_paths.h"

#if defined(__x86_64__)
#include "url/url_x86_tables.h"

#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace tolv::url {
namespace {

using Mask32 = std::uint32_t;

inline Mask32 low_bits32(std::size_t count) noexcept {
    return count >= 32 ? ~Mask32{0} : (Mask32{1} << count) - 1;
}

inline Mask32 equal_bits(__m256i x, char c) noexcept {
    return static_cast<Mask32>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(c))));
}

// Values of hexadecimal digits per byte, and which bytes are such digits.
struct HexDigits32 {
    __m256i value;
    Mask32 valid;
};

inline HexDigits32 hex_digits32(__m256i c) noexcept {
    const __m256i d = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
    const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
    const __m256i l =
        _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
    const __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(l, _mm256_set1_epi8(5)), l);
    const __m256i value = _mm256_blendv_epi8(_mm256_add_epi8(l, _mm256_set1_epi8(10)), d, is_digit);
    return {value, static_cast<Mask32>(_mm256_movemask_epi8(_mm256_or_si256(is_digit, is_letter)))};
}

inline __m128i pack_indices(unsigned keep_lo, unsigned keep_hi) noexcept {
    const __m128i lo =
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(x86::kPack.index[keep_lo]));
    return _mm_castpd_si128(_mm_loadh_pd(
        _mm_castsi128_pd(lo), reinterpret_cast<const double *>(x86::kPack.index[keep_hi])));
}

// Packs the bytes of `v` that `keep` selects at `w`: one shuffle moves each
// group of eight's kept bytes to its front, and the four groups are stored
// one after another. Writes up to 8 bytes past the packed bytes. The
// indices are loaded straight into vector halves (the table's rows are
// aligned), which keeps the shuffle unit for the shuffle.
inline char *pack32(__m256i v, Mask32 keep, char *w) noexcept {
    const unsigned k0 = keep & 0xFF, k1 = (keep >> 8) & 0xFF, k2 = (keep >> 16) & 0xFF,
                   k3 = keep >> 24;
    // Within each 128-bit lane, the upper group's indices start at 8 (an
    // index of 0x80 stays one that selects nothing).
    const __m256i upper = _mm256_set_epi64x(0x0808080808080808ll, 0, 0x0808080808080808ll, 0);
    const __m256i control =
        _mm256_add_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(pack_indices(k0, k1)),
                                                pack_indices(k2, k3), 1),
                        upper);
    const __m256i packed = _mm256_shuffle_epi8(v, control);
    const __m128i lo = _mm256_castsi256_si128(packed);
    const __m128i hi = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w), lo);
    w += std::popcount(k0);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w), _mm_unpackhi_epi64(lo, lo));
    w += std::popcount(k1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w), hi);
    w += std::popcount(k2);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w), _mm_unpackhi_epi64(hi, hi));
    return w + std::popcount(k3);
}

// The bytes of `x` moved `By` places down, zeros coming in at the top.
template <int By> inline __m256i shift_down(__m256i x) noexcept {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(x, x, 0x81), x, By);
}

// Decodes the block of 32 bytes at in + i whose bytes of text are those of
// `limit`, of which those of `carry` end an escape begun before; `n` bytes
// of text at `in`. The digits after each byte are read from in + i + 1 and
// + 2 (34 bytes readable), or with `AtEnd`, when the block ends the text,
// taken from the block itself with zeros after it. Writes at *w, at most 8
// bytes past what it decodes (32 when it copies), and returns the bytes of
// the next block its last escape takes.
template <bool AtEnd = false>
inline Mask32 decode32(const unsigned char *in, std::size_t i, std::size_t n, Mask32 limit,
                       Mask32 carry, char **w, bool drop_cr) noexcept {
    const unsigned char *p = in + i;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const Mask32 open = limit & ~carry;
    const Mask32 pct = equal_bits(x, '%') & open;
    const Mask32 plus = equal_bits(x, '+') & open;
    const Mask32 cr = drop_cr ? equal_bits(x, '\r') & open : 0;
    if ((pct | plus | cr | carry) == 0 && limit == ~Mask32{0}) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(*w), x);
        *w += 32;
        return 0;
    }
    __m256i out = x;
    if (pct != 0) {
        const HexDigits32 d1 =
            hex_digits32(AtEnd ? shift_down<1>(x)
                               : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1)));
        const HexDigits32 d2 =
            hex_digits32(AtEnd ? shift_down<2>(x)
                               : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2)));
        if ((pct & ~(d1.valid & d2.valid)) != 0) {
            // The block's text runs from its first open byte to its last byte.
            const std::size_t from = i + static_cast<std::size_t>(std::countr_zero(open));
            const std::size_t end = i + 32 - static_cast<std::size_t>(std::countl_zero(limit));
            const std::size_t next = decode_exact_run(in, from, end, n, w, drop_cr);
            return low_bits32(next - end);
        }
        // Shifted in 16-bit lanes: the mask drops what a neighbour carries over.
        const __m256i value =
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(d1.value, 4),
                                             _mm256_set1_epi8(static_cast<char>(0xF0))),
                            d2.value);
        out = _mm256_blendv_epi8(out, value, _mm256_cmpeq_epi8(x, _mm256_set1_epi8('%')));
    }
    if (plus != 0)
        out = _mm256_blendv_epi8(out, _mm256_set1_epi8(' '),
                                 _mm256_cmpeq_epi8(x, _mm256_set1_epi8('+')));
    const std::uint64_t digits = (std::uint64_t{pct} << 1) | (std::uint64_t{pct} << 2);
    Mask32 drop = static_cast<Mask32>(digits) | carry;
    if (drop_cr) drop |= equal_bits(out, '\r');
    if ((drop | ~limit) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(*w), out);
        *w += 32;
    } else {
        *w = pack32(out, ~drop & limit, *w);
    }
    return static_cast<Mask32>(digits >> 32);
}

} // namespace

std::size_t decode_avx2(const unsigned char *in, std::size_t n, char *out, bool drop_cr) noexcept {
    char *w = out;
    std::size_t i = 0;
    Mask32 carry = 0;
    // In place while a block's reads (two bytes past it) stay in the text;
    // the output never runs ahead of the input, so its stores stay inside.
    for (; i + 34 <= n; i += 32)
        carry = decode32(in, i, n, ~Mask32{0}, carry, &w, drop_cr);
    i += static_cast<std::size_t>(std::popcount(carry));
    const std::size_t rest = n - i; // less than 34
    // At least eight last bytes of a text of 32 or more: the last 32 bytes
    // of the text as a block whose bytes before `i` are not its own. Its
    // output fits, as its last eight bytes are each kept or dropped.
    if (n >= 32 && rest >= 8 && rest <= 32) {
        decode32<true>(in, n - 32, n, ~low_bits32(32 - rest), 0, &w, drop_cr);
        *w = '\0';
        return static_cast<std::size_t>(w - out);
    }
    // Else from a zero-padded copy, decoded as text of its own length into a
    // scratch output; zeros are no digits, so an escape cut by the end goes
    // the exact way.
    if (i < n) {
        unsigned char padded[80] = {};
        char decoded[80];
        std::memcpy(padded, in + i, rest);
        char *d = decoded;
        Mask32 c = 0;
        for (std::size_t j = 0; j < rest; j += 32)
            c = decode32(padded, j, rest, low_bits32(rest - j), c, &d, drop_cr);
        std::memcpy(w, decoded, static_cast<std::size_t>(d - decoded));
        w += d - decoded;
    }
    *w = '\0';
    return static_cast<std::size_t>(w - out);
}

} // namespace tolv::url
#endif
