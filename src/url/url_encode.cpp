// SPDX-License-Identifier: Apache-2.0
// URL encoding: every byte but letters, digits and "-._" escaped, and the
// mild form that also keeps "/=@" readable and writes a blank as "+".
#include "url/url_coding.h"
#include "url/url_choice.h"

#include "common/ctype_fast.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace tolv {
namespace {

enum class Mode { full, mild };

// What a byte that the locale does not class as alphanumeric becomes: up to
// three output bytes in the low three bytes of the value and their count in
// the high byte, so the loop below stores without branching on the byte.
template <Mode mode> constexpr std::uint32_t replacement(unsigned char c) {
    constexpr char hex[] = "0123456789ABCDEF";
    bool keep = c == '-' || c == '.' || c == '_';
    if constexpr (mode == Mode::mild) {
        if (c == ' ') return '+' | (1u << 24);
        keep = keep || c == '/' || c == '=' || c == '@';
    }
    if (keep) return c | (1u << 24);
    return '%' | (static_cast<std::uint32_t>(hex[c >> 4]) << 8) |
           (static_cast<std::uint32_t>(hex[c & 0x0F]) << 16) | (3u << 24);
}

template <Mode mode> struct ReplacementTable {
    std::uint32_t entries[256];
    constexpr ReplacementTable() : entries() {
        for (unsigned c = 0; c < 256; ++c)
            entries[c] = replacement<mode>(static_cast<unsigned char>(c));
    }
};

template <Mode mode> constexpr ReplacementTable<mode> kReplacements{};

// The output buffer has room for three bytes per input byte, so every step
// may store its bytes and advance by one or three; random input would defeat a
// branch on the byte's class, so the choice is made with a mask.
template <Mode mode> std::size_t encode_into(std::string_view text, char *out) noexcept {
    const LocaleClasses classes;
    char *w = out;
    for (unsigned char c : text) {
        std::uint32_t keep_mask = 0u - static_cast<std::uint32_t>(classes.alnum(c));
        std::uint32_t r =
            (kReplacements<mode>.entries[c] & ~keep_mask) | ((c | (1u << 24)) & keep_mask);
        // One four-byte store: the fourth byte, and the second and third
        // after a kept byte, are overwritten by what follows or by the
        // terminator, and even the last step stays inside 3 * n + 1 bytes.
        std::uint32_t bytes = r & 0xFFFFFFu;
        if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap32(bytes);
        std::memcpy(w, &bytes, sizeof bytes);
        w += r >> 24;
    }
    *w = '\0';
    return static_cast<std::size_t>(w - out);
}

} // namespace

namespace url {

std::size_t encode_scalar(const unsigned char *in, std::size_t n, char *out,
                          Encoding encoding) noexcept {
    const std::string_view text(reinterpret_cast<const char *>(in), n);
    return encoding == Encoding::mild ? encode_into<Mode::mild>(text, out)
                                      : encode_into<Mode::full>(text, out);
}

} // namespace url

namespace {

std::size_t encode_dispatch(std::string_view text, char *out, url::Encoding encoding) noexcept {
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    const url::Path path = url::active_path();
    // The vector encoders know ASCII's classes only; any other locale is
    // asked byte by byte.
    if (path != url::Path::scalar && url::locale_classes_ascii()) {
        switch (path) {
        case url::Path::avx512:
            return url::encode_avx512(in, n, out, encoding);
        case url::Path::avx2: // its own encoder did not beat this one
        case url::Path::ssse3:
            return url::encode_ssse3(in, n, out, encoding);
        case url::Path::scalar:
            break;
        }
    }
    return url::encode_scalar(in, n, out, encoding);
}

} // namespace

std::size_t url_encoded_capacity(std::size_t n) noexcept {
    if (n > (SIZE_MAX - 1) / 3) return 0;
    return 3 * n + 1;
}

std::size_t url_encode_into(std::string_view text, char *out) noexcept {
    return encode_dispatch(text, out, url::Encoding::full);
}

std::size_t url_mildencode_into(std::string_view text, char *out) noexcept {
    return encode_dispatch(text, out, url::Encoding::mild);
}

} // namespace tolv
