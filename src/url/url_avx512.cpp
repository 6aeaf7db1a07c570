// SPDX-License-Identifier: Apache-2.0
// The URL kernels for processors with AVX-512 VBMI2: 64-byte blocks whose
// kept bytes are packed with one compress instruction, and tails read and
// written under masks instead of through padded copies. The decoder steps a
// whole block at a time, an escape that ends past a block dropping its digits
// from the next through a mask. Everything here has internal linkage and
// calls only intrinsics (see url_x86_kernels.inc).
#include "url/url_paths.h"

#if defined(__x86_64__)
#include "url/url_x86_tables.h"

// GCC 12 takes the deliberately undefined source operand of its own
// AVX-512 intrinsics for an uninitialised variable.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace tolv::url {
namespace {

using Mask = unsigned long long;

inline Mask low_bits(std::size_t count) noexcept {
    return count >= 64 ? ~0ull : (1ull << count) - 1;
}

inline __m512i load_masked(const unsigned char *p, std::size_t avail) noexcept {
    return avail >= 64 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(low_bits(avail), p);
}

// The decoder's repeated bytes, made once before its loop: left to itself,
// the compiler makes them again in every block.
struct DecodeConstants {
    __m512i zero = _mm512_set1_epi8('0'), ten = _mm512_set1_epi8(10),
            blank = _mm512_set1_epi8(0x20), a = _mm512_set1_epi8('a'), six = _mm512_set1_epi8(6),
            high = _mm512_set1_epi8(static_cast<char>(0xF0));
    DecodeConstants() noexcept {
        __asm__("" : "+v"(zero), "+v"(ten), "+v"(blank), "+v"(a), "+v"(six), "+v"(high));
    }
};

// Values of hexadecimal digits per byte, and which bytes are such digits.
inline __m512i hex_digits(__m512i c, Mask *valid, const DecodeConstants &k) noexcept {
    const __m512i d = _mm512_sub_epi8(c, k.zero);
    const Mask is_digit = _mm512_cmplt_epu8_mask(d, k.ten);
    const __m512i l = _mm512_sub_epi8(_mm512_or_si512(c, k.blank), k.a);
    const Mask is_letter = _mm512_cmplt_epu8_mask(l, k.six);
    *valid = is_digit | is_letter;
    return _mm512_mask_blend_epi8(is_digit, _mm512_add_epi8(l, k.ten), d);
}

// Output positions of 16 input bytes spread to three each: the byte (or
// "%"), then its two hexadecimal digits, taken from a source whose four
// 16-byte lanes hold the bytes, the high digits and the low digits.
struct Spread {
    alignas(64) unsigned char index[64];
    constexpr Spread() : index() {
        for (unsigned j = 0; j < 16; ++j) {
            index[3 * j] = static_cast<unsigned char>(j);
            index[3 * j + 1] = static_cast<unsigned char>(16 + j);
            index[3 * j + 2] = static_cast<unsigned char>(32 + j);
        }
        for (unsigned k = 48; k < 64; ++k)
            index[k] = 48;
    }
};
constexpr Spread kSpread{};

// Bit 3j of the 48 output positions for each of 16 input bytes j.
inline Mask spread_bits(unsigned bits16) noexcept {
    return _pdep_u64(bits16, 0x0000249249249249ull);
}

} // namespace

std::size_t encode_avx512(const unsigned char *in, std::size_t n, char *out,
                          Encoding encoding) noexcept {
    const x86::KeepNibbles &keep = encoding == Encoding::mild ? x86::kKeepMild : x86::kKeepFull;
    const __m512i keep_low =
        _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i *>(keep.low)));
    const __m512i keep_high =
        _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i *>(keep.high)));
    const __m512i hex =
        _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i *>(x86::kHexDigits)));
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i spread = _mm512_load_si512(kSpread.index);
    const char blank = encoding == Encoding::mild ? ' ' : '\0';
    char *w = out;
    for (std::size_t i = 0; i < n; i += 64) {
        const std::size_t avail = n - i;
        const Mask in_block = low_bits(avail);
        const __m512i x = load_masked(in + i, avail);
        const __m512i low = _mm512_and_si512(x, nibble);
        const __m512i high = _mm512_and_si512(_mm512_srli_epi16(x, 4), nibble);
        const Mask kept = _mm512_test_epi8_mask(_mm512_shuffle_epi8(keep_low, low),
                                                _mm512_shuffle_epi8(keep_high, high));
        const Mask blanks = kept & _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(blank));
        __m512i v = _mm512_mask_blend_epi8(blanks, x, _mm512_set1_epi8('+'));
        v = _mm512_mask_blend_epi8(kept, _mm512_set1_epi8('%'), v);
        // Output is at most 3 bytes per input byte, so a full 64-byte store
        // stays inside 3n + 1 bytes while 22 bytes of input are left.
        if ((kept & in_block) == in_block) {
            const std::size_t count = avail < 64 ? avail : 64;
            if (avail >= 22)
                _mm512_storeu_si512(w, v);
            else
                _mm512_mask_storeu_epi8(w, low_bits(count), v);
            w += count;
            continue;
        }
        const __m512i h = _mm512_shuffle_epi8(hex, high);
        const __m512i l = _mm512_shuffle_epi8(hex, low);
        for (unsigned q = 0; q < 4 && 16 * q < avail; ++q) {
            // Lanes 0, 1, 2 of the source: quarter q of v, h and l.
            const __m512i lane = _mm512_set1_epi32(static_cast<int>(4 * q));
            const __m512i pick =
                _mm512_add_epi32(_mm512_and_si512(_mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7,
                                                                   6, 5, 4, 3, 2, 1, 0),
                                                  _mm512_set1_epi32(3)),
                                 lane);
            const __m512i vh =
                _mm512_mask_permutexvar_epi32(_mm512_permutexvar_epi32(pick, v), 0x00F0, pick, h);
            const __m512i source = _mm512_mask_permutexvar_epi32(vh, 0x0F00, pick, l);
            const __m512i spread_out = _mm512_permutexvar_epi8(spread, source);
            const std::size_t left = avail - 16 * q;
            const auto kept16 = static_cast<unsigned>((kept >> (16 * q)) & 0xFFFF);
            const Mask kept3 = spread_bits(kept16);
            Mask emit = low_bits(3 * (left < 16 ? left : 16)) & ~((kept3 << 1) | (kept3 << 2));
            const __m512i packed = _mm512_maskz_compress_epi8(emit, spread_out);
            const auto count = static_cast<std::size_t>(__builtin_popcountll(emit));
            if (left >= 22)
                _mm512_storeu_si512(w, packed);
            else
                _mm512_mask_storeu_epi8(w, low_bits(count), packed);
            w += count;
        }
    }
    *w = '\0';
    return static_cast<std::size_t>(w - out);
}

std::size_t decode_avx512(const unsigned char *in, std::size_t n, char *out,
                          bool drop_cr) noexcept {
    char *w = out;
    std::size_t i = 0;
    // The bytes at the block's start that end an escape begun before it: the
    // steps keep their length, so no block's start waits on the one before.
    Mask carry = 0;
    const DecodeConstants k;
    while (i < n) {
        const std::size_t avail = n - i;
        const std::size_t limit = avail < 64 ? avail : 64;
        const Mask in_block = low_bits(limit);
        const Mask open = in_block & ~carry;
        const unsigned char *p = in + i;
        const __m512i x = load_masked(p, avail);
        const Mask all_pct = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('%')) & open;
        const Mask plus = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('+')) & open;
        const Mask cr = drop_cr ? _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\r')) & open : 0;
        // Stores of 64 bytes stay in the output while 64 bytes of input are
        // left (the output never runs ahead of the input).
        if ((all_pct | plus | cr | carry) == 0) {
            if (avail >= 64)
                _mm512_storeu_si512(w, x);
            else
                _mm512_mask_storeu_epi8(w, in_block, x);
            w += limit;
            i += limit;
            continue;
        }
        const Mask pct = all_pct & low_bits(avail >= 2 ? avail - 2 : 0);
        Mask valid1 = 0, valid2 = 0;
        const __m512i d1 = hex_digits(load_masked(p + 1, avail - 1), &valid1, k);
        const __m512i d2 = hex_digits(load_masked(p + 2, avail >= 2 ? avail - 2 : 0), &valid2, k);
        // A "%" whose digits run past the text, escapes that touch and
        // escapes whose digits the locale decides go the exact way, from the
        // block's first open byte; an escape it ends past the block is
        // carried into the next.
        if (pct != all_pct || (pct & ((pct << 1) | (pct << 2))) != 0 ||
            (pct & ~(valid1 & valid2)) != 0) {
            const std::size_t from = i + static_cast<std::size_t>(__builtin_ctzll(open));
            char *o = w; // kept apart, so that `w` stays in a register
            const std::size_t next = decode_exact_run(in, from, i + limit, n, &o, drop_cr);
            w = o;
            i += limit;
            carry = low_bits(next - i);
            continue;
        }
        // Shifted in 16-bit lanes: the mask drops what a neighbour that is
        // no digit carries over.
        const __m512i value =
            _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(d1, 4), k.high), d2);
        __m512i decoded = _mm512_mask_blend_epi8(pct, x, value);
        decoded = _mm512_mask_blend_epi8(plus, decoded, k.blank);
        Mask drop = (pct << 1) | (pct << 2) | carry;
        if (drop_cr) drop |= _mm512_cmpeq_epi8_mask(decoded, _mm512_set1_epi8('\r'));
        const Mask keep = ~drop & in_block;
        const __m512i packed = _mm512_maskz_compress_epi8(keep, decoded);
        const auto count = static_cast<std::size_t>(__builtin_popcountll(keep));
        if (avail >= 64)
            _mm512_storeu_si512(w, packed);
        else
            _mm512_mask_storeu_epi8(w, low_bits(count), packed);
        w += count;
        i += limit;
        // The digits of escapes in the last two places, in the next block.
        carry = (pct >> 63) * 3 | ((pct >> 62) & 1);
    }
    *w = '\0';
    return static_cast<std::size_t>(w - out);
}

} // namespace tolv::url
#endif
