// URL decoding: "%" and two digits of any base-36 letter value become a byte,
// "+" a blank; malformed escapes are never rejected.
#include "http/url_internal.h"
#include "tolvanex.h"

#include "common/ctype_fast.h"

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

} // namespace

std::size_t url_decode_into(std::string_view text, char *out, bool drop_cr) noexcept {
    const LocaleClasses classes;
    const std::size_t n = text.size();
    const char *in = text.data();
    char *w = out;
    std::size_t i = 0;
    while (i < n) {
        // Fast path for runs of bytes that need no decoding.
        const char *start = in + i;
        std::size_t run = 0;
        while (i + run < n && start[run] != '%' && start[run] != '+' &&
               !(drop_cr && start[run] == '\r'))
            ++run;
        if (run != 0) {
            std::memcpy(w, start, run);
            w += run;
            i += run;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(in[i]);
        if (c == '%' && i + 2 < n) {
            unsigned value = 16 * digit_value(classes, static_cast<unsigned char>(in[i + 1])) +
                             digit_value(classes, static_cast<unsigned char>(in[i + 2]));
            c = static_cast<unsigned char>(value & 0xFF);
            i += 3;
        } else {
            if (c == '+') c = ' ';
            i += 1;
        }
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
