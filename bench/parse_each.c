/* SPDX-License-Identifier: Apache-2.0 */
/* The peer of the audit benchmark: loads each ACL file named on standard
 * input, one a line, with the library's loader, and prints how many loaded. */
#include <tolvanex.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    char line[8192];
    long loaded = 0, failed = 0;
    TOLVkoblInit();
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        TOLVkoblAcl *acl = TOLVkoblAclLoadFile(line);
        if (acl != NULL)
            ++loaded;
        else
            ++failed;
        TOLVkoblAclFree(acl);
    }
    printf("%ld loaded, %ld failed\n", loaded, failed);
    return failed != 0;
}
