/* SPDX-License-Identifier: Apache-2.0 */
/* A program built against the installed library. */
#include <tolvanex.h>

#include <stdlib.h>
#include <string.h>

int main(void) {
    char *encoded = TOLVhttpUrlEncode("a b");
    int ok = encoded != NULL && strcmp(encoded, "a%20b") == 0;
    free(encoded);
    return ok && TOLVkoblInit() == 1 ? EXIT_SUCCESS : EXIT_FAILURE;
}
