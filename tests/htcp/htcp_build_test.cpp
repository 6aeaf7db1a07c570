// SPDX-License-Identifier: Apache-2.0
// HTCP builders: the reference messages byte for byte, the two TST response
// forms, refused arguments, the 65,535-byte limit and allocation failure.
#include "htcp/htcp_internal.h"
#include "htcp/htcp_examples.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

using htcp_test::Built;
using tolv_test::hex;

using Maker = std::function<int(Built &)>;

// Length fields are stored high byte first. The casts matter where char is signed: 0xFF would
// otherwise enter the sum as -1. Bytes 01 23 give 1 * 256 + 35 = 291.
std::size_t be16(const std::string &m, std::size_t at) {
    return static_cast<unsigned char>(m[at]) * 256u + static_cast<unsigned char>(m[at + 1]);
}

TEST(HtcpBuild, ReferenceMessagesByteForByte) {
    // The expected strings hold the id 0x01020304 as 04 03 02 01, while the builders store it in
    // host order, so a big-endian host would fail here without being wrong.
    SKIP_UNLESS_LITTLE_ENDIAN();
    const struct {
        const char *name;
        Maker make;
        const std::string &expected;
    } cases[] = {
        {"NOP request",
         [](Built &b) { return TOLVhtcpNOPrequestMake(&b.data, &b.length, htcp_test::kNopId); },
         htcp_test::kNopRequest},
        {"NOP response",
         [](Built &b) { return TOLVhtcpNOPresponseMake(&b.data, &b.length, htcp_test::kNopId); },
         htcp_test::kNopResponse},
        {"TST request",
         [](Built &b) {
             // The empty header string still takes its two length bytes. With "HTTP/1.1" added by
             // the builder, the total is 12 + 5 + 4 + 10 + 2 + 2 = 35, the 0x23 in the reference.
             return TOLVhtcpTSTrequestMake(&b.data, &b.length, htcp_test::kNopId, "GET", "/a", "");
         },
         htcp_test::kTstRequest},
        {"TST response, entity present",
         [](Built &b) {
             return TOLVhtcpTSTresponseMake(&b.data, &b.length, htcp_test::kTstId, "x", "y", "z");
         },
         htcp_test::kTstPresent},
        {"TST response, entity absent",
         [](Built &b) {
             // A null entity argument selects the absent form, which drops "x" and carries "z"
             // alone: 12 + 3 + 2 = 17 bytes.
             return TOLVhtcpTSTresponseMake(&b.data, &b.length, htcp_test::kTstId, "x", nullptr,
                                            "z");
         },
         htcp_test::kTstAbsent},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Built b;
        // Both checks must stop the test, not just record a failure: after a refusal b.data still
        // points at the one-byte sentinel, and the comparison below would read past it.
        ASSERT_EQ(c.make(b), TOLV_RET_OK);
        ASSERT_EQ(b.length, static_cast<int>(c.expected.size()));
        EXPECT_EQ(hex(b.data, c.expected.size()), hex(c.expected.data(), c.expected.size()));
        // One zero byte past the message, not counted in its length.
        EXPECT_EQ(b.data[b.length], '\0');
    }
}

// Lengths and bytes 6 and 7 of each form, with empty strings where text may
// go: each empty string is the two bytes 00 00.
TEST(HtcpBuild, EmptyStringsAndResponseForms) {
    const char *absent = nullptr;
    const struct {
        const char *name;
        Maker make;
        // Held by value because each row joins temporaries. The pieces from bytes() are
        // std::string, so their zero bytes survive the joining.
        std::string op_data; // bytes 12 to n-3
        unsigned char byte6, byte7;
    } cases[] = {
        {"request, all empty",
         [](Built &b) { return TOLVhtcpTSTrequestMake(&b.data, &b.length, 1, "", "", ""); },
         htcp_test::bytes("00 00 00 00 00 08") + "HTTP/1.1" + htcp_test::bytes("00 00"), 0x10,
         0x02},
        {"present, all empty",
         [](Built &b) { return TOLVhtcpTSTresponseMake(&b.data, &b.length, 1, "", "", ""); },
         htcp_test::bytes("00 00 00 00 00 00"), 0x10, 0x01},
        {"absent, empty cache headers",
         [](Built &b) { return TOLVhtcpTSTresponseMake(&b.data, &b.length, 1, "", nullptr, ""); },
         htcp_test::bytes("00 00"), 0x11, 0x01},
        {"response headers null, entity headers given",
         [absent](Built &b) {
             // One null among the first two strings is enough for the absent form, so "ent" is
             // dropped without an error and the message is 14 + 4 = 18 bytes.
             return TOLVhtcpTSTresponseMake(&b.data, &b.length, 1, absent, "ent", "cc");
         },
         htcp_test::bytes("00 02") + "cc", 0x11, 0x01},
        {"both null",
         [absent](Built &b) {
             return TOLVhtcpTSTresponseMake(&b.data, &b.length, 1, absent, absent, "cc");
         },
         htcp_test::bytes("00 02") + "cc", 0x11, 0x01},
        {"two-byte lengths",
         [](Built &b) {
             // 0x0123 is 291, which makes the two length bytes differ and both be nonzero, so a
             // swapped or truncated length would show.
             static const std::string big(0x0123, 'h');
             return TOLVhtcpTSTresponseMake(&b.data, &b.length, 1, "r", big.c_str(), "");
         },
         htcp_test::bytes("00 01") + "r" + htcp_test::bytes("01 23") + std::string(0x0123, 'h') +
             htcp_test::bytes("00 00"),
         0x10, 0x01},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Built b;
        ASSERT_EQ(c.make(b), TOLV_RET_OK);
        // Twelve bytes come before the operation data and two after it. The all-empty request has
        // 6 + 8 + 2 = 16 bytes of data, hence n = 30.
        const std::size_t n = 14 + c.op_data.size();
        ASSERT_EQ(b.length, static_cast<int>(n));
        // The copy is made by length, not up to the first NUL, since even the first byte of a
        // short message is zero.
        const std::string m = b.message();
        EXPECT_EQ(be16(m, 0), n);
        EXPECT_EQ(m[2], 0);
        EXPECT_EQ(m[3], 0);
        // The second length leaves out the four bytes before it and the two closing bytes: 30 - 6
        // = 24 for the all-empty request.
        EXPECT_EQ(be16(m, 4), n - 6);
        EXPECT_EQ(static_cast<unsigned char>(m[6]), c.byte6);
        EXPECT_EQ(static_cast<unsigned char>(m[7]), c.byte7);
        EXPECT_EQ(m.substr(12, c.op_data.size()), c.op_data);
        EXPECT_EQ(hex(m.data() + n - 2, 2), "00 02");
    }
}

// Comparing with the bytes of id in memory holds on either byte order, so this test needs no skip.
// The ids include both ends of the range and values whose bytes would reveal a reversal.
TEST(HtcpBuild, TransactionIdIsStoredInHostOrder) {
    for (unsigned int id : {0u, 1u, 0x01020304u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        Built nop, tst;
        ASSERT_EQ(TOLVhtcpNOPresponseMake(&nop.data, &nop.length, id), TOLV_RET_OK);
        ASSERT_EQ(TOLVhtcpTSTresponseMake(&tst.data, &tst.length, id, "r", "e", "c"), TOLV_RET_OK);
        EXPECT_EQ(hex(nop.data + 8, 4), hex(&id, 4));
        EXPECT_EQ(hex(tst.data + 8, 4), hex(&id, 4));
    }
}

// Every refusal happens before anything is made: neither out-argument moves.
TEST(HtcpBuild, MissingStringsAreRefusedUntouched) {
    const char *no = nullptr;
    const struct {
        const char *name;
        std::function<int(Built &)> make;
    } cases[] = {
        {"request without method",
         [no](Built &b) { return TOLVhtcpTSTrequestMake(&b.data, &b.length, 1, no, "/a", ""); }},
        {"request without URI",
         [no](Built &b) { return TOLVhtcpTSTrequestMake(&b.data, &b.length, 1, "GET", no, ""); }},
        {"request without headers",
         [no](Built &b) { return TOLVhtcpTSTrequestMake(&b.data, &b.length, 1, "GET", "/a", no); }},
        {"present response without cache headers",
         [no](Built &b) { return TOLVhtcpTSTresponseMake(&b.data, &b.length, 1, "r", "e", no); }},
        {"absent response without cache headers",
         [no](Built &b) { return TOLVhtcpTSTresponseMake(&b.data, &b.length, 1, no, no, no); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new Built points at its sentinel and has length -7, so untouched() notices a write to
        // either field, even one that stores null. Its destructor does not free the sentinel.
        Built b;
        EXPECT_EQ(c.make(b), TOLV_RET_FAILED);
        EXPECT_TRUE(b.untouched());
    }
    // Null out-arguments are refused rather than written through.
    int length = -7;
    char *message = nullptr;
    // Where one out-argument is valid, it must keep its starting value although the other is null;
    // the two checks at the end confirm this.
    EXPECT_EQ(TOLVhtcpNOPrequestMake(nullptr, &length, 1), TOLV_RET_FAILED);
    EXPECT_EQ(TOLVhtcpNOPresponseMake(&message, nullptr, 1), TOLV_RET_FAILED);
    EXPECT_EQ(TOLVhtcpTSTrequestMake(nullptr, nullptr, 1, "GET", "/a", ""), TOLV_RET_FAILED);
    EXPECT_EQ(TOLVhtcpTSTresponseMake(&message, nullptr, 1, "r", "e", "c"), TOLV_RET_FAILED);
    EXPECT_EQ(length, -7);
    EXPECT_EQ(message, nullptr);
}

// The length fields are 16 bits: 65,535 bytes is the largest message.
TEST(HtcpBuild, MessagesOverTheLengthFieldsAreRefused) {
    const std::size_t max = 65535;
    const struct {
        const char *name;
        // With its other strings empty or short, a request costs 30 bytes plus 3 for "GET",
        // leaving 65,502 for the URI. A present response costs 20 plus 2 for "r" and "e", leaving
        // 65,513 for the cache headers.
        std::size_t text; // length of the one long string
        std::size_t n;    // the message it makes
        bool request;
    } cases[] = {
        {"request at the limit", max - 30 - 3, max, true},
        {"request one over", max - 30 - 3 + 1, max + 1, true},
        {"request far over", 200000, 200033, true},
        {"present response at the limit", max - 20 - 2, max, false},
        {"present response one over", max - 20 - 2 + 1, max + 1, false},
        {"string over a length field", 70000, 70022, false},
    };
    // The 70,000-byte row exceeds a single length field as well as the total. Cut to 16 bits it
    // would read 4,464, so the size has to be checked before it is narrowed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text(c.text, 'u');
        Built b;
        int rc = c.request ? TOLVhtcpTSTrequestMake(&b.data, &b.length, 9, "GET", text.c_str(), "")
                           : TOLVhtcpTSTresponseMake(&b.data, &b.length, 9, "r", "e", text.c_str());
        if (c.n > max) {
            EXPECT_EQ(rc, TOLV_RET_FAILED);
            EXPECT_TRUE(b.untouched());
            // Nothing was built, and message() would turn the length of -7 into a huge size.
            continue;
        }
        ASSERT_EQ(rc, TOLV_RET_OK);
        ASSERT_EQ(b.length, static_cast<int>(c.n));
        const std::string m = b.message();
        // 65,535 is FF FF, and 65,535 - 6 = 65,529 is FF F9.
        EXPECT_EQ(hex(m.data(), 6), "FF FF 00 00 FF F9");
        // The long string's own length field, then its text.
        const std::size_t at = c.request ? 12 + 5 : 12 + 3 + 3;
        // In a request the URI follows the five bytes of "GET" with its length, at offset 17. In a
        // response the cache headers follow two three-byte strings, at offset 18.
        EXPECT_EQ(be16(m, at), c.text);
        EXPECT_EQ(m.substr(at + 2, c.text), text);
        EXPECT_EQ(hex(m.data() + c.n - 2, 2), "00 02");
    }
    // The not-present form counts only the cache headers.
    const std::string cache(max - 16, 'c');
    // The 16 bytes taken off the limit are the fixed 14 and the string's own two length bytes, so
    // cache fills the message exactly and one more character is refused.
    Built fits, over;
    EXPECT_EQ(TOLVhtcpTSTresponseMake(&fits.data, &fits.length, 9, nullptr, nullptr, cache.c_str()),
              TOLV_RET_OK);
    EXPECT_EQ(fits.length, static_cast<int>(max));
    const std::string longer = cache + "c";
    EXPECT_EQ(TOLVhtcpTSTresponseMake(&over.data, &over.length, 9, "r", nullptr, longer.c_str()),
              TOLV_RET_FAILED);
    EXPECT_TRUE(over.untouched());
}

// Allocation is the one step that can fail after the checks: one block of
// n + 1 bytes is asked for, and its failure is told through the length.
std::size_t g_requests = 0;
// The allocators are plain functions with no captured state, so they report through these globals,
// and each half of the test resets the count first.
std::size_t g_last_size = 0;
void *failing_alloc(std::size_t size) {
    ++g_requests;
    g_last_size = size;
    return nullptr;
}
// The block has to come from malloc because Built releases it with std::free.
void *counting_alloc(std::size_t size) {
    ++g_requests;
    g_last_size = size;
    return std::malloc(size);
}

TEST(HtcpBuild, OneAllocationAndItsFailure) {
    const std::string_view op_data[] = {"GET", "/index.html", "HTTP/1.1", "Accept: */*\r\n"};
    // Four strings with two length bytes each and 35 characters of text make 14 + 8 + 35 = 57, so
    // the allocator should be asked for 58.
    const std::size_t n = 14 + 2 * 4 + 3 + 11 + 8 + 13;

    g_requests = 0;
    Built b;
    // Calling build_message directly lets the test choose the allocator. The version text is then
    // an ordinary entry in op_data.
    ASSERT_EQ(tolv::htcp::build_message(&b.data, &b.length, 5, tolv::htcp::kOpTst,
                                        tolv::htcp::kFlagsRequest, op_data, counting_alloc),
              TOLV_RET_OK);
    EXPECT_EQ(g_requests, 1u);
    EXPECT_EQ(g_last_size, n + 1);
    EXPECT_EQ(b.length, static_cast<int>(n));

    g_requests = 0;
    // Any non-null address will do, as it is never read through. Starting from non-null and a
    // positive length proves that the failure path writes both, unlike a refused argument, which
    // leaves both alone.
    char *message = reinterpret_cast<char *>(&g_requests);
    int length = 123;
    EXPECT_EQ(tolv::htcp::build_message(&message, &length, 5, tolv::htcp::kOpTst,
                                        tolv::htcp::kFlagsRequest, op_data, failing_alloc),
              TOLV_RET_FAILED);
    EXPECT_EQ(g_requests, 1u);
    // The test fixes the sign of the length, not a particular value.
    EXPECT_LT(length, 0);
    EXPECT_EQ(message, nullptr);
}

} // namespace
