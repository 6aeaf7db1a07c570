// SPDX-License-Identifier: Apache-2.0
// htcp: one HTCP NOP or TST request over UDP and the fields of its reply, to
// try a cache's HTCP service by hand.
#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cli {

namespace {

// Sends one HTCP NOP or TST request as a UDP datagram and prints the fields of the reply. cmd_htcp
// runs the steps in order: the command line becomes an HtcpRequest, the library encodes it, a
// socket is connected to the host, the bytes are sent, and await_reply waits and hands the parsed
// reply to print_reply. The transaction id ties the two ends together: the bytes sent are kept so
// that replies carrying another id can be passed over. A step that fails says why on stderr and
// its status ends the command. The socket belongs to await_reply once the send has succeeded.
constexpr const char *kHtcpHelp =
    "Usage: tolvanex htcp nop|tst HOST[:PORT] [--uri U] [--method M]\n"
    "                     [--headers H] [--minor N] [--timeout S] [--trans-id N]\n"
    "Send an HTCP NOP or TST request over UDP (port 4827 unless given), wait\n"
    "for the reply with the same transaction id and print its fields.\n"
    "\n"
    "  --uri U        the URI to test (needed for tst)\n"
    "  --method M     request method of the TST (default GET)\n"
    "  --headers H    request headers of the TST, sent as given (default none)\n"
    "  --minor N      MINOR version byte to send (0 to 255, default 0)\n"
    "  --timeout S    seconds to wait for the reply (default 3)\n"
    "  --trans-id N   transaction id to send (default random)\n"
    "\n"
    "Exit status: 0 a reply was received and parsed, 2 HOST cannot be reached,\n"
    "3 no reply in time, 4 the reply does not parse, 64 usage error.\n";

constexpr OptionSpec kHtcpOptions[] = {
    {"--uri", {}, "a value"},   {"--method", {}, "a value"},  {"--headers", {}, "a value"},
    {"--minor", {}, "a value"}, {"--timeout", {}, "a value"}, {"--trans-id", {}, "a value"},
};
constexpr CommandSpec kHtcp{"htcp", kHtcpHelp, kHtcpOptions};

// Reads the monotonic clock, so a change of the system's time during the wait neither shortens nor
// stretches the timeout.
double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// When getrandom does not fill the whole id, the process id mixed with the time stands in, so that
// separate runs still tend to send different ids.
unsigned random_trans_id() {
    unsigned id = 0;
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id))
        id = static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(std::time(nullptr));
    return id;
}

// Shows a counted string's text line by line, non-printing bytes escaped.
void print_countstr(const char *label, const TOLVhtcpCountstr *s) {
    if (s == nullptr) return;
    // The length is two bytes, high byte first: 1 and 2 give 1 * 256 + 2 = 258.
    unsigned len = static_cast<unsigned>(s->length_msb) << 8 | s->length_lsb;
    // The text follows the two length bytes directly and is bounded by that count, not by a
    // terminating zero.
    const unsigned char *text = reinterpret_cast<const unsigned char *>(s) + 2;
    std::printf("%s: %u bytes\n", label, len);
    std::string line;
    auto flush = [&line] {
        std::printf("  %s\n", line.c_str());
        line.clear();
    };
    for (unsigned i = 0; i < len; ++i) {
        unsigned char c = text[i];
        if (c == '\n') {
            // Flushes even an empty line, so a blank line within the headers stays visible.
            flush();
        } else if (c == '\r' && i + 1 < len && text[i + 1] == '\n') {
            // CR LF ends a header line.
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            line += buf;
        } else {
            line += static_cast<char>(c);
        }
    }
    // Text that does not end in a line feed still has its last piece to print; text that does gets
    // no extra blank line.
    if (!line.empty()) flush();
}

const char *opcode_name(unsigned opcode) {
    switch (opcode) {
    case 0:
        return "NOP";
    case 1:
        return "TST";
    case 2:
        return "MON";
    case 3:
        return "SET";
    case 4:
        return "CLR";
    default:
        return "unknown";
    }
}

// Splits the target and checks the port's range. "[::1]:4828" gives host "::1" and port "4828",
// "cache:4828" splits at its colon, and "::1" is a host as a whole with the default port. False
// for an unclosed bracket, for anything but a colon after the bracket, for an empty host or for a
// port that is not 1 to 65535.
bool split_host_port(const std::string &target, std::string &host, std::string &port) {
    port = "4827";
    if (!target.empty() && target[0] == '[') {
        std::size_t close = target.find(']');
        if (close == std::string::npos) return false;
        host = target.substr(1, close - 1);
        if (close + 1 < target.size()) {
            if (target[close + 1] != ':') return false;
            port = target.substr(close + 2);
        }
    } else {
        std::size_t colon = target.rfind(':');
        // The first and last colon being the same means there is exactly one, which then separates
        // the port. Two or more are taken as part of an IPv6 address.
        if (colon != std::string::npos && target.find(':') == colon) {
            host = target.substr(0, colon);
            port = target.substr(colon + 1);
        } else {
            host = target; // no port, or a bare IPv6 address
        }
    }
    // The number serves the range check alone; getaddrinfo later gets the port as text.
    long p = 0;
    return !host.empty() && parse_int(port, 1, 65535, p);
}

// What one htcp command asks for, from its options and operands.
struct HtcpRequest {
    bool tst = false;
    std::string host, port;
    // Set whenever tst is true, since read_request refuses a tst without it; build_request relies
    // on that when it dereferences the value.
    std::optional<std::string> uri;
    std::string method, headers;
    long minor = 0;
    double timeout = 3.0;
    unsigned trans_id = 0;
};

// Reads the command line into `req`; an exit status when the command stops
// there.
std::optional<int> read_request(const Args &args, HtcpRequest &req) {
    const char *cmd = kHtcp.name;
    Parsed p;
    if (std::optional<int> stop = parse(kHtcp, args, p)) return *stop;
    const std::vector<std::string> &ops = p.operands();
    if (ops.empty()) return usage_error(cmd, "missing nop or tst");
    const std::string &op = ops[0];
    if (op != "nop" && op != "tst") return usage_error(cmd, "unknown request '" + op + "'");
    if (ops.size() < 2) return usage_error(cmd, "missing HOST");
    if (ops.size() > 2) return usage_error(cmd, "unexpected argument " + ops[2]);
    const std::string &target = ops[1];
    req.uri = p.value("--uri");
    req.method = p.value("--method").value_or("GET");
    req.headers = p.value("--headers").value_or("");
    req.tst = op == "tst";
    if (req.tst && !req.uri) return usage_error(cmd, "tst needs --uri");
    // Asks whether the options were given, because method and headers already hold their defaults
    // by now and cannot tell.
    if (!req.tst && (req.uri || p.has("--method") || p.has("--headers")))
        return usage_error(cmd, "--uri, --method and --headers apply to tst only");
    if (!split_host_port(target, req.host, req.port))
        return usage_error(cmd, "HOST[:PORT] expected, not '" + target + "'");
    std::optional<std::string> minor_text = p.value("--minor");
    if (minor_text && !parse_int(*minor_text, 0, 255, req.minor))
        return usage_error(cmd, "--minor takes 0 to 255, not '" + *minor_text + "'");
    if (std::optional<std::string> timeout_text = p.value("--timeout")) {
        char *end = nullptr;
        req.timeout = std::strtod(timeout_text->c_str(), &end);
        // The end pointer must have reached the terminator, so "3s" is refused; an empty text
        // would pass that test and is checked by itself. Writing !(x > 0) also refuses NaN, which
        // x <= 0 would let through. The upper limit refuses infinity and keeps the milliseconds
        // for poll well within an int: 3600 * 1000 + 1 = 3600001.
        if (timeout_text->empty() || *end != '\0' || !(req.timeout > 0) || req.timeout > 3600)
            return usage_error(cmd, "--timeout takes seconds above 0, not '" + *timeout_text + "'");
    }
    long id_long = 0;
    std::optional<std::string> id_text = p.value("--trans-id");
    if (id_text && !parse_int(*id_text, 0, 4294967295L, id_long))
        return usage_error(cmd, "--trans-id takes 0 to 4294967295, not '" + *id_text + "'");
    // Decided by the option's presence, not its value, so an explicit id of 0 is sent as 0.
    req.trans_id = id_text ? static_cast<unsigned>(id_long) : random_trans_id();
    return std::nullopt;
}

// The request's bytes, or nothing when the library cannot build them.
std::optional<std::string> build_request(const HtcpRequest &req) {
    char *message = nullptr;
    int length = 0;
    int made = req.tst ? TOLVhtcpTSTrequestMake(&message, &length, req.trans_id, req.method.c_str(),
                                                req.uri->c_str(), req.headers.c_str())
                       : TOLVhtcpNOPrequestMake(&message, &length, req.trans_id);
    // The minimum length covers the fixed positions used later: byte 3 is overwritten below, and
    // await_reply compares bytes 8 to 11.
    if (made != TOLV_RET_OK || length < 14) {
        std::fprintf(stderr, "tolvanex htcp: the request cannot be built\n");
        std::free(made == TOLV_RET_OK ? message : nullptr);
        return std::nullopt;
    }
    // Some caches read only minor version 1 and later in the RFC layout.
    message[3] = static_cast<char>(req.minor);
    // Copied by length, because the binary message can hold zero bytes that would cut a C string
    // short.
    std::string request(message, static_cast<std::size_t>(length));
    std::free(message);
    return request;
}

// A UDP socket connected to the request's host and port, or -1 with the
// reason said.
int connect_to(const HtcpRequest &req) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    int gai = getaddrinfo(req.host.c_str(), req.port.c_str(), &hints, &found);
    if (gai != 0) {
        std::fprintf(stderr, "tolvanex htcp: %s: %s\n", req.host.c_str(), gai_strerror(gai));
        return -1;
    }
    int fd = -1;
    // Tries the addresses in the order given until one connects; resetting fd to -1 after a
    // failure keeps the loop going. Connecting a UDP socket sends nothing, so success does not
    // show that anything listens there. It fixes the peer, so plain send and recv work and
    // datagrams from other addresses are not delivered.
    for (addrinfo *a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        std::fprintf(stderr, "tolvanex htcp: cannot reach %s port %s: %s\n", req.host.c_str(),
                     req.port.c_str(), std::strerror(errno));
    return fd;
}

// Prints the fields of a parsed reply of `n` bytes.
int print_reply(const HtcpRequest &req, const TOLVhtcpMessage &m, int n) {
    std::printf("reply: %d bytes from %s port %s\n", n, req.host.c_str(), req.port.c_str());
    // This is the length the message states about itself, while the line above gives the bytes
    // that arrived; the two can differ.
    std::printf("length: %u\n",
                static_cast<unsigned>(m.total_length_msb) << 8 | m.total_length_lsb);
    std::printf("version: %u.%u\n", m.version_major, m.version_minor);
    std::printf("opcode: %u %s\n", m.opcode, opcode_name(m.opcode));
    std::printf("response: %u\n", m.response);
    std::printf("rr: %u\n", m.rr);
    std::printf("f1: %u\n", m.f1);
    // await_reply compares raw bytes, whereas this compares the number as the library decoded it.
    std::printf("trans-id: %u%s\n", m.trans_id,
                m.trans_id == req.trans_id ? " (matches the request)" : "");
    print_countstr("method", m.method);
    print_countstr("uri", m.uri);
    print_countstr("version-string", m.version);
    print_countstr("req-hdrs", m.req_hdrs);
    print_countstr("resp-hdrs", m.resp_hdrs);
    print_countstr("entity-hdrs", m.entity_hdrs);
    print_countstr("cache-hdrs", m.cache_hdrs);
    return flush_stdout();
}

// Waits on `fd` (which it closes) for the reply to `request` within the
// timeout, and prints it. The command's exit status.
int await_reply(const HtcpRequest &req, const std::string &request, int fd) {
    // UDP's length field has 16 bits, so a datagram fits here whole and recv does not truncate it.
    std::vector<char> reply(65536);
    // Fixed once before the loop, so interrupted waits and ignored replies do not extend it: with
    // a timeout of 3 s, a stray reply after 1.2 s leaves 1.8 s.
    double deadline = now_seconds() + req.timeout;
    for (;;) {
        double left = deadline - now_seconds();
        if (left <= 0) {
            std::fprintf(stderr,
                         "tolvanex htcp: no reply with transaction id %u from %s port %s "
                         "within %g s\n",
                         req.trans_id, req.host.c_str(), req.port.c_str(), req.timeout);
            close(fd);
            return kNoReply;
        }
        pollfd pfd{fd, POLLIN, 0};
        // The cast drops the fraction, and adding 1 makes up for it. With 0.4 ms left, poll waits
        // 1 ms instead of returning at once and spinning until the deadline.
        int ready = poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        // A wait that ran out goes back to the top, where the deadline check reports it.
        if (ready <= 0) continue;
        ssize_t got = recv(fd, reply.data(), reply.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // On a connected UDP socket, an ICMP "port unreachable" answer to the request surfaces
            // here as a refused connection.
            std::fprintf(stderr, "tolvanex htcp: no HTCP service at %s port %s: %s\n",
                         req.host.c_str(), req.port.c_str(), std::strerror(errno));
            close(fd);
            return kCannot;
        }
        // A datagram under 12 bytes has no complete id to compare, so it goes straight to the
        // parser, which decides its fate.
        int n = static_cast<int>(got);
        // Transaction ids are compared as the bytes sent, whatever their order.
        if (n >= 12 && std::memcmp(reply.data() + 8, request.data() + 8, 4) != 0) {
            std::fprintf(stderr, "tolvanex htcp: ignoring a reply to another transaction\n");
            continue;
        }
        // The datagram is already in memory, so closing here serves both the failed parse and the
        // printed reply.
        close(fd);
        TOLVhtcpMessage m;
        if (TOLVhtcpMessageParse(&m, reply.data(), n) != TOLV_RET_OK) {
            std::fprintf(stderr,
                         "tolvanex htcp: the reply of %d bytes from %s port %s does "
                         "not parse as an HTCP message\n",
                         n, req.host.c_str(), req.port.c_str());
            return kBadReply;
        }
        return print_reply(req, m, n);
    }
}

} // namespace

int cmd_htcp(const Args &args) {
    HtcpRequest req;
    if (std::optional<int> stop = read_request(args, req)) return *stop;
    std::optional<std::string> request = build_request(req);
    if (!request) return kCannot;
    int fd = connect_to(req);
    if (fd < 0) return kCannot;
    // A datagram goes out whole or not at all, so a different count is treated as failure and
    // there is no loop to send a remainder.
    if (send(fd, request->data(), request->size(), 0) != static_cast<ssize_t>(request->size())) {
        std::fprintf(stderr, "tolvanex htcp: cannot send to %s port %s: %s\n", req.host.c_str(),
                     req.port.c_str(), std::strerror(errno));
        close(fd);
        return kCannot;
    }
    return await_reply(req, *request, fd);
}

} // namespace cli
