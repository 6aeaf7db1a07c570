/* Calls may_write() of docs/users.md: write granted to a DN, to a DN list,
 * and never without an ACL. */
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
    /* No ACL, no access. */
    CHECK(may_write("bare/page.html", "/C=XY/O=Example/CN=Ann Smith", 3) == 0);
    return driver_failures != 0;
}
