// Start-up rows: a CGI program linked to the shared library, run as a whole
// process the way a web server runs one per request, against a libc-only
// program of the same shape.
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

std::string beside_bench(const char *name) {
    const std::string &probe = tolv_bench::probe_path();
    return probe.substr(0, probe.rfind('/') + 1) + name;
}

const std::string &acl_file() {
    static const std::string path = [] {
        const std::string file = tolv_bench::scratch_dir() + "/startup.kobl";
        tolv_bench::write_file(file, "<?xml version=\"1.0\"?>\n<kobl version=\"0.9.0\">\n"
                                     "<entry><cred><auri>dn:/C=XY/O=Example/CN=Site+Admin</auri>"
                                     "</cred><allow><read/><list/></allow></entry>\n</kobl>\n");
        return file;
    }();
    return path;
}

void startup(benchmark::State &state, int kind) {
    std::vector<std::string> argv;
    if (kind == 0) argv = {beside_bench("tolv_startup_libc")};
    if (kind == 1) argv = {beside_bench("tolv_startup_cgi"), "url"};
    if (kind == 2) argv = {beside_bench("tolv_startup_cgi"), "acl", acl_file()};
    const std::vector<std::string> env = {"QUERY_STRING=name=a%20b%2Fc", "LC_ALL=C"};
    for (auto _ : state) {
        tolv_bench::ChildRun run = tolv_bench::run_child(argv, "", false, env);
        if (run.exit_code != 0) {
            state.SkipWithError("the process failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(run.wall_ns) / 1e9);
    }
}

int register_all() {
    benchmark::RegisterBenchmark("startup/libc", startup, 0)->UseManualTime();
    benchmark::RegisterBenchmark("startup/url", startup, 1)->UseManualTime();
    benchmark::RegisterBenchmark("startup/acl", startup, 2)->UseManualTime();
    return 0;
}
const int registered = register_all();

} // namespace
