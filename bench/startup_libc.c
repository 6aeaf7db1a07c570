/* SPDX-License-Identifier: Apache-2.0 */
/* The start-up peer: a CGI program of the same shape as startup_cgi.c that
 * links the C library only. */
#include <stdio.h>
#include <stdlib.h>

int main(void) {
    const char *query = getenv("QUERY_STRING");
    printf("Content-Type: text/plain\r\n\r\n%s\n", query != NULL ? query : "");
    return 0;
}
