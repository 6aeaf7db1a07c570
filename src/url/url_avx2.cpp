// SPDX-License-Identifier: Apache-2.0
// The URL decoder for processors with AVX2, in fixed 32-byte steps (the
// AVX2 path encodes with the SSSE3 kernel). Everything here but the entry
// point has internal linkage and calls only intrinsics, so no code built for
// AVX2 can be picked by the linker for a machine that lacks it.
//
// A block holding no "%", "+" (or dropped carriage return) is copied.
// Otherwise, when every escape in it has two hexadecimal digits, every
// escape's value is computed at once and the kept bytes packed with one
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

// The vectors of repeated bytes the steps compare and add, read from memory
// as operands: built in registers, each would cost the shuffle unit two
// instructions per block, as the compiler rebuilds them inside the loop.
struct alignas(32) Splat {
    unsigned char bytes[32];
    constexpr explicit Splat(unsigned char c) : bytes() {
        for (unsigned char &b : bytes)
            b = c;
    }
};

enum Constant : unsigned {
    kPercent,
    kPlus,
    kCr,
    kBlank,
    kDigitBias,
    kDigitStart,
    kLetterBias,
    kLetterStart,
    kNibble,
    kNine,
    kConstants
};

// 0x20 is both the blank a "+" stands for and the bit that makes a letter
// small; the offsets move "0"-"9" to 118..127 and "a"-"f" (of either case)
// to 122..127, so that one signed comparison tells each.
constexpr Splat kSplats[kConstants] = {
    Splat('%'), Splat('+'),        Splat('\r'), Splat(0x20), Splat(0x7F - '9'),
    Splat(117), Splat(0x7F - 'f'), Splat(121),  Splat(0x0F), Splat(9)};

struct Splats {
    const Splat *table;
    __m256i operator[](Constant c) const noexcept {
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(table[c].bytes));
    }
};

// The table, behind a pointer the compiler cannot see through.
inline Splats splats() noexcept {
    const Splat *table = kSplats;
    __asm__("" : "+r"(table));
    return {table};
}

inline Mask32 bits(__m256i m) noexcept {
    return static_cast<Mask32>(_mm256_movemask_epi8(m));
}

// For 16-bit lanes that each hold the two digits of an escape, first digit
// in the low byte: the escape's value in the lane, and which lanes hold two
// hexadecimal digits.
struct EscapeValues {
    __m256i value;
    __m256i valid;
};

inline EscapeValues escape_values(__m256i c, Splats k) noexcept {
    const __m256i is_digit = _mm256_cmpgt_epi8(_mm256_add_epi8(c, k[kDigitBias]), k[kDigitStart]);
    const __m256i is_letter = _mm256_cmpgt_epi8(
        _mm256_add_epi8(_mm256_or_si256(c, k[kBlank]), k[kLetterBias]), k[kLetterStart]);
    // A digit's value is its low nibble; a letter's is nine more.
    const __m256i digit =
        _mm256_add_epi8(_mm256_and_si256(c, k[kNibble]), _mm256_and_si256(is_letter, k[kNine]));
    const __m256i valid = _mm256_or_si256(is_digit, is_letter);
    return {_mm256_maddubs_epi16(digit, _mm256_set1_epi16(0x0110)),
            _mm256_cmpeq_epi16(valid, _mm256_cmpeq_epi8(valid, valid))};
}

inline __m256i pack_index(unsigned keep8) noexcept {
    long long row;
    std::memcpy(&row, x86::kPack.index[keep8], sizeof row);
    return _mm256_set1_epi64x(row);
}

// Packs the bytes of `v` that `keep` selects at `w`: one shuffle moves each
// group of eight's kept bytes to its front, and the four groups are stored
// one after another. Writes up to 8 bytes past the packed bytes. The rows of
// indices are broadcast straight from the table and blended, which leaves
// the shuffle unit to the shuffle.
inline char *pack32(__m256i v, Mask32 keep, char *w) noexcept {
    const unsigned k0 = keep & 0xFF, k1 = (keep >> 8) & 0xFF, k2 = (keep >> 16) & 0xFF,
                   k3 = keep >> 24;
    const __m256i low = _mm256_blend_epi32(pack_index(k0), pack_index(k1), 0x0C);
    const __m256i high = _mm256_blend_epi32(pack_index(k2), pack_index(k3), 0xC0);
    // Within each 128-bit lane, the upper group's indices start at 8 (an
    // index of 0x80 stays one that selects nothing).
    const __m256i upper = _mm256_set_epi64x(0x0808080808080808ll, 0, 0x0808080808080808ll, 0);
    const __m256i control = _mm256_add_epi8(_mm256_blend_epi32(low, high, 0xF0), upper);
    const __m256i packed = _mm256_shuffle_epi8(v, control);
    const __m128i lo = _mm256_castsi256_si128(packed);
    const __m128i hi = _mm256_extracti128_si256(packed, 1);
    // Each group's place from the bytes kept before it, not from the place
    // of the group before, so no store waits on another's count. The upper
    // halves go through the store of a high half, which needs no alignment
    // and no shuffle.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w), lo);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(w + std::popcount(k0)), _mm_castsi128_ps(lo));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(w + std::popcount(keep & 0xFFFFu)), hi);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(w + std::popcount(keep & 0xFFFFFFu)),
                  _mm_castsi128_ps(hi));
    return w + std::popcount(keep);
}

// The bytes of `x` moved `By` places down, zeros coming in at the top.
template <int By> inline __m256i shift_down(__m256i x) noexcept {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(x, x, 0x81), x, By);
}

struct Step {
    Mask32 carry; // the bytes of the next block the last escape takes
    char *w;      // the output's new end
};

// The block's text, from its first open byte to its last byte, the exact
// way; kept out of line so the vector steps keep their registers.
[[gnu::noinline]] Step decode_exactly(const unsigned char *in, std::size_t i, std::size_t n,
                                      Mask32 limit, Mask32 open, char *w, bool drop_cr) noexcept {
    const std::size_t from = i + static_cast<std::size_t>(std::countr_zero(open));
    const std::size_t end = i + 32 - static_cast<std::size_t>(std::countl_zero(limit));
    const std::size_t next = decode_exact_run(in, from, end, n, &w, drop_cr);
    return {low_bits32(next - end), w};
}

// Decodes the block of 32 bytes at in + i whose bytes of text are those of
// `limit`, of which those of `carry` end an escape begun before; `n` bytes
// of text at `in`. The digits after each byte are read from in + i + 1 and
// + 2 (34 bytes readable), or with `AtEnd`, when the block ends the text,
// taken from the block itself with zeros after it. Writes at `w`, at most 8
// bytes past what it decodes (32 when it copies). With `Leaf`, a block that
// needs the exact loop is left undecoded and told by a null output end.
template <bool DropCr, bool Leaf, bool AtEnd = false>
inline Step decode32(const unsigned char *in, std::size_t i, std::size_t n, Mask32 limit,
                     Mask32 carry, char *w, Splats k) noexcept {
    const unsigned char *p = in + i;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const Mask32 open = limit & ~carry;
    const __m256i is_pct = _mm256_cmpeq_epi8(x, k[kPercent]);
    const __m256i is_plus = _mm256_cmpeq_epi8(x, k[kPlus]);
    const Mask32 pct = bits(is_pct) & open;
    const Mask32 plus = bits(is_plus) & open;
    const Mask32 cr = DropCr ? bits(_mm256_cmpeq_epi8(x, k[kCr])) & open : 0;
    if ((pct | plus | cr | carry) == 0 && limit == ~Mask32{0}) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(w), x);
        return {0, w + 32};
    }
    __m256i out = x;
    if (pct != 0) {
        const __m256i after1 =
            AtEnd ? shift_down<1>(x) : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1));
        const __m256i after2 =
            AtEnd ? shift_down<2>(x) : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2));
        // A 16-bit lane holds at most one escape of two hexadecimal digits
        // (one of them would be the other's "%"): its digits are the two
        // bytes after the lane's second byte when that alone is a "%", else
        // after its first. A lane of two "%" so takes digits of which one is
        // a "%" and goes the exact way, as does a "%" without digits among
        // the bytes not the block's own (after an exact step, or before the
        // last block's own), which only costs time.
        const __m256i second =
            _mm256_srai_epi16(_mm256_andnot_si256(_mm256_slli_epi16(is_pct, 8), is_pct), 15);
        const EscapeValues e = escape_values(_mm256_blendv_epi8(after1, after2, second), k);
        const __m256i bad = _mm256_andnot_si256(e.valid, is_pct);
        if (!_mm256_testz_si256(bad, bad)) {
            if (Leaf) return {0, nullptr};
            return decode_exactly(in, i, n, limit, open, w, DropCr);
        }
        // The value to both bytes of its lane, whichever holds the "%".
        const __m256i value = _mm256_or_si256(e.value, _mm256_slli_epi16(e.value, 8));
        out = _mm256_blendv_epi8(out, value, is_pct);
    }
    if (plus != 0) out = _mm256_blendv_epi8(out, k[kBlank], is_plus);
    const std::uint64_t digits = (std::uint64_t{pct} << 1) | (std::uint64_t{pct} << 2);
    Mask32 drop = static_cast<Mask32>(digits) | carry;
    if (DropCr) drop |= bits(_mm256_cmpeq_epi8(out, k[kCr]));
    if ((drop | ~limit) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(w), out);
        w += 32;
    } else {
        w = pack32(out, ~drop & limit, w);
    }
    return {static_cast<Mask32>(digits >> 32), w};
}

// Texts too short for a block of their own, and the last bytes of longer
// ones that ended with fewer than eight left: from a zero-padded copy,
// decoded as text of its own length into a scratch output; zeros are no
// digits, so an escape cut by the end goes the exact way.
template <bool DropCr>
[[gnu::noinline]] char *decode_padded(const unsigned char *in, std::size_t rest, char *w) noexcept {
    unsigned char padded[80] = {};
    char decoded[80];
    std::memcpy(padded, in, rest);
    char *d = decoded;
    const Splats k = splats();
    Mask32 carry = 0;
    for (std::size_t j = 0; j < rest; j += 32) {
        const Step s = decode32<DropCr, false>(padded, j, rest, low_bits32(rest - j), carry, d, k);
        carry = s.carry;
        d = s.w;
    }
    std::memcpy(w, decoded, static_cast<std::size_t>(d - decoded));
    return w + (d - decoded);
}

// Decodes the text from block `i` on, with the output at `w` and the bytes
// of `carry` of that block ending an escape begun before. With `Leaf` it
// calls nothing, which spares the common path the frame and the values kept
// in memory that a call in the loop costs: whatever needs a call goes on, from
// the block at hand, in the form that makes calls.
template <bool DropCr, bool Leaf>
std::size_t decode_from(const unsigned char *in, std::size_t n, char *out, char *w, std::size_t i,
                        Mask32 carry) noexcept;

template <bool DropCr>
[[gnu::noinline]] std::size_t decode_with_calls(const unsigned char *in, std::size_t n, char *out,
                                                char *w, std::size_t i, Mask32 carry) noexcept {
    return decode_from<DropCr, false>(in, n, out, w, i, carry);
}

template <bool DropCr, bool Leaf>
inline std::size_t decode_from(const unsigned char *in, std::size_t n, char *out, char *w,
                               std::size_t i, Mask32 carry) noexcept {
    const Splats k = splats();
    // In place while a block's reads (two bytes past it) stay in the text;
    // the output never runs ahead of the input, so its stores stay inside.
    if (n >= 34) {
        for (const std::size_t last = n - 34; i <= last; i += 32) {
            const Step s = decode32<DropCr, Leaf>(in, i, n, ~Mask32{0}, carry, w, k);
            if (Leaf && s.w == nullptr) return decode_with_calls<DropCr>(in, n, out, w, i, carry);
            carry = s.carry;
            w = s.w;
        }
    }
    const std::size_t end = i + static_cast<std::size_t>(std::popcount(carry));
    const std::size_t rest = n - end; // less than 34
    // At least eight last bytes of a text of 32 or more: the last 32 bytes
    // of the text as a block whose bytes before `end` are not its own. Its
    // output fits, as its last eight bytes are each kept or dropped.
    if (n >= 32 && rest >= 8 && rest <= 32) {
        const Step s =
            decode32<DropCr, Leaf, true>(in, n - 32, n, ~Mask32{0} << (32 - rest), 0, w, k);
        if (Leaf && s.w == nullptr) return decode_with_calls<DropCr>(in, n, out, w, i, carry);
        w = s.w;
    } else if (end < n) {
        if (Leaf) return decode_with_calls<DropCr>(in, n, out, w, i, carry);
        w = decode_padded<DropCr>(in + end, rest, w);
    }
    *w = '\0';
    return static_cast<std::size_t>(w - out);
}

} // namespace

std::size_t decode_avx2(const unsigned char *in, std::size_t n, char *out, bool drop_cr) noexcept {
    return drop_cr ? decode_from<true, true>(in, n, out, out, 0, 0)
                   : decode_from<false, true>(in, n, out, out, 0, 0);
}

} // namespace tolv::url
#endif
