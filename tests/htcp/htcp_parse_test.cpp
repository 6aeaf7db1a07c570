// SPDX-License-Identifier: Apache-2.0
// HTCP parser: the reference messages with their pointer offsets, the header
// as a byte image, the state each failure leaves, and random round trips.
#include "htcp/htcp_examples.h"
#include "htcp/htcp_internal.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using htcp_test::Built;
using htcp_test::text_of;
using tolv_test::hex;

// The seven pointer fields in record order, with their names for messages.
constexpr int kFields = 7;
constexpr const char *kFieldNames[kFields] = {"method",    "uri",         "version",   "req_hdrs",
                                              "resp_hdrs", "entity_hdrs", "cache_hdrs"};
std::array<const TOLVhtcpCountstr *, kFields> pointers(const TOLVhtcpMessage &m) {
    return {m.method, m.uri, m.version, m.req_hdrs, m.resp_hdrs, m.entity_hdrs, m.cache_hdrs};
}

// The message in a heap block of exactly its size, so that a read past the
// given length is caught by the address sanitizer.
struct Exact {
    std::unique_ptr<char[]> data;
    int length;
    explicit Exact(const std::string &bytes, std::size_t n)
        : data(new char[n > 0 ? n : 1]), length(static_cast<int>(n)) {
        std::memcpy(data.get(), bytes.data(), n);
    }
    explicit Exact(const std::string &bytes) : Exact(bytes, bytes.size()) {}
};

TOLVhtcpMessage garbage_record() {
    TOLVhtcpMessage m;
    std::memset(&m, 0xA5, sizeof m);
    return m;
}

bool all_zero(const TOLVhtcpMessage &m) {
    unsigned char expect[sizeof m] = {};
    return std::memcmp(&m, expect, sizeof m) == 0;
}

// Offsets of each COUNTSTR field in the reference messages, -1 for null.
struct Reference {
    const char *name;
    const std::string &bytes;
    unsigned opcode, response, rr, f1;
    std::uint32_t trans_id;
    std::array<int, kFields> at;
    std::array<const char *, kFields> text;
};

const Reference kReferences[] = {
    {"NOP request",
     htcp_test::kNopRequest,
     0,
     0,
     0,
     1,
     htcp_test::kNopId,
     {-1, -1, -1, -1, -1, -1, -1},
     {}},
    {"NOP response",
     htcp_test::kNopResponse,
     0,
     0,
     1,
     0,
     htcp_test::kNopId,
     {-1, -1, -1, -1, -1, -1, -1},
     {}},
    {"TST request",
     htcp_test::kTstRequest,
     1,
     0,
     0,
     1,
     htcp_test::kNopId,
     {12, 17, 21, 31, -1, -1, -1},
     {"GET", "/a", "HTTP/1.1", ""}},
    {"TST response, entity present",
     htcp_test::kTstPresent,
     1,
     0,
     1,
     0,
     htcp_test::kTstId,
     {-1, -1, -1, -1, 12, 15, 18},
     {nullptr, nullptr, nullptr, nullptr, "x", "y", "z"}},
    {"TST response, entity absent",
     htcp_test::kTstAbsent,
     1,
     1,
     1,
     0,
     htcp_test::kTstId,
     {-1, -1, -1, -1, -1, -1, 12},
     {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "z"}},
};

TEST(HtcpParse, ReferenceMessagesPointIntoTheBuffer) {
    SKIP_UNLESS_LITTLE_ENDIAN();
    for (const Reference &r : kReferences) {
        SCOPED_TRACE(r.name);
        Exact in(r.bytes);
        TOLVhtcpMessage m = garbage_record();
        ASSERT_EQ(TOLVhtcpMessageParse(&m, in.data.get(), in.length), TOLV_RET_OK);
        EXPECT_EQ(hex(&m, 12), hex(r.bytes.data(), 12));
        EXPECT_EQ(m.opcode, r.opcode);
        EXPECT_EQ(m.response, r.response);
        EXPECT_EQ(m.rr, r.rr);
        EXPECT_EQ(m.f1, r.f1);
        EXPECT_EQ(m.reserved, 0u);
        EXPECT_EQ(m.trans_id, r.trans_id);
        EXPECT_EQ(m.total_length_lsb, r.bytes.size());
        const auto got = pointers(m);
        for (int i = 0; i < kFields; ++i) {
            SCOPED_TRACE(kFieldNames[i]);
            if (r.at[i] < 0) {
                EXPECT_EQ(got[i], nullptr);
                continue;
            }
            ASSERT_EQ(reinterpret_cast<const char *>(got[i]), in.data.get() + r.at[i]);
            EXPECT_EQ(text_of(got[i]), r.text[i]);
        }
    }
}

// Every value of bytes 6 and 7 lands in the bit-fields where the wire has
// it, and the record's first twelve bytes equal the message's, whichever way
// the parser fills them.
TEST(HtcpParse, HeaderIsAByteImageOfTheMessage) {
    std::string frame = htcp_test::bytes("12 34 56 78 9A BC 00 00 DE AD BE EF 00 02");
    for (unsigned b6 = 0; b6 < 256; ++b6) {
        for (unsigned b7 = 0; b7 < 256; ++b7) {
            frame[6] = static_cast<char>(b6);
            frame[7] = static_cast<char>(b7);
            TOLVhtcpMessage m = garbage_record();
            const int rc = TOLVhtcpMessageParse(&m, frame.data(), 14);
            // Only a NOP fits in 14 bytes: a TST's first COUNTSTR claims 2
            // bytes that are not there.
            ASSERT_EQ(rc, b6 >> 4 == 0 ? TOLV_RET_OK : TOLV_RET_FAILED) << b6 << " " << b7;
            ASSERT_EQ(std::memcmp(&m, frame.data(), 12), 0) << hex(&m, 12);
            ASSERT_EQ(m.response, b6 & 15u);
            ASSERT_EQ(m.opcode, b6 >> 4);
            ASSERT_EQ(m.rr, b7 & 1u);
            ASSERT_EQ(m.f1, (b7 >> 1) & 1u);
            ASSERT_EQ(m.reserved, b7 >> 2);
            for (const auto *p : pointers(m))
                ASSERT_EQ(p, nullptr);

            TOLVhtcpMessage fields{};
            tolv::htcp::read_header_fields(&fields,
                                           reinterpret_cast<const unsigned char *>(frame.data()));
            ASSERT_EQ(std::memcmp(&fields, &m, 12), 0);
        }
    }
    std::uint32_t id;
    std::memcpy(&id, frame.data() + 8, 4);
    TOLVhtcpMessage m;
    ASSERT_EQ(TOLVhtcpMessageParse(&m, frame.data(), 14), TOLV_RET_FAILED); // opcode 15
    EXPECT_EQ(m.trans_id, id);
    EXPECT_EQ(m.total_length_msb, 0x12);
    EXPECT_EQ(m.data_length_lsb, 0xBC);
}

TEST(HtcpParse, ShortInputLeavesTheRecordAllZero) {
    const std::string nop = htcp_test::kNopRequest;
    const struct {
        const char *name;
        const char *buffer;
        int length;
    } cases[] = {
        {"13 bytes", nop.data(), 13},        {"empty", nop.data(), 0},
        {"negative length", nop.data(), -1}, {"most negative length", nop.data(), INT32_MIN},
        {"null buffer", nullptr, 14},        {"null buffer, no length", nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TOLVhtcpMessage m = garbage_record();
        EXPECT_EQ(TOLVhtcpMessageParse(&m, c.buffer, c.length), TOLV_RET_FAILED);
        EXPECT_TRUE(all_zero(m)) << hex(&m, sizeof m);
    }
    EXPECT_EQ(TOLVhtcpMessageParse(nullptr, nop.data(), 14), TOLV_RET_FAILED);
}

TEST(HtcpParse, OtherOpcodesKeepTheHeaderOnly) {
    // A TST request's bytes under opcodes 2 to 15: nothing after the header
    // is read, however well it would parse.
    std::string msg = htcp_test::kTstRequest;
    for (unsigned opcode = 2; opcode < 16; ++opcode) {
        SCOPED_TRACE(opcode);
        msg[6] = static_cast<char>(opcode << 4);
        Exact in(msg);
        TOLVhtcpMessage m = garbage_record();
        EXPECT_EQ(TOLVhtcpMessageParse(&m, in.data.get(), in.length), TOLV_RET_FAILED);
        EXPECT_EQ(m.opcode, opcode);
        EXPECT_EQ(hex(&m, 12), hex(msg.data(), 12));
        for (const auto *p : pointers(m))
            EXPECT_EQ(p, nullptr);
    }
    // The 14-byte message with byte 6 0x20.
    std::string nop = htcp_test::kNopRequest;
    nop[6] = 0x20;
    TOLVhtcpMessage m = garbage_record();
    EXPECT_EQ(TOLVhtcpMessageParse(&m, nop.data(), 14), TOLV_RET_FAILED);
    EXPECT_EQ(hex(&m, 12), hex(nop.data(), 12));
}

// Cutting a TST message short at every length keeps exactly the COUNTSTRs
// that still fit; the AUTH section is never needed.
TEST(HtcpParse, TruncatedMessagesKeepWhatFits) {
    for (const Reference &r : kReferences) {
        if (r.opcode != 1) continue;
        SCOPED_TRACE(r.name);
        for (std::size_t n = 14; n <= r.bytes.size(); ++n) {
            SCOPED_TRACE(n);
            Exact in(r.bytes, n);
            TOLVhtcpMessage m = garbage_record();
            const int rc = TOLVhtcpMessageParse(&m, in.data.get(), in.length);
            const auto got = pointers(m);
            bool all_fit = true;
            for (int i = 0; i < kFields; ++i) {
                if (r.at[i] < 0) {
                    EXPECT_EQ(got[i], nullptr) << kFieldNames[i];
                    continue;
                }
                const std::size_t end = r.at[i] + 2 + std::strlen(r.text[i]);
                const bool fits = all_fit && end <= n;
                all_fit = fits;
                EXPECT_EQ(got[i],
                          fits ? reinterpret_cast<const TOLVhtcpCountstr *>(in.data.get() + r.at[i])
                               : nullptr)
                    << kFieldNames[i];
            }
            EXPECT_EQ(rc, all_fit ? TOLV_RET_OK : TOLV_RET_FAILED);
            EXPECT_EQ(hex(&m, 12), hex(r.bytes.data(), 12));
        }
    }
    // The request cut at 24 bytes, inside VERSION.
    Exact in(htcp_test::kTstRequest, 24);
    TOLVhtcpMessage m;
    EXPECT_EQ(TOLVhtcpMessageParse(&m, in.data.get(), 24), TOLV_RET_FAILED);
    EXPECT_NE(m.method, nullptr);
    EXPECT_NE(m.uri, nullptr);
    EXPECT_EQ(m.version, nullptr);
    EXPECT_EQ(m.req_hdrs, nullptr);
}

// What the parser does not look at: the LENGTH fields, the version, F1, the
// reserved bits, the AUTH section and trailing bytes; and which RESPONSE
// values of a TST response carry the entity.
TEST(HtcpParse, IgnoresWhatItNeedNotRead) {
    std::string nop = htcp_test::bytes("00 00 07 09 FF FF 00 FE 00 00 00 00 99 99 88");
    TOLVhtcpMessage m;
    EXPECT_EQ(TOLVhtcpMessageParse(&m, nop.data(), static_cast<int>(nop.size())), TOLV_RET_OK);
    EXPECT_EQ(m.version_major, 7u);
    EXPECT_EQ(m.reserved, 0x3Fu);

    // A TST request with F1 clear, no AUTH and junk after its strings.
    std::string req = htcp_test::bytes("FF FF 01 01 00 00 10 00 00 00 00 00 00 01") + "M" +
                      htcp_test::bytes("00 00 00 00 00 01") + "H" + "trailing";
    Exact in(req);
    ASSERT_EQ(TOLVhtcpMessageParse(&m, in.data.get(), in.length), TOLV_RET_OK);
    EXPECT_EQ(text_of(m.method), "M");
    EXPECT_EQ(text_of(m.uri), "");
    EXPECT_EQ(text_of(m.version), "");
    EXPECT_EQ(text_of(m.req_hdrs), "H");

    // Three header COUNTSTRs for every RESPONSE but 1.
    std::string three = htcp_test::bytes("00 00 00 00 00 00 10 01 00 00 00 00 00 01") + "a" +
                        htcp_test::bytes("00 01") + "b" + htcp_test::bytes("00 01") + "c";
    for (unsigned response = 0; response < 16; ++response) {
        SCOPED_TRACE(response);
        three[6] = static_cast<char>(0x10 | response);
        Exact msg(three);
        ASSERT_EQ(TOLVhtcpMessageParse(&m, msg.data.get(), msg.length), TOLV_RET_OK);
        if (response == 1) {
            EXPECT_EQ(m.resp_hdrs, nullptr);
            EXPECT_EQ(m.entity_hdrs, nullptr);
            EXPECT_EQ(text_of(m.cache_hdrs), "a");
        } else {
            EXPECT_EQ(text_of(m.resp_hdrs), "a");
            EXPECT_EQ(text_of(m.entity_hdrs), "b");
            EXPECT_EQ(text_of(m.cache_hdrs), "c");
        }
        EXPECT_EQ(m.method, nullptr);
    }
}

std::string random_text(std::mt19937 &rng, std::size_t max_length) {
    std::uniform_int_distribution<std::size_t> length(0, max_length);
    std::uniform_int_distribution<int> byte(1, 255); // strings end at NUL
    std::string s(length(rng), '\0');
    for (char &c : s)
        c = static_cast<char>(byte(rng));
    return s;
}

// Whatever the builders make from random strings parses back to the same
// strings, in place, and the transaction id survives.
TEST(HtcpParse, RoundTripOverRandomStrings) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE(round);
        const std::size_t max = round % 50 == 0 ? 20000 : 40;
        const std::string a = random_text(rng, max), b = random_text(rng, max),
                          c = random_text(rng, max);
        const unsigned int id = static_cast<unsigned int>(rng());
        const int form = round % 3;

        Built built;
        int rc = form == 0   ? TOLVhtcpTSTrequestMake(&built.data, &built.length, id, a.c_str(),
                                                      b.c_str(), c.c_str())
                 : form == 1 ? TOLVhtcpTSTresponseMake(&built.data, &built.length, id, a.c_str(),
                                                       b.c_str(), c.c_str())
                             : TOLVhtcpTSTresponseMake(&built.data, &built.length, id, nullptr,
                                                       b.c_str(), c.c_str());
        ASSERT_EQ(rc, TOLV_RET_OK);
        Exact in(built.message());
        TOLVhtcpMessage m;
        ASSERT_EQ(TOLVhtcpMessageParse(&m, in.data.get(), in.length), TOLV_RET_OK);
        EXPECT_EQ(m.trans_id, id);
        EXPECT_EQ((m.total_length_msb << 8 | m.total_length_lsb), in.length);
        EXPECT_EQ((m.data_length_msb << 8 | m.data_length_lsb), in.length - 6);
        EXPECT_EQ(m.opcode, 1u);
        if (form == 0) {
            EXPECT_EQ(m.rr, 0u);
            EXPECT_EQ(text_of(m.method), a);
            EXPECT_EQ(text_of(m.uri), b);
            EXPECT_EQ(text_of(m.version), "HTTP/1.1");
            EXPECT_EQ(text_of(m.req_hdrs), c);
        } else if (form == 1) {
            EXPECT_EQ(m.rr, 1u);
            EXPECT_EQ(text_of(m.resp_hdrs), a);
            EXPECT_EQ(text_of(m.entity_hdrs), b);
            EXPECT_EQ(text_of(m.cache_hdrs), c);
        } else {
            EXPECT_EQ(m.resp_hdrs, nullptr);
            EXPECT_EQ(m.entity_hdrs, nullptr);
            EXPECT_EQ(text_of(m.cache_hdrs), c);
        }
        for (const auto *p : pointers(m)) {
            if (p == nullptr) continue;
            const char *at = reinterpret_cast<const char *>(p);
            EXPECT_GE(at, in.data.get());
            EXPECT_LT(at, in.data.get() + in.length);
        }
    }
}

// Hostile input: random bytes under both TST opcodes never send a pointer,
// or the text it counts, past the given length.
TEST(HtcpParse, RandomBytesStayInsideTheBuffer) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> small(0, 8);
    std::uniform_int_distribution<std::size_t> size(0, 64);
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(size(rng), '\0');
        for (char &c : bytes)
            c = static_cast<char>(byte(rng));
        // Short COUNTSTRs, so that whole messages turn up often.
        for (std::size_t i = 12; i + 1 < bytes.size(); i += 2) {
            bytes[i] = 0;
            bytes[i + 1] = static_cast<char>(small(rng));
        }
        if (bytes.size() > 7) {
            bytes[6] = static_cast<char>(0x10 | (byte(rng) & 1));
            bytes[7] = static_cast<char>(byte(rng) & 1);
        }
        Exact in(bytes);
        TOLVhtcpMessage m;
        if (TOLVhtcpMessageParse(&m, in.data.get(), in.length) == TOLV_RET_OK) ++parsed;
        for (const auto *p : pointers(m)) {
            if (p == nullptr) continue;
            const char *at = reinterpret_cast<const char *>(p);
            ASSERT_GE(at, in.data.get() + 12);
            ASSERT_LE(at + 2 + text_of(p).size(), in.data.get() + in.length);
        }
    }
    // The property is only worth something if many inputs parse whole.
    EXPECT_GT(parsed, 1000);
}

} // namespace
