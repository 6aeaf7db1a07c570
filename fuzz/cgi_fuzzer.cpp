// SPDX-License-Identifier: Apache-2.0
// Fuzz target for CGI form parameters: lookup and value decoding over any
// parameter buffer and name agree with a plain search and decode, and the
// buffer is laid out from any body, query string and content length.
#include "fuzz_support.h"

#include "http/cgi_internal.h"
#include "support/url_oracle.h"

#include <cctype>
#include <climits>

namespace {

// The lookup step by step: find "&name=", take the value to the next "&",
// decode it dropping every carriage return.
std::string plain_lookup(const std::string &params, const std::string &name) {
    std::string key = "&" + name + "=";
    std::size_t at = params.find(key);
    if (at == std::string::npos) return "";
    std::string value = params.substr(at + key.size());
    value = value.substr(0, value.find('&'));
    std::string out = tolv_test::plain_decode(value, /*drop_cr=*/true);
    return out.substr(0, out.find('\0'));
}

// "%d" without overflow: blanks, a sign, digits; saturated, 0 unless positive.
int plain_content_length(const std::string &v) {
    std::size_t i = 0;
    while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i])))
        ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    long long n = 0;
    for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i)
        if (n <= INT_MAX) n = n * 10 + (v[i] - '0');
    if (negative || n <= 0) return 0;
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    tolv_fuzz::Bytes in(data, size);
    uint8_t mode = in.byte();
    std::string name = in.cstr(16);
    std::string length_text = in.cstr(12);
    std::string query = in.cstr(200);
    std::string params = in.rest();

    // Any bytes as the buffer, in a block of exactly their size.
    {
        char *exact = static_cast<char *>(std::malloc(params.size() + 1));
        if (exact == nullptr) return 0;
        if (!params.empty()) std::memcpy(exact, params.data(), params.size());
        char *got = tolv::cgi_lookup(std::string_view(exact, params.size()), name.c_str());
        FUZZ_CHECK(got != nullptr, "lookup returned null");
        std::string want = plain_lookup(params, name);
        FUZZ_CHECK(want == got, "lookup of '%s' gave '%s', want '%s'", name.c_str(), got,
                   want.c_str());
        std::free(got);
        std::free(exact);
    }

    // The buffer made from a body on a stream, a query string and a length.
    int length = tolv::cgi_content_length(length_text.c_str());
    FUZZ_CHECK(length == plain_content_length(length_text), "content length of '%s' is %d",
               length_text.c_str(), length);
    // The buffer is sized by the content length, not by what arrives; keep it
    // near the body's size so runs stay small.
    if ((mode & 1) || static_cast<std::size_t>(length) > params.size() + 64)
        length = static_cast<int>(mode >> 1);
    // fmemopen of no buffer and no size writes a byte past the block it makes.
    std::FILE *body =
        params.empty() ? std::fopen("/dev/null", "r") : fmemopen(params.data(), params.size(), "r");
    if (body == nullptr) return 0;
    const char *q = (mode & 2) ? nullptr : query.c_str();
    char *buffer = tolv::cgi_build_params(length, q, body);
    std::fclose(body);
    FUZZ_CHECK(buffer != nullptr, "no buffer");
    std::string want = "&" + params.substr(0, static_cast<std::size_t>(length)) + "&";
    want = want.substr(0, want.find('\0'));
    if (q != nullptr) want += query + "&";
    FUZZ_CHECK(want == buffer, "buffer laid out wrong");
    char *value = tolv::cgi_lookup(buffer, name.c_str());
    FUZZ_CHECK(value != nullptr && plain_lookup(want, name) == value, "lookup in built buffer");
    std::free(value);
    std::free(buffer);
    return 0;
}
