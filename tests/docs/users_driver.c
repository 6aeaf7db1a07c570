/* SPDX-License-Identifier: Apache-2.0 */
/* Calls may_write() of docs/users.md: write granted to a DN, to a DN list,
 * never when the DN lists cannot all be read, and never without an ACL. */
#include "driver.h"

#include "doc_example.c"

int main(int argc, char **argv) {
    TOLVkoblInit(); /* as every host does first */
    if (argc != 2) return 2;
    char lists[4096];
    snprintf(lists, sizeof lists, "%s/dn-lists", argv[1]);
    mkdir("site", 0777);
    mkdir("bare", 0777);
    driver_write("site/.kobl", "<kobl>"
                               "<entry><cred><auri>dn:/C=XY/O=Example/CN=Ann+Smith</auri></cred>"
                               "<allow><read/><write/></allow></entry>"
                               "<entry><cred><auri>https://example.org/lists/staff</auri></cred>"
                               "<cred><auri>nist-loa:2</auri></cred>"
                               "<allow><write/></allow></entry>"
                               "</kobl>\n");

    /* Nobody is on a list while the lists are elsewhere. */
    setenv("TOLV_DN_LISTS", "bare", 1);
    CHECK(may_write("site/page.html", "/C=XY/O=Example/CN=Ann Smith", 0) == 1);
    CHECK(may_write("site/page.html", "/C=XY/O=Example/CN=Bo Chen", 3) == 0);
    /* Bo Chen is staff: write at level 2 of assurance or more. */
    setenv("TOLV_DN_LISTS", lists, 1);
    CHECK(may_write("site/page.html", "/C=XY/O=Example/CN=Bo Chen", 3) == 1);
    CHECK(may_write("site/page.html", "/C=XY/O=Example/CN=Bo Chen", 1) == 0);
    CHECK(may_write("site/page.html", "/C=XY/O=Example/CN=Cy Doe", 3) == 0);
    /* A DN-list walk that cannot finish (more than 10,000 entries) denies,
     * even what the ACL grants the DN itself. */
    mkdir("many", 0777);
    for (int i = 0; i <= 10000; ++i) {
        char name[64];
        snprintf(name, sizeof name, "many/f%d", i);
        driver_write(name, "");
    }
    setenv("TOLV_DN_LISTS", "many", 1);
    CHECK(may_write("site/page.html", "/C=XY/O=Example/CN=Ann Smith", 0) == 0);
    setenv("TOLV_DN_LISTS", lists, 1);
    /* No ACL, no access. */
    CHECK(may_write("bare/page.html", "/C=XY/O=Example/CN=Ann Smith", 3) == 0);
    return driver_failures != 0;
}
