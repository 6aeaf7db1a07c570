/* SPDX-License-Identifier: Apache-2.0 */
/* What the module tells the site, free of any server so that it is tested
 * without one: a judged request as one line of the decision log, the entries
 * that decided it, and the module's counters as mod_status shows them. */
#ifndef TOLV_DECISION_RECORD_H
#define TOLV_DECISION_RECORD_H

#include <apr_pools.h>
#include <apr_time.h>

#include <tolvanex.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of an ACL that decided a request. */
typedef struct {
    int number;       /* from 1, in the ACL's order */
    const char *file; /* the ACL file it is written in, or null */
    int line;         /* where it begins, from 1; 0 when unknown */
} tolv_entry_ref;

/* A judged request. Strings may be null (written as null) and need not be
 * valid UTF-8: bytes that are not are written as the text \xHH. */
typedef struct {
    apr_time_t time;
    const char *id; /* the request's id (UNIQUE_ID), or null */
    const char *method;
    const char *uri;  /* the path, without the query, which may hold secrets */
    const char *file; /* the file judged, or null when none was */
    const char *dn;   /* slash form, decoded, or null */
    const char *const *credentials;
    int ncredentials;
    const char *needed;  /* permissions in words ("read list"), or null */
    const char *granted; /* the same */
    int allowed;         /* the decision */
    int subrequest;
    int redirect;    /* an internal redirect (an error document, a rewrite, ...) */
    int truncated;   /* texts were shortened to keep the line within a bound */
    const char *acl; /* the governing ACL file, or null */
    const tolv_entry_ref *entries;
    int nentries;
    int cached;         /* 1, 0, or -1 when no ACL was looked up */
    const char *reason; /* why the ACL cannot be loaded, or null */
    const char *why;    /* the decision in words, or null */
} tolv_decision;

/* The decision as one JSON object on one line ending in "\n", allocated in
 * `p`; null when memory ran out. */
char *tolv_decision_json(apr_pool_t *p, const tolv_decision *d);

/* As tolv_decision_json, in at most `limit` bytes: when the whole line is
 * longer, its texts are cut (at a character's start) and its lists
 * shortened, step by step, and "truncated" is true; null when even the
 * shortest form is longer (never with a limit of 4096 or more) or memory ran
 * out. A pipe takes a write of up to PIPE_BUF bytes whole, so a line within
 * it cannot be mixed with another process's, however long the URI a client
 * sends. */
char *tolv_decision_json_within(apr_pool_t *p, const tolv_decision *d, size_t limit);

/* What one entry did, as TOLVkoblAclExplainUser tells it. */
typedef struct {
    int index; /* from 0 */
    int applied;
    TOLVkoblPerm granted;
    TOLVkoblPerm refused;
} tolv_verdict;

/* Which entries decided: when every needed permission was granted, those
 * that granted one; else those that refused one of the missing ones (none
 * when nothing refused, only nothing granted). Their indexes go to `out`
 * (room for n); returns how many. */
int tolv_deciding_entries(const tolv_verdict *verdicts, int n, TOLVkoblPerm needed,
                          TOLVkoblPerm granted, int *out);

/* The permissions in words, as TOLV_PERMS has them ("read list"), in `p`. */
const char *tolv_perm_words(apr_pool_t *p, TOLVkoblPerm perm);

/* A process's figures. */
typedef struct {
    apr_uint64_t judged, allowed, refused;
    apr_uint64_t unloadable;        /* lookups that met an unloadable ACL */
    apr_uint64_t dnlist_unfinished; /* DN-list walks that could not finish */
    apr_uint64_t log_lost;          /* decision-log lines that could not be written */
} tolv_counts;

typedef struct {
    apr_uint64_t hits, misses, reloads, evictions, entries;
} tolv_cache_figures;

#define TOLV_STATUS_SHORT 1   /* the "?auto" form: "Name: value" lines */
#define TOLV_STATUS_NOTABLE 2 /* HTML without a table */

/* The figures of process `pid` in the form `flags` asks for, in `p`. */
char *tolv_status_text(apr_pool_t *p, int flags, long pid, const tolv_counts *counts,
                       const tolv_cache_figures *acl_cache, const tolv_cache_figures *dnlist_cache);

#ifdef __cplusplus
}
#endif

#endif
