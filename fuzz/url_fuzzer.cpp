// SPDX-License-Identifier: Apache-2.0
// Fuzz target for URL coding: the decoder stays inside its buffer and agrees
// with the plain step-by-step decoder, and decoding undoes either encoder.
#include "fuzz_support.h"

#include "support/url_oracle.h"
#include "url/url_coding.h"
#include "url/url_paths.h"
#include "tolvanex.h"

#include <cctype>

namespace {

using tolv_test::plain_decode;

// Decodes into a heap block of exactly the promised size, so the sanitizer
// sees any write past it.
std::string decode_exact(const std::string &in, bool drop_cr) {
    char *out = static_cast<char *>(std::malloc(in.size() + 1));
    if (out == nullptr) std::abort();
    std::size_t n = tolv::url_decode_into(in, out, drop_cr);
    FUZZ_CHECK(n <= in.size(), "decoded %zu bytes from %zu", n, in.size());
    FUZZ_CHECK(out[n] == '\0', "decoded text not terminated");
    std::string s(out, n);
    std::free(out);
    return s;
}

bool mild_keeps(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || tolv_test::url_mild_keeps(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    // Inputs take the processor's paths in turn, by their length, so that
    // every path meets every kind of input (a missing path takes the bytes
    // one at a time).
    constexpr tolv::url::Path kPaths[] = {tolv::url::Path::scalar, tolv::url::Path::ssse3,
                                          tolv::url::Path::avx2, tolv::url::Path::avx512};
    if (!tolv::url::force_path(kPaths[size % 4])) tolv::url::force_path(tolv::url::Path::scalar);

    std::string raw(reinterpret_cast<const char *>(data), size);

    // Any bytes, zeros included, through the sized decoder.
    for (bool drop_cr : {false, true}) {
        std::string got = decode_exact(raw, drop_cr);
        FUZZ_CHECK(got == plain_decode(raw, drop_cr), "decoder disagrees (drop_cr %d)", drop_cr);
        if (drop_cr) FUZZ_CHECK(got.find('\r') == std::string::npos, "carriage return kept");
    }

    // The public functions take C strings: cut at the first zero.
    std::string text = raw.substr(0, raw.find('\0'));
    std::string decoded = tolv_fuzz::take(TOLVhttpUrlDecode(text.c_str()));
    std::string want = plain_decode(text, false);
    FUZZ_CHECK(decoded == want.substr(0, want.find('\0')), "public decoder disagrees");

    std::string full = tolv_fuzz::take(TOLVhttpUrlEncode(text.c_str()));
    std::string mild = tolv_fuzz::take(TOLVhttpUrlMildencode(text.c_str()));
    FUZZ_CHECK(full.size() <= 3 * text.size() && mild.size() <= 3 * text.size(),
               "encoding longer than its buffer");
    for (char c : full)
        FUZZ_CHECK(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("-._%", c),
                   "encoder wrote byte 0x%02X", static_cast<unsigned char>(c));
    for (char c : mild)
        FUZZ_CHECK(mild_keeps(static_cast<unsigned char>(c)) || c == '%' || c == '+',
                   "mild encoder wrote byte 0x%02X", static_cast<unsigned char>(c));
    FUZZ_CHECK(tolv_fuzz::take(TOLVhttpUrlDecode(full.c_str())) == text, "decode(encode(s)) != s");
    FUZZ_CHECK(tolv_fuzz::take(TOLVhttpUrlDecode(mild.c_str())) == text,
               "decode(mildencode(s)) != s");
    return 0;
}
