// SPDX-License-Identifier: Apache-2.0
// Cache rows: a lookup and decision for a page seven directories below a
// 10-entry and a 1,000-entry ACL, cached, uncached, and the floor of the
// walk's stat calls alone; sixteen threads against one on the same and on
// different files; and the heap of a thousand cached ACLs against the same
// ACLs loaded one by one.
#include "acl_inputs.h"
#include "bench_support.h"
#include "cache_inputs.h"

#include "tolvanex.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

TOLVkoblUser *bench_user() {
    static TOLVkoblUser *user = [] {
        TOLVkoblCred *dn = TOLVkoblCredNew("person");
        TOLVkoblCredAddValue(dn, "dn", tolv_bench::person_dn(3, 0).c_str());
        return TOLVkoblUserNew(dn);
    }();
    return user;
}

// Stamps of files written moments ago are not yet trusted; the rows measure
// a settled site.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TOLVkoblPerm uncached_decision(const std::string &page) {
    TOLVkoblAcl *acl = TOLVkoblAclLoadforFile(page.c_str());
    const TOLVkoblPerm p = TOLVkoblAclTestUser(acl, bench_user());
    TOLVkoblAclFree(acl);
    return p;
}

// With `told`, the page's type as a server that has just made its stat tells it.
bool cached_decision(TOLVkoblCache *cache, const std::string &page, TOLVkoblPerm &p, int told = 0) {
    TOLVkoblAclRef *ref = nullptr;
    if (TOLVkoblCacheLookup(cache, page.c_str(), told, &ref, nullptr) != TOLV_LOOKUP_FOUND)
        return false;
    p = TOLVkoblAclRefExplainUser(ref, bench_user(), 0, nullptr, nullptr);
    TOLVkoblAclRefRelease(ref);
    return true;
}

void cached(benchmark::State &state, std::size_t entries, int told) {
    TOLVkoblInit();
    const tolv_bench::DeepPage &page = tolv_bench::deep_page(entries);
    const TOLVkoblPerm want = uncached_decision(page.page);
    TOLVkoblCache *cache = TOLVkoblCacheNew(16);
    settle();
    TOLVkoblPerm p = 0;
    cached_decision(cache, page.page, p);
    for (auto _ : state) {
        if (!cached_decision(cache, page.page, p, told) || p != want) {
            state.SkipWithError("the cached decision differs");
            break;
        }
        benchmark::DoNotOptimize(p);
    }
    TOLVkoblCacheStats s{};
    TOLVkoblCacheGetStats(cache, &s);
    if (s.reloads + s.misses > 1) state.SkipWithError("the cache loaded the file again");
    TOLVkoblCacheFree(cache);
}

// The lookup alone, without the decision, which grows with the ACL.
void lookup_only(benchmark::State &state, std::size_t entries) {
    const tolv_bench::DeepPage &page = tolv_bench::deep_page(entries);
    TOLVkoblCache *cache = TOLVkoblCacheNew(16);
    settle();
    TOLVkoblPerm p = 0;
    cached_decision(cache, page.page, p);
    for (auto _ : state) {
        TOLVkoblAclRef *ref = nullptr;
        if (TOLVkoblCacheLookup(cache, page.page.c_str(), 0, &ref, nullptr) != TOLV_LOOKUP_FOUND) {
            state.SkipWithError("the lookup failed");
            break;
        }
        benchmark::DoNotOptimize(TOLVkoblAclRefGet(ref));
        TOLVkoblAclRefRelease(ref);
    }
    TOLVkoblCacheFree(cache);
}

void uncached(benchmark::State &state, std::size_t entries) {
    TOLVkoblInit();
    const tolv_bench::DeepPage &page = tolv_bench::deep_page(entries);
    const TOLVkoblPerm want = uncached_decision(page.page);
    for (auto _ : state) {
        const TOLVkoblPerm p = uncached_decision(page.page);
        if (p != want) {
            state.SkipWithError("the decision changed");
            break;
        }
        benchmark::DoNotOptimize(p);
    }
}

// The decision alone on the ACL the lookup gives.
void decision_only(benchmark::State &state, std::size_t entries) {
    TOLVkoblAcl *acl = TOLVkoblAclLoadforFile(tolv_bench::deep_page(entries).page.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(TOLVkoblAclTestUser(acl, bench_user()));
    TOLVkoblAclFree(acl);
}

// The decision alone through a cached handle, from the index made at load.
void decision_through_handle(benchmark::State &state, std::size_t entries) {
    const tolv_bench::DeepPage &page = tolv_bench::deep_page(entries);
    TOLVkoblCache *cache = TOLVkoblCacheNew(16);
    TOLVkoblAclRef *ref = nullptr;
    if (TOLVkoblCacheLookup(cache, page.page.c_str(), 0, &ref, nullptr) != TOLV_LOOKUP_FOUND) {
        state.SkipWithError("the lookup failed");
    } else if (TOLVkoblAclRefExplainUser(ref, bench_user(), 0, nullptr, nullptr) !=
               TOLVkoblAclTestUser(TOLVkoblAclRefGet(ref), bench_user())) {
        state.SkipWithError("the decision through the handle differs");
    } else {
        for (auto _ : state)
            benchmark::DoNotOptimize(
                TOLVkoblAclRefExplainUser(ref, bench_user(), 0, nullptr, nullptr));
    }
    TOLVkoblAclRefRelease(ref);
    TOLVkoblCacheFree(cache);
}

// The floor: the walk's stat calls alone, the same names in the same order.
void floor_stats(benchmark::State &state, std::size_t entries, bool with_page) {
    const tolv_bench::DeepPage &page = tolv_bench::deep_page(entries);
    for (auto _ : state) {
        // stat for the page itself (unless the host told what it is), lstat
        // for each candidate, as the walk.
        struct stat st;
        int found = with_page ? ::stat(page.probed[0].c_str(), &st) == 0 : 1;
        for (std::size_t i = 1; i < page.probed.size(); ++i)
            found += ::lstat(page.probed[i].c_str(), &st) == 0;
        if (found != 2) { // the page and the ACL
            state.SkipWithError("the walk's names are not as expected");
            break;
        }
        benchmark::DoNotOptimize(st);
    }
}

// A fixed number of lookups and decisions shared among `threads` threads
// through one cache, on one file or each thread on its own; the time is the
// wall clock of the whole batch, so the ratio of two thread counts is the
// inverse of their throughputs'.
constexpr int kBatch = 32000;

// The same batch of the walk's stat calls alone: how far this machine lets
// sixteen threads scale at all.
void threads_floor(benchmark::State &state, int n) {
    std::vector<const tolv_bench::DeepPage *> pages;
    for (int t = 0; t < 16; ++t)
        pages.push_back(&tolv_bench::deep_page(10, static_cast<std::size_t>(t)));
    for (auto _ : state) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < n; ++t)
            workers.emplace_back([&, t] {
                const tolv_bench::DeepPage &page = *pages[static_cast<std::size_t>(t)];
                ++ready;
                while (!go.load(std::memory_order_acquire)) {
                }
                struct stat st;
                for (int i = 0; i < kBatch / n; ++i) {
                    benchmark::DoNotOptimize(::stat(page.probed[0].c_str(), &st));
                    for (std::size_t k = 1; k < page.probed.size(); ++k)
                        benchmark::DoNotOptimize(::lstat(page.probed[k].c_str(), &st));
                }
            });
        while (ready.load() != n) {
        }
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        for (std::thread &w : workers)
            w.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
    }
}

void threads(benchmark::State &state, int n, bool same_file) {
    TOLVkoblInit();
    std::vector<std::string> pages;
    for (int t = 0; t < 16; ++t)
        pages.push_back(
            tolv_bench::deep_page(10, same_file ? 0 : static_cast<std::size_t>(t)).page);
    const TOLVkoblPerm want = uncached_decision(pages[0]);
    TOLVkoblCache *cache = TOLVkoblCacheNew(64);
    settle();
    std::atomic<long> wrong{0};
    for (auto _ : state) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < n; ++t)
            workers.emplace_back([&, t] {
                const std::string &page = pages[static_cast<std::size_t>(t)];
                ++ready;
                while (!go.load(std::memory_order_acquire)) {
                }
                for (int i = 0; i < kBatch / n; ++i) {
                    TOLVkoblPerm p = 0;
                    if (!cached_decision(cache, page, p) || p != want) ++wrong;
                }
            });
        while (ready.load() != n) {
        }
        const auto start = std::chrono::steady_clock::now();
        go.store(true, std::memory_order_release);
        for (std::thread &w : workers)
            w.join();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
    }
    if (wrong.load() != 0) state.SkipWithError("a threaded decision differs");
    TOLVkoblCacheFree(cache);
}

// Memory in separate processes: the probe caches (or loads and keeps) a
// thousand 10-entry ACLs and reports the heap bytes held afterwards.
void memory() {
    const std::string &root = tolv_bench::many_acls(1000, 10);
    settle();
    auto ours = tolv_bench::run_probe({"cache-held", root, "1000"});
    auto plain = tolv_bench::run_probe({"acls-held", root, "1000"});
    if (ours.count("held") != 0 && ours["found"] == "1000") {
        tolv_bench::record_value("mem/cache/1000/ours", std::atof(ours["held"].c_str()));
        tolv_bench::record_value("mem/cache/1000/stats", std::atof(ours["stats_bytes"].c_str()));
    } else {
        tolv_bench::record_value("mem/cache/1000/ours", -1, "the probe failed");
    }
    if (plain.count("held") != 0 && plain["found"] == "1000")
        tolv_bench::record_value("mem/cache/1000/plain", std::atof(plain["held"].c_str()));
    else
        tolv_bench::record_value("mem/cache/1000/plain", -1, "the probe failed");
}
tolv_bench::HookRegistrar hooks("cache/", nullptr, memory);

int register_all() {
    using benchmark::RegisterBenchmark;
    for (std::size_t entries : {std::size_t{10}, std::size_t{1000}}) {
        const std::string n = std::to_string(entries);
        RegisterBenchmark(("cache/lookup/" + n + "/cached").c_str(), cached, entries, 0)
            ->UseRealTime();
        RegisterBenchmark(("cache/lookup/" + n + "/told").c_str(), cached, entries,
                          TOLV_LOOKUP_TYPE_OTHER)
            ->UseRealTime();
        RegisterBenchmark(("cache/lookup/" + n + "/lookup-only").c_str(), lookup_only, entries)
            ->UseRealTime();
        RegisterBenchmark(("cache/lookup/" + n + "/uncached").c_str(), uncached, entries)
            ->UseRealTime();
        RegisterBenchmark(("cache/lookup/" + n + "/floor").c_str(), floor_stats, entries, true)
            ->UseRealTime();
        RegisterBenchmark(("cache/lookup/" + n + "/floor-lstats").c_str(), floor_stats, entries,
                          false)
            ->UseRealTime();
    }
    RegisterBenchmark("cache/decision/1000", decision_only, std::size_t{1000})->UseRealTime();
    RegisterBenchmark("cache/decision/1000/ref", decision_through_handle, std::size_t{1000})
        ->UseRealTime();
    for (int n : {1, 16})
        RegisterBenchmark(("cache/threads/floor/" + std::to_string(n)).c_str(), threads_floor, n)
            ->UseManualTime();
    for (bool same : {true, false})
        for (int n : {1, 16}) {
            const std::string name =
                std::string("cache/threads/") + (same ? "same/" : "different/") + std::to_string(n);
            RegisterBenchmark(name.c_str(), threads, n, same)->UseManualTime();
        }
    return 0;
}
const int registered = register_all();

} // namespace
