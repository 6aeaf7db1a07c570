/* SPDX-License-Identifier: Apache-2.0 */
/* Calls may_request() of docs/requests.md: the permission each method
 * needs, a tree refused for an ACL below it, and the reasons in words. */
#include "driver.h"

#include <unistd.h>

#include "doc_example.c"

/* Returns the verdict for the caller to CHECK, and counts a reason lacking `why_has` as a failure
   of its own, so one call can fail twice. A NULL `why_has` leaves the reason unchecked. */
static int judged(TOLVkoblCache *cache, const TOLVkoblUser *user, const char *method,
                  const char *depth, const char *path, int flags, const char *why_has) {
    char *why = NULL;
    int ok = may_request(cache, user, method, depth, path, flags, &why);
    if (why_has != NULL && (why == NULL || strstr(why, why_has) == NULL)) {
        fprintf(stderr, "%s %s: reason '%s' lacks '%s'\n", method, path, why ? why : "(none)",
                why_has);
        ++driver_failures;
    }
    free(why);
    return ok;
}

int main(void) {
    TOLVkoblInit();
    mkdir("site", 0777);
    mkdir("site/team", 0777);
    mkdir("site/team/private", 0777);
    driver_write("site/.kobl", "<kobl>\n"
                               "<entry><any-user/><allow><read/><list/></allow></entry>\n"
                               "<entry><person><dn>/C=XY/CN=Ann Smith</dn></person>\n"
                               "  <allow><write/></allow></entry>\n"
                               "</kobl>\n");
    driver_write("site/page.html", "x");
    driver_write("site/team/private/.kobl", "<kobl/>\n");
    mkdir("site/broken", 0777);
    driver_write("site/broken/.kobl", "<kobl>\n<entry>\n");
    driver_write("site/broken/page.html", "x");
    mkdir("lists", 0777);
    /* The file name is the list's URL percent-encoded, %3A for the colon and %2F for each slash,
       as the ACL of shared.html names it. */
    driver_write("lists/https%3A%2F%2Fexample.org%2Fwriters", "/C=XY/CN=Cy Doe\n");
    driver_write("site/shared.html", "x");
    driver_write("site/.kobl:shared.html",
                 "<kobl>\n<entry><cred><auri>https://example.org/writers</auri></cred>\n"
                 "  <allow><read/><write/></allow></entry>\n</kobl>\n");
    TOLVkoblCache *cache = TOLVkoblCacheNew(16);
    TOLVkoblDNlistCache *lists = TOLVkoblDNlistCacheNew(16);
    TOLVkoblUser *ann = requester(lists, "/C=XY/CN=Ann Smith", "lists");
    TOLVkoblUser *bo = requester(lists, "/C=XY/CN=Bo Chen", "lists");
    TOLVkoblUser *cy = requester(lists, "/C=XY/CN=Cy Doe", "lists");
    int major = 0;
    CHECK(ann != NULL && bo != NULL && cy != NULL);

    CHECK(
        judged(cache, bo, "GET", NULL, "site/page.html", 0, "entry 1 (site/.kobl:2) grants read"));
    CHECK(!judged(cache, bo, "PUT", NULL, "site/page.html", 0,
                  "entry 2 (site/.kobl:3) would grant write but lacks dn /C=XY/CN=Ann Smith"));
    CHECK(judged(cache, ann, "PUT", NULL, "site/page.html", 0, "grants write"));
    /* Entry 1 grants read to any user, yet the same GET needs admin once the flag marks the path
       as an ACL name. */
    CHECK(!judged(cache, bo, "GET", NULL, "site/.kobl", TOLV_REQUEST_ACL_NAME,
                  "no entry grants admin"));
    /* A listing of one level is no walk of the tree; a deep one is refused. */
    CHECK(judged(cache, bo, "PROPFIND", "1", "site/team", TOLV_REQUEST_DIRECTORY, NULL));
    /* Differs from the accepted call above only in the missing depth, which counts as a deep walk
       and so meets the ACL in private. */
    CHECK(!judged(cache, bo, "PROPFIND", NULL, "site/team", TOLV_REQUEST_DIRECTORY,
                  "the tree holds the ACL file site/team/private/.kobl"));
    /* Ann's write permission does not help: the ACL file further down still refuses the whole
       tree. Deleting a single page, next, has no tree to search. */
    CHECK(!judged(cache, ann, "DELETE", NULL, "site/team", TOLV_REQUEST_DIRECTORY,
                  "the tree holds the ACL file"));
    CHECK(judged(cache, ann, "DELETE", NULL, "site/page.html", 0, NULL));
    /* An unloadable ACL refuses, and says why in lint's words. */
    CHECK(!judged(cache, ann, "GET", NULL, "site/broken/page.html", 0,
                  "site/broken/.kobl:3: not well-formed XML"));
    /* Cy writes through the list that holds him; Bo is on no list. */
    CHECK(judged(cache, cy, "PUT", NULL, "site/shared.html", 0,
                 "entry 1 (site/.kobl:shared.html:2) grants write"));
    CHECK(!judged(cache, bo, "PUT", NULL, "site/shared.html", 0,
                  "lacks dn-list https://example.org/writers"));
    /* Only the major number is asked for, the other two arguments being NULL. */
    CHECK(strcmp(TOLVversion(&major, NULL, NULL), "") != 0 && major == TOLVANEX_VERSION_MAJOR);

    /* The users go first, then the list cache they were made with. */
    TOLVkoblUserFree(ann);
    TOLVkoblUserFree(bo);
    TOLVkoblUserFree(cy);
    TOLVkoblDNlistCacheFree(lists);
    TOLVkoblCacheFree(cache);
    return driver_failures != 0;
}
