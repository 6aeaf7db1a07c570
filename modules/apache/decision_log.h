/* SPDX-License-Identifier: Apache-2.0 */
/* The decision log (TolvanexDecisionLog) and the per-process counters shown
 * by mod_status: what the request path calls to tell what it decided. */
#ifndef TOLV_DECISION_LOG_H
#define TOLV_DECISION_LOG_H

#include "decision_record.h"
#include "mod_tolvanex.h"

const char *tolv_set_decision_log(cmd_parms *cmd, void *dummy, const char *arg);

#define TOLV_DECISION_LOG_COMMAND                                                                  \
    AP_INIT_TAKE1("TolvanexDecisionLog", tolv_set_decision_log, NULL, RSRC_CONF,                   \
                  "Where one JSON line per judged request goes: a file, |program, or off")

/* Registers the hooks that open the logs and show the counters. */
void tolv_decision_log_hooks(apr_pool_t *p);

/* The caches whose figures the status page shows (either may be null). */
void tolv_status_caches(const TOLVkoblCache *acl_cache, const TOLVkoblDNlistCache *dnlist_cache);

/* 1 when the request's server writes a decision log, so the deciding
 * entries must be found. */
int tolv_decision_log_on(const request_rec *r);

/* The judgement that decides the request (the last one noted counts). */
void tolv_note_judgement(request_rec *r, const char *dn, const TOLVkoblUser *user, const char *path,
                         const tolv_judgement *j);
/* A refusal beyond the judgement noted, or without one. */
void tolv_note_refusal(request_rec *r, const char *dn, const char *why);

/* The request's decision is made: counted, and logged when the server
 * logs decisions. */
void tolv_decision_done(request_rec *r, int allowed);

void tolv_count_unloadable(void);
void tolv_count_dnlist_unfinished(void);

#endif
