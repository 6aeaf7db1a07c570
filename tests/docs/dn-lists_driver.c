/* SPDX-License-Identifier: Apache-2.0 */
/* Calls is_staff() of docs/dn-lists.md on the example site's lists. */
#include "driver.h"

#include "doc_example.c"

/* Builds a user whose one credential is a person with this DN and passes on the verdict of
   is_staff(). A failed setup exits with 2, so it cannot be mistaken for a failed check, which
   makes main return 1. */
static int staff(const char *dn, const char *lists) {
    TOLVkoblCred *cred = TOLVkoblCredNew("person");
    if (cred == NULL || !TOLVkoblCredAddValue(cred, "dn", dn)) exit(2);
    TOLVkoblUser *user = TOLVkoblUserNew(cred);
    if (user == NULL) exit(2);
    int result = is_staff(user, lists);
    TOLVkoblUserFree(user);
    return result;
}

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    char lists[4096];
    snprintf(lists, sizeof lists, "%s/dn-lists", argv[1]);
    /* A directory without list files: Ann, accepted from the example's lists, must be refused
       here. */
    mkdir("empty", 0777);
    CHECK(staff("/C=XY/O=Example/CN=Ann Smith", lists) == 1);
    CHECK(staff("/C=XY/O=Example/CN=Bo Chen", lists) == 1);
    CHECK(staff("/C=XY/O=Example/CN=Cy Doe", lists) == 0);
    CHECK(staff("/C=XY/O=Example/CN=Ann Smith", "empty") == 0);
    return driver_failures != 0;
}
