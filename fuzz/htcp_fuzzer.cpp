// SPDX-License-Identifier: Apache-2.0
// Fuzz target for HTCP: the parser keeps every pointer and its text inside
// the received bytes and agrees with a plain reading of the layout; built
// messages parse back to what they were built from.
#include "fuzz_support.h"

#include "tolvanex.h"

#include <vector>

namespace {

// The length is big-endian and counts the text alone, without its own two bytes: 0x01 0x2C is 300.
std::size_t counted_length(const TOLVhtcpCountstr *s) {
    return static_cast<std::size_t>(s->length_msb) << 8 | s->length_lsb;
}

// The text has no terminator to rely on, so the count bounds it. A missing field reads as
// "(none)", which keeps it apart from a present but empty one.
std::string text_of(const TOLVhtcpCountstr *s) {
    if (s == nullptr) return "(none)";
    return std::string(reinterpret_cast<const char *>(s->text), counted_length(s));
}

// Fixes the field numbers 0 to 6 that plain_parse and check_built also use; a change of order here
// must be made there too. The result points into m.
TOLVhtcpCountstr *const *fields(const TOLVhtcpMessage &m, std::size_t i) {
    TOLVhtcpCountstr *const *all[] = {&m.method,    &m.uri,         &m.version,   &m.req_hdrs,
                                      &m.resp_hdrs, &m.entity_hdrs, &m.cache_hdrs};
    return all[i];
}

// Where each COUNTSTR of the layout starts, read step by step; -1 for a
// field the message does not carry. Returns the status the parser must give.
int plain_parse(const unsigned char *b, std::size_t n, long offsets[7]) {
    for (int i = 0; i < 7; ++i)
        offsets[i] = -1;
    // 14 is the 12 bytes before the strings plus the two-byte AUTH length.
    if (n < 14) return TOLV_RET_FAILED;
    unsigned opcode = b[6] >> 4, response = b[6] & 15, rr = b[7] & 1;
    std::vector<int> order;
    // Opcode 0 carries no strings, so every offset stays -1.
    if (opcode == 0) return TOLV_RET_OK;
    if (opcode != 1) return TOLV_RET_FAILED;
    if (rr == 0)
        order = {0, 1, 2, 3};
    else if (response == 1)
        order = {6};
    else
        order = {4, 5, 6};
    std::size_t p = 12;
    for (int field : order) {
        // n - p cannot wrap: p starts at 12 with n at least 14, and the next check keeps p within
        // n.
        if (n - p < 2) return TOLV_RET_FAILED;
        std::size_t len = static_cast<std::size_t>(b[p]) << 8 | b[p + 1];
        // Offsets found before a failure stay set, so the parser must have set those same fields
        // even when it fails.
        if (len > n - p - 2) return TOLV_RET_FAILED;
        offsets[field] = static_cast<long>(p);
        // A string of 5 bytes at offset 12 puts the next one at 19.
        p += 2 + len;
    }
    return TOLV_RET_OK;
}

void check_parse(const unsigned char *b, std::size_t n) {
    TOLVhtcpMessage m;
    // A non-zero fill exposes any header byte or pointer the parser leaves unwritten.
    std::memset(&m, 0xA5, sizeof m);
    int rc = TOLVhtcpMessageParse(&m, reinterpret_cast<const char *>(b), static_cast<int>(n));
    long want[7];
    FUZZ_CHECK(rc == plain_parse(b, n, want), "status %d disagrees", rc);
    if (n >= 14) {
        FUZZ_CHECK(std::memcmp(&m, b, 12) == 0, "header bytes not copied");
    } else {
        const unsigned char *raw = reinterpret_cast<const unsigned char *>(&m);
        for (std::size_t i = 0; i < 12; ++i)
            FUZZ_CHECK(raw[i] == 0, "short message left header");
    }
    for (std::size_t i = 0; i < 7; ++i) {
        const TOLVhtcpCountstr *s = *fields(m, i);
        if (want[i] < 0) {
            FUZZ_CHECK(s == nullptr, "field %zu set", i);
            continue;
        }
        const unsigned char *at = reinterpret_cast<const unsigned char *>(s);
        FUZZ_CHECK(at == b + want[i], "field %zu at %td, want %ld", i, at - b, want[i]);
        // The two length bytes are tested to be in bounds before counted_length reads them.
        FUZZ_CHECK(at >= b && at + 2 <= b + n && at + 2 + counted_length(s) <= b + n,
                   "field %zu outside the buffer", i);
    }
}

// The builders take C strings and stop at the first zero byte, so the expected text is cut there
// too.
std::string cut(const std::string &s) {
    return s.substr(0, s.find('\0'));
}

// Takes over msg and frees it. want[i] is the text expected in field fields_set[i], in the order
// the strings lie in the message.
void check_built(char *msg, int len, int rc, unsigned id, const std::vector<std::string> &want,
                 const std::vector<int> &fields_set, unsigned op_byte, unsigned flag_byte) {
    FUZZ_CHECK(rc == TOLV_RET_OK && msg != nullptr, "build failed");
    const auto *b = reinterpret_cast<const unsigned char *>(msg);
    // With "GET", "/", "HTTP/1.1" and no headers the total is 14 + 5 + 3 + 10 + 2 = 34.
    std::size_t expect = 14;
    for (const std::string &s : want)
        expect += 2 + s.size();
    FUZZ_CHECK(static_cast<std::size_t>(len) == expect, "length %d, want %zu", len, expect);
    // The second length leaves out the first six bytes, so a message of 14 holds 8 there.
    FUZZ_CHECK((b[0] << 8 | b[1]) == len && (b[4] << 8 | b[5]) == len - 6, "length fields");
    FUZZ_CHECK(b[6] == op_byte && b[7] == flag_byte, "opcode or flags byte");
    // b[len] lies one past the counted length: the builder must add a zero byte that len does not
    // include.
    FUZZ_CHECK(b[len - 2] == 0 && b[len - 1] == 2 && b[len] == 0, "AUTH or terminator");
    check_parse(b, static_cast<std::size_t>(len));
    TOLVhtcpMessage m;
    FUZZ_CHECK(TOLVhtcpMessageParse(&m, msg, len) == TOLV_RET_OK, "built message refused");
    FUZZ_CHECK(m.trans_id == id, "transaction id");
    for (std::size_t i = 0; i < fields_set.size(); ++i)
        FUZZ_CHECK(text_of(*fields(m, static_cast<std::size_t>(fields_set[i]))) == want[i],
                   "field %d reads back wrong", fields_set[i]);
    std::free(msg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    // The received bytes alone, in a block of their exact size.
    std::vector<unsigned char> exact(data, data + size);
    check_parse(exact.data(), exact.size());

    // Messages built from pieces of the input.
    tolv_fuzz::Bytes in(data, size);
    // The same input is read again from its start, now as structured values.
    unsigned id = 0;
    for (int i = 0; i < 4; ++i)
        id = id << 8 | in.byte();
    uint8_t pick = in.byte();
    std::string a = cut(in.str(200)), b = cut(in.str(200)), c = cut(in.str(200));
    char *msg = nullptr;
    int len = 0;
    switch (pick % 5) {
    case 0: {
        int rc = TOLVhtcpNOPrequestMake(&msg, &len, id);
        check_built(msg, len, rc, id, {}, {}, 0x00, 0x02);
        break;
    }
    case 1: {
        int rc = TOLVhtcpNOPresponseMake(&msg, &len, id);
        check_built(msg, len, rc, id, {}, {}, 0x00, 0x01);
        break;
    }
    case 2: {
        int rc = TOLVhtcpTSTrequestMake(&msg, &len, id, a.c_str(), b.c_str(), c.c_str());
        // The version is not passed in; the builder must supply "HTTP/1.1" itself.
        check_built(msg, len, rc, id, {a, b, "HTTP/1.1", c}, {0, 1, 2, 3}, 0x10, 0x02);
        break;
    }
    case 3: {
        int rc = TOLVhtcpTSTresponseMake(&msg, &len, id, a.c_str(), b.c_str(), c.c_str());
        check_built(msg, len, rc, id, {a, b, c}, {4, 5, 6}, 0x10, 0x01);
        break;
    }
    case 4: {
        // One of the two header strings is null in either case: pick 4 drops the entity headers,
        // pick 9 the response headers. Either way the message must carry only the cache headers
        // and response code 1, hence 0x11.
        const char *resp = (pick & 8) ? nullptr : a.c_str();
        const char *entity = (pick & 8) ? b.c_str() : nullptr;
        int rc = TOLVhtcpTSTresponseMake(&msg, &len, id, resp, entity, c.c_str());
        check_built(msg, len, rc, id, {c}, {6}, 0x11, 0x01);
        break;
    }
    }
    return 0;
}
