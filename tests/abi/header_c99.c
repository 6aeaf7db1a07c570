/* SPDX-License-Identifier: Apache-2.0 */
/* The public header under strict C99, without libxml2's include path, and a
 * few calls through the shared library. */
#include "tolvanex.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

/* Callback for TOLVkoblAclExplainUser; arg is the caller's int, raised by one for each call. */
static void count_entries(const TOLVkoblEntryVerdict *verdict, void *arg) {
    (void)verdict;
    ++*(int *)arg;
}

/* Returns 1 for a failure so that main can add up the results and go on, reporting every failed
   check in one run. This file does not include stdio.h itself, so tolvanex.h has to bring in
   fprintf and stderr. */
static int check(int ok, const char *what) {
    if (!ok) fprintf(stderr, "failed: %s\n", what);
    return ok ? 0 : 1;
}

int main(void) {
    int failures = 0;
    char *encoded;
    char *slash;
    TOLVkoblCred *cred;
    TOLVkoblAcl *acl;
    TOLVkoblEntry *entry;
    TOLVhttpBody body;
    TOLVkoblCache *cache;
    /* Starts null so that the refused lookup below can be seen to leave no reference behind. */
    TOLVkoblAclRef *ref = NULL;
    TOLVkoblCacheStats stats;
    int explained = 0;

    failures += check(TOLVkoblInit() == 1, "init");
    failures += check(strcmp(TOLVkoblPermToChar(TOLV_PERM_LIST), "list") == 0, "perm name");
    /* The name is given in upper case on purpose: the lookup has to ignore case. */
    failures += check(TOLVkoblPermFromChar("ADMIN") == TOLV_PERM_ADMIN, "perm value");
    /* Indexes 0 to 5 hold the rows; index 6 holds the end marks, -1 and NULL. */
    failures += check(tolv_perm_vals[6] == -1 && tolv_perm_syms[6] == NULL, "table ends");
    failures += check(TOLVerrorLogFunc == NULL && debugfile == NULL, "variables start null");

    /* Slashes and equals signs stay as they are and the space becomes a plus sign. The caller
       releases the result with free. */
    encoded = TOLVhttpUrlMildencode("/C=XY/CN=Ann Smith");
    failures += check(encoded != NULL && strcmp(encoded, "/C=XY/CN=Ann+Smith") == 0, "mildencode");
    free(encoded);

    cred = TOLVkoblCredNew("person");
    /* The blanks around the value are dropped and the inner one is encoded, which gives
       dn:/CN=A+B. */
    failures += check(cred != NULL && TOLVkoblCredAddValue(cred, "dn", " /CN=A B ") == 1, "cred");
    failures += check(cred != NULL && strcmp(cred->auri, "dn:/CN=A+B") == 0, "cred auri");
    TOLVkoblCredFree(cred);

    /* The second version node's names, called through the shared library. */
    slash = TOLVkoblDNtoSlash("CN=Ann Smith,O=Example,C=XY", TOLV_DN_RFC2253);
    /* The RFC 2253 form names the most specific part first, so the parts come out in reverse
       order. The space stays a space here. */
    failures += check(slash != NULL && strcmp(slash, "/C=XY/O=Example/CN=Ann Smith") == 0, "dn");
    free(slash);
    acl = TOLVkoblAclNew();
    entry = TOLVkoblEntryNew();
    TOLVkoblEntryAllowPerm(entry, TOLV_PERM_READ);
    TOLVkoblAclAddEntry(acl, entry);
    /* The entry has no credentials, so it grants read even to a null user. The && completes the
       call before explained is read. */
    failures +=
        check(TOLVkoblAclExplainUser(acl, NULL, 0, count_entries, &explained) == TOLV_PERM_READ &&
                  explained == 1,
              "explain");
    TOLVkoblAclFree(acl);
    TOLVhttpBodyInit(&body);
    TOLVhttpPrintf(&body, "%s", "text");
    TOLVhttpBodyFree(&body);
    failures += check(body.first == NULL && body.size == 0, "body release");
    cache = TOLVkoblCacheNew(4);
    failures += check(cache != NULL, "cache");
    /* A null request must fail, and TOLVkoblAclRefGet must accept the null reference. */
    failures += check(TOLVkoblCacheLookup(cache, NULL, 0, &ref, NULL) == TOLV_LOOKUP_FAILED &&
                          ref == NULL && TOLVkoblAclRefGet(ref) == NULL,
                      "cache refusal");
    failures += check(TOLVkoblCacheGetStats(cache, &stats) == 1 && stats.entries == 0, "stats");
    TOLVkoblAclRefRelease(ref);
    TOLVkoblCacheFree(cache);

    /* The third version node's names, called through the shared library. */
    {
        char words[32];
        int major = -1;
        TOLVkoblDNlistCache *lists = TOLVkoblDNlistCacheNew(4);
        /* major began as -1, so a match shows that the library filled it in and agrees with the
           header. The other two outputs may be null. */
        failures += check(strcmp(TOLVversion(&major, NULL, NULL), "") != 0 &&
                              major == TOLVANEX_VERSION_MAJOR,
                          "version");
        failures += check(TOLVkoblRequestPerm("COPY", 0) == (TOLV_PERM_WRITE | TOLV_PERM_READ) &&
                              TOLVkoblRequestActsOnTree("PROPFIND", "1") == 0,
                          "request rule");
        /* The result 9 is the length of "read list" without its closing null. */
        failures +=
            check(TOLVkoblPermWords(TOLV_PERM_READ | TOLV_PERM_LIST, words, sizeof words) == 9 &&
                      strcmp(words, "read list") == 0,
                  "perm words");
        failures += check(TOLVkoblTreeCheck(NULL, NULL, 0, NULL, NULL) == 0, "tree refusal");
        failures += check(lists != NULL && TOLVkoblDNlistCacheLoad(lists, NULL, "") == 1 &&
                              TOLVkoblDNlistCacheLoad(NULL, NULL, "") == 0,
                          "dn-list cache");
        TOLVkoblDNlistCacheFree(lists);
    }

    /* Programs compiled against the header have these offsets built in, so moving a field would
       break them without any link error. */
    failures += check(offsetof(TOLVkoblCred, auri) == 0 && offsetof(TOLVkoblEntry, creds) == 0,
                      "record layout");
    failures += check(offsetof(TOLVhtcpMessage, trans_id) == 8, "htcp header layout");
    return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
