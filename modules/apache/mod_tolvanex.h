/* SPDX-License-Identifier: Apache-2.0 */
/* What the files of mod_tolvanex share: the module record, its server
 * configuration, and a judgement as the request path makes it and the
 * decision log tells it. */
#ifndef MOD_TOLVANEX_H
#define MOD_TOLVANEX_H

#include <httpd.h>
#include <http_config.h>

#include <tolvanex.h>

extern module AP_MODULE_DECLARE_DATA tolvanex_module;

/* The module's own message numbers, in the form of httpd's APLOGNO but
 * apart from httpd's, so that a search for one finds this module. */
#define TOLVLOGNO(n) "TOLV" #n ": "

typedef struct tolv_log_target tolv_log_target;

typedef struct {
    int cache_entries;             /* -1: not set */
    tolv_log_target *decision_log; /* null: not set */
} tolv_server_conf;

/* One path judged: its ACL, the permissions granted and why. */
typedef struct {
    TOLVkoblPerm needed;
    TOLVkoblPerm granted;
    int decided;         /* an ACL was read and tested */
    const char *aclname; /* absolute, or null */
    const char *why;
    int cached;                   /* the ACL came from the cache: 1, 0; -1 not looked up */
    const char *reason;           /* why the ACL cannot be loaded, or null */
    apr_array_header_t *deciding; /* tolv_entry_ref of the deciding entries, or null */
} tolv_judgement;

#endif
