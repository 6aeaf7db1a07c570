// SPDX-License-Identifier: Apache-2.0
// What the HTCP builder, parser and their tests share: the wire constants,
// the assembler with its allocator seam, and the field-wise header reader.
#ifndef TOLV_HTCP_INTERNAL_H
#define TOLV_HTCP_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tolvanex.h"

namespace tolv::htcp {

// Every length field is 16 bits wide, so neither a message nor a string in
// it may be longer than this.
inline constexpr std::size_t kMaxMessageLength = 65535;
// LENGTH, MAJOR, MINOR, DATA LENGTH, OPCODE/RESPONSE, flags, TRANS-ID.
inline constexpr std::size_t kHeaderLength = 12;
// The smallest message: the header and an empty AUTH section.
inline constexpr std::size_t kMinMessageLength = kHeaderLength + 2;

// Byte 6: OPCODE in the high nibble, RESPONSE in the low one.
inline constexpr unsigned char kOpNop = 0x00;
inline constexpr unsigned char kOpTst = 0x10;
inline constexpr unsigned char kOpTstNotPresent = 0x11;
// Byte 7: F1 (bit 1) asks for a response; RR (bit 0) marks one.
inline constexpr unsigned char kFlagsRequest = 0x02;
inline constexpr unsigned char kFlagsResponse = 0x01;

using Allocator = void *(*)(std::size_t);

/* Builds the message with bytes 6 and 7 as given and `op_data` written as
 * COUNTSTRs in order, in one block from `alloc` (n bytes and a zero byte).
 * A message over kMaxMessageLength is refused with neither out-argument
 * written; when `alloc` fails, *length becomes -1 and *message null. */
int build_message(char **message, int *length, std::uint32_t trans_id, unsigned char op_byte,
                  unsigned char flag_byte, std::span<const std::string_view> op_data,
                  Allocator alloc) noexcept;

/* Sets the record's header fields from message bytes 0 to 11 one by one. */
void read_header_fields(TOLVhtcpMessage *record, const unsigned char *bytes) noexcept;

} // namespace tolv::htcp

#endif
