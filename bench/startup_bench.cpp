// SPDX-License-Identifier: Apache-2.0
// Start-up rows: a CGI program linked to the shared library, run as a whole
// process the way a web server runs one per request, against a libc-only
// program of the same shape; the tool's "--version" against the same, and
// its "check" against a program that only opens libxml2. The programs that
// load the library run as installed (see bench/CMakeLists.txt); one row runs
// the tool of the build tree, whose run path the loader searches first.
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

// A page under a directory governed by the same ACL, and an empty DN-list
// directory, for the tool's check.
const std::string &tool_site() {
    static const std::string site = [] {
        const std::string dir = tolv_bench::scratch_dir() + "/tool-site";
        tolv_bench::make_dirs(dir + "/lists");
        tolv_bench::write_file(dir + "/.kobl", tolv_test::read_file(acl_file()).value());
        tolv_bench::write_file(dir + "/page.html", "<p>page</p>");
        return dir;
    }();
    return site;
}

std::string installed(const char *name) {
    return std::string(TOLV_BENCH_INSTALLED_DIR) + "/" + name;
}

void startup(benchmark::State &state, int kind) {
    std::vector<std::string> argv;
    if (kind == 0) argv = {beside_bench("tolv_startup_libc")};
    if (kind == 1) argv = {installed("tolv_startup_cgi"), "url"};
    if (kind == 2) argv = {installed("tolv_startup_cgi"), "acl", acl_file()};
    if (kind == 3) argv = {beside_bench("tolv_startup_xml")};
    if (kind == 4) argv = {installed("tolvanex"), "--version"};
    if (kind == 6) argv = {TOLV_BENCH_TOOL, "--version"};
    // The decision on the file itself for a user of the ACL's one entry.
    if (kind == 5)
        argv = {installed("tolvanex"),           "check",      tool_site() + "/page.html", "--dn",
                "/C=XY/O=Example/CN=Site Admin", "--dn-lists", tool_site() + "/lists"};
    std::vector<std::string> env = {"QUERY_STRING=name=a%20b%2Fc", "LC_ALL=C"};
    // The installed programs' library, opened at once by its name.
    if (kind == 1 || kind == 2 || kind == 4 || kind == 5)
        env.push_back(std::string("LD_PRELOAD=") + TOLV_BENCH_LIBRARY);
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
    benchmark::RegisterBenchmark("startup/xml", startup, 3)->UseManualTime();
    benchmark::RegisterBenchmark("startup/tool-version", startup, 4)->UseManualTime();
    benchmark::RegisterBenchmark("startup/tool-check", startup, 5)->UseManualTime();
    benchmark::RegisterBenchmark("startup/tool-version-tree", startup, 6)->UseManualTime();
    return 0;
}
const int registered = register_all();

} // namespace
