/* SPDX-License-Identifier: Apache-2.0 */
/* libxml2 is loaded on first use: URL and CGI functions leave it unloaded, an
 * ACL load brings it in, and a host that parsed documents itself (built with
 * WITH_HOST_LIBXML2 and linked with libxml2) shares its one libxml2 with the
 * library in every function that takes the host's tree. */
#define _GNU_SOURCE
#include "tolvanex.h"

#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef WITH_HOST_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

/* Counts the libxml2 objects mapped into the process around calls to the library, and exits
   non-zero with a message at the first count or result that is wrong. Built one way, it parses
   this text itself, hands the tree to the parse functions and expects one copy at the end. Built
   the other, it expects none until an ACL file is loaded, so the order of the calls in main is
   part of the test. */
static const char acl_text[] = "<?xml version=\"1.0\"?>\n<kobl version=\"0.9.0\"><entry><cred>"
                               "<auri>dn:/C=XY/O=Example/CN=Someone</auri></cred>"
                               "<allow><read/></allow></entry></kobl>\n";

/* Returning 0 keeps dl_iterate_phdr going through every loaded object; a non-zero return would
   stop it early and could hide a second copy. The match is on part of the path, so a versioned
   name such as libxml2.so.2 counts too. */
static int count_libxml2(struct dl_phdr_info *info, size_t size, void *data) {
    (void)size;
    if (strstr(info->dlpi_name, "libxml2.so") != NULL) ++*(int *)data;
    return 0;
}

static int libxml2_instances(void) {
    int n = 0;
    dl_iterate_phdr(count_libxml2, &n);
    return n;
}

static int fail(const char *what) {
    fprintf(stderr, "%s\n", what);
    return EXIT_FAILURE;
}

static int one_entry(TOLVkoblAcl *acl) {
    return acl != NULL && acl->entries != NULL && acl->entries->next == NULL;
}

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
#ifdef WITH_HOST_LIBXML2
    TOLVkoblInit();
    xmlDocPtr doc =
        xmlReadMemory(acl_text, (int)strlen(acl_text), "acl.xml", NULL, XML_PARSE_NOBLANKS);
    if (doc == NULL) return fail("the host cannot parse");
    TOLVkoblAcl *parsed = TOLVkoblAclParse(doc, xmlDocGetRootElement(doc), NULL);
    if (!one_entry(parsed)) return fail("the host's document did not read");
    /* The root's first child is the entry itself, as the text has no space between the two tags
       and XML_PARSE_NOBLANKS drops blank nodes. */
    TOLVkoblEntry *entry = KOBLparseEntry(xmlDocGetRootElement(doc)->children);
    if (entry == NULL || entry->allowed != TOLV_PERM_READ)
        return fail("the host's entry did not read");
    TOLVkoblEntryFree(entry);
    xmlFreeDoc(doc);

    /* Freed after the document it was read from, so the ACL must not depend on the host's tree by
       now. */
    TOLVkoblAclFree(parsed);

    /* An XACML policy (the file named by the first argument) read from the
     * host's tree. */
    if (argc < 2) return fail("no policy file named");
    doc = xmlReadFile(argv[1], NULL, 0);
    if (doc == NULL) return fail("the host cannot parse the policy");
    TOLVkoblAcl *from_policy = TOLVxacmlAclParse(doc, xmlDocGetRootElement(doc), NULL);
    if (from_policy == NULL || from_policy->entries == NULL)
        return fail("the host's policy did not read");
    TOLVkoblAclFree(from_policy);
    xmlFreeDoc(doc);
    if (libxml2_instances() != 1) return fail("more than one libxml2 in the process");
    return EXIT_SUCCESS;
#else
    if (libxml2_instances() != 0) return fail("libxml2 loaded at start-up");
    char *encoded = TOLVhttpUrlEncode("a b/c");
    char *decoded = TOLVhttpUrlDecode("a%20b");
    char *value = TOLVhttpGetCGI("name");
    if (encoded == NULL || decoded == NULL || value == NULL) return fail("coding failed");
    free(encoded);
    free(decoded);
    free(value);
    if (libxml2_instances() != 0) return fail("libxml2 loaded by URL or CGI functions");

    const char *tmpdir = getenv("TMPDIR");
    if (tmpdir == NULL || *tmpdir == '\0') tmpdir = P_tmpdir;
    char buffer[4096];
    /* snprintf returns the length the full name needs, so 4096 or more means the name was cut and
       the XXXXXX that mkstemp fills in may be lost. */
    if (snprintf(buffer, sizeof buffer, "%s/tolvanex-acl-XXXXXX", tmpdir) >= (int)sizeof buffer)
        return fail("temporary directory name too long");
    int fd = mkstemp(buffer);
    if (fd < 0) return fail("no temporary file");
    if (write(fd, acl_text, strlen(acl_text)) != (ssize_t)strlen(acl_text)) return fail("write");
    close(fd);
    TOLVkoblAcl *acl = TOLVkoblAclLoadFile(buffer);
    /* Removed before the result is checked, so a failed load leaves no file behind. */
    unlink(buffer);
    if (!one_entry(acl)) return fail("the ACL did not load");
    TOLVkoblAclFree(acl);
    if (libxml2_instances() != 1) return fail("libxml2 not loaded once by the ACL load");
    return EXIT_SUCCESS;
#endif
}
