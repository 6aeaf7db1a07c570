/* SPDX-License-Identifier: Apache-2.0 */
/* Calls show() of docs/files.md: the governing ACL printed, or none. */
#include "driver.h"

#include <unistd.h>

#include "doc_example.c"

int main(void) {
    TOLVkoblInit(); /* as every host does first */
    mkdir("site", 0777);
    mkdir("site/docs", 0777);
    mkdir("bare", 0777);
    mkdir("broken", 0777);
    driver_write("site/.kobl", "<kobl><entry><cred><auri>kobl:any-user</auri></cred>"
                               "<allow><read/></allow></entry></kobl>\n");
    driver_write("broken/.kobl", "<kobl><entry>");

    /* What show() prints goes to a file for inspection. */
    fflush(stdout);
    int saved = dup(1);
    FILE *capture = freopen("shown.txt", "w", stdout);
    CHECK(capture != NULL);
    CHECK(show("site/docs/page.html") == 1);
    CHECK(show("bare/page.html") == 0);
    CHECK(show("broken/page.html") == 0);
    fflush(stdout);
    dup2(saved, 1);

    char text[512] = "";
    FILE *in = fopen("shown.txt", "r");
    CHECK(in != NULL);
    if (in != NULL) {
        size_t n = fread(text, 1, sizeof text - 1, in);
        text[n] = '\0';
        fclose(in);
    }
    CHECK(strstr(text, "<auri>kobl:any-user</auri>") != NULL);
    CHECK(strstr(text, "<read/>") != NULL);
    /* Only the one loadable ACL was printed. */
    const char *entry = strstr(text, "<entry>");
    CHECK(entry != NULL && strstr(entry + 1, "<entry>") == NULL);
    return driver_failures != 0;
}
