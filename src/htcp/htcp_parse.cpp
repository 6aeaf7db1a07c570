// SPDX-License-Identifier: Apache-2.0
// HTCP message parser: the header read into the record field by field and the COUNTSTRs
// of NOP and TST messages found in place, without allocating or copying text.
#include "htcp/htcp_internal.h"
#include "tolvanex.h"

#include <cstddef>
#include <cstring>

namespace {

using tolv::htcp::kHeaderLength;
using tolv::htcp::kMinMessageLength;

// The record's first twelve bytes mirror message bytes 0 to 11, as the
// header promises its callers; the parser still sets them field by field, so
// no target depends on how its ABI lays out bit-fields.
static_assert(offsetof(TOLVhtcpMessage, total_length_msb) == 0);
static_assert(offsetof(TOLVhtcpMessage, total_length_lsb) == 1);
static_assert(offsetof(TOLVhtcpMessage, version_major) == 2);
static_assert(offsetof(TOLVhtcpMessage, version_minor) == 3);
static_assert(offsetof(TOLVhtcpMessage, data_length_msb) == 4);
static_assert(offsetof(TOLVhtcpMessage, data_length_lsb) == 5);
static_assert(offsetof(TOLVhtcpMessage, trans_id) == 8 && sizeof(uint32_t) == 4);
static_assert(offsetof(TOLVhtcpMessage, method) >= kHeaderLength);
// A COUNTSTR pointer is the address of its first length byte in the buffer.
static_assert(offsetof(TOLVhtcpCountstr, length_msb) == 0);
static_assert(offsetof(TOLVhtcpCountstr, length_lsb) == 1);
static_assert(offsetof(TOLVhtcpCountstr, text) == 2 && alignof(TOLVhtcpCountstr) == 1);

// Walks the COUNTSTRs that follow the header, each checked against the
// received length before it is handed out.
class CountstrReader {
  public:
    CountstrReader(const unsigned char *buffer, std::size_t length) noexcept
        : buffer_(buffer), length_(length), pos_(kHeaderLength) {}

    // Points `field` at the next COUNTSTR, or returns false, leaving it
    // untouched, when that one does not fit.
    bool next(TOLVhtcpCountstr *&field) noexcept {
        std::size_t remaining = length_ - pos_;
        if (remaining < 2) return false;
        const unsigned char *p = buffer_ + pos_;
        std::size_t text_length = (std::size_t{p[0]} << 8) | p[1];
        if (text_length > remaining - 2) return false;
        // The record's fields are not const; the buffer is never written.
        field = reinterpret_cast<TOLVhtcpCountstr *>(const_cast<unsigned char *>(p));
        pos_ += 2 + text_length;
        return true;
    }

  private:
    const unsigned char *buffer_;
    std::size_t length_;
    std::size_t pos_;
};

} // namespace

namespace tolv::htcp {

void read_header_fields(TOLVhtcpMessage *record, const unsigned char *bytes) noexcept {
    // Read before writing: the record might overlap the buffer as far as the
    // compiler knows, and a local copy lets it merge the stores.
    unsigned char b[kHeaderLength];
    std::memcpy(b, bytes, sizeof b);
    record->total_length_msb = b[0];
    record->total_length_lsb = b[1];
    record->version_major = b[2];
    record->version_minor = b[3];
    record->data_length_msb = b[4];
    record->data_length_lsb = b[5];
    const unsigned op = b[6], flags = b[7];
    record->response = op & 0x0Fu;
    record->opcode = (op >> 4) & 0x0Fu;
    record->rr = flags & 0x01u;
    record->f1 = (flags >> 1) & 0x01u;
    record->reserved = (flags >> 2) & 0x3Fu;
    std::memcpy(&record->trans_id, b + 8, sizeof record->trans_id);
}

} // namespace tolv::htcp

int TOLVhtcpMessageParse(TOLVhtcpMessage *message, const char *buffer, int length) {
    if (message == nullptr) return TOLV_RET_FAILED;
    std::memset(message, 0, sizeof *message);
    if (buffer == nullptr || length < 0 || static_cast<std::size_t>(length) < kMinMessageLength)
        return TOLV_RET_FAILED;

    const auto *bytes = reinterpret_cast<const unsigned char *>(buffer);
    tolv::htcp::read_header_fields(message, bytes);

    // NOP carries nothing after the header; MON, SET, CLR and unassigned
    // opcodes are not handled.
    if (message->opcode == 0) return TOLV_RET_OK;
    if (message->opcode != 1) return TOLV_RET_FAILED;

    CountstrReader reader(bytes, static_cast<std::size_t>(length));
    bool ok;
    if (message->rr == 0)
        ok = reader.next(message->method) && reader.next(message->uri) &&
             reader.next(message->version) && reader.next(message->req_hdrs);
    else if (message->response == 1) // entity not present
        ok = reader.next(message->cache_hdrs);
    else
        ok = reader.next(message->resp_hdrs) && reader.next(message->entity_hdrs) &&
             reader.next(message->cache_hdrs);
    return ok ? TOLV_RET_OK : TOLV_RET_FAILED;
}
