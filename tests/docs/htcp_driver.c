/* SPDX-License-Identifier: Apache-2.0 */
/* Calls ask() of docs/htcp.md against a peer on the other end of a datagram
 * socket pair, which answers "cached" for URLs ending in "/cached". */
#include "driver.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doc_example.c"

/* Answers exactly `requests` datagrams, then returns 0; a failed receive, parse or field check
   returns 1 at once. The result becomes the child's exit status, which is how main learns of a
   malformed request. */
static int serve(int fd, int requests) {
    for (int i = 0; i < requests; ++i) {
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        TOLVhtcpMessage m;
        if (n < 0 || TOLVhtcpMessageParse(&m, buffer, (int)n) != TOLV_RET_OK) return 1;
        if (m.opcode != 1 || m.rr != 0 || m.version_minor != 1 || m.uri == NULL) return 1;
        /* The length is two bytes, high byte first. For the first URL they are 0 and 29, so the
           suffix compare starts at offset 22; the test for at least 7 keeps that subtraction from
           wrapping. */
        size_t length = (size_t)m.uri->length_msb << 8 | m.uri->length_lsb;
        int cached = length >= 7 && memcmp(m.uri->text + length - 7, "/cached", 7) == 0;
        char *reply;
        int reply_length;
        if (TOLVhtcpTSTresponseMake(&reply, &reply_length, m.trans_id, cached ? "Age: 1\r\n" : NULL,
                                    cached ? "" : NULL, "") != TOLV_RET_OK)
            return 1;
        send(fd, reply, (size_t)reply_length, 0);
        free(reply);
    }
    return 0;
}

int main(void) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0) return 2;
    pid_t peer = fork();
    if (peer < 0) return 2;
    if (peer == 0) {
        /* Each process sets its own alarm, since a forked child does not inherit a pending one. */
        alarm(20);
        close(fds[0]);
        _exit(serve(fds[1], 2));
    }
    close(fds[1]);
    alarm(20);
    CHECK(ask(fds[0], 7, "http://www.example.org/cached") == 1);
    CHECK(ask(fds[0], 8, "http://www.example.org/other") == 0);
    int status = 0;
    CHECK(waitpid(peer, &status, 0) == peer && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return driver_failures != 0;
}
