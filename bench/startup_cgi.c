/* SPDX-License-Identifier: Apache-2.0 */
/* A trivial CGI program linked to the shared library, as a web server starts
 * one per request: "url" reads a form value and encodes it, "acl FILE" also
 * loads an ACL. */
#include "tolvanex.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    char *value = TOLVhttpGetCGI("name");
    char *encoded = TOLVhttpUrlEncode(value);
    int loaded = 0;
    if (argc > 2 && strcmp(argv[1], "acl") == 0) {
        TOLVkoblAcl *acl = TOLVkoblAclLoadFile(argv[2]);
        loaded = acl != NULL;
        TOLVkoblAclFree(acl);
        if (!loaded) return 1;
    }
    printf("Content-Type: text/plain\r\n\r\n%s %s %d\n", value, encoded, loaded);
    free(value);
    free(encoded);
    return 0;
}
