// SPDX-License-Identifier: Apache-2.0
// HTCP message builders: NOP and TST requests and responses, each assembled
// in one malloc'd block with an empty AUTH section.
#include "htcp/htcp_internal.h"
#include "tolvanex.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace tolv::htcp {
namespace {

// The public makers take the id as unsigned int and build_message takes it as std::uint32_t, so
// equal sizes mean that no bits are lost on the way.
static_assert(sizeof(unsigned int) == sizeof(std::uint32_t),
              "the transaction id fills the four TRANS-ID bytes");

// Stores the high byte first and returns the position after the two bytes: 300 becomes 0x01, 0x2C.
// Bits above the low 16 are dropped silently, so the caller must have bounded the value.
inline unsigned char *put16(unsigned char *w, std::size_t value) noexcept {
    w[0] = static_cast<unsigned char>(value >> 8);
    w[1] = static_cast<unsigned char>(value & 0xFF);
    return w + 2;
}

} // namespace

int build_message(char **message, int *length, std::uint32_t trans_id, unsigned char op_byte,
                  unsigned char flag_byte, std::span<const std::string_view> op_data,
                  Allocator alloc) noexcept {
    // Summing with the limit checked at each step cannot overflow, and also
    // bounds each string, whose own length field is 16 bits too.
    std::size_t n = kMinMessageLength;
    for (std::string_view text : op_data) {
        // Neither subtraction can wrap: n never exceeds the limit, and the second test runs only
        // once the text is known to fit. From n = 14, a first string of 65519 bytes just passes
        // and one of 65520 is refused.
        if (text.size() > kMaxMessageLength - n || 2 > kMaxMessageLength - n - text.size())
            return TOLV_RET_FAILED;
        n += 2 + text.size();
    }

    auto *buffer = static_cast<unsigned char *>(alloc(n + 1));
    if (buffer == nullptr) {
        *message = nullptr;
        *length = -1;
        return TOLV_RET_FAILED;
    }

    unsigned char *w = put16(buffer, n);
    *w++ = 0; // MAJOR
    *w++ = 0; // MINOR
    // Leaves out the four bytes before this field and the two of AUTH, but counts the field
    // itself: 14 - 6 = 8 when there is no op_data.
    w = put16(w, n - 6);
    *w++ = op_byte;
    *w++ = flag_byte;
    // Host order on purpose: the parser reads it back the same way.
    std::memcpy(w, &trans_id, sizeof trans_id);
    w += sizeof trans_id;
    for (std::string_view text : op_data) {
        w = put16(w, text.size());
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes; its zero count is still written.
        if (!text.empty()) std::memcpy(w, text.data(), text.size());
        w += text.size();
    }
    // The length counts its own two bytes. Afterwards w stands at buffer + n, the extra byte
    // allocated for the terminator, which *length leaves out.
    w = put16(w, 2); // AUTH LENGTH alone: no authentication
    *w = 0;

    *message = reinterpret_cast<char *>(buffer);
    *length = static_cast<int>(n);
    return TOLV_RET_OK;
}

} // namespace tolv::htcp

namespace {

using tolv::htcp::build_message;

// Callers spell out N because a braced list cannot deduce it. The null test comes first since
// build_message writes through both pointers unchecked.
template <std::size_t N>
int build(char **message, int *length, unsigned int trans_id, unsigned char op_byte,
          unsigned char flag_byte, const std::array<std::string_view, N> &op_data) noexcept {
    if (message == nullptr || length == nullptr) return TOLV_RET_FAILED;
    return build_message(message, length, trans_id, op_byte, flag_byte, op_data, std::malloc);
}

} // namespace

int TOLVhtcpNOPrequestMake(char **message, int *length, unsigned int trans_id) {
    return build<0>(message, length, trans_id, tolv::htcp::kOpNop, tolv::htcp::kFlagsRequest, {});
}

int TOLVhtcpNOPresponseMake(char **message, int *length, unsigned int trans_id) {
    return build<0>(message, length, trans_id, tolv::htcp::kOpNop, tolv::htcp::kFlagsResponse, {});
}

int TOLVhtcpTSTrequestMake(char **message, int *length, unsigned int trans_id, const char *method,
                           const char *uri, const char *req_hdrs) {
    // A string_view must not be built from a null pointer, so this test precedes the list below.
    if (method == nullptr || uri == nullptr || req_hdrs == nullptr) return TOLV_RET_FAILED;
    // With "GET", "/" and empty headers the message takes 14 + 5 + 3 + 10 + 2 = 34 bytes.
    return build<4>(message, length, trans_id, tolv::htcp::kOpTst, tolv::htcp::kFlagsRequest,
                    {method, uri, "HTTP/1.1", req_hdrs});
}

int TOLVhtcpTSTresponseMake(char **message, int *length, unsigned int trans_id,
                            const char *resp_hdrs, const char *entity_hdrs,
                            const char *cache_hdrs) {
    if (cache_hdrs == nullptr) return TOLV_RET_FAILED;
    // Null, not emptiness, decides: two empty strings still give the three-string form, while a
    // single null drops the other header string and sends cache_hdrs alone.
    if (resp_hdrs != nullptr && entity_hdrs != nullptr)
        return build<3>(message, length, trans_id, tolv::htcp::kOpTst, tolv::htcp::kFlagsResponse,
                        {resp_hdrs, entity_hdrs, cache_hdrs});
    return build<1>(message, length, trans_id, tolv::htcp::kOpTstNotPresent,
                    tolv::htcp::kFlagsResponse, {cache_hdrs});
}
