// SPDX-License-Identifier: Apache-2.0
// CGI form parameters: one process-wide buffer of the request body and the
// query string, built on first use, and the lookup of a named value in it.
#include "http/cgi_internal.h"
#include "tolvanex.h"

#include "common/cmem.h"
#include "url/url_coding.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace tolv {

int cgi_content_length(const char *value) noexcept {
    if (value == nullptr) return 0;
    // Base-10 strtoll reads what "%d" reads: blanks, a sign, digits. It
    // saturates where "%d" would overflow.
    char *end = nullptr;
    long long n = std::strtoll(value, &end, 10);
    if (end == value || n <= 0) return 0;
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

char *cgi_build_params(int content_length, const char *query, std::FILE *in,
                       std::size_t *length) noexcept {
    const std::size_t body_max = content_length > 0 ? static_cast<std::size_t>(content_length) : 0;
    const std::size_t query_len = query != nullptr ? std::strlen(query) : 0;
    // "&" body "&" NUL, and the query with its "&" when there is one.
    std::size_t size = body_max + 3;
    if (query != nullptr) {
        if (query_len > SIZE_MAX - size - 1) return nullptr;
        size += query_len + 1;
    }
    char *buffer = static_cast<char *>(std::malloc(size));
    if (buffer == nullptr) return nullptr;

    buffer[0] = '&';
    std::size_t got = 0;
    // One fread takes what the stream already buffered, then reads straight
    // into place; only an interrupted read is tried again.
    while (got < body_max) {
        errno = 0;
        std::size_t n = std::fread(buffer + 1 + got, 1, body_max - got, in);
        got += n;
        if (got == body_max || std::feof(in) || !std::ferror(in) || errno != EINTR) break;
        std::clearerr(in);
    }
    buffer[1 + got] = '&';
    buffer[2 + got] = '\0';
    // The body is a string: a zero byte in it ends it, and the query string
    // follows from there. One scan of the body finds where.
    const void *zero = std::memchr(buffer + 1, '\0', got);
    std::size_t used = zero != nullptr
                           ? static_cast<std::size_t>(static_cast<const char *>(zero) - buffer)
                           : got + 2;
    if (query != nullptr) {
        char *tail = buffer + used;
        std::memcpy(tail, query, query_len);
        tail[query_len] = '&';
        tail[query_len + 1] = '\0';
        used += query_len + 1;
    }
    if (length != nullptr) *length = used;
    return buffer;
}

char *cgi_lookup(std::string_view params, const char *name) noexcept {
    const std::size_t name_len = std::strlen(name);
    if (name_len > SIZE_MAX - 3) return dup_view({});
    // The key "&name=": on the stack for the names forms use, else malloc'd.
    char small[128];
    CString large;
    char *key = small;
    const std::size_t key_len = name_len + 2;
    if (key_len + 1 > sizeof small) {
        large.reset(static_cast<char *>(std::malloc(key_len + 1)));
        if (large == nullptr) return dup_view({});
        key = large.get();
    }
    key[0] = '&';
    std::memcpy(key + 1, name, name_len);
    key[key_len - 1] = '=';

    const void *hit = ::memmem(params.data(), params.size(), key, key_len);
    if (hit == nullptr) return dup_view({});
    const std::size_t start =
        static_cast<std::size_t>(static_cast<const char *>(hit) - params.data()) + key_len;
    // Unchecked views: the library carries no code that throws.
    std::string_view value(params.data() + start, params.size() - start);
    value = std::string_view(value.data(), std::min(value.size(), value.find('&')));

    char *out = static_cast<char *>(std::malloc(value.size() + 1));
    if (out == nullptr) return dup_view({});
    url_decode_into(value, out, /*drop_cr=*/true);
    return out;
}

} // namespace tolv

namespace {

// The buffer, built once per process by pthread_once, which the C library
// provides (a function-local static would need the C++ runtime's guards).
// Overlapping first calls wait for the one that builds it; none reads
// standard input a second time.
pthread_once_t params_once = PTHREAD_ONCE_INIT;
std::string_view params_built;

void build_params() noexcept {
    const char *query = std::getenv("REDIRECT_QUERY_STRING");
    if (query == nullptr) query = std::getenv("QUERY_STRING");
    const int length = tolv::cgi_content_length(std::getenv("CONTENT_LENGTH"));
    std::size_t size = 0;
    const char *buffer = tolv::cgi_build_params(length, query, stdin, &size);
    // Without a buffer every parameter is absent. The buffer is never
    // released: the process keeps it to its end.
    params_built = buffer != nullptr ? std::string_view(buffer, size) : std::string_view("&&");
}

std::string_view cgi_params() noexcept {
    pthread_once(&params_once, build_params);
    return params_built;
}

} // namespace

/* The decoded value of the form parameter `name`, as a new string: the body
   posted on standard input takes precedence over the query string, and an
   absent parameter gives an empty string. The first call reads the
   environment and the body for the whole process. */
char *TOLVhttpGetCGI(const char *name) {
    return tolv::cgi_lookup(cgi_params(), name);
}
