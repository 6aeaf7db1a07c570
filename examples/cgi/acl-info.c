/* SPDX-License-Identifier: Apache-2.0 */
/* acl-info: a CGI program that tells the client what the ACLs of the site let
 * it do with the page named by the "path" parameter, and why it may ask. */
#define _XOPEN_SOURCE 700

#include <tolvanex.h>

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Text to be shown in a page, with the five markup characters escaped.
 * Returns a new string, or null when memory runs out. */
static char *html_escape(const char *text) {
    size_t n = 0;
    const char *p;
    char *out, *q;
    for (p = text; *p != '\0'; ++p)
        n += (*p == '&' || *p == '<' || *p == '>' || *p == '"' || *p == '\'') ? 6 : 1;
    out = malloc(n + 1);
    if (out == NULL) return NULL;
    for (p = text, q = out; *p != '\0'; ++p) {
        const char *rep = NULL;
        switch (*p) {
        case '&':
            rep = "&amp;";
            break;
        case '<':
            rep = "&lt;";
            break;
        case '>':
            rep = "&gt;";
            break;
        case '"':
            rep = "&quot;";
            break;
        case '\'':
            rep = "&#39;";
            break;
        default:
            *q++ = *p;
            continue;
        }
        q += sprintf(q, "%s", rep);
    }
    *q = '\0';
    return out;
}

/* Appends one labelled value, escaped; an empty value shows as a dash. */
static void print_field(TOLVhttpBody *body, const char *id, const char *label, const char *value) {
    char *escaped = html_escape(value != NULL && value[0] != '\0' ? value : "-");
    TOLVhttpPrintf(body, "<dt>%s</dt><dd id=\"%s\">%s</dd>\n", label, id,
                   escaped != NULL ? escaped : "(out of memory)");
    free(escaped);
}

/* The form in which the server hands over the client's name. A name that
 * starts with "/" is the slash form whatever the server (mod_ssl's legacy
 * format). Otherwise the server software decides: lighttpd gives the
 * one-line form with spaces, Apache httpd (mod_ssl) and nginx RFC 2253; for
 * any other server the library tells the forms apart (a " = " means the
 * one-line form, else RFC 2253). */
static int dn_form(const char *dn) {
    const char *software = getenv("SERVER_SOFTWARE");
    if (dn[0] == '/') return TOLV_DN_SLASH;
    if (software == NULL) return TOLV_DN_AUTO;
    if (strncmp(software, "lighttpd", 8) == 0) return TOLV_DN_ONELINE;
    if (strncmp(software, "Apache", 6) == 0 || strncmp(software, "nginx", 5) == 0)
        return TOLV_DN_RFC2253;
    return TOLV_DN_AUTO;
}

/* The site's root: TOLV_SITE_ROOT from the environment, else the one this
 * program was built with (-DTOLV_SITE_ROOT="..."), else DOCUMENT_ROOT. Under
 * an alias such as /cgi-bin/ some servers set DOCUMENT_ROOT to the alias's
 * directory, so a server that maps one should set TOLV_SITE_ROOT. */
static const char *site_root(void) {
    const char *root = getenv("TOLV_SITE_ROOT");
    if (root != NULL && root[0] != '\0') return root;
#ifdef TOLV_SITE_ROOT
    return TOLV_SITE_ROOT;
#else
    return getenv("DOCUMENT_ROOT");
#endif
}

/* Whether a relative path tries to leave the directory it starts from. */
static int has_dotdot(const char *path) {
    const char *p = path;
    while (*p != '\0') {
        size_t len = strcspn(p, "/");
        if (len == 2 && p[0] == '.' && p[1] == '.') return 1;
        p += len;
        while (*p == '/')
            ++p;
    }
    return 0;
}

/* Names of the permissions in a set, space-separated, into buf. */
static const char *perm_names(TOLVkoblPerm perm, char *buf, size_t size) {
    int bit;
    buf[0] = '\0';
    if (perm == TOLV_PERM_NONE) return "none";
    for (bit = TOLV_PERM_READ; bit <= TOLV_PERM_ADMIN; bit <<= 1) {
        const char *name = (perm & bit) ? TOLVkoblPermToChar(bit) : NULL;
        if (name == NULL) continue;
        if (buf[0] != '\0') strncat(buf, " ", size - strlen(buf) - 1);
        strncat(buf, name, size - strlen(buf) - 1);
    }
    return buf;
}

static int finish(TOLVhttpBody *body, const char *frame_from, const char *status) {
    if (!TOLVhttpPrintFooter(body, frame_from)) TOLVhttpPrintf(body, "</body>\n</html>\n");
    printf("Status: %s\n", status);
    printf("Content-Type: text/html; charset=utf-8\n");
    TOLVhttpWriteOut(body);
    fflush(stdout);
    TOLVhttpBodyFree(body);
    return 0;
}

static void start_page(TOLVhttpBody *body, const char *frame_from) {
    if (!TOLVhttpPrintHeader(body, frame_from))
        TOLVhttpPrintf(body, "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
                             "<title>ACL information</title></head>\n<body>\n");
}

int main(void) {
    TOLVhttpBody body;
    const char *docroot_env = site_root();
    const char *client_dn = getenv("SSL_CLIENT_S_DN");
    const char *server_perms = getenv("TOLV_PERMS");
    const char *client_host = getenv("REMOTE_HOST");
    char docroot[PATH_MAX], target[PATH_MAX], granted_buf[64], others_buf[64];
    char *path, *dn = NULL, *joined, *aclname;
    const char *rel, *refusal = NULL, *status = "400 Bad Request";
    TOLVkoblUser *user = NULL;
    TOLVkoblAcl *acl;
    size_t rootlen;
    int lists_read = 1;

    TOLVkoblInit();
    TOLVhttpBodyInit(&body);
    path = TOLVhttpGetCGI("path");
    if (path == NULL || docroot_env == NULL || realpath(docroot_env, docroot) == NULL) {
        start_page(&body, "/");
        TOLVhttpPrintf(&body, "<h1>Server error</h1>\n<p id=\"error\">No site root is set.</p>\n");
        free(path);
        return finish(&body, "/", "500 Internal Server Error");
    }
    rootlen = strlen(docroot);

    /* The path is taken below the document root only: no ".." component,
     * and, once symbolic links are resolved, still inside the root. */
    rel = path;
    while (*rel == '/')
        ++rel;
    if (path[0] == '\0') {
        refusal = "Give the page as the path parameter.";
    } else if (has_dotdot(rel)) {
        refusal = "The path leaves the document root.";
    } else if ((joined = malloc(rootlen + strlen(rel) + 2)) == NULL) {
        refusal = "Out of memory.", status = "500 Internal Server Error";
    } else {
        sprintf(joined, "%s/%s", docroot, rel);
        if (realpath(joined, target) == NULL) {
            refusal = "There is no such page.", status = "404 Not Found";
        } else if (strcmp(docroot, "/") != 0 &&
                   (strncmp(target, docroot, rootlen) != 0 ||
                    (target[rootlen] != '/' && target[rootlen] != '\0'))) {
            refusal = "The path leaves the document root.";
        }
        free(joined);
    }
    /* The frame nearest to the page, or to the root when there is no page. */
    start_page(&body, refusal == NULL ? target : docroot);
    TOLVhttpPrintf(&body, "<h1>ACL information</h1>\n<dl>\n");
    print_field(&body, "path", "Path", path);
    if (refusal != NULL) {
        TOLVhttpPrintf(&body, "</dl>\n<p id=\"error\">%s</p>\n", refusal);
        free(path);
        return finish(&body, docroot, status);
    }

    /* The client as the ACLs know it: its certificate name and its host. A
     * name the slash form cannot carry faithfully is not used: the client
     * is then taken for an anonymous one. */
    if (client_dn != NULL && client_dn[0] != '\0') {
        dn = TOLVkoblDNtoSlash(client_dn, dn_form(client_dn));
        if (dn == NULL) print_field(&body, "dn-refused", "Name given but refused", client_dn);
    }
    print_field(&body, "dn", "Your distinguished name", dn);
    if (dn != NULL) {
        TOLVkoblCred *cred = TOLVkoblCredNew("person");
        if (cred != NULL && TOLVkoblCredAddValue(cred, "dn", dn) == 1) {
            user = TOLVkoblUserNew(cred);
            if (user == NULL) TOLVkoblCredFree(cred);
        } else {
            TOLVkoblCredFree(cred);
        }
    }
    if (client_host != NULL && client_host[0] != '\0') {
        TOLVkoblCred *cred = TOLVkoblCredNew("dns");
        if (cred != NULL && TOLVkoblCredAddValue(cred, "hostname", client_host) == 1) {
            if (user == NULL) {
                user = TOLVkoblUserNew(cred);
                if (user == NULL) TOLVkoblCredFree(cred);
            } else {
                TOLVkoblUserAddCred(user, cred);
            }
        } else {
            TOLVkoblCredFree(cred);
        }
    }
    /* DN lists come from TOLV_DN_LISTS, which the server configuration sets.
     * A walk that could not read every list may have missed one that denies:
     * nothing is granted then. */
    if (user != NULL) lists_read = TOLVkoblUserLoadDNlists(user, NULL);

    aclname = TOLVkoblFileFindAclname(target);
    acl = aclname != NULL && lists_read ? TOLVkoblAclLoadFile(aclname) : NULL;
    print_field(&body, "acl", "ACL file",
                aclname == NULL
                    ? "none"
                    : aclname + (strncmp(aclname, docroot, rootlen) == 0 ? rootlen : 0));
    if (acl == NULL) {
        print_field(&body, "granted", "You may", "none");
        print_field(&body, "others", "Others may", "none");
        TOLVhttpPrintf(&body, "</dl>\n<p id=\"note\">%s</p>\n",
                       aclname == NULL ? "No ACL governs this page."
                       : !lists_read   ? "The DN lists cannot be read."
                                       : "The ACL cannot be read.");
    } else {
        print_field(&body, "granted", "You may",
                    perm_names(TOLVkoblAclTestUser(acl, user), granted_buf, sizeof granted_buf));
        print_field(&body, "others", "Others may",
                    perm_names(TOLVkoblAclTestexclUser(acl, user), others_buf, sizeof others_buf));
        TOLVhttpPrintf(&body, "</dl>\n");
    }
    /* What a module in front of this program decided, when one did. */
    if (server_perms != NULL) {
        TOLVhttpPrintf(&body, "<dl>\n");
        print_field(&body, "server-perms", "The server granted", server_perms);
        TOLVhttpPrintf(&body, "</dl>\n");
    }
    TOLVkoblAclFree(acl);
    TOLVkoblUserFree(user);
    free(aclname);
    free(dn);
    free(path);
    return finish(&body, target, "200 OK");
}
