// SPDX-License-Identifier: Apache-2.0
// CGI row: the first TOLVhttpGetCGI of a process with a 10 MB body on
// standard input, against reading the same input into one buffer with read.
// Each measurement is a fresh probe process, since only the first call reads.
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

// A form as an ACL editor posts it: two small fields and a large text field.
const std::string &body_path() {
    static const std::string path = [] {
        tolv_bench::Rng rng(0xc61);
        std::string body = "action=save&path=%2Fsrv%2Fweb%2Fdocs&acl=";
        const std::size_t target = 10 * 1000 * 1000;
        while (body.size() < target) {
            std::size_t word = 3 + rng.below(8);
            for (std::size_t i = 0; i < word; ++i)
                body.push_back(static_cast<char>('a' + rng.below(26)));
            body += rng.below(6) == 0 ? "%0D%0A" : "+";
        }
        body.resize(target);
        std::string p = tolv_bench::scratch_dir() + "/cgi-body";
        tolv_bench::write_file(p, body);
        return p;
    }();
    return path;
}

std::vector<std::string> cgi_env() {
    return {"CONTENT_LENGTH=" + std::to_string(10 * 1000 * 1000), "QUERY_STRING=view=plain"};
}

void first_call(benchmark::State &state, const char *mode) {
    const std::string &body = body_path();
    for (auto _ : state) {
        auto result = tolv_bench::run_probe({mode}, body, cgi_env());
        if (result.count("elapsed_ns") == 0 || result["bytes"] != "10000000") {
            state.SkipWithError("the probe did not read the whole body");
            break;
        }
        state.SetIterationTime(std::atof(result["elapsed_ns"].c_str()) / 1e9);
    }
}

void memory() {
    const std::string &body = body_path();
    auto ours = tolv_bench::run_probe({"cgi-first"}, body, cgi_env());
    if (ours.count("peak_heap") != 0 && ours["value"] == "save") {
        tolv_bench::record_value("mem/cgi/ours", std::atof(ours["peak_heap"].c_str()));
        tolv_bench::record_value("mem/cgi/body", 10 * 1000 * 1000);
    } else {
        tolv_bench::record_value("mem/cgi/ours", -1, "the probe failed or found the wrong value");
    }
}
tolv_bench::HookRegistrar memory_hook("cgi/", nullptr, memory);

BENCHMARK_CAPTURE(first_call, ours, "cgi-first")
    ->Name("cgi/first/ours")
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(first_call, read, "cgi-read")
    ->Name("cgi/first/read")
    ->UseManualTime()
    ->Iterations(20);

} // namespace
