// SPDX-License-Identifier: Apache-2.0
// Decision-log lines read back by a JSON parser (hostile bytes included),
// the entries that decide, and the status figures in mod_status's forms.
#include "decision_record.h"

#include <gtest/gtest.h>

#include <apr_general.h>
#include <jansson.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds decisions by hand, turns them into log lines and checks those lines, either against exact
// text or after reading them back with jansson. The fixture starts APR once for the suite and
// gives each test its own pool, which is passed to the line and status functions and destroyed
// when the test ends. The choice of deciding entries needs no pool, so it is tested outside the
// fixture. Decisions start zeroed, so a field that a test leaves alone is null or 0.
class Record : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { apr_initialize(); }
    void SetUp() override { ASSERT_EQ(apr_pool_create(&pool, nullptr), APR_SUCCESS); }
    void TearDown() override { apr_pool_destroy(pool); }

    // The line, checked to be one line, parsed.
    json_t *parsed(const tolv_decision &d) {
        const char *line = tolv_decision_json(pool, &d);
        // A fatal ASSERT needs a function returning void, so a null line is reported here and
        // handed back as nullptr; callers assert on the result.
        EXPECT_NE(line, nullptr);
        if (line == nullptr) return nullptr;
        std::string text(line);
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
        json_error_t error;
        json_t *root = json_loads(line, 0, &error);
        EXPECT_NE(root, nullptr) << error.text << " in " << text;
        // The caller owns this reference and releases it with json_decref.
        return root;
    }

    apr_pool_t *pool = nullptr;
};

// json_object_get lends its reference, so nothing is released here. A missing key, a null and a
// number all give the placeholder, which then shows in the failed comparison.
std::string text_of(json_t *obj, const char *key) {
    json_t *v = json_object_get(obj, key);
    return json_is_string(v) ? json_string_value(v) : "<not a string>";
}

TEST_F(Record, EveryFieldInOrder) {
    const char *creds[] = {"dn /C=XY/O=Example/CN=Ann Smith", "dn-list https://example.org/l"};
    const tolv_entry_ref entries[] = {{2, "/site/members/.kobl", 7}, {4, "/site/members/.kobl", 0}};
    tolv_decision d = {};
    // Microseconds since 1970 in UTC: 1797846154 whole seconds are 2026-12-21T09:42:34, and the
    // remaining 123456 become the six-digit fraction.
    d.time = APR_INT64_C(1797846154123456);
    d.id = "aGVsbG8";
    d.method = "GET";
    d.uri = "/members/page.html";
    d.file = "/site/members/page.html";
    d.dn = "/C=XY/O=Example/CN=Ann Smith";
    d.credentials = creds;
    d.ncredentials = 2;
    d.needed = "read";
    d.granted = "read list";
    d.allowed = 1;
    d.acl = "/site/members/.kobl";
    d.entries = entries;
    d.nentries = 2;
    d.cached = 1;
    d.why = "entry 2 (/site/members/.kobl:7) grants read";
    const char *line = tolv_decision_json(pool, &d);
    ASSERT_NE(line, nullptr);
    // The exact text is compared because a parsed object would not show the order of the keys.
    EXPECT_STREQ(line,
                 "{\"time\":\"2026-12-21T09:42:34.123456Z\",\"id\":\"aGVsbG8\",\"method\":\"GET\","
                 "\"uri\":\"/members/page.html\",\"file\":\"/site/members/page.html\","
                 "\"dn\":\"/C=XY/O=Example/CN=Ann Smith\",\"credentials\":[\"dn /C=XY/O=Example/"
                 "CN=Ann Smith\",\"dn-list https://example.org/l\"],\"needed\":\"read\","
                 "\"granted\":\"read list\",\"decision\":\"allow\",\"acl\":\"/site/members/"
                 ".kobl\",\"entries\":[{\"number\":2,\"file\":\"/site/members/.kobl\","
                 "\"line\":7},{\"number\":4,\"file\":\"/site/members/.kobl\",\"line\":null}],"
                 "\"cached\":true,\"reason\":null,\"why\":\"entry 2 (/site/members/.kobl:7) "
                 "grants read\",\"subrequest\":false,\"redirect\":false,\"truncated\":false}\n");
}

TEST_F(Record, AbsentFactsAreNull) {
    tolv_decision d = {};
    d.method = "PROPFIND";
    d.uri = "/";
    // cached has three states: 1 is written as true, 0 as false and -1 as null. A zeroed decision
    // therefore says false, and the unknown state has to be set.
    d.cached = -1;
    d.subrequest = 1;
    d.redirect = 1;
    json_t *root = parsed(d);
    ASSERT_NE(root, nullptr);
    // json_is_null is false for a missing key, so each of these keys has to be present with the
    // value null.
    for (const char *key :
         {"id", "file", "dn", "needed", "granted", "acl", "cached", "reason", "why"})
        EXPECT_TRUE(json_is_null(json_object_get(root, key))) << key;
    EXPECT_EQ(json_array_size(json_object_get(root, "credentials")), 0u);
    EXPECT_EQ(json_array_size(json_object_get(root, "entries")), 0u);
    EXPECT_EQ(text_of(root, "decision"), "deny");
    EXPECT_TRUE(json_is_true(json_object_get(root, "subrequest")));
    EXPECT_TRUE(json_is_true(json_object_get(root, "redirect")));
    EXPECT_EQ(text_of(root, "time"), "1970-01-01T00:00:00.000000Z");
    d.cached = 0;
    json_decref(root);
    root = parsed(d);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(json_is_false(json_object_get(root, "cached")));
    json_decref(root);
}

// What a client may put into a URI reaches the log as one line a parser
// reads back: UTF-8 as it is, any other byte as the text \xHH.
TEST_F(Record, HostileTextStaysOneLine) {
    // The malformed cases are bytes that never occur in UTF-8 (ff, fe), sequences cut short (c3,
    // e2 82), an overlong form (c0 af), a surrogate (ed a0 80) and a code point past U+10FFFF (f4
    // 90 80 80). In c3 a9 a9 the first two bytes are a good character and stay, and just the stray
    // third is escaped. The last case is plain text that already spells \xff; it is kept, so it
    // reads back the same as an escaped ff byte.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"/a\"b\\c", "/a\"b\\c"},
        {"/line\nbreak\r\t", "/line\nbreak\r\t"},
        {"/\x01\x1f\x7f", "/\x01\x1f\x7f"},
        {"/Jos\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80",
         "/Jos\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80"},
        {"/\xff\xfe", "/\\xff\\xfe"},
        {"/cut\xc3", "/cut\\xc3"},
        {"/over\xc0\xaf", "/over\\xc0\\xaf"},
        {"/surrogate\xed\xa0\x80", "/surrogate\\xed\\xa0\\x80"},
        {"/beyond\xf4\x90\x80\x80", "/beyond\\xf4\\x90\\x80\\x80"},
        {"/\xe2\x82", "/\\xe2\\x82"},
        {"/\xc3\xa9\xa9", "/\xc3\xa9\\xa9"},
        {"/\\xff", "/\\xff"},
    };
    for (const auto &c : cases) {
        const char *creds[] = {c.in};
        tolv_decision d = {};
        d.method = "GET";
        d.uri = c.in;
        d.dn = c.in;
        d.credentials = creds;
        d.ncredentials = 1;
        d.cached = -1;
        json_t *root = parsed(d);
        ASSERT_NE(root, nullptr) << c.in;
        EXPECT_EQ(text_of(root, "uri"), c.out);
        EXPECT_EQ(text_of(root, "dn"), c.out);
        EXPECT_STREQ(json_string_value(json_array_get(json_object_get(root, "credentials"), 0)),
                     c.out);
        json_decref(root);
    }
}

// Each string is written byte for byte as jansson writes it: every byte
// alone, and text mixing escapes with UTF-8.
TEST_F(Record, StringsAsJanssonWritesThem) {
    std::vector<std::string> texts;
    // Starts at 1 because a zero byte would end the C string.
    for (int c = 1; c < 128; ++c)
        texts.push_back(std::string("/") + static_cast<char>(c) + "x");
    texts.push_back("/Jos\xc3\xa9\t\"M\xc3\xbcller\"\\\x1b[0m \xe2\x80\xa8 \xf0\x9f\x98\x80/");
    for (const std::string &text : texts) {
        tolv_decision d = {};
        d.method = "GET";
        d.uri = text.c_str();
        d.cached = -1;
        const char *line = tolv_decision_json(pool, &d);
        ASSERT_NE(line, nullptr);
        json_t *value = json_string(text.c_str());
        ASSERT_NE(value, nullptr);
        // JSON_ENCODE_ANY lets jansson dump a bare string rather than an array or object. The
        // result is allocated and freed below.
        char *want = json_dumps(value, JSON_ENCODE_ANY);
        json_decref(value);
        ASSERT_NE(want, nullptr);
        // The key and the trailing comma are part of the search, so the whole value has to match
        // and not just its start.
        EXPECT_NE(std::strstr(line, (std::string("\"uri\":") + want + ",").c_str()), nullptr)
            << "line " << line << " lacks " << want;
        std::free(want);
    }
}

// A client's long URI (or an ACL's many credentials) cannot make a line
// longer than a pipe takes whole; what is kept is a prefix, whole characters.
TEST_F(Record, LongLinesCutToTheirBound) {
    const std::string ascii(8000, 'a'), accented = [] {
        std::string s;
        for (int i = 0; i < 3000; i++)
            s += "\xc3\xa9";
        return s;
    }();
    const std::string controls(8000, '\x01');
    // Fifty credentials of 122 bytes are 6100 bytes, over the bound even without the long URI.
    // creds points into these strings, so cred_texts must not change while creds is in use.
    std::vector<std::string> cred_texts(50, "dn /C=XY/O=Example/CN=" + std::string(100, 'c'));
    std::vector<const char *> creds;
    for (const auto &c : cred_texts)
        creds.push_back(c.c_str());
    std::vector<tolv_entry_ref> entries(20, tolv_entry_ref{3, "/site/.kobl", 9});
    for (const std::string *uri : {&ascii, &accented, &controls}) {
        tolv_decision d = {};
        d.method = "GET";
        d.uri = uri->c_str();
        d.file = uri->c_str();
        d.why = uri->c_str();
        d.credentials = creds.data();
        d.ncredentials = int(creds.size());
        d.entries = entries.data();
        d.nentries = int(entries.size());
        d.allowed = 1;
        d.cached = 1;
        const char *line = tolv_decision_json_within(pool, &d, 4096);
        ASSERT_NE(line, nullptr);
        EXPECT_LE(strlen(line), 4096u);
        json_error_t error;
        json_t *root = json_loads(line, 0, &error);
        ASSERT_NE(root, nullptr) << error.text;
        EXPECT_TRUE(json_is_true(json_object_get(root, "truncated")));
        EXPECT_EQ(text_of(root, "decision"), "allow");
        const std::string kept = text_of(root, "uri");
        EXPECT_FALSE(kept.empty());
        // A cut inside a two-byte character would leave a lone c3, which would either break the
        // parse above or come back as the text \xc3 and fail this comparison.
        EXPECT_EQ(uri->compare(0, kept.size(), kept), 0) << "not a prefix: " << kept.substr(0, 40);
        EXPECT_LE(json_array_size(json_object_get(root, "credentials")), 8u);
        json_decref(root);
    }
    // A line within the bound is the whole line.
    tolv_decision d = {};
    d.method = "GET";
    d.uri = "/short";
    d.cached = -1;
    EXPECT_STREQ(tolv_decision_json_within(pool, &d, 4096), tolv_decision_json(pool, &d));
    EXPECT_NE(std::string(tolv_decision_json(pool, &d)).find("\"truncated\":false"),
              std::string::npos);
    // A bound no form fits: nothing rather than a longer line.
    EXPECT_EQ(tolv_decision_json_within(pool, &d, 64), nullptr);
}

// When granted covers all that is needed, the entries that granted some needed permission are
// listed; otherwise, those that refused some of the missing part. With read and write needed but
// read and list granted, write is missing, so entry 3, which refused it, is listed and entry 0,
// which gave read, is not. Entry 2 granted write, yet it is left out too, as write is not in the
// final grant.
TEST(DecidingEntries, ThoseThatGaveOrTookWhatMattered) {
    const TOLVkoblPerm R = TOLV_PERM_READ, W = TOLV_PERM_WRITE, L = TOLV_PERM_LIST;
    // index, applied, granted, refused
    const std::vector<tolv_verdict> acl = {
        {0, 1, R | L, 0}, // grants read and list
        {1, 0, 0, 0},     // did not apply
        {2, 1, W, 0},     // grants write
        {3, 1, 0, W},     // refuses write
        {4, 1, R, 0},     // grants read again
    };
    const struct {
        TOLVkoblPerm needed, granted;
        std::vector<int> want;
    } cases[] = {
        {R, R | L, {0, 4}},           // granted: every entry giving read
        {L, R | L, {0}},              // only what was needed counts
        {W, R | L, {3}},              // refused: the entry taking write
        {TOLV_PERM_ADMIN, R | L, {}}, // nothing refused, nothing granted admin
        {R | W, R | L, {3}},          // part missing: what refused that part
    };
    for (const auto &c : cases) {
        // Room for one index per verdict; the returned count says how many were filled in.
        std::vector<int> out(acl.size());
        const int n =
            tolv_deciding_entries(acl.data(), int(acl.size()), c.needed, c.granted, out.data());
        out.resize(n);
        EXPECT_EQ(out, c.want) << "needed " << c.needed << " granted " << c.granted;
    }
    int none[1];
    EXPECT_EQ(tolv_deciding_entries(nullptr, 0, R, 0, none), 0);
}

TEST_F(Record, StatusFigures) {
    // Within each struct the figures differ from one another, so two fields written in each
    // other's place would change the text.
    const tolv_counts counts = {10, 7, 3, 2, 1, 4};
    const tolv_cache_figures acl = {20, 5, 1, 0, 4}, dnlist = {30, 2, 6, 9, 3};
    const std::string brief =
        tolv_status_text(pool, TOLV_STATUS_SHORT, 1234, &counts, &acl, &dnlist);
    EXPECT_EQ(brief, "TolvanexProcess: 1234\n"
                     "TolvanexRequestsJudged: 10\n"
                     "TolvanexRequestsAllowed: 7\n"
                     "TolvanexRequestsRefused: 3\n"
                     "TolvanexUnloadableACLs: 2\n"
                     "TolvanexDNListWalksUnfinished: 1\n"
                     "TolvanexDecisionLogLost: 4\n"
                     "TolvanexACLCacheHits: 20\n"
                     "TolvanexACLCacheMisses: 5\n"
                     "TolvanexACLCacheReloads: 1\n"
                     "TolvanexACLCacheEvictions: 0\n"
                     "TolvanexACLCacheEntries: 4\n"
                     "TolvanexDNListCacheHits: 30\n"
                     "TolvanexDNListCacheMisses: 2\n"
                     "TolvanexDNListCacheReloads: 6\n"
                     "TolvanexDNListCacheEvictions: 9\n"
                     "TolvanexDNListCacheEntries: 3\n");
    // With no flags the figures come as an HTML table; TOLV_STATUS_NOTABLE below gives dt items
    // instead, and TOLV_STATUS_SHORT above gives bare lines of name and value.
    const std::string table = tolv_status_text(pool, 0, 1234, &counts, &acl, &dnlist);
    EXPECT_NE(table.find("<table>"), std::string::npos);
    EXPECT_NE(table.find("<tr><td>DN-list cache evictions</td><td>9</td></tr>"), std::string::npos);
    EXPECT_NE(table.find("process 1234"), std::string::npos);
    const std::string plain =
        tolv_status_text(pool, TOLV_STATUS_NOTABLE, 1234, &counts, &acl, &dnlist);
    EXPECT_EQ(plain.find("<table>"), std::string::npos);
    EXPECT_NE(plain.find("<dt>refused: 3</dt>"), std::string::npos);
}

} // namespace
