// URL encoding: every byte but letters, digits and "-._" escaped, and the
// mild form that also keeps "/=@" readable and writes a blank as "+".
#include "http/url_internal.h"
#include "tolvanex.h"

#include "common/ctype_fast.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tolv {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

enum class Mode { full, mild };

template <Mode mode> std::size_t encode_into(std::string_view text, char *out) noexcept {
    const LocaleClasses classes;
    char *w = out;
    for (unsigned char c : text) {
        bool keep = classes.alnum(c) || c == '-' || c == '.' || c == '_';
        if constexpr (mode == Mode::mild) {
            keep = keep || c == '/' || c == '=' || c == '@';
            if (c == ' ') {
                *w++ = '+';
                continue;
            }
        }
        if (keep) {
            *w++ = static_cast<char>(c);
        } else {
            w[0] = '%';
            w[1] = kHexUpper[c >> 4];
            w[2] = kHexUpper[c & 0x0F];
            w += 3;
        }
    }
    *w = '\0';
    return static_cast<std::size_t>(w - out);
}

template <Mode mode> char *encode_new(const char *text) noexcept {
    if (text == nullptr) return nullptr;
    std::string_view view(text);
    std::size_t capacity = url_encoded_capacity(view.size());
    if (capacity == 0) return nullptr;
    char *out = static_cast<char *>(std::malloc(capacity));
    if (out == nullptr) return nullptr;
    encode_into<mode>(view, out);
    return out;
}

} // namespace

std::size_t url_encoded_capacity(std::size_t n) noexcept {
    if (n > (SIZE_MAX - 1) / 3) return 0;
    return 3 * n + 1;
}

std::size_t url_encode_into(std::string_view text, char *out) noexcept {
    return encode_into<Mode::full>(text, out);
}

std::size_t url_mildencode_into(std::string_view text, char *out) noexcept {
    return encode_into<Mode::mild>(text, out);
}

} // namespace tolv

/* A new string with every byte but letters, digits and "-._" escaped. */
char *TOLVhttpUrlEncode(const char *text) {
    return tolv::encode_new<tolv::Mode::full>(text);
}

/* A new string escaped as above but keeping "/=@" and writing a blank as "+". */
char *TOLVhttpUrlMildencode(const char *text) {
    return tolv::encode_new<tolv::Mode::mild>(text);
}
