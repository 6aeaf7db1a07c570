// SPDX-License-Identifier: Apache-2.0
// XACML writer row: an ACL of 10,000 entries printed as a policy to /dev/null,
// against fwrite of the same output, one call per line.
#include "acl_inputs.h"
#include "bench_support.h"

#include "tolvanex.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char *const kResource = "/srv/web/docs";

TOLVkoblAcl *acl() {
    // Built on the first call and kept until the process ends, so the writer row and the captured
    // output use the same ACL.
    static TOLVkoblAcl *a = tolv_bench::make_acl(10000);
    return a;
}

// The writer's own output, split after each line end.
const std::vector<std::string> &output_lines() {
    static const std::vector<std::string> lines = [] {
        char *text = nullptr;
        std::size_t size = 0;
        std::FILE *mem = ::open_memstream(&text, &size);
        TOLVxacmlAclPrint(acl(), mem, kResource);
        // Only after the stream is closed are the pointer and size sure to cover everything
        // written; the buffer is then ours to free.
        std::fclose(mem);
        std::vector<std::string> split;
        std::size_t pos = 0;
        while (pos < size) {
            std::size_t end = std::string_view(text, size).find('\n', pos);
            // The newline stays with its line, so the pieces joined give the output byte for byte.
            // For "a\nb", the first piece ends at 2 and the last, having no newline, at the size,
            // 3.
            end = end == std::string::npos ? size : end + 1;
            split.emplace_back(text + pos, end - pos);
            pos = end;
        }
        std::free(text);
        return split;
    }();
    return lines;
}

void print(benchmark::State &state) {
    std::FILE *null = std::fopen("/dev/null", "w");
    // This call also builds the ACL and the captured output before timing starts.
    if (output_lines().size() < 10000) state.SkipWithError("the writer wrote too little");
    for (auto _ : state) {
        int rc = TOLVxacmlAclPrint(acl(), null, kResource);
        // Flushing in each iteration charges the buffered bytes to the print that made them; the
        // fwrite row does the same.
        std::fflush(null);
        if (rc != 1) {
            state.SkipWithError("TOLVxacmlAclPrint failed");
            break;
        }
    }
    std::fclose(null);
}

void write_lines(benchmark::State &state) {
    std::FILE *null = std::fopen("/dev/null", "w");
    // Fetched before the loop, so that only the writing is timed.
    const std::vector<std::string> &lines = output_lines();
    for (auto _ : state) {
        for (const std::string &line : lines)
            std::fwrite(line.data(), 1, line.size(), null);
        std::fflush(null);
    }
    std::fclose(null);
}

BENCHMARK(print)->Name("xacml/print/ours")->UseRealTime();
BENCHMARK(write_lines)->Name("xacml/print/fwrite")->UseRealTime();

} // namespace
