/* SPDX-License-Identifier: Apache-2.0 */
/* TolvanexDecisionLog: one JSON line per judged request and sub-request, to
 * a file or a piped program opened by the parent as httpd's own logs are;
 * and the counters of each process, shown by mod_status. */

#include "decision_log.h"

#include <http_core.h>
#include <http_log.h>
#include <http_protocol.h>
#include <mod_status.h>

#include <apr_atomic.h>
#include <apr_hash.h>
#include <apr_optional_hooks.h>
#include <apr_strings.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Counts how requests were decided and, where a server asks for it, writes one JSON line for each
   decision. While the configuration is read, the directive leaves a target in the server's config,
   and open_logs later opens it in the parent so that the children inherit the handle. During a
   request the note functions keep facts in the request's pool; tolv_decision_done then counts the
   outcome, joins those facts with the request's own fields and writes the line. Notes must
   therefore come before it, and what they point at must live until then. The counters are static,
   so the status page shows those of the process that answers. */
APLOG_USE_MODULE(tolvanex);

struct tolv_log_target {
    const char *spec; /* a file's absolute name or "|program" */
    /* Set for an explicit "off"; spec and file then stay null, so code must test this before it
       reads spec. */
    int off;
    apr_file_t *file; /* opened by the parent */
    size_t limit;     /* the longest line written whole */
};

/* ------------------------------------------------------------------ */
/* Counters                                                           */
/* ------------------------------------------------------------------ */

enum { JUDGED, ALLOWED, REFUSED, UNLOADABLE, DNLIST_UNFINISHED, LOG_LOST, NCOUNTERS };
/* Indexed by the enum above. Threads of one process raise these together, hence the atomic calls
   for every read and increment. */
static volatile apr_uint64_t counters[NCOUNTERS];
static const TOLVkoblCache *status_acl_cache;
static const TOLVkoblDNlistCache *status_dnlist_cache;

void tolv_count_unloadable(void) {
    apr_atomic_inc64(&counters[UNLOADABLE]);
}
void tolv_count_dnlist_unfinished(void) {
    apr_atomic_inc64(&counters[DNLIST_UNFINISHED]);
}

/* The pointers are kept, not the figures: show_status reads through them on each status request,
   so the caches must outlive that use. */
void tolv_status_caches(const TOLVkoblCache *acl_cache, const TOLVkoblDNlistCache *dnlist_cache) {
    status_acl_cache = acl_cache;
    status_dnlist_cache = dnlist_cache;
}

static void cache_figures(const TOLVkoblCacheStats *s, tolv_cache_figures *f) {
    f->hits = s->hits;
    f->misses = s->misses;
    f->reloads = s->reloads;
    f->evictions = s->evictions;
    f->entries = s->entries;
}

static int show_status(request_rec *r, int flags) {
    tolv_counts c;
    tolv_cache_figures acl, dnlist;
    TOLVkoblCacheStats stats;
    /* Zeroed first, so a cache that is absent or gives no statistics shows as zeros and not as
       stack contents. */
    memset(&acl, 0, sizeof acl);
    memset(&dnlist, 0, sizeof dnlist);
    /* Each counter is read on its own, not as one snapshot. Since tolv_decision_done raises JUDGED
       before ALLOWED or REFUSED, the two may briefly fall short of the total while requests are
       running. */
    c.judged = apr_atomic_read64(&counters[JUDGED]);
    c.allowed = apr_atomic_read64(&counters[ALLOWED]);
    c.refused = apr_atomic_read64(&counters[REFUSED]);
    c.unloadable = apr_atomic_read64(&counters[UNLOADABLE]);
    c.dnlist_unfinished = apr_atomic_read64(&counters[DNLIST_UNFINISHED]);
    c.log_lost = apr_atomic_read64(&counters[LOG_LOST]);
    if (status_acl_cache != NULL && TOLVkoblCacheGetStats(status_acl_cache, &stats))
        cache_figures(&stats, &acl);
    if (status_dnlist_cache != NULL && TOLVkoblDNlistCacheGetStats(status_dnlist_cache, &stats))
        cache_figures(&stats, &dnlist);
    /* The flags of mod_status are mapped to the module's own, so the code that builds the text
       needs no httpd header. */
    ap_rputs(tolv_status_text(r->pool,
                              (flags & AP_STATUS_SHORT ? TOLV_STATUS_SHORT : 0) |
                                  (flags & AP_STATUS_NOTABLE ? TOLV_STATUS_NOTABLE : 0),
                              (long)getpid(), &c, &acl, &dnlist),
             r);
    return OK;
}

/* ------------------------------------------------------------------ */
/* The directive and the files                                        */
/* ------------------------------------------------------------------ */

const char *tolv_set_decision_log(cmd_parms *cmd, void *dummy, const char *arg) {
    tolv_server_conf *conf = ap_get_module_config(cmd->server->module_config, &tolvanex_module);
    /* Zeroed memory leaves file null, which marks the target as not yet opened for open_logs and
       log_of. */
    tolv_log_target *t = apr_pcalloc(cmd->pool, sizeof *t);
    (void)dummy;
    if (strcasecmp(arg, "off") == 0) {
        t->off = 1;
    } else if (arg[0] == '|') {
        /* Bars and blanks are skipped together, so "|" and "|  " both end at the terminator and
           are refused while the configuration is read. */
        if (arg[strspn(arg, "| \t")] == '\0')
            return "TolvanexDecisionLog: a piped log needs a program after '|'";
        t->spec = arg;
    } else {
        /* A relative name is resolved against ServerRoot here, so two spellings such as "logs/d"
           and its absolute form give the same spec and share one file in open_logs. An empty name,
           or one that cannot be resolved, becomes null and is refused below. */
        t->spec = arg[0] != '\0' ? ap_server_root_relative(cmd->pool, arg) : NULL;
        if (t->spec == NULL)
            return apr_psprintf(cmd->pool,
                                "TolvanexDecisionLog takes a file, |program or off, not '%s'", arg);
    }
    conf->decision_log = t;
    return NULL;
}

static apr_status_t open_target(apr_pool_t *p, const tolv_log_target *t, apr_file_t **file) {
    if (t->spec[0] == '|') {
        piped_log *pl = ap_open_piped_log(p, t->spec + 1);
        /* The piped-log call gives no status code, so a general error stands in for the reason. */
        if (pl == NULL) return APR_EGENERAL;
        *file = ap_piped_log_write_fd(pl);
        return APR_SUCCESS;
    }
    /* Who asked for what is for the site's administrators only. */
    return apr_file_open(
        file, t->spec, APR_FOPEN_WRITE | APR_FOPEN_APPEND | APR_FOPEN_CREATE | APR_FOPEN_LARGEFILE,
        APR_FPROT_UREAD | APR_FPROT_UWRITE | APR_FPROT_GREAD, p);
}

/* Servers naming one log share its file. */
static int open_logs(apr_pool_t *pconf, apr_pool_t *plog, apr_pool_t *ptemp, server_rec *s) {
    /* Maps a spec to its open file. It lives in the temporary pool because it serves this one
       pass; the files themselves belong to pconf and are closed when that pool is cleared at a
       restart. */
    apr_hash_t *opened = apr_hash_make(ptemp);
    server_rec *v;
    (void)plog;
    for (v = s; v != NULL; v = v->next) {
        const tolv_server_conf *conf = ap_get_module_config(v->module_config, &tolvanex_module);
        tolv_log_target *t = conf->decision_log;
        apr_file_t *file;
        apr_status_t rv;
        /* The file test passes over a target already opened in this pass, in case several servers
           reach the same one. */
        if (t == NULL || t->off || t->file != NULL) continue;
        file = apr_hash_get(opened, t->spec, APR_HASH_KEY_STRING);
        if (file == NULL) {
            rv = open_target(pconf, t, &file);
            if (rv != APR_SUCCESS) {
                ap_log_error(APLOG_MARK, APLOG_STARTUP | APLOG_CRIT, rv, v,
                             TOLVLOGNO(00101) "TolvanexDecisionLog %s cannot be opened", t->spec);
                /* Anything but OK or DECLINED from this hook stops httpd from starting, so a
                   server does not run without the log it was told to keep. */
                return DONE;
            }
            apr_hash_set(opened, t->spec, APR_HASH_KEY_STRING, file);
        }
        t->file = file;
        /* Processes write to one pipe, which keeps only short writes whole;
         * appends to a file are whole at any length. */
        t->limit = t->spec[0] == '|' ? PIPE_BUF : (size_t)-1;
    }
    return OK;
}

void tolv_decision_log_hooks(apr_pool_t *p) {
    (void)p;
    /* This hook runs in the parent, before children are created and give up its privileges, so
       they can write to files they could not open themselves. */
    ap_hook_open_logs(open_logs, NULL, NULL, APR_HOOK_MIDDLE);
    /* An optional hook lets the module load even when mod_status is absent; show_status is then
       not called. */
    APR_OPTIONAL_HOOK(ap, status_hook, show_status, NULL, NULL, APR_HOOK_MIDDLE);
}

/* The one test of whether a decision is to be logged: null when the directive is missing, is
   "off", or its file has not been opened. Callers may use file and limit without further checks. */
static const tolv_log_target *log_of(const request_rec *r) {
    const tolv_server_conf *conf = ap_get_module_config(r->server->module_config, &tolvanex_module);
    const tolv_log_target *t = conf->decision_log;
    return t != NULL && !t->off && t->file != NULL ? t : NULL;
}

int tolv_decision_log_on(const request_rec *r) {
    return log_of(r) != NULL;
}

/* ------------------------------------------------------------------ */
/* What a request's judgement noted                                   */
/* ------------------------------------------------------------------ */

/* Kept with the request's pool, which internal redirects share: `r` tells
 * whose they are. */
typedef struct {
    const request_rec *r;
    int judged;
    const char *dn;
    const TOLVkoblUser *user;
    const char *path;
    tolv_judgement j;
    const char *why; /* a refusal beyond the judgement's */
} tolv_facts;

#define TOLV_FACTS_KEY "tolvanex-decision"

/* Finds the notes of this very request. A redirected request finds its predecessor's notes under
   the same key in the shared pool; as their r differs, they are ignored, or replaced by a fresh
   zeroed set when make is set. Returns null when there are none and make is 0. */
static tolv_facts *facts_of(request_rec *r, int make) {
    void *data = NULL;
    tolv_facts *f;
    apr_pool_userdata_get(&data, TOLV_FACTS_KEY, r->pool);
    f = data;
    if (f != NULL && f->r == r) return f;
    if (!make) return NULL;
    f = apr_pcalloc(r->pool, sizeof *f);
    f->r = r;
    apr_pool_userdata_setn(f, TOLV_FACTS_KEY, NULL, r->pool);
    return f;
}

/* Only the decision log reads what is noted. */
void tolv_note_judgement(request_rec *r, const char *dn, const TOLVkoblUser *user, const char *path,
                         const tolv_judgement *j) {
    tolv_facts *f;
    if (log_of(r) == NULL) return;
    f = facts_of(r, 1);
    f->judged = 1;
    f->dn = dn;
    f->user = user;
    f->path = path;
    /* The struct is copied, but pointers inside it, like dn, user and path, are stored as they are
       and must stay valid until the line is written. */
    f->j = *j;
    /* Drops a refusal noted earlier, so that the last judgement stands alone. */
    f->why = NULL;
}

/* Leaves judged and the judgement's fields untouched. After a judgement the line keeps its
   permissions and entries but shows this why; without one, those fields stay null. */
void tolv_note_refusal(request_rec *r, const char *dn, const char *why) {
    tolv_facts *f;
    if (log_of(r) == NULL) return;
    f = facts_of(r, 1);
    f->dn = dn;
    f->why = why;
}

/* ------------------------------------------------------------------ */
/* The line                                                           */
/* ------------------------------------------------------------------ */

static const char *cred_words(apr_pool_t *p, const TOLVkoblCred *cred) {
    /* The words come from malloc, so they are copied to the pool and freed here. Null means
       failure and makes describe give up the line. */
    char *words = TOLVkoblCredWords(cred);
    const char *copy;
    if (words == NULL) return NULL;
    copy = apr_pstrdup(p, words);
    free(words);
    return copy;
}

/* The id of the request the client sent, which sub-requests and internal
 * redirects share. */
static const char *request_id(const request_rec *r) {
    const char *id;
    /* Main is followed before prev: a sub-request made by a redirected request first climbs to
       that request, then back to the one the client sent. */
    while (r->main != NULL)
        r = r->main;
    while (r->prev != NULL)
        r = r->prev;
    id = apr_table_get(r->subprocess_env, "UNIQUE_ID");
    /* log_id may itself be null; the line then has "id":null. */
    return id != NULL ? id : r->log_id;
}

/* Fills d from the request and its notes. Returns 0 only when a credential could not be put into
   words; missing notes still give a line, with the request's own fields and the outcome. */
static int describe(request_rec *r, const tolv_facts *f, int allowed, tolv_decision *d) {
    const TOLVkoblCred *c;
    const char **creds;
    int n = 0;
    memset(d, 0, sizeof *d);
    d->time = apr_time_now();
    d->id = request_id(r);
    d->method = r->method;
    d->uri = r->uri;
    d->allowed = allowed;
    d->subrequest = r->main != NULL;
    d->redirect = r->prev != NULL;
    /* Three states: -1 is written as null, meaning no judgement was noted, and 0 or 1 as false or
       true. */
    d->cached = -1;
    if (f == NULL) return 1;
    d->dn = f->dn;
    if (f->user != NULL) {
        for (c = f->user->creds; c != NULL; c = c->next)
            n++;
        /* Room for at least one pointer, so that a user without credentials does not ask for zero
           bytes. */
        creds = apr_palloc(r->pool, sizeof *creds * (n > 0 ? n : 1));
        for (n = 0, c = f->user->creds; c != NULL; c = c->next)
            if ((creds[n++] = cred_words(r->pool, c)) == NULL) return 0;
        d->credentials = creds;
        d->ncredentials = n;
    }
    d->why = f->why;
    if (!f->judged) return 1;
    d->file = f->path;
    d->needed = tolv_perm_words(r->pool, f->j.needed);
    d->granted = tolv_perm_words(r->pool, f->j.granted);
    d->acl = f->j.aclname;
    d->cached = f->j.cached;
    d->reason = f->j.reason;
    /* A refusal noted beyond the judgement takes precedence over the judgement's own explanation. */
    if (d->why == NULL) d->why = f->j.why;
    if (f->j.deciding != NULL) {
        /* The array must hold tolv_entry_ref items, as APR keeps its elements untyped. */
        d->entries = (const tolv_entry_ref *)f->j.deciding->elts;
        d->nentries = f->j.deciding->nelts;
    }
    return 1;
}

void tolv_decision_done(request_rec *r, int allowed) {
    const tolv_log_target *t = log_of(r);
    tolv_decision d;
    const char *line = NULL;
    /* Stands as the error when no line could be made, as rv is otherwise set only by the write. */
    apr_status_t rv = APR_ENOMEM;
    /* Counted before the log is looked up, so servers without a decision log are counted too. */
    apr_atomic_inc64(&counters[JUDGED]);
    apr_atomic_inc64(&counters[allowed ? ALLOWED : REFUSED]);
    if (t == NULL) return;
    if (describe(r, facts_of(r, 0), allowed, &d))
        line = tolv_decision_json_within(r->pool, &d, t->limit);
    /* The whole line goes out in one call, so that lines from several processes do not mix;
       t->limit has kept it short enough for a pipe. */
    if (line != NULL) rv = apr_file_write_full(t->file, line, strlen(line), NULL);
    /* The increment returns the old value, so only the first loss in a process sees 0 and is
       reported, while later ones are just counted. */
    if (rv != APR_SUCCESS && apr_atomic_inc64(&counters[LOG_LOST]) == 0)
        ap_log_rerror(APLOG_MARK, APLOG_ERR, rv, r,
                      TOLVLOGNO(00102) "TolvanexDecisionLog %s: a decision could not be written "
                                       "(told once per process; mod_status counts the rest)",
                      t->spec);
}
