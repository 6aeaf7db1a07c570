// SPDX-License-Identifier: Apache-2.0
// HTCP rows: building and parsing a TST request, with memcpy of the same
// message as the yardstick.
#include "tolvanex.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace {

// Times the building and parsing of one HTCP request, next to a plain copy of the same bytes. The
// parse and copy rows share a message built on first use, while the make row builds and frees a
// new one in each pass.
const char *const kMethod = "GET";
const char *const kUri = "http://www.example.org/projects/grid/index.html?lang=en";
const char *const kHeaders =
    "Accept: text/html\r\nUser-Agent: cache/1.0\r\nHost: www.example.org\r\n";

// Owns its buffer and frees it at exit. Hand it out by reference only, as a copy would free the
// same bytes twice.
struct Message {
    char *bytes = nullptr;
    int length = 0;
    Message() { TOLVhtcpTSTrequestMake(&bytes, &length, 0x12345678u, kMethod, kUri, kHeaders); }
    ~Message() { std::free(bytes); }
};

const Message &message() {
    static Message m;
    return m;
}

void make(benchmark::State &state) {
    unsigned id = 0;
    for (auto _ : state) {
        char *bytes = nullptr;
        int length = 0;
        if (TOLVhtcpTSTrequestMake(&bytes, &length, ++id, kMethod, kUri, kHeaders) != TOLV_RET_OK) {
            state.SkipWithError("TOLVhtcpTSTrequestMake failed");
            break;
        }
        benchmark::DoNotOptimize(bytes);
        // Freed inside the loop, so the row includes allocation and release, as the copy row does.
        std::free(bytes);
    }
}

void parse(benchmark::State &state) {
    const Message &m = message();
    for (auto _ : state) {
        TOLVhtcpMessage record;
        int rc = TOLVhtcpMessageParse(&record, m.bytes, m.length);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(record);
        // The message was built with headers, so a null here means the parse lost them.
        if (rc != TOLV_RET_OK || record.req_hdrs == nullptr) {
            state.SkipWithError("TOLVhtcpMessageParse refused the request");
            break;
        }
    }
}

// The yardstick: a fresh buffer holding a copy of the message.
void copy(benchmark::State &state) {
    const Message &m = message();
    for (auto _ : state) {
        char *bytes = static_cast<char *>(std::malloc(static_cast<std::size_t>(m.length) + 1));
        std::memcpy(bytes, m.bytes, static_cast<std::size_t>(m.length) + 1);
        benchmark::DoNotOptimize(bytes);
        // Together with the line above, this keeps the compiler from dropping a copy that nobody
        // reads.
        benchmark::ClobberMemory();
        std::free(bytes);
    }
}

BENCHMARK(make)->Name("htcp/make/ours")->UseRealTime();
BENCHMARK(parse)->Name("htcp/parse/ours")->UseRealTime();
BENCHMARK(copy)->Name("htcp/memcpy")->UseRealTime();

} // namespace
