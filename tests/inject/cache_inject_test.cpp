// SPDX-License-Identifier: Apache-2.0
// Allocation failures in the DN conversion and the ACL cache: a conversion
// gives the right text or null; a cache made, filled, hit and evicting under
// failures gives right answers or refusals, leaks nothing, and
// answers rightly afterwards.
#include "inject_driver.h"

#include "support/test_support.h"
#include "tolvanex.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using inject::expect_copes;
using inject::outcome;
using inject::Verdict;
using inject::Window;

// Runs the DN conversion, the ACL cache and the DN-list cache while allocations fail. The cache
// tests first work out the right answer with memory to spare, then let expect_copes repeat a
// lambda that creates a cache and uses it inside a Window. After the Window closes, each recorded
// answer must be right or an allowed refusal, and the same cache is asked once more and must then
// be exactly right. A run counts as succeeded only if no answer was a refusal or fell short,
// otherwise as failed cleanly.
TEST(Inject, DNtoSlash) {
    struct Form {
        const char *dn;
        int form;
    } forms[] = {{"CN=Ann Smith+UID=a\\2Cb,O=#0C0145,C=XY", TOLV_DN_RFC2253},
                 {"C = XY, O = \"E, x\", CN = Ann Smith + UID = a", TOLV_DN_ONELINE},
                 {"/C=XY/O=E/CN=Ann", TOLV_DN_SLASH}};
    // The RFC 2253 form is turned round, inside the multi-valued part as well, so CN+UID comes out
    // as UID+CN. The oneline form keeps its order and loses only its spacing and quotes, and the
    // slash form passes through unchanged.
    const char *want[] = {"/C=XY/O=E/UID=a,b+CN=Ann Smith", "/C=XY/O=E, x/CN=Ann Smith+UID=a",
                          "/C=XY/O=E/CN=Ann"};
    for (int i = 0; i < 3; ++i)
        expect_copes([&] {
            char *out;
            {
                Window w;
                out = TOLVkoblDNtoSlash(forms[i].dn, forms[i].form);
            }
            // The null test before strcmp matters, as null is the expected result of a failed
            // conversion and strcmp may not be given one.
            Verdict v =
                outcome(out != nullptr, out && std::strcmp(out, want[i]) == 0, "converted wrong");
            std::free(out);
            return v;
        });
}

const char kAcl[] = "<kobl><entry><any-user/><allow><read/><list/></allow></entry></kobl>";

// Turns an ACL into its printed text, so that two separately loaded ACLs can be compared by
// content rather than by address.
std::string printed(const TOLVkoblAcl *acl) {
    return tolv_test::capture([&](std::FILE *f) { TOLVkoblAclPrint(acl, f); });
}

TEST(Inject, CacheLookups) {
    tolv_test::TempDir dir;
    std::string pages[3];
    for (int i = 0; i < 3; ++i) {
        dir.write("d" + std::to_string(i) + "/.kobl", kAcl);
        // The page sits one directory below its .kobl file, so a lookup has to search upwards to
        // find the ACL.
        pages[i] = dir.write("d" + std::to_string(i) + "/sub/page", "p");
    }
    // Settled stamps, so that the second lookup of a file is answered from the cache.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Loaded without the cache, to have an independent answer. All three files hold the same text,
    // so one reference serves for each page.
    TOLVkoblAcl *reference = TOLVkoblAclLoadforFile(pages[0].c_str());
    const std::string want = printed(reference);
    TOLVkoblAclFree(reference);

    expect_copes([&] {
        TOLVkoblCache *cache;
        int results[5];
        // The handles and names start as null so that a lookup which sets nothing can be told from
        // one that hands something out, and so that the releases below never see garbage.
        TOLVkoblAclRef *refs[5] = {};
        char *names[5] = {};
        {
            Window w;
            cache = TOLVkoblCacheNew(2);
            // A miss, a hit, two more misses (the second evicts the first
            // file), and the first file again, evicting the second.
            const char *order[5] = {pages[0].c_str(), pages[0].c_str(), pages[1].c_str(),
                                    pages[2].c_str(), pages[0].c_str()};
            // With room for two files the cache holds {0}, {0}, {0,1}, {1,2} and {2,0} after the
            // five lookups. The loop runs even if the cache could not be made, so the lookups must
            // cope with a null cache.
            for (int i = 0; i < 5; ++i)
                results[i] = TOLVkoblCacheLookup(cache, order[i], 0, &refs[i], &names[i]);
        }
        if (cache == nullptr) return inject::failed_cleanly();
        bool all = true;
        for (int i = 0; i < 5; ++i) {
            if (results[i] == TOLV_LOOKUP_FOUND) {
                // This runs after all five lookups, when the first file has been evicted in a full
                // run. The handles from the first two lookups must therefore keep their ACL alive
                // by themselves.
                if (refs[i] == nullptr || names[i] == nullptr ||
                    printed(TOLVkoblAclRefGet(refs[i])) != want)
                    return inject::wrong("a found ACL is wrong");
            } else if (results[i] != TOLV_LOOKUP_FAILED && results[i] != TOLV_LOOKUP_UNLOADABLE) {
                return inject::wrong("a failure gave neither a refusal nor an unloadable file");
            } else {
                // A refusal is acceptable but means the run did not fully succeed. It must leave
                // the handle null, or the caller would have something to release after an error.
                all = false;
                if (refs[i] != nullptr) return inject::wrong("a refusal handed out a handle");
            }
        }
        // Afterwards, with memory again, the same cache answers rightly.
        TOLVkoblAclRef *after = nullptr;
        // In a full run page 1 was the last to be evicted, so this lookup has to load the file
        // again and make room for it, not just repeat a held answer.
        const int r = TOLVkoblCacheLookup(cache, pages[1].c_str(), 0, &after, nullptr);
        const bool right = r == TOLV_LOOKUP_FOUND && printed(TOLVkoblAclRefGet(after)) == want;
        TOLVkoblAclRefRelease(after);
        // Refused lookups left null here, so the release has to accept null just as free does.
        for (int i = 0; i < 5; ++i) {
            TOLVkoblAclRefRelease(refs[i]);
            std::free(names[i]);
        }
        TOLVkoblCacheStats s{};
        TOLVkoblCacheGetStats(cache, &s);
        // Failures must not upset the count of entries: the bound of 2 given at creation still
        // holds after the extra lookup.
        const bool bounded = s.entries <= 2;
        TOLVkoblCacheFree(cache);
        if (!right) return inject::wrong("the cache answers wrongly after a failure");
        if (!bounded) return inject::wrong("the bound is not kept");
        return all ? inject::succeeded() : inject::failed_cleanly();
    });
}

// A broken file's reason under failures: the reason lint gives, or a
// refusal, never an ACL or a reason-less unloadable answer; a reason made
// while memory ran short is not kept for later lookups.
TEST(Inject, LookupReasons) {
    tolv_test::TempDir dir;
    const std::string acl =
        dir.write("d/.kobl", "<kobl><entry><any-user/>\n<bogus/></entry></kobl>");
    const std::string page = dir.write("d/page.html", "p");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // A separate cache supplies the expected reason and is then freed, so the runs below begin
    // with a cache that has not seen the file.
    TOLVkoblCache *probe = TOLVkoblCacheNew(2);
    TOLVkoblAclRef *none = nullptr;
    char *expected = nullptr;
    ASSERT_EQ(TOLVkoblCacheLookupWhy(probe, page.c_str(), 0, &none, nullptr, &expected, nullptr),
              TOLV_LOOKUP_UNLOADABLE);
    ASSERT_NE(expected, nullptr);
    // Copied into a string because the reason belongs to the caller and is freed on the next line.
    const std::string want = expected;
    std::free(expected);
    TOLVkoblCacheFree(probe);

    // Static because wrong may point into its text, which must stay valid after the lambda has
    // returned its verdict.
    static std::string last_wrong;
    expect_copes([&] {
        TOLVkoblCache *cache;
        int results[2];
        char *reasons[2] = {};
        TOLVkoblAclRef *refs[2] = {};
        {
            Window w;
            cache = TOLVkoblCacheNew(2);
            // The load that finds the file broken, then the remembered file.
            for (int i = 0; i < 2; ++i)
                results[i] = TOLVkoblCacheLookupWhy(cache, page.c_str(), 0, &refs[i], nullptr,
                                                    &reasons[i], nullptr);
        }
        if (cache == nullptr) return inject::failed_cleanly();
        bool all = true;
        const char *wrong = nullptr;
        for (int i = 0; i < 2; ++i) {
            // Faults are noted in wrong instead of returned at once, so that the reasons, handles
            // and cache are still freed; a later fault replaces an earlier one.
            if (refs[i] != nullptr) wrong = "a broken file gave a handle";
            if (results[i] == TOLV_LOOKUP_UNLOADABLE) {
                if (reasons[i] == nullptr) wrong = "an unloadable answer without its reason";
                // A different reason is tolerated while memory is short and only keeps the run
                // from counting as a success. The lookup after the Window must give the exact
                // text.
                if (reasons[i] != nullptr && want != reasons[i]) all = false;
            } else if (results[i] == TOLV_LOOKUP_FAILED) {
                all = false;
                if (reasons[i] != nullptr) wrong = "a refusal handed out a reason";
            } else {
                wrong = "neither unloadable nor a refusal";
            }
            std::free(reasons[i]);
            TOLVkoblAclRefRelease(refs[i]);
        }
        char *after = nullptr;
        TOLVkoblAclRef *ref = nullptr;
        const int r =
            TOLVkoblCacheLookupWhy(cache, page.c_str(), 0, &ref, nullptr, &after, nullptr);
        if (r != TOLV_LOOKUP_UNLOADABLE || after == nullptr || want != after) {
            last_wrong = "the reason is wrong after a failure: ";
            last_wrong += after != nullptr ? after : "(null)";
            wrong = last_wrong.c_str();
        }
        std::free(after);
        TOLVkoblCacheFree(cache);
        if (wrong != nullptr) return inject::wrong(wrong);
        return all ? inject::succeeded() : inject::failed_cleanly();
    });
}

// The DN-list cache under failures: a load gives the walk's credentials and
// 1, or 0 with no credential the walk would not give; what is held after a
// failure still answers rightly.
TEST(Inject, DnlistCacheLoads) {
    tolv_test::TempDir dir;
    dir.write("lists/staff", "/C=XY/CN=Ann\n");
    dir.write("lists/sub/team", "x\n/C=XY/CN=Ann\n");
    dir.write("lists/sub/other", "/C=XY/CN=Bo\n");
    const std::string path = dir.at("lists");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Joins the names of the list credentials, each ended by a semicolon, and skips the first
    // credential, which is the user's own DN. Order is kept, so equal strings mean the same lists
    // in the same order.
    auto creds_of = [](const TOLVkoblUser *u) {
        std::string out;
        for (const TOLVkoblCred *c = u->creds->next; c != nullptr; c = c->next)
            out += std::string(c->auri) + ";";
        return out;
    };
    TOLVkoblUser *reference = TOLVkoblUserNew(TOLVkoblCredCreate("dn:/C=XY/CN=Ann", nullptr));
    // The plain walk without a cache sets the standard the cached loads must meet.
    ASSERT_EQ(TOLVkoblUserLoadDNlists(reference, path.c_str()), 1);
    const std::string want = creds_of(reference);
    TOLVkoblUserFree(reference);

    expect_copes([&] {
        // Both users are made before the Window opens, so failures strike the cache and its loads
        // and not this setup.
        TOLVkoblUser *users[2] = {TOLVkoblUserNew(TOLVkoblCredCreate("dn:/C=XY/CN=Ann", nullptr)),
                                  TOLVkoblUserNew(TOLVkoblCredCreate("dn:/C=XY/CN=Ann", nullptr))};
        TOLVkoblDNlistCache *cache;
        int results[2];
        {
            Window w;
            cache = TOLVkoblDNlistCacheNew(3);
            // A walk that reads everything, then one from what is held.
            for (int i = 0; i < 2; ++i)
                results[i] = TOLVkoblDNlistCacheLoad(cache, users[i], path.c_str());
        }
        const char *wrong = nullptr;
        // Without a cache the run cannot count as a success, yet the two loads were still made
        // with null and their results are checked like the others.
        bool all = cache != nullptr;
        for (int i = 0; i < 2; ++i) {
            const std::string got = creds_of(users[i]);
            if (results[i] == 1 && got != want) wrong = "a finished load gave other lists";
            // A failed load may be partial. The loop cuts the text after each semicolon, so "a;b;"
            // is looked up as "a;" and then "b;", and each piece must occur in the full result.
            if (results[i] == 0) {
                all = false;
                // What it found must be among what the walk finds.
                for (std::size_t at = 0, end; (end = got.find(';', at)) != std::string::npos;
                     at = end + 1)
                    if (want.find(got.substr(at, end - at + 1)) == std::string::npos)
                        wrong = "a failed load gave a list the walk does not";
            }
            if (results[i] != 0 && results[i] != 1) wrong = "neither 0 nor 1";
            TOLVkoblUserFree(users[i]);
        }
        if (cache != nullptr) {
            TOLVkoblUser *after = TOLVkoblUserNew(TOLVkoblCredCreate("dn:/C=XY/CN=Ann", nullptr));
            // Anything kept from a load that was cut short would show here, as this load must
            // return 1 and give the complete lists in order.
            if (TOLVkoblDNlistCacheLoad(cache, after, path.c_str()) != 1 || creds_of(after) != want)
                wrong = "the cache answers wrongly after a failure";
            TOLVkoblUserFree(after);
            TOLVkoblCacheStats s{};
            TOLVkoblDNlistCacheGetStats(cache, &s);
            if (s.entries > 3) wrong = "the bound is not kept";
            TOLVkoblDNlistCacheFree(cache);
        }
        if (wrong != nullptr) return inject::wrong(wrong);
        return all ? inject::succeeded() : inject::failed_cleanly();
    });
}

} // namespace
