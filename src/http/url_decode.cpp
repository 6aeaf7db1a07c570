// URL decoding: "%" and two digits of any base-36 letter value become a byte,
// "+" a blank; malformed escapes are never rejected.
#include "http/url_internal.h"
#include "tolvanex.h"

#include "common/ctype_fast.h"

#include <cstdint>
#include <cstdlib>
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

} // namespace

std::size_t url_decode_into(std::string_view text, char *out, bool drop_cr) noexcept {
    const std::size_t n = text.size();
    const unsigned char *in = reinterpret_cast<const unsigned char *>(text.data());
    char *w = out;
    std::size_t i = 0;
    // While two bytes follow, the bytes after a "%" can be read whatever the
    // byte is, so each step computes both the literal and the escape value and
    // picks output and advance without a branch on the input: escapes come at
    // random in real text, where a branch would mispredict on every one.
    while (i + 2 < n) {
        const unsigned char c = in[i], c1 = in[i + 1], c2 = in[i + 2];
        const bool escape = c == '%';
        const unsigned v1 = kHex.values[c1], v2 = kHex.values[c2];
        unsigned char byte = escape ? static_cast<unsigned char>(16 * v1 + v2)
                                    : (c == '+' ? static_cast<unsigned char>(' ') : c);
        if (escape && (v1 | v2) >= 16) // a digit that is not hexadecimal: rare
            byte = static_cast<unsigned char>(locale_escape_value(c1, c2));
        *w = static_cast<char>(byte);
        w += !(drop_cr && byte == '\r');
        i += escape ? 3 : 1;
    }
    // The last one or two bytes: a "%" among them is copied as it is.
    for (; i < n; ++i) {
        unsigned char c = in[i] == '+' ? ' ' : in[i];
        if (drop_cr && c == '\r') continue;
        *w++ = static_cast<char>(c);
    }
    *w = '\0';
    return static_cast<std::size_t>(w - out);
}

} // namespace tolv

/* A new string holding the decoded bytes of `text`. */
char *TOLVhttpUrlDecode(const char *text) {
    if (text == nullptr) return nullptr;
    std::string_view view(text);
    char *out = static_cast<char *>(std::malloc(view.size() + 1));
    if (out == nullptr) return nullptr;
    tolv::url_decode_into(view, out, false);
    return out;
}
