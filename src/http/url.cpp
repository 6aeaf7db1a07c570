// SPDX-License-Identifier: Apache-2.0
// The exported URL coders: new strings around the sized coders of url/.
#include "tolvanex.h"

#include "url/url_coding.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

char *encode_new(const char *text, std::size_t (*encode)(std::string_view, char *)) noexcept {
    if (text == nullptr) return nullptr;
    const std::string_view view(text);
    const std::size_t capacity = tolv::url_encoded_capacity(view.size());
    if (capacity == 0) return nullptr;
    char *out = static_cast<char *>(std::malloc(capacity));
    if (out == nullptr) return nullptr;
    encode(view, out);
    return out;
}

} // namespace

/* A new string with every byte but letters, digits and "-._" escaped. */
char *TOLVhttpUrlEncode(const char *text) {
    return encode_new(text, tolv::url_encode_into);
}

/* A new string escaped as above but keeping "/=@" and writing a blank as "+". */
char *TOLVhttpUrlMildencode(const char *text) {
    return encode_new(text, tolv::url_mildencode_into);
}

/* A new string holding the decoded bytes of `text`. */
char *TOLVhttpUrlDecode(const char *text) {
    if (text == nullptr) return nullptr;
    const std::string_view view(text);
    char *out = static_cast<char *>(std::malloc(view.size() + 1));
    if (out == nullptr) return nullptr;
    tolv::url_decode_into(view, out, false);
    return out;
}
