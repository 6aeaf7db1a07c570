// SPDX-License-Identifier: Apache-2.0
// Runs every benchmark, then writes the table of our times against the peers'
// and the physical limits' from the same run, with each row's target.
#include "bench_support.h"

#include "url/url_choice.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A value of the table: a Google Benchmark time (ns) or a recorded value,
// optionally divided by another one.
struct Operand {
    // Names a key of g_times or of the recorded values, looked up by exact spelling. Null, as in
    // the empty operand of a limit row, makes the lookup report nothing found.
    const char *num = nullptr;
    // When set, evaluate divides num's value by this one's. The growth row uses it: with 12 ms for
    // 10,000 entries and 1 ms for 1,000, the operand is worth 12.
    const char *den = nullptr;
};

// Selects how write_results judges a row. max_ratio needs a usable peer figure and goes down as
// not run without one; max_value compares our figure with the target and does not consult the peer
// operand; report_only prints the figures and stays out of the met and missed counts.
enum class Check {
    max_ratio,  // ours / peer at most target
    max_value,  // ours alone at most target (bytes)
    report_only // no target
};

// One line of the results table. The entries of kRows are initialised by position, so a new field
// belongs at the end with a default, as avx2_ours has; inserting one in the middle would shift the
// values of the existing rows.
struct Row {
    // This text, ours_label and peer_label together identify the row in an earlier results file.
    // Rewording one of them loses the row's earlier figures, and two rows sharing all three would
    // show the same ones.
    const char *what;
    const char *ours_label;
    Operand ours;
    const char *peer_label;
    Operand peer;
    Check check;
    // The largest passing value, the bound itself included: a ratio for max_ratio, bytes for
    // max_value, unused for report_only. With 1.0 / 3 and a peer at 300 ns, ours passes up to 100
    // ns.
    double target;
    // Printed as it stands and not derived from target, so the two have to be changed together.
    // Report-only rows use it for a remark or leave it empty.
    const char *target_text;
    // The same input on the forced AVX2 path, for rows whose path the
    // library chooses: a target met only on a wider path says so.
    const char *avx2_ours = nullptr;
};

// clang-format off
const Row kRows[] = {
    {"URL encode, 60-byte DN", "TOLVhttpUrlEncode", {"url/encode/dn60/ours"}, "curl_easy_escape", {"url/encode/dn60/curl"}, Check::max_ratio, 1.0 / 3, "at least 3x faster", "url/encode/dn60/avx2"},
    {"URL encode, 60-byte DN", "TOLVhttpUrlMildencode", {"url/mildencode/dn60/ours"}, "curl_easy_escape", {"url/encode/dn60/curl"}, Check::max_ratio, 1.0 / 3, "at least 3x faster"},
    {"URL encode, 60-byte DN", "TOLVhttpUrlEncode", {"url/encode/dn60/ours"}, "memcpy", {"url/encode/dn60/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 4 KiB text", "TOLVhttpUrlEncode", {"url/encode/text4k/ours"}, "curl_easy_escape", {"url/encode/text4k/curl"}, Check::max_ratio, 0.05, "at most 0.05x", "url/encode/text4k/avx2"},
    {"URL encode, 4 KiB text", "TOLVhttpUrlMildencode", {"url/mildencode/text4k/ours"}, "curl_easy_escape", {"url/encode/text4k/curl"}, Check::max_ratio, 0.05, "at most 0.05x"},
    {"URL encode, 4 KiB text", "TOLVhttpUrlEncode", {"url/encode/text4k/ours"}, "memcpy", {"url/encode/text4k/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 1 MiB random bytes", "TOLVhttpUrlEncode", {"url/encode/random1m/ours"}, "curl_easy_escape", {"url/encode/random1m/curl"}, Check::max_ratio, 0.05, "at most 0.05x", "url/encode/random1m/avx2"},
    {"URL encode, 1 MiB random bytes", "TOLVhttpUrlMildencode", {"url/mildencode/random1m/ours"}, "curl_easy_escape", {"url/encode/random1m/curl"}, Check::max_ratio, 0.05, "at most 0.05x"},
    {"URL encode, 1 MiB random bytes", "TOLVhttpUrlEncode", {"url/encode/random1m/ours"}, "memcpy", {"url/encode/random1m/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 60-byte DN encoded", "TOLVhttpUrlDecode", {"url/decode/dn60/ours"}, "curl_easy_unescape", {"url/decode/dn60/curl"}, Check::max_ratio, 0.4, "at most 0.4x", "url/decode/dn60/avx2"},
    {"URL decode, 60-byte DN encoded", "TOLVhttpUrlDecode", {"url/decode/dn60/ours"}, "memcpy", {"url/decode/dn60/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 4 KiB text encoded", "TOLVhttpUrlDecode", {"url/decode/text4k/ours"}, "curl_easy_unescape", {"url/decode/text4k/curl"}, Check::max_ratio, 0.1, "at most 0.1x", "url/decode/text4k/avx2"},
    {"URL decode, 4 KiB text encoded", "TOLVhttpUrlDecode", {"url/decode/text4k/ours"}, "memcpy", {"url/decode/text4k/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 1 MiB random bytes encoded", "TOLVhttpUrlDecode", {"url/decode/random1m/ours"}, "curl_easy_unescape", {"url/decode/random1m/curl"}, Check::max_ratio, 0.1, "at most 0.1x", "url/decode/random1m/avx2"},
    {"URL decode, 1 MiB random bytes encoded", "TOLVhttpUrlDecode", {"url/decode/random1m/ours"}, "memcpy", {"url/decode/random1m/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 60-byte DN, avx2 path", "TOLVhttpUrlEncode", {"url/encode/dn60/avx2"}, "curl_easy_escape", {"url/encode/dn60/curl"}, Check::max_ratio, 1.0 / 3, "at least 3x faster"},
    {"URL encode, 4 KiB text, avx2 path", "TOLVhttpUrlEncode", {"url/encode/text4k/avx2"}, "curl_easy_escape", {"url/encode/text4k/curl"}, Check::max_ratio, 0.05, "at most 0.05x"},
    {"URL encode, 1 MiB random bytes, avx2 path", "TOLVhttpUrlEncode", {"url/encode/random1m/avx2"}, "curl_easy_escape", {"url/encode/random1m/curl"}, Check::max_ratio, 0.05, "at most 0.05x"},
    {"URL decode, 60-byte DN encoded, avx2 path", "TOLVhttpUrlDecode", {"url/decode/dn60/avx2"}, "curl_easy_unescape", {"url/decode/dn60/curl"}, Check::max_ratio, 0.4, "at most 0.4x"},
    {"URL decode, 4 KiB text encoded, avx2 path", "TOLVhttpUrlDecode", {"url/decode/text4k/avx2"}, "curl_easy_unescape", {"url/decode/text4k/curl"}, Check::max_ratio, 0.15, "at most 0.15x"},
    {"URL decode, 1 MiB random bytes encoded, avx2 path", "TOLVhttpUrlDecode", {"url/decode/random1m/avx2"}, "curl_easy_unescape", {"url/decode/random1m/curl"}, Check::max_ratio, 0.1, "at most 0.1x"},
    {"Character classes of 4 KiB text, byte by byte", "C library's table", {"url/classes/text4k/table"}, "isalnum", {"url/classes/text4k/isalnum"}, Check::report_only, 0, "kept where below 1"},
    {"URL encode, 60-byte DN, scalar path", "TOLVhttpUrlEncode", {"url/encode/dn60/scalar"}, "memcpy", {"url/encode/dn60/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 60-byte DN, ssse3 path", "TOLVhttpUrlEncode", {"url/encode/dn60/ssse3"}, "memcpy", {"url/encode/dn60/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 60-byte DN, avx2 path", "TOLVhttpUrlEncode", {"url/encode/dn60/avx2"}, "memcpy", {"url/encode/dn60/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 60-byte DN, avx512 path", "TOLVhttpUrlEncode", {"url/encode/dn60/avx512"}, "memcpy", {"url/encode/dn60/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 60-byte DN encoded, scalar path", "TOLVhttpUrlDecode", {"url/decode/dn60/scalar"}, "memcpy", {"url/decode/dn60/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 60-byte DN encoded, ssse3 path", "TOLVhttpUrlDecode", {"url/decode/dn60/ssse3"}, "memcpy", {"url/decode/dn60/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 60-byte DN encoded, avx2 path", "TOLVhttpUrlDecode", {"url/decode/dn60/avx2"}, "memcpy", {"url/decode/dn60/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 60-byte DN encoded, avx512 path", "TOLVhttpUrlDecode", {"url/decode/dn60/avx512"}, "memcpy", {"url/decode/dn60/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 4 KiB text, scalar path", "TOLVhttpUrlEncode", {"url/encode/text4k/scalar"}, "memcpy", {"url/encode/text4k/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 4 KiB text, ssse3 path", "TOLVhttpUrlEncode", {"url/encode/text4k/ssse3"}, "memcpy", {"url/encode/text4k/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 4 KiB text, avx2 path", "TOLVhttpUrlEncode", {"url/encode/text4k/avx2"}, "memcpy", {"url/encode/text4k/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 4 KiB text, avx512 path", "TOLVhttpUrlEncode", {"url/encode/text4k/avx512"}, "memcpy", {"url/encode/text4k/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 4 KiB text encoded, scalar path", "TOLVhttpUrlDecode", {"url/decode/text4k/scalar"}, "memcpy", {"url/decode/text4k/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 4 KiB text encoded, ssse3 path", "TOLVhttpUrlDecode", {"url/decode/text4k/ssse3"}, "memcpy", {"url/decode/text4k/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 4 KiB text encoded, avx2 path", "TOLVhttpUrlDecode", {"url/decode/text4k/avx2"}, "memcpy", {"url/decode/text4k/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 4 KiB text encoded, avx512 path", "TOLVhttpUrlDecode", {"url/decode/text4k/avx512"}, "memcpy", {"url/decode/text4k/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 1 MiB random bytes, scalar path", "TOLVhttpUrlEncode", {"url/encode/random1m/scalar"}, "memcpy", {"url/encode/random1m/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 1 MiB random bytes, ssse3 path", "TOLVhttpUrlEncode", {"url/encode/random1m/ssse3"}, "memcpy", {"url/encode/random1m/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 1 MiB random bytes, avx2 path", "TOLVhttpUrlEncode", {"url/encode/random1m/avx2"}, "memcpy", {"url/encode/random1m/memcpy"}, Check::report_only, 0, ""},
    {"URL encode, 1 MiB random bytes, avx512 path", "TOLVhttpUrlEncode", {"url/encode/random1m/avx512"}, "memcpy", {"url/encode/random1m/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 1 MiB random bytes encoded, scalar path", "TOLVhttpUrlDecode", {"url/decode/random1m/scalar"}, "memcpy", {"url/decode/random1m/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 1 MiB random bytes encoded, ssse3 path", "TOLVhttpUrlDecode", {"url/decode/random1m/ssse3"}, "memcpy", {"url/decode/random1m/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 1 MiB random bytes encoded, avx2 path", "TOLVhttpUrlDecode", {"url/decode/random1m/avx2"}, "memcpy", {"url/decode/random1m/memcpy"}, Check::report_only, 0, ""},
    {"URL decode, 1 MiB random bytes encoded, avx512 path", "TOLVhttpUrlDecode", {"url/decode/random1m/avx512"}, "memcpy", {"url/decode/random1m/memcpy"}, Check::report_only, 0, ""},

    {"DN list, 100 MB file, name absent (whole process)", "probe running TOLVkoblUserLoadDNlists", {"dnlist/big/absent/process"}, "grep -Fxq", {"dnlist/big/absent/grep"}, Check::max_ratio, 0.6, "at most 0.6x"},
    {"DN list, 100 MB file, name on last line (whole process)", "probe running TOLVkoblUserLoadDNlists", {"dnlist/big/last/process"}, "grep -Fxq", {"dnlist/big/last/grep"}, Check::max_ratio, 0.6, "at most 0.6x"},
    {"DN list, 100 MB file, name absent (in process)", "TOLVkoblUserLoadDNlists", {"dnlist/big/absent/ours"}, "read-based memchr pass", {"dnlist/big/memchr"}, Check::max_ratio, 1.5, "within 1.5x"},
    {"DN list, 100 MB file, name on last line (in process)", "TOLVkoblUserLoadDNlists", {"dnlist/big/last/ours"}, "read-based memchr pass", {"dnlist/big/memchr"}, Check::max_ratio, 1.5, "within 1.5x"},
    {"DN-list walk, 2,000 files in 40 directories (whole process)", "probe running TOLVkoblUserLoadDNlists", {"dnlist/tree/process"}, "grep -rlFx", {"dnlist/tree/grep"}, Check::max_ratio, 1.0, "no slower"},
    {"DN-list walk, 2,000 files in 40 directories (in process)", "TOLVkoblUserLoadDNlists", {"dnlist/tree/ours"}, "grep -rlFx", {"dnlist/tree/grep"}, Check::report_only, 0, ""},
    {"DN list, 100 MB file: peak heap above baseline", "TOLVkoblUserLoadDNlists", {"mem/dnlist/big"}, "limit", {}, Check::max_value, 1048576, "at most 1 MiB"},
    {"DN-list walk: peak heap above baseline", "TOLVkoblUserLoadDNlists", {"mem/dnlist/tree"}, "limit", {}, Check::max_value, 1048576, "at most 1 MiB"},
    {"DN lists of a request, two small lists (in process)", "TOLVkoblDNlistCacheLoad, held", {"dnlist/two/cached"}, "TOLVkoblUserLoadDNlists", {"dnlist/two/uncached"}, Check::max_ratio, 0.5, "at most 0.5x"},
    {"DN lists of a request, empty directory (in process)", "TOLVkoblDNlistCacheLoad, held", {"dnlist/empty/cached"}, "TOLVkoblUserLoadDNlists", {"dnlist/empty/uncached"}, Check::max_ratio, 0.5, "at most 0.5x"},
    {"DN-list walk, 2,000 files in 40 directories, held (in process)", "TOLVkoblDNlistCacheLoad", {"dnlist/tree/cached"}, "TOLVkoblUserLoadDNlists", {"dnlist/tree/ours"}, Check::max_ratio, 1.0, "no slower"},

    {"ACL load, 1,000 entries", "TOLVkoblAclLoadFile", {"acl/load/1000/ours"}, "xmlReadFile", {"acl/load/1000/bare"}, Check::max_ratio, 1.25, "at most 1.25x"},
    {"ACL load, 10,000 entries", "TOLVkoblAclLoadFile", {"acl/load/10000/ours"}, "xmlReadFile", {"acl/load/10000/bare"}, Check::max_ratio, 1.25, "at most 1.25x"},
    {"ACL load, growth 1,000 to 10,000 entries", "our 10k/1k time", {"acl/load/10000/ours", "acl/load/1000/ours"}, "bare parse's 10k/1k", {"acl/load/10000/bare", "acl/load/1000/bare"}, Check::max_ratio, 1.2, "at most 1.2x"},
    {"ACL load, 1,000 entries: peak heap", "TOLVkoblAclLoadFile", {"mem/acl/1000/ours"}, "xmlReadFile", {"mem/acl/1000/bare"}, Check::max_ratio, 1.5, "at most 1.5x"},
    {"ACL load, 10,000 entries: peak heap", "TOLVkoblAclLoadFile", {"mem/acl/10000/ours"}, "xmlReadFile", {"mem/acl/10000/bare"}, Check::max_ratio, 1.5, "at most 1.5x"},

    {"Access decision, 100 entries of 3 credentials, user of 10", "TOLVkoblAclTestUser", {"decision/ours"}, "3,000 strcmp", {"decision/strcmp"}, Check::max_ratio, 1.0, "no slower"},

    {"HTCP TST request, build", "TOLVhtcpTSTrequestMake", {"htcp/make/ours"}, "memcpy of the message", {"htcp/memcpy"}, Check::report_only, 0, "ns per message"},
    {"HTCP TST request, parse", "TOLVhtcpMessageParse", {"htcp/parse/ours"}, "memcpy of the message", {"htcp/memcpy"}, Check::report_only, 0, "ns per message"},

    {"CGI start-up, URL and CGI functions (whole process)", "program linked to the library", {"startup/url"}, "libc-only program", {"startup/libc"}, Check::max_ratio, 1.5, "at most 1.5x"},
    {"CGI start-up, one ACL loaded (whole process)", "program linked to the library", {"startup/acl"}, "libc-only program", {"startup/libc"}, Check::max_ratio, 2.0, "at most 2.0x"},
    {"Tool start-up, tolvanex --version (whole process)", "tolvanex", {"startup/tool-version"}, "libc-only program", {"startup/libc"}, Check::max_ratio, 1.2, "at most 1.2x"},
    {"Tool start-up, tolvanex --version of the build tree, its run path searched (whole process)", "tolvanex", {"startup/tool-version-tree"}, "libc-only program", {"startup/libc"}, Check::report_only, 0, ""},
    {"Tool start-up, tolvanex check of one small ACL (whole process)", "tolvanex", {"startup/tool-check"}, "program that only opens libxml2", {"startup/xml"}, Check::report_only, 0, ""},
    {"Tool start-up, tolvanex check of one small ACL (whole process)", "tolvanex", {"startup/tool-check"}, "libc-only program", {"startup/libc"}, Check::report_only, 0, ""},
    {"A program that only opens libxml2 (whole process)", "libxml2 and what it loads", {"startup/xml"}, "libc-only program", {"startup/libc"}, Check::report_only, 0, ""},
    {"CGI, first TOLVhttpGetCGI, 10 MB body on stdin", "TOLVhttpGetCGI", {"cgi/first/ours"}, "read into one buffer", {"cgi/first/read"}, Check::max_ratio, 1.2, "at most 1.2x"},
    {"CGI, 10 MB body: peak heap", "TOLVhttpGetCGI", {"mem/cgi/ours"}, "body size", {"mem/cgi/body"}, Check::max_ratio, 1.5, "held once (under 1.5x the body)"},

    {"Cached lookup and decision, 10-entry ACL 7 directories up", "TOLVkoblCacheLookup", {"cache/lookup/10/cached"}, "the walk's stat calls", {"cache/lookup/10/floor"}, Check::max_ratio, 1.3, "at most 1.3x"},
    {"Cached lookup and decision, 10-entry ACL 7 directories up", "TOLVkoblCacheLookup", {"cache/lookup/10/cached"}, "TOLVkoblAclLoadforFile", {"cache/lookup/10/uncached"}, Check::max_ratio, 0.25, "at least 4x faster"},
    {"Cached lookup alone, 10-entry ACL 7 directories up", "TOLVkoblCacheLookup", {"cache/lookup/10/lookup-only"}, "the walk's stat calls", {"cache/lookup/10/floor"}, Check::report_only, 0, ""},
    {"Cached lookup and decision, 1,000-entry ACL 7 directories up", "TOLVkoblCacheLookup", {"cache/lookup/1000/cached"}, "the walk's stat calls", {"cache/lookup/1000/floor"}, Check::max_ratio, 1.3, "at most 1.3x"},
    {"Cached lookup and decision, 1,000-entry ACL 7 directories up", "TOLVkoblCacheLookup", {"cache/lookup/1000/cached"}, "TOLVkoblAclLoadforFile", {"cache/lookup/1000/uncached"}, Check::max_ratio, 0.01, "at least 100x faster"},
    {"Cached lookup and decision, 1,000-entry ACL 7 directories up, the page's type told", "TOLVkoblCacheLookup", {"cache/lookup/1000/told"}, "the walk's lstat calls", {"cache/lookup/1000/floor-lstats"}, Check::max_ratio, 1.3, "at most 1.3x"},
    {"Cached lookup alone, 1,000-entry ACL 7 directories up", "TOLVkoblCacheLookup", {"cache/lookup/1000/lookup-only"}, "the walk's stat calls", {"cache/lookup/1000/floor"}, Check::report_only, 0, ""},
    {"Access decision alone, 1,000-entry ACL", "TOLVkoblAclTestUser", {"cache/decision/1000"}, "the walk's stat calls", {"cache/lookup/1000/floor"}, Check::report_only, 0, ""},
    {"Access decision alone, 1,000-entry ACL, through the cached handle", "TOLVkoblAclRefExplainUser", {"cache/decision/1000/ref"}, "the walk's stat calls", {"cache/lookup/1000/floor"}, Check::report_only, 0, ""},
    {"Cache, 32,000 lookups by 16 threads, same file", "16 threads", {"cache/threads/same/16"}, "1 thread", {"cache/threads/same/1"}, Check::max_ratio, 0.1, "at least 10x the throughput (16+ cores)"},
    {"Cache, 32,000 lookups by 16 threads, different files", "16 threads", {"cache/threads/different/16"}, "1 thread", {"cache/threads/different/1"}, Check::max_ratio, 0.1, "at least 10x the throughput (16+ cores)"},
    {"The walk's stat calls alone, 32,000 walks by 16 threads", "16 threads", {"cache/threads/floor/16"}, "1 thread", {"cache/threads/floor/1"}, Check::report_only, 0, "how far this machine scales"},
    {"Cache of 1,000 ACLs of 10 entries: heap held", "TOLVkoblCacheLookup", {"mem/cache/1000/ours"}, "the ACLs loaded one by one", {"mem/cache/1000/plain"}, Check::max_ratio, 1.5, "at most 1.5x"},
    {"Cache of 1,000 ACLs of 10 entries: its own count of bytes", "TOLVkoblCacheGetStats", {"mem/cache/1000/stats"}, "heap held", {"mem/cache/1000/ours"}, Check::report_only, 0, ""},

    {"XACML writer, 10,000 entries to /dev/null", "TOLVxacmlAclPrint", {"xacml/print/ours"}, "fwrite per line", {"xacml/print/fwrite"}, Check::max_ratio, 2.0, "at most 2x"},
};
// clang-format on

struct Measured {
    // Nanoseconds for a benchmark time, bytes for a "mem/" figure, or a plain quotient once
    // evaluate has divided; meaningful when found is true and error is empty.
    double value = 0;
    // Tells a figure that was never produced, shown as "not run", from one that was attempted and
    // failed, shown as "error: " with the message.
    bool found = false;
    std::string error;
};

// Keyed by the benchmark's bare name as the operands of kRows spell it. CollectingReporter fills
// it during the run, and lookup reads it once write_results is called after the run.
std::map<std::string, Measured> g_times; // ns per iteration

// Keeps the console output and remembers each benchmark's real time per
// iteration: the median when repetitions were asked for, else the one run.
class CollectingReporter : public benchmark::ConsoleReporter {
  public:
    // Called by Google Benchmark with finished runs, possibly several for one benchmark. The base
    // class is called first so the console still shows the full set, then the one figure the table
    // needs is picked out.
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // function_name leaves out the suffixes the library adds to the full name, such as
            // those for the minimum time and real time. A benchmark registered as
            // "acl/load/1000/ours" with both options therefore still matches its row. Benchmarks
            // that differ in their arguments alone would share a key, and the later one would
            // overwrite the earlier.
            const std::string name = run.run_name.function_name;
            bool aggregate = run.run_type == Run::RT_Aggregate;
            // With repetitions the library also reports mean, standard deviation and the like
            // under the same function name; without this test they would overwrite the median.
            if (aggregate && run.aggregate_name != "median") continue;
            // A single repetition out of several is dropped because the median aggregate stands
            // for it. With one repetition there is no such aggregate, so the plain run is taken.
            if (!aggregate && run.repetitions > 1) continue;
            Measured &m = g_times[name];
            // Set before the error test, so a benchmark stopped by SkipWithError counts as
            // attempted and its message reaches the table.
            m.found = true;
            if (run.error_occurred) {
                m.error = run.error_message;
                continue;
            }
            // GetAdjustedRealTime gives the time per iteration in the benchmark's own unit, and
            // the multiplier is that unit's count per second. Dividing gives seconds, and 1e9
            // turns them into nanoseconds: 2.5 in milliseconds becomes 2.5 * 1e9 / 1e3 = 2,500,000
            // ns. This lets rows with different display units be compared.
            m.value =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
};

// Searches the benchmark times first and the recorded values second, so a time wins if a name is
// in both. A null or unknown name yields a Measured with found false rather than an error, which
// is how filtered-out benchmarks end up as "not run".
Measured lookup(const char *name) {
    Measured m;
    if (name == nullptr) return m;
    auto t = g_times.find(name);
    if (t != g_times.end()) return t->second;
    const auto &values = tolv_bench::recorded_values();
    auto v = values.find(name);
    if (v != values.end()) {
        m.found = true;
        m.value = v->second.value;
        // A failed measurement is recorded as a negative value with a note, as the ACL probe does
        // with -1 and "the probe failed". Both conditions are needed: a note on a value of zero or
        // more is a remark and leaves the figure usable.
        if (!v->second.note.empty() && v->second.value < 0) m.error = v->second.note;
    }
    return m;
}

// Resolves an operand to one figure, dividing when it has a denominator. A numerator that is
// missing or failed is returned unchanged, so its state shows in the table.
Measured evaluate(const Operand &op) {
    Measured num = lookup(op.num);
    if (op.den == nullptr || !num.found || !num.error.empty()) return num;
    Measured den = lookup(op.den);
    // A missing denominator makes the whole operand count as not run, and a failed one passes its
    // own error on, so the cell names the measurement that went wrong.
    if (!den.found || !den.error.empty() || den.value <= 0) return den.found ? den : Measured{};
    num.value /= den.value;
    return num;
}

// The "mem/" prefix is the sole mark that a figure is in bytes; a memory figure recorded under
// another prefix would be printed as nanoseconds.
bool is_memory(const Operand &op) {
    return op.num != nullptr && std::strncmp(op.num, "mem/", 4) == 0;
}

// The figures of an earlier RESULTS.md, shown beside the new ones: each row's
// value and ratio, by what, ours and peer.
struct Before {
    // Kept as the text of the old cells, units included, and copied to the new table without being
    // parsed, so an earlier "not run" or an empty ratio also shows up as it was.
    std::string value, ratio;
};
// Filled by read_before while main parses its arguments, and left empty when no earlier file is
// named or it cannot be opened; write_results then shows "-" for both earlier figures.
std::map<std::string, Before> g_before;

// Splits one Markdown table line into cells without their surrounding blanks. The scan starts
// after the opening bar and cuts at each " |": "| a | b |" gives "a" and "b". Cell text containing
// " |" would be split as well, so the labels of kRows must not contain it.
std::vector<std::string> table_cells(const std::string &line) {
    std::vector<std::string> cells;
    std::size_t at = 1;
    while (at < line.size()) {
        std::size_t bar = line.find(" |", at);
        if (bar == std::string::npos) break;
        std::string cell = line.substr(at, bar - at);
        // Removes the one blank written after a bar. For an empty cell the text up to the next "
        // |" is empty or a single blank, and both become an empty string, so blank cells keep
        // their place and later column numbers stay right.
        if (!cell.empty() && cell[0] == ' ') cell.erase(0, 1);
        cells.push_back(cell);
        // Skips the blank and the bar just matched; the next search begins at the blank after the
        // bar, which may itself start the following " |" when a cell is empty.
        at = bar + 2;
    }
    return cells;
}

// Joins the three identifying texts with newlines. Cells come from single lines and so cannot
// contain a newline, which keeps different triples from running together into the same key.
std::string before_key(const std::string &what, const std::string &ours, const std::string &peer) {
    return what + "\n" + ours + "\n" + peer;
}

void read_before(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    // Column positions are taken from the header by name, so a file laid out with other columns,
    // for example without "before", can still be read. They stay at -1 until a header is seen, and
    // table lines before it are ignored.
    int value = -1, peer = -1, ratio = -1;
    while (std::getline(in, line)) {
        // The header is recognised by its first cell, which write_results must go on writing as
        // "what".
        if (line.rfind("| what |", 0) == 0) {
            const std::vector<std::string> head = table_cells(line);
            for (std::size_t k = 0; k < head.size(); ++k) {
                const int index = static_cast<int>(k);
                // Two columns are headed "value": ours at index 2 and the peer's at index 5.
                // Taking the first alone keeps our figure; without the second condition the peer's
                // would replace it.
                if (head[k] == "value" && value < 0) value = index;
                if (head[k] == "peer or limit") peer = index;
                if (head[k] == "ratio") ratio = index;
            }
            continue;
        }
        // The separator line starts with "|---" and so fails the prefix test, as does prose. The
        // other conditions drop table lines until the columns needed have been found.
        if (line.rfind("| ", 0) != 0 || value < 0 || peer < 0 || ratio < 0) continue;
        const std::vector<std::string> cells = table_cells(line);
        // In the written table the ratio stands to the right of the value and the peer, so this
        // one length test covers the three lookups below. Cut-off lines are skipped.
        if (static_cast<int>(cells.size()) <= ratio) continue;
        std::string ours = cells[1];
        // write_results sets our label in backquotes, while the key built from kRows has none.
        // They are stripped here so the two keys match: `TOLVhttpUrlEncode` in quotes becomes the
        // bare name.
        if (ours.size() >= 2 && ours.front() == '`') ours = ours.substr(1, ours.size() - 2);
        g_before[before_key(cells[0], ours, cells[static_cast<std::size_t>(peer)])] = {
            cells[static_cast<std::size_t>(value)], cells[static_cast<std::size_t>(ratio)]};
    }
}

// Chooses the unit from the operand first and the size second. A quotient has no unit, so the
// denominator is tested before anything else; even a quotient of two "mem/" figures would print as
// a plain number.
std::string format_value(const Operand &op, double v) {
    char buffer[64];
    if (op.den != nullptr) {
        std::snprintf(buffer, sizeof buffer, "%.2f", v);
    } else if (is_memory(op)) {
        // The switch to MiB comes at exactly 1,048,576 bytes, which prints as "1.00 MiB"; 524,288
        // prints as "512.0 KiB".
        if (v >= 1048576)
            std::snprintf(buffer, sizeof buffer, "%.2f MiB", v / 1048576);
        else
            std::snprintf(buffer, sizeof buffer, "%.1f KiB", v / 1024);
    } else if (v >= 1e6) {
        // From here the value is nanoseconds: 2,500,000 prints as "2.50 ms", 1,500 as "1.50 us"
        // and 999 as "999.0 ns".
        std::snprintf(buffer, sizeof buffer, "%.2f ms", v / 1e6);
    } else if (v >= 1e3) {
        std::snprintf(buffer, sizeof buffer, "%.2f us", v / 1e3);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1f ns", v);
    }
    return buffer;
}

std::string first_line(const std::string &text) {
    // Without a newline find returns npos, and substr then yields the whole text.
    return text.substr(0, text.find('\n'));
}

// Asks a tool for its version and keeps the first line, since the answer goes into a one-line list
// item. A non-zero exit status gives "unknown" instead of failing the report.
std::string command_version(const char *command) {
    tolv_bench::ChildRun run = tolv_bench::run_child({command, "--version"}, "", true);
    return run.exit_code == 0 ? first_line(run.out) : "unknown";
}

std::string path_name(tolv::url::Path path) {
    using tolv::url::Path;
    // There is no default case, so a compiler's switch warning can point out an enumerator added
    // later; a value outside the four falls through to "unknown".
    switch (path) {
    case Path::scalar:
        return "scalar";
    case Path::ssse3:
        return "ssse3";
    case Path::avx2:
        return "avx2";
    case Path::avx512:
        return "avx512";
    }
    return "unknown";
}

std::string url_paths() {
    using tolv::url::Path;
    // The scalar path is listed without a test, while the vector paths are each asked about, so
    // the list is never empty.
    std::string list = "scalar";
    if (tolv::url::path_supported(Path::ssse3)) list += ", ssse3";
    if (tolv::url::path_supported(Path::avx2)) list += ", avx2";
    if (tolv::url::path_supported(Path::avx512)) list += ", avx512 (VBMI2)";
    return list;
}

// For a row met on a path wider than AVX2: whether the AVX2 path meets it too.
std::string avx2_note(const Row &row, const Measured &peer, bool met) {
    using tolv::url::Path;
    // The remark applies to a met row that names an AVX2 counterpart, on a machine where the
    // library chose the AVX-512 path. On another active path there is no wider result to qualify,
    // and a missed target needs no remark.
    if (!met || row.avx2_ours == nullptr || tolv::url::active_path() != Path::avx512) return "";
    const Measured avx2 = lookup(row.avx2_ours);
    // Without a usable AVX2 figure, for instance when the filter left that benchmark out, nothing
    // can be said about that path and the row keeps its plain "yes".
    if (!avx2.found || !avx2.error.empty() || peer.value <= 0) return "";
    const double ratio = avx2.value / peer.value;
    // Judged against the same target and peer as the row itself. With a target of 0.4, a peer at
    // 200 ns and the AVX2 path at 90 ns, the ratio is 0.45 and the cell reads "yes, with AVX-512
    // only (AVX2 path 0.450)"; at 80 ns it is 0.4 and no remark is added.
    if (ratio <= row.target) return "";
    char note[96];
    std::snprintf(note, sizeof note, ", with AVX-512 only (AVX2 path %.3f)", ratio);
    return note;
}

// Turns the collected figures into the Markdown report. It expects g_times, the recorded values
// and g_before to be complete, so main calls it last. Opening the file truncates it, which is
// harmless even when it is also the earlier file, because read_before has taken its figures into
// memory by then.
void write_results(const std::string &path) {
    std::ofstream out(path);
    char date[64];
    std::time_t now = std::time(nullptr);
    // gmtime gives the UTC time that the format string labels it as, whatever the machine's time
    // zone.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    std::string cpu = "unknown";
    {
        std::ifstream info("/proc/cpuinfo");
        std::string line;
        while (std::getline(info, line))
            if (line.rfind("model name", 0) == 0) {
                // The lines look like "model name : text", so two characters past the colon skip
                // it and the blank. The first processor's name stands for the machine; where the
                // file or the line does not exist, "unknown" remains.
                cpu = line.substr(line.find(':') + 2);
                break;
            }
    }
    // The column headings written in this statement are also an input format: read_before finds
    // "what", "value", "peer or limit" and "ratio" by these exact names on a later run. Renaming
    // one here without changing it there would make the earlier figures vanish. A new column needs
    // a cell in the error branch of the loop below as well as in the normal one.
    out << "# Benchmark results\n\n"
        << "Written by `bench/run`. Every ratio compares two measurements of the same run; "
           "times are wall-clock medians per operation (Google Benchmark), memory is the peak "
           "of heap bytes held, measured in separate processes.\n\n"
        << "- date: " << date << "\n"
        << "- cores: " << sysconf(_SC_NPROCESSORS_ONLN) << " (" << cpu << ")\n"
        << "- URL coder paths this processor supports: " << url_paths() << "\n"
        << "- URL coder path the library chose, which the URL rows without a path's name ran: "
        << path_name(tolv::url::active_path()) << "\n"
        << "- grep: " << command_version("grep") << "\n"
#ifdef TOLV_BENCH_HAVE_CURL
        << "- libcurl: " << TOLV_BENCH_CURL_VERSION << "\n"
#else
        << "- libcurl: not found at build time; its rows are not run\n"
#endif
        << "\n"
        << "| what | ours | value | before | peer or limit | value | ratio | ratio before | target "
           "| met |\n"
        << "|---|---|---|---|---|---|---|---|---|---|\n";
    // These need not add up to the number of rows: a report-only row with our figure present is in
    // none of them, while one without it is counted as not run.
    int met = 0, missed = 0, not_run = 0;
    for (const Row &row : kRows) {
        Measured ours = evaluate(row.ours);
        // Limit rows have an empty peer operand and get an unfound figure; their peer cell is
        // filled from the target instead.
        Measured peer = row.peer.num != nullptr ? evaluate(row.peer) : Measured{};
        // The lookup uses the labels and not the benchmark names, so a renamed benchmark keeps its
        // history as long as the labels stay.
        const auto earlier = g_before.find(before_key(row.what, row.ours_label, row.peer_label));
        const Before before = earlier != g_before.end() ? earlier->second : Before{"-", "-"};
        out << "| " << row.what << " | `" << row.ours_label << "` | ";
        // Without our figure there is nothing to compare, so the line is finished here. The peer's
        // value and the ratio are left as blank cells to keep ten columns, which read_before
        // relies on when it counts cells.
        if (!ours.found || !ours.error.empty()) {
            out << (ours.found ? "error: " + ours.error : std::string("not run")) << " | "
                << before.value << " | " << row.peer_label << " | | | " << before.ratio << " | "
                << row.target_text << " | - |\n";
            ++not_run;
            continue;
        }
        out << format_value(row.ours, ours.value) << " | " << before.value << " | "
            << row.peer_label << " | ";
        double ratio = 0;
        bool have_ratio = false;
        if (row.check == Check::max_value) {
            // The limit takes the place of the peer's value, formatted with our operand so that
            // both show the same kind of unit: 1048576 appears as "1.00 MiB".
            out << format_value(row.ours, row.target) << " | ";
        } else if (peer.found && peer.error.empty()) {
            out << format_value(row.peer, peer.value) << " | ";
            // A peer figure of zero is printed but gives no ratio, which avoids the division and
            // leaves a max_ratio row undecided.
            if (peer.value > 0) {
                ratio = ours.value / peer.value;
                have_ratio = true;
            }
        } else {
            out << (peer.found ? "error: " + peer.error : std::string("not run")) << " | ";
        }
        // Stays empty when there is neither a limit nor a usable peer, so the cell is blank rather
        // than showing a ratio of 0, which would look like a perfect result.
        char ratio_text[32] = "";
        if (row.check == Check::max_value)
            std::snprintf(ratio_text, sizeof ratio_text, "%.3f", ours.value / row.target);
        else if (have_ratio)
            std::snprintf(ratio_text, sizeof ratio_text, "%.3f", ratio);
        out << ratio_text << " | " << before.ratio << " | " << row.target_text << " | ";
        bool ok = false;
        switch (row.check) {
        case Check::max_ratio:
            // have_ratio has to be tested too: ratio starts at 0 and would otherwise pass any
            // target when the peer is missing.
            ok = have_ratio && ratio <= row.target;
            break;
        case Check::max_value:
            ok = ours.value <= row.target;
            break;
        case Check::report_only:
            out << "- |\n";
            // Continues the loop over the rows, not just the switch, so a report-only row gets its
            // dash and skips the counting below.
            continue;
        }
        // A target without a peer to measure against is neither met nor missed. This comes after
        // the switch and before the verdict, so that the false value of ok is not printed as a
        // failure.
        if (row.check == Check::max_ratio && !have_ratio) {
            out << "- |\n";
            ++not_run;
            continue;
        }
        // The AVX2 remark is appended to the verdict in the same cell. A row met with AVX-512
        // alone still counts as met.
        out << (ok ? "yes" : "**no**") << avx2_note(row, peer, ok) << " |\n";
        (ok ? met : missed) += 1;
    }
    out << "\nRatios are ours divided by the peer's or the limit's; a target of \"at least 3x "
           "faster\" means a ratio of at most 0.333. "
        << met << " targets met, " << missed << " missed, " << not_run << " not run.\n";
    // Delays the heading until the first "check/" entry turns up, so a run without such checks has
    // no empty section.
    bool any_check = false;
    for (const auto &[name, value] : tolv_bench::recorded_values()) {
        // Result checks share the store of recorded values with the measurements and are told
        // apart by this prefix alone. Its six characters are cut off for printing. A value above
        // zero means agreement; zero or less prints the note as the explanation.
        if (name.rfind("check/", 0) != 0) continue;
        if (!any_check) out << "\nResult checks made before timing:\n\n";
        any_check = true;
        out << "- " << name.substr(6) << ": "
            << (value.value > 0 ? std::string("agree") : "**differ**: " + value.note) << "\n";
    }
    // Fixed text, printed whichever rows ran. Nothing in it is computed, so a change to how a
    // benchmark is set up, such as its buffer size or what is left out of its timing, has to be
    // carried over here by hand.
    out << "\nNotes on the rows:\n\n"
        << "- \"Before\" columns hold the figures of the previous RESULTS.md, measured on "
           "another run (so under another load of the machine); \"-\" marks a new row. The "
           "rows of a URL coder's path force that path (the tests' own mechanism); the others take "
           "the path the library chose for the machine, named above, and a target they meet "
           "only on the AVX-512 path is marked \"with AVX-512 only\", with the AVX2 path's "
           "ratio.\n"
        << "- Inputs are generated on each run from fixed seeds, in a scratch directory "
           "that is removed afterwards; the file system cache is warm for ours and the peer "
           "alike. The URL rows cycle through several inputs of each kind, so that no coder "
           "gains from a branch predictor learning one input.\n"
        << "- Repetitions of all benchmarks run interleaved in random order, and every time "
           "is the median of the repetitions, so ours and the peer's see the same machine.\n"
        << "- \"Whole process\" rows time a complete run of a small program that calls the "
           "library once against a complete run of grep, both started the same way.\n"
        << "- The read-based memchr pass reads the file in 256 KiB pieces as the library does "
           "and finds every line end with one memchr call per line.\n"
        << "- The heap's trim and mmap thresholds are fixed (64 MiB and 256 MiB) at the "
           "start, as a long-running host's heap settles, so that no row's page faults depend "
           "on which rows ran before it.\n"
        << "- The bare parse reads the ACL file with the same blank-node setting the library's "
           "own parse uses. Releasing the loaded ACL is left out of the load's time, and the "
           "heap's merging of freed blocks is done outside the timed region for both.\n"
        << "- The start-up rows run a CGI program linked to the shared library (reading a form "
           "value and encoding it, and in the second row loading a one-entry ACL) and a "
           "libc-only program printing the query string, each as a whole process. The tool's "
           "rows run the tool built beside the benchmarks; its check decides a page under "
           "the same one-entry ACL with an empty DN-list directory, against a program that "
           "only links libxml2 and checks its version. The programs that load the library "
           "run as a package installs them: copies without the build tree's run path, the C "
           "library found through the loader's cache and the library opened at once by its "
           "file name (LD_PRELOAD), as the cache opens an installed one; one row runs the "
           "tool of the build tree as it is, whose run path the loader searches first.\n"
        << "- The fwrite peer writes the writer's own output, captured beforehand, with one "
           "call per line.\n";
    std::cout << "wrote " << path << ": " << met << " met, " << missed << " missed, " << not_run
              << " not run\n";
}

// The initial "." matches any name. main replaces it from the command line before the hooks run,
// since group_selected reads it from there.
std::string g_filter = ".";

// Whether the run's filter picks benchmarks of `group` ("dnlist/", say): the
// filter is a regular expression searched in names, so the group counts as
// picked when the expression is found in the group's name or names it.
bool group_selected(const std::string &group) {
    // These three spellings select everything in Google Benchmark too, and "all" has to be handled
    // here because as an expression it would be searched for literally.
    if (g_filter.empty() || g_filter == "." || g_filter == "all") return true;
    // Looks for the group's bare name inside the filter: "dnlist/" gives "dnlist", which is
    // contained in "dnlist/big/absent". The expression search below would miss that case, as the
    // longer filter does not occur in the short group name.
    const std::string stem = group.substr(0, group.find('/'));
    if (g_filter.find(stem) != std::string::npos) return true;
    try {
        // Covers filters that are real expressions: "dn.*" does not contain "dnlist" but matches
        // "dnlist/".
        return std::regex_search(group, std::regex(g_filter));
    } catch (const std::regex_error &) {
        // An expression std::regex cannot parse counts as picking the group, so the cost of doubt
        // is some needless hook work and not a missing figure.
        return true;
    }
}

} // namespace

// Benchmarks are registered by static initialisers such as the one in the ACL benchmark, so they
// exist before this starts. The order here matters: options first, then the heap thresholds, then
// hooks and benchmarks, and the report once the figures are in.
int main(int argc, char **argv) {
    std::string results_path;
    std::vector<char *> args;
    // Starts at 0 because Google Benchmark expects the program name as the first argument.
    for (int i = 0; i < argc; ++i) {
        // The two options handled here are kept out of args, since the library would report them
        // as unrecognised and the program would stop.
        if (std::strncmp(argv[i], "--results=", 10) == 0) {
            results_path = argv[i] + 10;
            continue;
        }
        if (std::strncmp(argv[i], "--before=", 9) == 0) {
            // Read at once rather than when the report is written, so --before and --results may
            // name the same file.
            read_before(argv[i] + 9);
            continue;
        }
        // The filter is copied for the hooks and, unlike the options above, still passed on,
        // because the library applies it to the benchmarks itself.
        if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) g_filter = argv[i] + 19;
        args.push_back(argv[i]);
    }
    // glibc moves its trim and mmap thresholds up after large blocks are
    // freed, so a benchmark's page faults would depend on which benchmarks
    // ran before it. Fixed thresholds keep the heap of a long-running host
    // for every row alike.
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    // Initialize takes the flags it knows out of the array and lowers count accordingly; whatever
    // is left besides the program name is unknown and ends the program with status 1 before
    // anything is measured.
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    try {
        // Both hook calls take group_selected as the test for which groups take part, so a
        // filtered run can skip the preparation and probes of other groups. The values they record
        // must be in place before write_results looks them up.
        tolv_bench::run_before_hooks(group_selected);
        CollectingReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        tolv_bench::run_after_hooks(group_selected);
    } catch (const std::exception &e) {
        // Reached for example when an input file cannot be saved. Returning here skips
        // write_results, so an existing results file keeps its contents instead of being replaced
        // by a partial table.
        std::cerr << "benchmark failed: " << e.what() << "\n";
        return 1;
    }
    benchmark::Shutdown();
    // Without --results the run ends with the console output alone. Missed targets do not affect
    // the exit status, which is 0 once the run has completed.
    if (!results_path.empty()) write_results(results_path);
    return 0;
}
