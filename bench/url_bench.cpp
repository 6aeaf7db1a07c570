// SPDX-License-Identifier: Apache-2.0
// URL coding rows: our encoders and decoder against libcurl's escape and
// unescape, and against memcpy of the same bytes as the limit.
#include "bench_support.h"

#include "tolvanex.h"
#include "common/ctype_fast.h"
#include "url/url_choice.h"

#include <benchmark/benchmark.h>

#include <cctype>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#ifdef TOLV_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

namespace {

using tolv_bench::Rng;

// Each row cycles through several inputs of the same kind and size, so that
// a branch predictor cannot learn one input by heart over the iterations:
// real requests differ from each other.
struct Input {
    const char *name;
    // The two sets run in parallel: encoded[k] is the encoding of plain[k]. The libcurl check
    // relies on this pairing, and inputs() keeps it by filling encoded in the order of plain.
    std::vector<std::string> plain;
    std::vector<std::string> encoded;
    // Wraps round, so a row can pass an ever-growing counter: with 64 inputs, i = 65 gives input
    // 1. Both sets must be filled first, because an empty one would make the remainder divide by
    // zero. The reference points into the set, so no string is copied inside a timed loop.
    const std::string &arg(std::size_t i, bool decode) const {
        const std::vector<std::string> &set = decode ? encoded : plain;
        return set[i % set.size()];
    }
};

std::string make_text(std::size_t size, std::uint64_t seed) {
    // Prose with punctuation, the kind of text a form field carries.
    static const char *const words[] = {"access",     "control", "list",    "for",  "the",
                                        "grid",       "user",    "group,",  "read", "write",
                                        "admin.",     "(see",    "page)",   "a+b",  "50%",
                                        "name=value", "e-mail:", "x@y.org", "\n",   "path/to"};
    Rng rng(seed);
    std::string text;
    while (text.size() < size) {
        // The bound passed to below() has to match the number of words in the table, which is 20.
        text += words[rng.below(20)];
        text += ' ';
    }
    // The loop stops at the first word that reaches the size, so the text may overshoot; cutting
    // it makes every input of a row exactly the same length, if need be in mid-word.
    text.resize(size);
    return text;
}

std::string make_random(std::size_t size, std::uint64_t seed) {
    Rng rng(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(1 + rng.below(255)); // no zero byte
    return bytes;
}

// Makes the input for the decode rows with the library's own encoder. The encoder's result is a
// malloc'd string, copied here and then released with free().
std::string encoded(const std::string &plain) {
    char *e = TOLVhttpUrlEncode(plain.c_str());
    std::string result(e);
    std::free(e);
    return result;
}

// Builds the three input sets on the first call and hands out the same ones afterwards. The rows
// call it before their timed loop, so the building is not measured. The position in the array is
// the "which" argument of the rows.
Input *inputs() {
    static Input all[3] = {{"dn60", {}, {}}, {"text4k", {}, {}}, {"random1m", {}, {}}};
    static bool ready = false;
    if (!ready) {
        // The larger the input, the fewer variants are made: 64 of at most 60 bytes, 32 of 4 KiB
        // and 2 of 1 MiB. Each gets its own seed, so that the variants differ.
        for (std::size_t k = 0; k < 64; ++k)
            all[0].plain.push_back(tolv_bench::person_dn(4711 + 7919 * k, 10).substr(0, 60));
        for (std::size_t k = 0; k < 32; ++k)
            all[1].plain.push_back(make_text(4096, 0x7e87 + k));
        for (std::size_t k = 0; k < 2; ++k)
            all[2].plain.push_back(make_random(1 << 20, 0x5eed + k));
        // Runs after all the plain sets are complete, since it encodes whatever they hold at this
        // point.
        for (Input &in : all)
            for (const std::string &p : in.plain)
                in.encoded.push_back(encoded(p));
        ready = true;
    }
    return all;
}

// The path the library chose for this machine, before any row forced one.
const tolv::url::Path g_best = tolv::url::active_path();

template <char *(*Fn)(const char *)>
void run_ours(benchmark::State &state, int which, bool decode) {
    // The forced path is shared by the whole process, so this row sets the one it wants instead of
    // relying on what an earlier row left behind.
    tolv::url::force_path(g_best);
    const Input &in = inputs()[which];
    std::size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const std::string &arg = in.arg(i++, decode);
        char *out = Fn(arg.c_str());
        benchmark::DoNotOptimize(out);
        std::free(out);
        // Counts the input bytes, so a decode row reports its throughput over the encoded length,
        // not over the shorter decoded text.
        bytes += arg.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The limit: copying the same bytes into a fresh buffer of the size the
// coder allocates.
void run_memcpy(benchmark::State &state, int which, bool decode) {
    const Input &in = inputs()[which];
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string &arg = in.arg(i++, decode);
        // An escape is three bytes for one, so encoding may triple the text, while decoding never
        // lengthens it. With the terminator, 60 bytes need 181 for encoding and 61 for decoding.
        std::size_t out_size = decode ? arg.size() + 1 : 3 * arg.size() + 1;
        char *out = static_cast<char *>(std::malloc(out_size));
        // The extra byte is the terminator that std::string keeps after its contents; even the
        // smaller decode buffer has room for it.
        std::memcpy(out, arg.data(), arg.size() + 1);
        benchmark::DoNotOptimize(out);
        // The buffer is freed unread, so without this the compiler could drop the copy itself.
        benchmark::ClobberMemory();
        std::free(out);
    }
}

// One processor path of the coders, forced for the row.
template <char *(*Fn)(const char *)>
void run_path(benchmark::State &state, int which, bool decode, tolv::url::Path path) {
    // Returning before the loop leaves the row marked as skipped, not timed on some other path
    // under the wrong name.
    if (!tolv::url::force_path(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    const Input &in = inputs()[which];
    std::size_t i = 0;
    for (auto _ : state) {
        char *out = Fn(in.arg(i++, decode).c_str());
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    // Puts the machine's own choice back, so that later callers of the coders do not run on the
    // path forced here.
    tolv::url::force_path(g_best);
}

// The cost of the locale's character classes that the exact coders ask
// byte by byte: the C library's table read directly, against isalnum.
void run_classes(benchmark::State &state, bool table) {
    const Input &in = inputs()[1];
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string &text = in.arg(i++, false);
        std::size_t count = 0;
        if (table) {
            // Constructed once per text, inside the timed loop, so the cost of obtaining the table
            // is part of the result.
            const tolv::LocaleClasses classes;
            for (unsigned char c : text)
                count += classes.alnum(c);
        } else {
            // The unsigned type matters: isalnum is undefined for negative values other than EOF,
            // which a plain char above 127 may become. It may return any nonzero value for a
            // match, hence the comparison before adding.
            for (unsigned char c : text)
                count += std::isalnum(c) != 0;
        }
        benchmark::DoNotOptimize(count);
    }
}

#ifdef TOLV_BENCH_HAVE_CURL
CURL *curl_handle() {
    // One handle serves the agreement check and all the curl rows, so its creation is paid for
    // once. The global initialisation has to come before the first handle.
    static CURL *handle = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return curl_easy_init();
    }();
    return handle;
}

void run_curl(benchmark::State &state, int which, bool decode) {
    const Input &in = inputs()[which];
    CURL *handle = curl_handle();
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string &arg = in.arg(i++, decode);
        // libcurl takes lengths as int. The longest input, 1 MiB with every byte escaped, is
        // 3145728 bytes and fits.
        int length = static_cast<int>(arg.size());
        char *out;
        if (decode) {
            int out_length = 0;
            out = curl_easy_unescape(handle, arg.c_str(), length, &out_length);
        } else {
            out = curl_easy_escape(handle, arg.c_str(), length);
        }
        benchmark::DoNotOptimize(out);
        // Memory handed out by libcurl goes back through curl_free, unlike the library's own
        // strings, which take free().
        curl_free(out);
    }
}

// libcurl and ours must agree on what they compute, or the race is unfair.
void check_curl_agrees() {
    for (int which = 0; which < 3; ++which) {
        const Input &in = inputs()[which];
        bool same = true;
        for (std::size_t k = 0; k < in.plain.size(); ++k) {
            int n = 0;
            char *back = curl_easy_unescape(curl_handle(), in.encoded[k].c_str(),
                                            static_cast<int>(in.encoded[k].size()), &n);
            // The null test must come before the string is built from the pointer. The length
            // reported by libcurl is used, so any extra or missing byte counts as a difference.
            // Once one input differs, the result stays false.
            same = same && back != nullptr &&
                   std::string(back, static_cast<std::size_t>(n)) == in.plain[k];
            curl_free(back);
        }
        tolv_bench::record_value(std::string("check/url/curl-decodes-ours/") + in.name,
                                 same ? 1 : -1,
                                 same ? "" : "libcurl decodes our encoding differently");
    }
}
tolv_bench::HookRegistrar curl_check("url/", check_curl_agrees, nullptr);
#endif

int register_all() {
    benchmark::RegisterBenchmark("url/classes/text4k/table", run_classes, true)->UseRealTime();
    benchmark::RegisterBenchmark("url/classes/text4k/isalnum", run_classes, false)->UseRealTime();
    // The order must be that of the array in inputs(), because the same index picks the name here
    // and the data there; swapping two would label rows with the wrong input.
    const char *names[] = {"dn60", "text4k", "random1m"};
    for (int which = 0; which < 3; ++which) {
        std::string n = names[which];
        benchmark::RegisterBenchmark(("url/encode/" + n + "/ours").c_str(),
                                     run_ours<TOLVhttpUrlEncode>, which, false)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("url/mildencode/" + n + "/ours").c_str(),
                                     run_ours<TOLVhttpUrlMildencode>, which, false)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("url/encode/" + n + "/memcpy").c_str(), run_memcpy, which,
                                     false)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("url/decode/" + n + "/ours").c_str(),
                                     run_ours<TOLVhttpUrlDecode>, which, true)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("url/decode/" + n + "/memcpy").c_str(), run_memcpy, which,
                                     true)
            ->UseRealTime();
        // All four paths are registered on every machine; one that the processor lacks reports
        // itself as skipped when it runs, so the list of rows stays the same everywhere.
        const std::pair<tolv::url::Path, const char *> paths[] = {
            {tolv::url::Path::scalar, "scalar"},
            {tolv::url::Path::ssse3, "ssse3"},
            {tolv::url::Path::avx2, "avx2"},
            {tolv::url::Path::avx512, "avx512"}};
        for (const auto &[path, path_name] : paths) {
            benchmark::RegisterBenchmark(("url/encode/" + n + "/" + path_name).c_str(),
                                         run_path<TOLVhttpUrlEncode>, which, false, path)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("url/decode/" + n + "/" + path_name).c_str(),
                                         run_path<TOLVhttpUrlDecode>, which, true, path)
                ->UseRealTime();
        }
#ifdef TOLV_BENCH_HAVE_CURL
        benchmark::RegisterBenchmark(("url/encode/" + n + "/curl").c_str(), run_curl, which, false)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("url/decode/" + n + "/curl").c_str(), run_curl, which, true)
            ->UseRealTime();
#endif
    }
    return 0;
}
// Initialising this constant is what runs the registration, before main() starts; the value 0
// itself carries no meaning.
const int registered = register_all();

} // namespace
