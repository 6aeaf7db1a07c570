/* SPDX-License-Identifier: Apache-2.0 */
/* Calls export_policy() of docs/xacml.md: a policy of entries without
 * credentials reads back as the ACL it came from, one naming a credential is
 * written but refused when read back (as the page warns), and a missing ACL
 * writes nothing. */
#include "driver.h"

#include <unistd.h>

#include "doc_example.c"

static char *printed(const TOLVkoblAcl *acl) {
    char *text = NULL;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (stream == NULL) exit(2);
    TOLVkoblAclPrint(acl, stream);
    fclose(stream);
    return text;
}

int main(void) {
    TOLVkoblInit(); /* as every host does first */
    driver_write(".kobl", "<kobl><entry><allow><read/><list/></allow><deny><write/></deny></entry>"
                          "<entry><allow><exec/></allow></entry></kobl>\n");
    CHECK(export_policy(".kobl", "policy.xml", "https://example.org/site/") == 1);
    TOLVkoblAcl *original = TOLVkoblAclLoadFile(".kobl");
    TOLVkoblAcl *read_back = TOLVxacmlAclLoadFile("policy.xml");
    CHECK(original != NULL && read_back != NULL);
    if (original != NULL && read_back != NULL) {
        char *a = printed(original), *b = printed(read_back);
        CHECK(strcmp(a, b) == 0);
        free(a);
        free(b);
    }
    TOLVkoblAclFree(original);
    TOLVkoblAclFree(read_back);

    driver_write("named.kobl", "<kobl><entry><cred><auri>dn:/C=XY/O=Example/CN=Ann+Smith</auri>"
                               "</cred><allow><read/></allow></entry></kobl>\n");
    CHECK(export_policy("named.kobl", "named.xml", "https://example.org/site/") == 1);
    CHECK(access("named.xml", F_OK) == 0);
    CHECK(TOLVxacmlAclLoadFile("named.xml") == NULL);

    CHECK(export_policy("missing.kobl", "none.xml", "https://example.org/") == 0);
    CHECK(access("none.xml", F_OK) != 0);
    return driver_failures != 0;
}
