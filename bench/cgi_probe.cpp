// SPDX-License-Identifier: Apache-2.0
// Probe modes of the CGI row: the first TOLVhttpGetCGI of the process, and
// the plain read of standard input that it is measured against.
#include "probe.h"

#include "tolvanex.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int first_call(int, char **) {
    tolv_probe::HeapWindow heap;
    std::int64_t start = tolv_probe::now_ns();
    char *value = TOLVhttpGetCGI("action");
    std::int64_t elapsed = tolv_probe::now_ns() - start;
    std::size_t peak = heap.peak_above();
    // The whole body was taken when the last field can be found.
    char *view = TOLVhttpGetCGI("view");
    bool whole = view != nullptr && std::strcmp(view, "plain") == 0;
    tolv_probe::put("elapsed_ns", static_cast<long long>(elapsed));
    tolv_probe::put("peak_heap", static_cast<long long>(peak));
    tolv_probe::put("value", value != nullptr ? value : "");
    const char *length = std::getenv("CONTENT_LENGTH");
    tolv_probe::put("bytes", whole && length != nullptr ? length : "0");
    std::free(value);
    std::free(view);
    return 0;
}

int plain_read(int, char **) {
    const char *length = std::getenv("CONTENT_LENGTH");
    std::size_t want = length != nullptr ? std::strtoul(length, nullptr, 10) : 0;
    tolv_probe::HeapWindow heap;
    std::int64_t start = tolv_probe::now_ns();
    char *buffer = static_cast<char *>(std::malloc(want + 1));
    std::size_t got = 0;
    while (buffer != nullptr && got < want) {
        ssize_t n = ::read(0, buffer + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    std::int64_t elapsed = tolv_probe::now_ns() - start;
    tolv_probe::put("elapsed_ns", static_cast<long long>(elapsed));
    tolv_probe::put("peak_heap", static_cast<long long>(heap.peak_above()));
    tolv_probe::put("bytes", std::to_string(got).c_str());
    std::free(buffer);
    return 0;
}

tolv_probe::ModeRegistrar first_mode("cgi-first", first_call);
tolv_probe::ModeRegistrar read_mode("cgi-read", plain_read);

} // namespace
