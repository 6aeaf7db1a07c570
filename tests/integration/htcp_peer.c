/* SPDX-License-Identifier: Apache-2.0 */
/* A scripted HTCP peer on loopback for the tool's tests (replies, garbage,
 * silence, a stranger's reply first), and a finder of free loopback ports. */
#define _POSIX_C_SOURCE 200809L

#include <tolvanex.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Runs one of two commands on a loopback socket: free-port prints a port the kernel picked, and
   serve handles one UDP request as its mode says. serve binds first and only then publishes the
   port in a file, so a client that finds the file can send at once. It then waits for a single
   datagram, dumps it as hex if asked, and replies, misbehaves or stays silent. */
static int bind_loopback(int type, unsigned *port) {
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* The memset left the port at 0, so the kernel chooses one; getsockname then tells which. */
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 ||
        getsockname(fd, (struct sockaddr *)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

/* Writes the port through a rename, so a reader never sees half of it. */
static int publish_port(const char *file, unsigned port) {
    char tmp[4096];
    FILE *f;
    snprintf(tmp, sizeof tmp, "%s.tmp", file);
    f = fopen(tmp, "w");
    if (f == NULL) return -1;
    fprintf(f, "%u\n", port);
    if (fclose(f) != 0) return -1;
    return rename(tmp, file);
}

static int reply_to(int fd, const struct sockaddr_in *to, const unsigned char *req, int n,
                    int other_id) {
    char *msg = NULL;
    int len = 0, rc;
    unsigned id;
    memcpy(&id, req + 8, 4);
    /* Flipping every bit gives an id that cannot equal the one asked: 7 becomes 0xFFFFFFF8. */
    if (other_id) id = ~id;
    /* The top four bits of byte 6 are the opcode: 0x10 gives 1, a TST; all others get a NOP reply. */
    if ((req[6] >> 4) == 1)
        rc = TOLVhtcpTSTresponseMake(&msg, &len, id, "HTTP/1.1 200 OK\r\n",
                                     "Content-Type: text/html\r\nContent-Length: 5\r\n",
                                     "Age: 7\r\n");
    else
        rc = TOLVhtcpNOPresponseMake(&msg, &len, id);
    if (rc != TOLV_RET_OK) return -1;
    msg[3] = (char)req[3]; /* answer in the version asked */
    (void)n;
    rc = (int)sendto(fd, msg, (size_t)len, 0, (const struct sockaddr *)to, sizeof *to);
    free(msg);
    return rc == len ? 0 : -1;
}

int main(int argc, char **argv) {
    unsigned port = 0;
    int fd;
    if (argc == 3 && strcmp(argv[1], "free-port") == 0) {
        fd = bind_loopback(strcmp(argv[2], "udp") == 0 ? SOCK_DGRAM : SOCK_STREAM, &port);
        if (fd < 0) return 1;
        printf("%u\n", port);
        close(fd);
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "serve") == 0) {
        const char *mode = argv[2];
        unsigned char req[65536];
        struct sockaddr_in from;
        socklen_t fromlen = sizeof from;
        ssize_t n;
        alarm(30); /* never outlive a test that forgot us */
        fd = bind_loopback(SOCK_DGRAM, &port);
        if (fd < 0 || publish_port(argv[3], port) != 0) return 1;
        n = recvfrom(fd, req, sizeof req, 0, (struct sockaddr *)&from, &fromlen);
        /* The code below reads bytes 0 to 11, the last four being the id. A recvfrom error, -1,
           stops here too. */
        if (n < 12) return 1;
        /* The dump is closed before any reply goes out, so a client that has its answer finds the
           file complete. */
        if (argc >= 5) {
            FILE *f = fopen(argv[4], "w");
            ssize_t i;
            if (f == NULL) return 1;
            for (i = 0; i < n; ++i)
                fprintf(f, "%02X%s", req[i], i + 1 < n ? " " : "\n");
            fclose(f);
        }
        if (strcmp(mode, "reply") == 0) return reply_to(fd, &from, req, (int)n, 0) == 0 ? 0 : 1;
        /* Both replies leave from the same socket, the one with the wrong id first; only the id
           marks the stranger. */
        if (strcmp(mode, "stranger") == 0)
            return reply_to(fd, &from, req, (int)n, 1) == 0 &&
                           reply_to(fd, &from, req, (int)n, 0) == 0
                       ? 0
                       : 1;
        if (strcmp(mode, "garbage") == 0) {
            unsigned char bad[16];
            memcpy(bad, req, 12);
            bad[6] = 0x10; /* a TST response whose counted string overruns */
            bad[7] = 0x01;
            /* The count 0x4000 announces 16384 bytes, yet the datagram ends right after it, at 14
               bytes. */
            bad[12] = 0x40;
            bad[13] = 0x00;
            return sendto(fd, bad, 14, 0, (struct sockaddr *)&from, fromlen) == 14 ? 0 : 1;
        }
        if (strcmp(mode, "silent") == 0) {
            /* No handler is installed, so the SIGALRM from alarm(30) ends the process instead of
               letting pause return. */
            pause();
            return 0;
        }
        return 2;
    }
    fprintf(stderr, "usage: htcp_peer free-port tcp|udp | serve reply|stranger|garbage|silent "
                    "PORTFILE [REQFILE]\n");
    return 64;
}
