/* SPDX-License-Identifier: Apache-2.0 */
/* mod_tolvanex: the authorization provider "tolvanex" for httpd 2.4.
 * "Require tolvanex" grants a request when the ACL governing the file it maps
 * to grants the permission the request needs; every doubt is a refusal. Built
 * on the public interface of libtolvanex only. */

#include <httpd.h>
#include <http_config.h>
#include <http_core.h>
#include <http_log.h>
#include <http_protocol.h>
#include <http_request.h>
#include <ap_provider.h>
#include <mod_auth.h>
#include <mod_ssl.h>

#include <apr_atomic.h>
#include <apr_optional.h>
#include <apr_shm.h>
#include <apr_strings.h>
#include <apr_uri.h>

#include <ctype.h>
#include <limits.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__has_include)
#if __has_include(<linux/openat2.h>) && defined(SYS_openat2)
#include <linux/openat2.h>
#define TOLV_HAVE_OPENAT2 1
#endif
#endif

#include <tolvanex.h>

#include "decision_log.h"
#include "whole_number.h"

APLOG_USE_MODULE(tolvanex);

/* ACL files a process holds unless TolvanexCacheEntries says otherwise: a
 * few hundred kilobytes for typical ACLs, enough for a site's directories. */
#define TOLV_DEFAULT_CACHE_ENTRIES 1024
#define TOLV_MAX_CACHE_ENTRIES 10000000

/* ------------------------------------------------------------------ */
/* Configuration                                                      */
/* ------------------------------------------------------------------ */

typedef struct {
    const char *dnlists; /* with dnlists_set: the search path; else the library's default */
    int dnlists_set;
    int xacml; /* -1: not set */
} tolv_dir_conf;

static void *create_server_conf(apr_pool_t *p, server_rec *s) {
    tolv_server_conf *conf = apr_pcalloc(p, sizeof *conf);
    (void)s;
    conf->cache_entries = -1;
    return conf;
}

static void *merge_server_conf(apr_pool_t *p, void *basev, void *addv) {
    const tolv_server_conf *base = basev, *add = addv;
    tolv_server_conf *conf = apr_pcalloc(p, sizeof *conf);
    conf->cache_entries = add->cache_entries >= 0 ? add->cache_entries : base->cache_entries;
    conf->decision_log = add->decision_log != NULL ? add->decision_log : base->decision_log;
    return conf;
}

static void *create_dir_conf(apr_pool_t *p, char *dir) {
    tolv_dir_conf *conf = apr_pcalloc(p, sizeof *conf);
    (void)dir;
    conf->xacml = -1;
    return conf;
}

static void *merge_dir_conf(apr_pool_t *p, void *basev, void *addv) {
    const tolv_dir_conf *base = basev, *add = addv;
    tolv_dir_conf *conf = apr_pcalloc(p, sizeof *conf);
    if (add->dnlists_set) {
        conf->dnlists = add->dnlists;
        conf->dnlists_set = 1;
    } else {
        conf->dnlists = base->dnlists;
        conf->dnlists_set = base->dnlists_set;
    }
    conf->xacml = add->xacml >= 0 ? add->xacml : base->xacml;
    return conf;
}

static const char *set_cache_entries(cmd_parms *cmd, void *dummy, const char *arg) {
    const char *err = ap_check_cmd_context(cmd, GLOBAL_ONLY);
    tolv_server_conf *conf = ap_get_module_config(cmd->server->module_config, &tolvanex_module);
    apr_int64_t value;
    (void)dummy;
    if (err != NULL) return err;
    if (!tolv_whole_number(arg, TOLV_MAX_CACHE_ENTRIES, &value))
        return apr_psprintf(cmd->pool,
                            "TolvanexCacheEntries takes a whole number of ACL files from 0 "
                            "(no cache) to %d, not '%s'",
                            TOLV_MAX_CACHE_ENTRIES, arg);
    conf->cache_entries = (int)value;
    return NULL;
}

/* Relative directories are taken from the server root, as httpd does for
 * every other path; an empty one is a mistake rather than a wish. */
static const char *set_dnlists(cmd_parms *cmd, void *dirconf, const char *arg) {
    tolv_dir_conf *conf = dirconf;
    char *copy = apr_pstrdup(cmd->pool, arg), *state = NULL, *piece;
    const char *result = NULL;
    size_t n = strlen(arg);
    if (n == 0 || arg[0] == ':' || arg[n - 1] == ':' || strstr(arg, "::") != NULL)
        return apr_psprintf(cmd->pool,
                            "TolvanexDNLists takes directories separated by ':', none of them "
                            "empty, not '%s'",
                            arg);
    for (piece = apr_strtok(copy, ":", &state); piece != NULL;
         piece = apr_strtok(NULL, ":", &state)) {
        const char *full = ap_server_root_relative(cmd->pool, piece);
        if (full == NULL)
            return apr_psprintf(cmd->pool, "TolvanexDNLists: invalid directory '%s'", piece);
        result = result == NULL ? full : apr_pstrcat(cmd->pool, result, ":", full, NULL);
    }
    conf->dnlists = result;
    conf->dnlists_set = 1;
    return NULL;
}

static const char *set_xacml(cmd_parms *cmd, void *dirconf, int on) {
    tolv_dir_conf *conf = dirconf;
    (void)cmd;
    conf->xacml = on ? 1 : 0;
    return NULL;
}

static const command_rec tolvanex_cmds[] = {
    AP_INIT_TAKE1("TolvanexCacheEntries", set_cache_entries, NULL, RSRC_CONF,
                  "ACL files each server process keeps parsed (0: none, every request "
                  "loads its ACL afresh)"),
    AP_INIT_TAKE1("TolvanexDNLists", set_dnlists, NULL, RSRC_CONF | ACCESS_CONF,
                  "DN-list directories, separated by ':'"),
    AP_INIT_FLAG("TolvanexXacmlLookup", set_xacml, NULL, RSRC_CONF | ACCESS_CONF,
                 "On: look for XACML directory ACLs instead of .kobl files"),
    TOLV_DECISION_LOG_COMMAND,
    {NULL},
};

/* ------------------------------------------------------------------ */
/* Process state                                                      */
/* ------------------------------------------------------------------ */

static TOLVkoblCache *acl_cache;          /* this process's, made in child_init */
static TOLVkoblDNlistCache *dnlist_cache; /* the same */
static server_rec *report_server;         /* where the library's reports go */
static APR_OPTIONAL_FN_TYPE(ssl_var_lookup) * ssl_lookup;
/* Every combination of the five permissions in words, for TOLV_PERMS. */
#define TOLV_PERM_WORDS 32
static const char *perm_words[TOLV_PERM_WORDS];
static module *speling_module; /* mod_speling, when loaded */

/* Fingerprints of unloadable ACL files already reported, shared by every
 * process of the server so that a broken file is reported once per change
 * and not once per child. Direct-mapped: a collision only repeats a line. */
#define TOLV_REPORTED_SLOTS 512
static volatile apr_uint64_t *reported;

static uint64_t mix(uint64_t h, const void *data, size_t n) {
    const unsigned char *b = data;
    size_t i;
    for (i = 0; i < n; i++)
        h = (h ^ b[i]) * 1099511628211ULL;
    return h;
}

/* 1 the first time this state of the file is seen by any process. */
static int first_report_of(apr_pool_t *p, const char *name) {
    uint64_t h = mix(14695981039346656037ULL, name, strlen(name));
    apr_finfo_t st;
    volatile apr_uint64_t *slot;
    apr_status_t rv;
    memset(&st, 0, sizeof st);
    rv = apr_stat(&st, name,
                  APR_FINFO_IDENT | APR_FINFO_SIZE | APR_FINFO_TYPE | APR_FINFO_PROT |
                      APR_FINFO_MTIME | APR_FINFO_CTIME,
                  p);
    if (rv == APR_SUCCESS || rv == APR_INCOMPLETE) {
        h = mix(h, &st.device, sizeof st.device);
        h = mix(h, &st.inode, sizeof st.inode);
        h = mix(h, &st.size, sizeof st.size);
        h = mix(h, &st.filetype, sizeof st.filetype);
        h = mix(h, &st.protection, sizeof st.protection);
        h = mix(h, &st.mtime, sizeof st.mtime);
        h = mix(h, &st.ctime, sizeof st.ctime);
    } else {
        h = mix(h, &rv, sizeof rv);
    }
    if (h == 0) h = 1;
    if (reported == NULL) return 1;
    slot = &reported[h % TOLV_REPORTED_SLOTS];
    return apr_atomic_xchg64(slot, h) != h;
}

/* The memory goes with the configuration's pool, which unmaps it. */
static apr_status_t forget_reported(void *data) {
    if (reported == data) reported = NULL;
    return APR_SUCCESS;
}

/* The library's own progress reports, at trace2 when that level is on. */
static void library_report(const char *file, int line, int priority, const char *format, ...) {
    server_rec *s = report_server;
    char text[1024];
    va_list ap;
    (void)priority;
    if (s == NULL || !APLOG_MODULE_IS_LEVEL(s, APLOG_MODULE_INDEX, APLOG_TRACE2)) return;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    ap_log_error(APLOG_MARK, APLOG_TRACE2, 0, s, TOLVLOGNO(00001) "library %s:%d: %s", file, line,
                 text);
}

/* The hook points into this module, which a restart unloads. */
static apr_status_t unhook_reports(void *data) {
    (void)data;
    if (TOLVerrorLogFunc == library_report) TOLVerrorLogFunc = NULL;
    report_server = NULL;
    /* The words are the configuration pool's. */
    memset(perm_words, 0, sizeof perm_words);
    return APR_SUCCESS;
}

static int post_config(apr_pool_t *pconf, apr_pool_t *plog, apr_pool_t *ptemp, server_rec *s) {
    static int initialised;
    server_rec *v;
    int i;
    apr_shm_t *shm;
    apr_status_t rv;
    (void)plog;
    (void)ptemp;
    if (!initialised) {
        /* Still one thread: the library's set-up must precede every parse. */
        TOLVkoblInit();
        initialised = 1;
    }
    report_server = s;
    for (i = 0; i < TOLV_PERM_WORDS; i++)
        perm_words[i] = tolv_perm_words(pconf, (TOLVkoblPerm)i);
    speling_module = ap_find_linked_module("mod_speling.c");
    ssl_lookup = APR_RETRIEVE_OPTIONAL_FN(ssl_var_lookup);
    if (ssl_lookup == NULL)
        ap_log_error(APLOG_MARK, APLOG_NOTICE, 0, s,
                     TOLVLOGNO(00002) "mod_ssl is not loaded: Require tolvanex judges "
                                      "every client without a DN");
    TOLVerrorLogFunc = NULL;
    for (v = s; v != NULL; v = v->next)
        if (APLOG_MODULE_IS_LEVEL(v, APLOG_MODULE_INDEX, APLOG_TRACE2))
            TOLVerrorLogFunc = library_report;
    apr_pool_cleanup_register(pconf, NULL, unhook_reports, apr_pool_cleanup_null);

    /* Anonymous, so inherited by the children and by nothing else. */
    rv = apr_shm_create(&shm, TOLV_REPORTED_SLOTS * sizeof(apr_uint64_t), NULL, pconf);
    if (rv != APR_SUCCESS) {
        ap_log_error(APLOG_MARK, APLOG_WARNING, rv, s,
                     TOLVLOGNO(00003) "no shared memory for the unloadable-ACL reports: "
                                      "each process reports on its own");
        reported = NULL;
    } else {
        reported = apr_shm_baseaddr_get(shm);
        memset((void *)reported, 0, TOLV_REPORTED_SLOTS * sizeof(apr_uint64_t));
        apr_pool_cleanup_register(pconf, (void *)reported, forget_reported, apr_pool_cleanup_null);
    }
    return OK;
}

/* The cache's figures when the process ends. The cache itself is left to
 * the end of the process: a worker thread may still be in a lookup. */
static apr_status_t report_cache(void *data) {
    TOLVkoblCacheStats stats;
    if (report_server != NULL && TOLVkoblCacheGetStats(data, &stats))
        ap_log_error(APLOG_MARK, APLOG_DEBUG, 0, report_server,
                     TOLVLOGNO(00004) "ACL cache of process %" APR_PID_T_FMT ": %" APR_UINT64_T_FMT
                                      " hits, %" APR_UINT64_T_FMT " misses, %" APR_UINT64_T_FMT
                                      " reloads, %" APR_UINT64_T_FMT
                                      " evictions, %" APR_UINT64_T_FMT
                                      " entries, %" APR_UINT64_T_FMT " bytes",
                     getpid(), (apr_uint64_t)stats.hits, (apr_uint64_t)stats.misses,
                     (apr_uint64_t)stats.reloads, (apr_uint64_t)stats.evictions,
                     (apr_uint64_t)stats.entries, (apr_uint64_t)stats.bytes);
    return APR_SUCCESS;
}

/* One cache per process, shared by its threads. */
static void child_init(apr_pool_t *pchild, server_rec *s) {
    const tolv_server_conf *conf = ap_get_module_config(s->module_config, &tolvanex_module);
    int entries = conf->cache_entries >= 0 ? conf->cache_entries : TOLV_DEFAULT_CACHE_ENTRIES;
    acl_cache = TOLVkoblCacheNew((size_t)entries);
    /* A walk without its cache cannot finish, so a DN is never judged
     * without the lists that name it. */
    dnlist_cache = TOLVkoblDNlistCacheNew((size_t)entries);
    tolv_status_caches(acl_cache, dnlist_cache);
    if (dnlist_cache == NULL)
        ap_log_error(APLOG_MARK, APLOG_ERR, 0, s,
                     TOLVLOGNO(00015) "no memory for the DN-list cache: this process refuses "
                                      "every request from a client with a DN");
    if (acl_cache == NULL) {
        ap_log_error(APLOG_MARK, APLOG_ERR, 0, s,
                     TOLVLOGNO(00005) "no memory for the ACL cache: this process refuses "
                                      "every request guarded by Require tolvanex");
        return;
    }
    apr_pool_cleanup_register(pchild, acl_cache, report_cache, apr_pool_cleanup_null);
}

/* ------------------------------------------------------------------ */
/* Sub-requests the module makes only to learn what the server would do */
/* ------------------------------------------------------------------ */

typedef struct {
    int probing;
    int judged;   /* the module has judged this request */
    int unasked;  /* httpd passes it without authorization: judged in fixups */
    int handling; /* a directory's handler runs: what it looks up is for a listing */
    int hidden;   /* a listing's entry refused: it must look absent */
    int refused;  /* the module refused it */
    int linked;   /* not asked, it reaches a guarded file through a link */
    /* The user this request made, for its sub-requests and internal
     * redirects to share while what it was made from is the same. */
    struct tolv_made_user *made;
} tolv_request_state;

static tolv_request_state *request_state(request_rec *r) {
    tolv_request_state *st = ap_get_module_config(r->request_config, &tolvanex_module);
    if (st == NULL) {
        st = apr_pcalloc(r->pool, sizeof *st);
        ap_set_module_config(r->request_config, &tolvanex_module, st);
    }
    return st;
}

/* A probe is never run: it is looked at and destroyed, so it needs no
 * decision (and must not make one, which would probe again). */
static int is_probe(const request_rec *r) {
    const tolv_request_state *st;
    if (r->main == NULL) return 0;
    st = ap_get_module_config(r->main->request_config, &tolvanex_module);
    return st != NULL && st->probing;
}

static request_rec *probe_uri(request_rec *r, const char *escaped_uri) {
    tolv_request_state *st = request_state(r);
    request_rec *rr;
    st->probing++;
    rr = ap_sub_req_method_uri("GET", escaped_uri, r, NULL);
    st->probing--;
    return rr;
}

/* The path the request is judged by: a missing file's whole path, as the
 * directory walk leaves its unmatched tail in path_info. */
static const char *judged_path(request_rec *r) {
    if (r->filename == NULL || r->filename[0] != '/') return NULL;
    if (r->finfo.filetype == APR_NOFILE && r->path_info != NULL && r->path_info[0] != '\0')
        return apr_pstrcat(r->pool, r->filename, r->path_info, NULL);
    return r->filename;
}

/* ------------------------------------------------------------------ */
/* The permission a request needs                                     */
/* ------------------------------------------------------------------ */

static int names_acl(apr_pool_t *p, const char *path) {
    char *copy;
    size_t n;
    if (path == NULL) return 0;
    n = strlen(path);
    if (n == 0 || path[n - 1] != '/') return TOLVkoblFileIsAcl(path);
    copy = apr_pstrdup(p, path);
    while (n > 1 && copy[n - 1] == '/')
        copy[--n] = '\0';
    return TOLVkoblFileIsAcl(copy);
}

static int is_cgi_handler(const char *handler) {
    return handler != NULL && (strcasecmp(handler, "cgi-script") == 0 ||
                               strcasecmp(handler, "application/x-httpd-cgi") == 0);
}

/* Whether mod_cgi or mod_cgid will run the file. ScriptAlias has already set
 * the handler; AddHandler and SetHandler act only after authorization, so a
 * probe of the same URI shows what they will choose. mod_cgi(d) runs nothing
 * without ExecCGI unless the file is script-aliased, so only then is the
 * probe worth its cost. */
static int runs_as_cgi(request_rec *r) {
    request_rec *rr;
    int cgi;
    if (is_cgi_handler(r->handler)) return 1;
    if (r->finfo.filetype != APR_REG || !(ap_allow_options(r) & OPT_EXECCGI)) return 0;
    rr = probe_uri(r, ap_escape_uri(r->pool, r->uri));
    if (rr == NULL) return 0;
    cgi = is_cgi_handler(rr->handler != NULL ? rr->handler : rr->content_type);
    ap_destroy_sub_req(rr);
    return cgi;
}

/* mod_dav looks a COPY's or MOVE's Destination up in a sub-request with the
 * method of its own request. */
static int is_destination_lookup(const request_rec *r) {
    return r->main != NULL &&
           (r->main->method_number == M_COPY || r->main->method_number == M_MOVE) &&
           r->method_number == r->main->method_number;
}

/* The library's rule, told what the server knows of the target. Whether
 * the file will run as a program costs a probe, so it is asked only when
 * the rule would otherwise need read. */
static TOLVkoblPerm needed_permission(request_rec *r, const char *path) {
    int flags = 0;
    TOLVkoblPerm needed;
    if (names_acl(r->pool, path) || (r->filename != path && names_acl(r->pool, r->filename)))
        flags |= TOLV_REQUEST_ACL_NAME;
    if (is_destination_lookup(r)) flags |= TOLV_REQUEST_DESTINATION;
    if (r->finfo.filetype == APR_DIR) flags |= TOLV_REQUEST_DIRECTORY;
    if (r->finfo.filetype == APR_NOFILE) flags |= TOLV_REQUEST_ABSENT;
    needed = TOLVkoblRequestPerm(r->method, flags);
    if (needed == TOLV_PERM_READ && runs_as_cgi(r))
        needed = TOLVkoblRequestPerm(r->method, flags | TOLV_REQUEST_PROGRAM);
    return needed;
}

/* The file a COPY or MOVE writes, or null when it cannot be told. */
static const char *destination_path(request_rec *r) {
    const char *dest = apr_table_get(r->headers_in, "Destination");
    apr_uri_t uri;
    request_rec *rr;
    const char *path = NULL;
    if (dest == NULL || apr_uri_parse(r->pool, dest, &uri) != APR_SUCCESS || uri.path == NULL ||
        uri.path[0] != '/')
        return NULL;
    rr = probe_uri(r, uri.path);
    if (rr == NULL) return NULL;
    path = judged_path(rr);
    if (path != NULL) path = apr_pstrdup(r->pool, path);
    ap_destroy_sub_req(rr);
    return path;
}

/* ------------------------------------------------------------------ */
/* Methods that act on a whole tree                                   */
/* ------------------------------------------------------------------ */

/* mod_dav deletes, moves, copies, overwrites, lists and locks a collection
 * with everything below it, while the request is judged by the ACL of its top
 * alone; the library's walk refuses a tree holding an ACL file that was
 * never asked. */
static int header_is(const request_rec *r, const char *name, const char *value) {
    const char *v = apr_table_get(r->headers_in, name);
    return v != NULL && strcasecmp(v, value) == 0;
}

static int acts_on_tree(const request_rec *r) {
    return TOLVkoblRequestActsOnTree(r->method, apr_table_get(r->headers_in, "Depth"));
}

/* Why a method acting on the tree at `path` must be refused, or null; see
 * TOLVkoblTreeCheck. `reads`: the method reads what it takes along. */
static const char *tree_refusal(request_rec *r, const char *path, const char *judged_by, int reads,
                                int *top_acl) {
    char *why = NULL;
    const char *copy;
    if (TOLVkoblTreeCheck(path, judged_by, reads ? TOLV_TREE_READS : 0, top_acl, &why)) return NULL;
    if (why == NULL) return "the tree could not be checked (memory ran out)";
    copy = apr_pstrdup(r->pool, why);
    free(why);
    return copy;
}

/* A PROPFIND of the whole tree shows every name in it, each governed by
 * the ACL of the top once the tree check has passed: a file needs read, the
 * top's own ACL file admin, as in a listing. Why not, or null. */
static const char *tree_listing_refusal(const tolv_judgement *top, int top_acl) {
    if (!(top->granted & TOLV_PERM_READ))
        return "it shows every name in the tree, and the top's ACL does not grant read";
    if (top_acl && !(top->granted & TOLV_PERM_ADMIN))
        return "it shows every name in the tree, the top's ACL file among them, which needs admin";
    return NULL;
}

/* ------------------------------------------------------------------ */
/* Links                                                              */
/* ------------------------------------------------------------------ */

/* The ACL walk goes up the name asked for; through a link the server opens
 * a file elsewhere, whose own ACL must grant too. An open that refuses every
 * link on the way, and its close, tell that there is none, whatever the
 * path's depth; only when there is one does a readlink of the descriptor
 * tell the name the kernel resolved. */
static const char *resolve_existing(apr_pool_t *p, const char *path) {
    char proc[40], *real, *name;
    ssize_t n;
    int fd;
#ifdef TOLV_HAVE_OPENAT2
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    fd = (int)syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (fd >= 0) {
        close(fd);
        return path;
    }
    /* Absent; else ELOOP, a link, or no openat2 here (ENOSYS, a filter's EPERM). */
    if (errno == ENOENT || errno == ENOTDIR) return NULL;
#endif
    fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return NULL;
    real = apr_palloc(p, PATH_MAX);
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    n = readlink(proc, real, PATH_MAX);
    close(fd);
    if (n > 0 && n < PATH_MAX && real[0] == '/') {
        real[n] = '\0';
        return real;
    }
    /* No /proc: the C library's walk, one step per part of the path. */
    name = realpath(path, NULL);
    if (name == NULL) return NULL;
    real = apr_pstrdup(p, name);
    free(name);
    return real;
}

/* The name of the file a request for `path` opens or creates, every link on
 * the way resolved; null when that cannot be told: a link to nothing (what
 * writing it would create is not the name judged), a part that cannot be
 * examined. */
static const char *opened_name(apr_pool_t *p, const char *path) {
    char *copy, *slash;
    const char *real = resolve_existing(p, path);
    size_t n;
    if (real != NULL) return real;
    if (errno != ENOENT && errno != ENOTDIR) return NULL;
    /* Absent: the nearest part that exists, resolved, and the rest. */
    copy = apr_pstrdup(p, path);
    n = strlen(copy);
    while (n > 1 && copy[n - 1] == '/')
        copy[--n] = '\0';
    for (;;) {
        struct stat st;
        if (lstat(copy, &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return NULL;
        slash = strrchr(copy, '/');
        if (slash == NULL) return NULL;
        if (slash == copy) return path;
        *slash = '\0';
        real = resolve_existing(p, copy);
        if (real != NULL) return apr_pstrcat(p, real, "/", path + (slash - copy) + 1, NULL);
        if (errno != ENOENT && errno != ENOTDIR) return NULL;
    }
}

/* Two names of one file, but for repeated and trailing slashes. */
static int same_file_name(const char *x, const char *y) {
    if (strcmp(x, y) == 0) return 1;
    for (;;) {
        while (x[0] == '/' && (x[1] == '/' || x[1] == '\0'))
            x++;
        while (y[0] == '/' && (y[1] == '/' || y[1] == '\0'))
            y++;
        if (*x != *y) return 0;
        if (*x == '\0') return 1;
        x++;
        y++;
    }
}

/* ------------------------------------------------------------------ */
/* Who asks                                                           */
/* ------------------------------------------------------------------ */

typedef struct {
    request_rec *r;
    const char *dn; /* slash form, or null */
    int built;      /* the user below has been made */
    int broken;     /* it could not be made faithfully */
    const char *broken_why;
    TOLVkoblUser *user; /* may be null: nobody in particular */
    /* Set: the configuration of the tree judged where it is not the
     * request's (a link's target), with its ACL walk and DN lists. */
    const tolv_dir_conf *conf;
    int hostname_lookups;
} tolv_asker;

static const tolv_dir_conf *asker_conf(const tolv_asker *a) {
    return a->conf != NULL ? a->conf : ap_get_module_config(a->r->per_dir_config, &tolvanex_module);
}

/* mod_ssl takes the name as writable text, though it only reads it. */
static char verify_var[] = "SSL_CLIENT_VERIFY";
static char subject_var[] = "SSL_CLIENT_S_DN";

static char *ssl_var(request_rec *r, char *name) {
    return ssl_lookup(r->pool, r->server, r->connection, r, name);
}

/* The last subject a connection showed and its slash form, so that the
 * requests of a keep-alive connection convert it once. Keyed on the subject
 * text mod_ssl gives each time, a new certificate on the connection
 * (renegotiation, post-handshake authentication) is a new key. Only a
 * subject that converts is kept: a refusal is had afresh, with its line. */
typedef struct {
    char *subject; /* malloc'd, or null: nothing kept */
    size_t length;
    char *dn; /* malloc'd */
    size_t dn_length;
} tolv_subject_memo;

static apr_status_t forget_subject(void *data) {
    tolv_subject_memo *m = data;
    free(m->subject);
    free(m->dn);
    m->subject = m->dn = NULL;
    return APR_SUCCESS;
}

static tolv_subject_memo *subject_memo(conn_rec *c) {
    tolv_subject_memo *m = ap_get_module_config(c->conn_config, &tolvanex_module);
    if (m == NULL) {
        m = apr_pcalloc(c->pool, sizeof *m);
        apr_pool_cleanup_register(c->pool, m, forget_subject, apr_pool_cleanup_null);
        ap_set_module_config(c->conn_config, &tolvanex_module, m);
    }
    return m;
}

/* The subject of a certificate mod_ssl has verified, in slash form. */
static const char *client_dn(request_rec *r) {
    const char *verify, *subject;
    tolv_subject_memo *m;
    char *slash, *copy;
    size_t n, dn_length;
    if (ssl_lookup == NULL) return NULL;
    verify = ssl_var(r, verify_var);
    if (verify == NULL || strcmp(verify, "SUCCESS") != 0) return NULL;
    subject = ssl_var(r, subject_var);
    if (subject == NULL || subject[0] == '\0') return NULL;
    n = strlen(subject);
    /* Only a connection of its own: the streams of an HTTP/2 connection, each
     * a secondary connection, may run in several threads at once. */
    m = r->connection->master == NULL ? subject_memo(r->connection) : NULL;
    /* The request's own copy: the memo may change before the request ends. */
    if (m != NULL && m->subject != NULL && m->length == n && memcmp(m->subject, subject, n) == 0)
        return apr_pstrmemdup(r->pool, m->dn, m->dn_length);
    /* mod_ssl writes RFC 2253 unless LegacyDNStringFormat asks for slashes;
     * it never writes the one-line form, so that is not guessed at. */
    slash = TOLVkoblDNtoSlash(subject, subject[0] == '/' ? TOLV_DN_SLASH : TOLV_DN_RFC2253);
    if (slash == NULL) {
        ap_log_rerror(APLOG_MARK, APLOG_WARNING, 0, r,
                      TOLVLOGNO(00006) "client certificate subject \"%s\" has no slash "
                                       "form; the request is judged without a DN",
                      ap_escape_logitem(r->pool, subject));
        return NULL;
    }
    /* A credential loses blanks at its ends, which would make "CN=Ann " Ann. */
    dn_length = strlen(slash);
    if (dn_length > 0 && isspace((unsigned char)slash[dn_length - 1])) {
        free(slash);
        ap_log_rerror(APLOG_MARK, APLOG_WARNING, 0, r,
                      TOLVLOGNO(00007) "client certificate subject \"%s\" ends in white "
                                       "space; the request is judged without a DN",
                      ap_escape_logitem(r->pool, subject));
        return NULL;
    }
    if (m != NULL) forget_subject(m);
    copy = m != NULL ? malloc(n + 1) : NULL;
    if (copy != NULL) {
        memcpy(copy, subject, n + 1);
        m->subject = copy;
        m->length = n;
        m->dn = slash;
        m->dn_length = dn_length;
        return apr_pstrmemdup(r->pool, slash, dn_length);
    }
    copy = apr_pstrmemdup(r->pool, slash, dn_length);
    free(slash);
    return copy;
}

static apr_status_t free_user(void *data) {
    TOLVkoblUserFree(data);
    return APR_SUCCESS;
}

/* Appends a typed credential; 0 when memory ran out. */
static int add_cred(TOLVkoblUser **user, const char *type, const char *name, const char *value) {
    TOLVkoblCred *cred = TOLVkoblCredNew(type);
    if (cred == NULL) return 0;
    if (TOLVkoblCredAddValue(cred, name, value) != 1 || cred->auri == NULL) {
        TOLVkoblCredFree(cred);
        return 0;
    }
    if (*user == NULL) {
        *user = TOLVkoblUserNew(cred);
        if (*user == NULL) {
            TOLVkoblCredFree(cred);
            return 0;
        }
        return 1;
    }
    return TOLVkoblUserAddCred(*user, cred);
}

static int parse_loa(const char *text, int *loa) {
    apr_int64_t value;
    if (!tolv_whole_number(text, 1000000, &value)) return 0;
    *loa = (int)value;
    return 1;
}

static void broken(tolv_asker *a, const char *why) {
    a->broken = 1;
    a->broken_why = why;
}

/* What a user is made from, and the user made from it, in the pool of the
 * request that made it. */
typedef struct tolv_made_user {
    const char *dn, *loa, *fqans, *host, *dnlists;
    TOLVkoblUser *user;
} tolv_made_user;

static int same_text(const char *x, const char *y) {
    return x == y || (x != NULL && y != NULL && strcmp(x, y) == 0);
}

static int made_from(const tolv_made_user *m, const tolv_made_user *key) {
    return m != NULL && same_text(m->dn, key->dn) && same_text(m->loa, key->loa) &&
           same_text(m->fqans, key->fqans) && same_text(m->host, key->host) &&
           same_text(m->dnlists, key->dnlists);
}

/* The request whose pool every sub-request's outlives, and whose internal
 * redirects share it. */
static request_rec *first_request(request_rec *r) {
    while (r->main != NULL)
        r = r->main;
    return r;
}

/* A user made from `key` by the request `r` came from (its main request, or
 * one that redirected to it), or null. */
static TOLVkoblUser *user_made_before(request_rec *r, const tolv_made_user *key) {
    request_rec *q;
    for (q = first_request(r); q != NULL; q = q->prev) {
        const tolv_request_state *st = ap_get_module_config(q->request_config, &tolvanex_module);
        if (q != r && st != NULL && made_from(st->made, key)) return st->made->user;
    }
    return NULL;
}

/* The user as the request shows it: DN (with its level of assurance), VOMS
 * attributes, the checked host name, then the DN lists naming the DN. A
 * sub-request or redirect whose user would be made from the same takes its
 * first request's; only a user made in full is shared. */
static void build_user(tolv_asker *a) {
    request_rec *r = a->r;
    const tolv_dir_conf *conf = asker_conf(a);
    int lookups = a->conf != NULL
                      ? a->hostname_lookups
                      : ((const core_dir_config *)ap_get_core_module_config(r->per_dir_config))
                            ->hostname_lookups;
    TOLVkoblUser *user = NULL;
    tolv_made_user key;

    a->built = 1;
    key.dn = a->dn;
    key.loa = apr_table_get(r->subprocess_env, "TOLV_LOA");
    key.fqans = apr_table_get(r->subprocess_env, "TOLV_FQANS");
    key.host = NULL;
    if (lookups == HOSTNAME_LOOKUP_ON || lookups == HOSTNAME_LOOKUP_DOUBLE) {
        key.host = ap_get_useragent_host(r, REMOTE_DOUBLE_REV, NULL);
        if (key.host != NULL && key.host[0] == '\0') key.host = NULL;
    }
    key.dnlists = conf->dnlists_set ? conf->dnlists : NULL;
    key.user = NULL;
    if ((r->main != NULL || r->prev != NULL) && (user = user_made_before(r, &key)) != NULL) {
        a->user = user;
        return;
    }

    if (a->dn != NULL) {
        if (!add_cred(&user, "person", "dn", a->dn)) goto out_of_memory;
        if (key.loa != NULL) {
            int level;
            if (parse_loa(key.loa, &level))
                user->creds->nist_loa = level;
            else
                ap_log_rerror(
                    APLOG_MARK, APLOG_WARNING, 0, r,
                    TOLVLOGNO(00008) "TOLV_LOA \"%s\" is not a whole number and is ignored",
                    ap_escape_logitem(r->pool, key.loa));
        }
    }
    if (key.fqans != NULL) {
        char *copy = apr_pstrdup(r->pool, key.fqans), *state = NULL, *piece;
        for (piece = apr_strtok(copy, ",\r\n", &state); piece != NULL;
             piece = apr_strtok(NULL, ",\r\n", &state)) {
            const char *c = piece;
            while (isspace((unsigned char)*c))
                c++;
            if (*c == '\0') continue;
            if (!add_cred(&user, "voms", "fqan", piece)) goto out_of_memory;
        }
    }
    if (key.host != NULL && !add_cred(&user, "dns", "hostname", key.host)) goto out_of_memory;
    if (user != NULL) apr_pool_cleanup_register(r->pool, user, free_user, apr_pool_cleanup_null);
    a->user = user;
    if (a->dn != NULL && user != NULL &&
        TOLVkoblDNlistCacheLoad(dnlist_cache, user, key.dnlists) != 1) {
        tolv_count_dnlist_unfinished();
        broken(a, "the DN lists could not be read in full");
        return;
    }
    /* Kept by the request that made it, in its own pool, with copies of
     * what it was made from: a sub-request's strings go with it. */
    if (r->main == NULL) {
        tolv_made_user *m = apr_palloc(r->pool, sizeof *m);
        m->dn = key.dn != NULL ? apr_pstrdup(r->pool, key.dn) : NULL;
        m->loa = key.loa != NULL ? apr_pstrdup(r->pool, key.loa) : NULL;
        m->fqans = key.fqans != NULL ? apr_pstrdup(r->pool, key.fqans) : NULL;
        m->host = key.host != NULL ? apr_pstrdup(r->pool, key.host) : NULL;
        m->dnlists = key.dnlists;
        m->user = user;
        request_state(r)->made = m;
    }
    return;

out_of_memory:
    TOLVkoblUserFree(user);
    broken(a, "memory ran out while the user was made");
}

/* ------------------------------------------------------------------ */
/* The decision and its account                                       */
/* ------------------------------------------------------------------ */

/* Permission names as TOLV_PERMS has them, from the table post_config
 * makes for the five permissions. */
static const char *perm_names(apr_pool_t *p, TOLVkoblPerm perm) {
    if (perm >= 0 && perm < TOLV_PERM_WORDS && perm_words[perm] != NULL) return perm_words[perm];
    return tolv_perm_words(p, perm);
}

/* What each entry did, for the deciding entries of the decision log. */
static void note_verdict(const TOLVkoblEntryVerdict *v, void *arg) {
    tolv_verdict *n = apr_array_push(arg);
    n->index = v->index;
    n->applied = v->applied;
    n->granted = v->granted;
    n->refused = v->refused;
}

static const char *tidy_name(apr_pool_t *p, char *name) {
    char *copy = apr_pstrdup(p, name), *in = copy, *out = copy;
    int doubled = strstr(name, "//") != NULL;
    free(name);
    if (!doubled) return copy;
    for (; *in != '\0'; in++)
        if (!(in[0] == '/' && in[1] == '/')) *out++ = *in;
    *out = '\0';
    return copy;
}

/* The deciding entries, numbered from 1 with their lines, for the decision log. */
static apr_array_header_t *deciding_entries(apr_pool_t *p, const TOLVkoblAclRef *ref,
                                            const apr_array_header_t *verdicts, TOLVkoblPerm needed,
                                            TOLVkoblPerm granted, const char *aclname) {
    int *chosen = apr_palloc(p, sizeof *chosen * (verdicts->nelts + 1));
    int i, count = tolv_deciding_entries((const tolv_verdict *)verdicts->elts, verdicts->nelts,
                                         needed, granted, chosen);
    apr_array_header_t *refs = apr_array_make(p, count > 0 ? count : 1, sizeof(tolv_entry_ref));
    for (i = 0; i < count; i++) {
        tolv_entry_ref *e = apr_array_push(refs);
        e->number = chosen[i] + 1;
        e->file = aclname;
        e->line = TOLVkoblAclRefEntryLine(ref, chosen[i]);
    }
    return refs;
}

/* `found`: what httpd's own stat found of `path` for this request, as a
 * lookup's TOLV_LOOKUP_TYPE_* flag, which spares the lookup a stat; else 0. */
static void judge(tolv_asker *a, const char *path, TOLVkoblPerm needed, int explain, int found,
                  tolv_judgement *j) {
    request_rec *r = a->r;
    const tolv_dir_conf *conf = asker_conf(a);
    TOLVkoblAclRef *ref = NULL;
    char *name = NULL, *reason = NULL;
    size_t named;
    int rc, cached = 0;

    memset(j, 0, sizeof *j);
    j->needed = needed;
    j->cached = -1;
    if (strlen(path) >= PATH_MAX) {
        /* No file has such a name; the client chose it, so no error line. */
        j->why = "the path is too long to name a file";
        return;
    }
    rc = TOLVkoblCacheLookupWhy(acl_cache, path, (conf->xacml == 1 ? TOLV_LOOKUP_XACML : 0) | found,
                                &ref, &name, &reason, &cached);
    /* The reason starts with the ACL file's name, tidied as that is. */
    named = name != NULL && reason != NULL ? strlen(name) : 0;
    if (named > 0 && strncmp(reason, name, named) != 0) named = 0;
    if (name != NULL) j->aclname = tidy_name(r->pool, name);
    if (reason != NULL) {
        j->reason = named > 0 ? apr_pstrcat(r->pool, j->aclname, reason + named, NULL)
                              : apr_pstrdup(r->pool, reason);
        free(reason);
    }
    if (rc == TOLV_LOOKUP_FOUND || rc == TOLV_LOOKUP_UNLOADABLE) j->cached = cached;
    switch (rc) {
    case TOLV_LOOKUP_FOUND:
        break;
    case TOLV_LOOKUP_NONE:
        return;
    case TOLV_LOOKUP_UNLOADABLE:
        tolv_count_unloadable();
        j->why = "the ACL file cannot be loaded";
        if (first_report_of(r->pool, j->aclname != NULL ? j->aclname : path))
            ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r,
                          TOLVLOGNO(00009) "ACL file %s cannot be loaded: every request it "
                                           "governs is refused; %s",
                          ap_escape_logitem(r->pool, j->aclname != NULL ? j->aclname : path),
                          ap_escape_logitem(r->pool, j->reason != NULL ? j->reason : "no reason"));
        return;
    default:
        j->why = acl_cache == NULL
                     ? "this process has no ACL cache"
                     : "the ACL could not be looked up (path too long or memory ran out)";
        ap_log_rerror(APLOG_MARK, APLOG_ERR, 0, r, TOLVLOGNO(00010) "ACL for %s: %s",
                      ap_escape_logitem(r->pool, path), j->why);
        return;
    }

    if (!a->built) build_user(a);
    if (a->broken) {
        j->why = a->broken_why;
    } else {
        j->decided = 1;
        if (explain) {
            /* The tool's words and numbering, so the log leads to the entry. */
            apr_array_header_t *verdicts = apr_array_make(r->pool, 8, sizeof(tolv_verdict));
            char *line;
            j->granted = TOLVkoblAclRefExplainUser(ref, a->user, 0, note_verdict, verdicts);
            line = TOLVkoblExplainLine(ref, NULL, a->user, needed, 0, NULL);
            j->why = line != NULL ? apr_pstrdup(r->pool, line)
                                  : "memory ran out while the decision was put into words";
            free(line);
            j->deciding = deciding_entries(r->pool, ref, verdicts, needed, j->granted, j->aclname);
        } else {
            j->granted = TOLVkoblAclRefExplainUser(ref, a->user, 0, NULL, NULL);
        }
    }
    TOLVkoblAclRefRelease(ref);
}

static int judged_yes(const tolv_judgement *j) {
    return j->decided && (j->granted & j->needed) == j->needed;
}

/* The DN as it is, UTF-8 included; the conversion has already refused
 * control characters, which are escaped here all the same. */
static const char *log_dn(apr_pool_t *p, const char *dn) {
    const unsigned char *c;
    char *out, *o;
    if (dn == NULL) return "no client certificate";
    out = o = apr_palloc(p, strlen(dn) * 4 + 1);
    for (c = (const unsigned char *)dn; *c != '\0'; c++) {
        if (*c < 0x20 || *c == 0x7f || *c == '\\')
            o += sprintf(o, "\\x%02x", *c);
        else
            *o++ = (char)*c;
    }
    *o = '\0';
    return out;
}

/* `where`, when set, says what `path` is to the request: its destination,
 * the target of a link on its way. */
static void log_judgement(request_rec *r, const tolv_asker *a, const tolv_judgement *j,
                          const char *where, const char *path) {
    int yes = judged_yes(j);
    /* A refused sub-request (a listing leaving a file out, an index that is
     * not served) refuses nothing the client asked for by itself. */
    int level = yes || r->main != NULL ? APLOG_DEBUG : APLOG_INFO;
    tolv_note_judgement(r, a->dn, a->user, path, j);
    if (!APLOG_R_MODULE_IS_LEVEL(r, APLOG_MODULE_INDEX, level)) return;
    ap_log_rerror(
        APLOG_MARK, level, 0, r, TOLVLOGNO(00011) "%s %s %s for %s: needs %s%s%s%s%s; %s%s%s%s",
        yes ? "granted" : "refused", r->method, ap_escape_logitem(r->pool, r->uri),
        log_dn(r->pool, a->dn), perm_names(r->pool, j->needed), where ? " on " : "",
        where ? where : "", where ? " " : "", where ? ap_escape_logitem(r->pool, path) : "",
        j->aclname != NULL ? "ACL " : "no ACL",
        j->aclname != NULL ? ap_escape_logitem(r->pool, j->aclname) : "",
        j->why != NULL ? "; " : "", j->why != NULL ? j->why : "");
}

static void log_tree_refusal(request_rec *r, const tolv_asker *a, const tolv_judgement *j,
                             const char *path, const char *why) {
    tolv_note_judgement(r, a->dn, a->user, path, j);
    tolv_note_refusal(r, a->dn, why);
    ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r,
                  TOLVLOGNO(00012) "refused %s %s for %s: it acts on the whole tree, "
                                   "whose top alone was judged; %s",
                  r->method, ap_escape_logitem(r->pool, r->uri), log_dn(r->pool, a->dn), why);
}

static const char *after_because(apr_pool_t *p, const char *because, const char *why) {
    if (because == NULL) return why;
    return apr_pstrcat(p, because, why != NULL ? "; " : "", why, NULL);
}

/* Judges `path` and, where links lead elsewhere, the file the server opens
 * there: both must grant. Refusals are logged here, after `because` when
 * that is set; j->granted is what both grant. */
static int judge_opened(tolv_asker *a, const char *path, TOLVkoblPerm needed, int explain,
                        int found, const char *where, const char *because, tolv_judgement *j) {
    request_rec *r = a->r;
    tolv_judgement target;
    const char *real;
    judge(a, path, needed, explain, found, j);
    if (!judged_yes(j)) {
        j->why = after_because(r->pool, because, j->why);
        log_judgement(r, a, j, where, path);
        return 0;
    }
    real = opened_name(r->pool, path);
    if (real != NULL && same_file_name(real, path)) return 1;
    if (real == NULL) {
        target = *j;
        target.decided = 0;
        target.why = after_because(r->pool, because,
                                   "what it opens cannot be told: a link to nothing, or a part "
                                   "that cannot be examined");
        log_judgement(r, a, &target, where, path);
        return 0;
    }
    if (names_acl(r->pool, real)) needed = TOLVkoblRequestPerm(r->method, TOLV_REQUEST_ACL_NAME);
    judge(a, real, needed, explain, 0, &target);
    j->granted &= target.granted;
    if (!judged_yes(&target)) {
        target.why = after_because(r->pool, because, target.why);
        log_judgement(r, a, &target, "the link's target", real);
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------------ */
/* The members a PROPFIND of Depth 1 shows                            */
/* ------------------------------------------------------------------ */

/* No more members are examined than the library's tree check examines. */
#define TOLV_MAX_MEMBERS 100000

/* mod_dav answers with the name and properties of every member. */
static int lists_members(const request_rec *r) {
    return r->method_number == M_PROPFIND && r->finfo.filetype == APR_DIR &&
           header_is(r, "Depth", "1");
}

/* What judge_opened decides, without explaining or logging: most members
 * are granted, and only a refusal needs its words. */
static int opened_grants(tolv_asker *a, const char *path, TOLVkoblPerm needed, int found) {
    apr_pool_t *p = a->r->pool;
    tolv_judgement j;
    const char *real;
    judge(a, path, needed, 0, found, &j);
    if (!judged_yes(&j)) return 0;
    real = opened_name(p, path);
    if (real == NULL) return 0;
    if (same_file_name(real, path)) return 1;
    if (names_acl(p, real)) needed = TOLVkoblRequestPerm(a->r->method, TOLV_REQUEST_ACL_NAME);
    judge(a, real, needed, 0, 0, &j);
    return judged_yes(&j);
}

static void log_members_refusal(request_rec *r, const tolv_asker *a, const tolv_judgement *j,
                                const char *path, const char *why) {
    tolv_note_judgement(r, a->dn, a->user, path, j);
    tolv_note_refusal(r, a->dn, why);
    ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r,
                  TOLVLOGNO(00016) "refused %s %s for %s: Depth 1 lists every member of the "
                                   "collection; %s",
                  r->method, ap_escape_logitem(r->pool, r->uri), log_dn(r->pool, a->dn), why);
}

/* Why the member `name` of a directory (whose path, slash ended, is in
 * `path` up to `n`) may not be shown, or null; a refusal of its ACL is
 * logged here, with its words. The type a link leads to decides what the
 * member needs, and a member that cannot be examined is refused. */
static const char *member_refusal(tolv_asker *a, char *path, size_t n, const apr_finfo_t *entry,
                                  int explain, apr_pool_t *scratch) {
    request_rec *r = a->r;
    size_t len = strlen(entry->name);
    apr_filetype_e type = entry->filetype;
    int flags = 0, found = 0;
    TOLVkoblPerm needed;
    tolv_judgement mj;
    if (len > 255) return "a member's name is too long to be judged";
    memcpy(path + n, entry->name, len + 1);
    if (!(entry->valid & APR_FINFO_TYPE) || type == APR_LNK || type == APR_UNKFILE) {
        apr_finfo_t st;
        if (apr_stat(&st, path, APR_FINFO_TYPE, scratch) != APR_SUCCESS)
            return apr_pstrcat(r->pool, "the member ", ap_escape_logitem(r->pool, path),
                               " cannot be examined (a link to nothing, or gone)", NULL);
        type = st.filetype;
    } else {
        found = type == APR_DIR ? TOLV_LOOKUP_TYPE_DIR : TOLV_LOOKUP_TYPE_OTHER;
    }
    if (type == APR_DIR) flags |= TOLV_REQUEST_DIRECTORY;
    if (names_acl(r->pool, path)) flags |= TOLV_REQUEST_ACL_NAME;
    needed = TOLVkoblRequestPerm(r->method, flags);
    if (opened_grants(a, path, needed, found) ||
        judge_opened(a, apr_pstrdup(r->pool, path), needed, explain, found, "the member",
                     "Depth 1 lists every member of the collection", &mj))
        return NULL;
    return "";
}

/* Why the members of `d`, read from its start, may not be shown, or null;
 * each is judged when `path` is set, else they are only counted. */
static const char *walk_members(tolv_asker *a, apr_dir_t *d, char *path, size_t n, int explain,
                                apr_pool_t *scratch) {
    apr_int32_t wanted = path != NULL ? APR_FINFO_NAME | APR_FINFO_TYPE : APR_FINFO_NAME;
    size_t count = 0;
    apr_finfo_t entry;
    apr_status_t rv;
    const char *why;
    while ((rv = apr_dir_read(&entry, wanted, d)) != APR_ENOENT) {
        if (rv != APR_SUCCESS && rv != APR_INCOMPLETE)
            return "the collection cannot be read in full";
        if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) continue;
        if (++count > TOLV_MAX_MEMBERS)
            return apr_psprintf(a->r->pool, "it holds more than %d members, more than are examined",
                                TOLV_MAX_MEMBERS);
        if (path != NULL && (why = member_refusal(a, path, n, &entry, explain, scratch)) != NULL)
            return why;
    }
    return NULL;
}

/* 1 when the requester may see every member of the directory `dir`, as a
 * listing shows them: a file it may read, a directory it may list, an ACL
 * file it administers, by the member's own ACL (and through a link, its
 * target's too). mod_dav cannot leave a member out, so one refused member,
 * one that cannot be examined, or more than TOLV_MAX_MEMBERS of them refuse
 * the request; `j` is the collection's judgement. The members are counted
 * first, so that a directory too large is refused before its members are
 * judged. */
static int members_shown(tolv_asker *a, const char *dir, int explain, const tolv_judgement *j) {
    request_rec *r = a->r;
    size_t n = strlen(dir);
    const char *why;
    char *path, err[120];
    apr_pool_t *scratch;
    apr_dir_t *d;
    apr_status_t rv;

    while (n > 1 && dir[n - 1] == '/')
        n--;
    /* What the reads take goes when the members are judged. */
    if (apr_pool_create(&scratch, r->pool) != APR_SUCCESS) {
        log_members_refusal(r, a, j, dir, "memory ran out");
        return 0;
    }
    /* One buffer for every member's path. */
    path = apr_palloc(scratch, n + 257);
    memcpy(path, dir, n);
    path[n++] = '/';
    path[n] = '\0';
    rv = apr_dir_open(&d, apr_pstrmemdup(scratch, path, n), scratch);
    if (rv != APR_SUCCESS) {
        why = apr_pstrcat(
            r->pool, "the collection cannot be read: ", apr_strerror(rv, err, sizeof err), NULL);
    } else {
        why = walk_members(a, d, NULL, n, explain, scratch);
        if (why == NULL) {
            rv = apr_dir_rewind(d);
            why = rv != APR_SUCCESS ? "the collection cannot be read again"
                                    : walk_members(a, d, path, n, explain, scratch);
        }
        apr_dir_close(d);
    }
    apr_pool_destroy(scratch);
    /* "": the member's refusal is logged already. */
    if (why != NULL && why[0] != '\0') log_members_refusal(r, a, j, dir, why);
    return why == NULL;
}

/* What httpd's directory walk found of the file (links followed), for the
 * lookup of judged_path(r). */
static int found_type(const request_rec *r) {
    switch (r->finfo.filetype) {
    case APR_NOFILE:
        return TOLV_LOOKUP_TYPE_ABSENT;
    case APR_DIR:
        return TOLV_LOOKUP_TYPE_DIR;
    case APR_LNK:
    case APR_UNKFILE:
        return 0;
    default:
        return TOLV_LOOKUP_TYPE_OTHER;
    }
}

/* A look-up of a file that is not there serves nothing (mod_dir trying
 * index.html, say): refusing it would refuse its parent for nothing, so it is
 * let through without a decision. */
static int serves_nothing(request_rec *r) {
    if (r->main == NULL || r->finfo.filetype != APR_NOFILE ||
        !(r->handler == NULL || is_cgi_handler(r->handler)))
        return 0;
    ap_log_rerror(APLOG_MARK, APLOG_DEBUG, 0, r,
                  TOLVLOGNO(00013) "let through %s %s: a sub-request for a file that "
                                   "does not exist",
                  r->method, ap_escape_logitem(r->pool, r->uri));
    return 1;
}

/* A cache keeps an answer for the next client without asking again (a quick
 * handler answers before any authorization), so no answer that depends on
 * a decision is kept: the request's own, nor that of the request it serves,
 * nor that of the request it was redirected from. */
static void keep_out_of_caches(request_rec *r) {
    for (; r != NULL; r = r->main != NULL ? r->main : r->prev)
        r->no_cache = 1;
}

/* mod_dav_fs keeps the properties of a directory's files in its ".DAV"
 * directory, one store named after each file: the directory's ACL would
 * govern the names and properties of files under ACLs of their own. No
 * client needs it, so nobody is given it. */
static int names_dav_state(const char *path) {
    const char *c = path;
    while ((c = strstr(c, "/.DAV")) != NULL) {
        c += 5;
        if (*c == '/' || *c == '\0') return 1;
    }
    return 0;
}

/* Whatever handles a file with a path after it (CGI programs, FastCGI and
 * SSI pages) is told in PATH_TRANSLATED the file that path names as a URI,
 * and a program started by Action serves that file: so the path must name
 * what the requester could fetch itself. httpd's look-up of it (a GET, as
 * the server makes it for PATH_TRANSLATED) is judged as any other; only an
 * answer that authorization let through grants: a page, a redirect, or
 * nothing there. Why not, or null. */
static const char *extra_path_refusal(request_rec *r) {
    request_rec *rr;
    int status;
    if (r->finfo.filetype != APR_REG || r->path_info == NULL || r->path_info[0] == '\0')
        return NULL;
    rr = ap_sub_req_lookup_uri(ap_escape_uri(r->pool, r->path_info), r, NULL);
    if (rr == NULL) return "the path after the file cannot be looked up";
    status = rr->status;
    ap_destroy_sub_req(rr);
    if (status == HTTP_OK || ap_is_HTTP_REDIRECT(status) || status == HTTP_NOT_FOUND ||
        status == HTTP_GONE)
        return NULL;
    return apr_psprintf(r->pool,
                        "the path after the file, %s, names what the requester may not fetch "
                        "(status %d), and is given to its handler as PATH_TRANSLATED",
                        ap_escape_logitem(r->pool, r->path_info), status);
}

/* The module's decision on a request, a sub-request or an internal
 * redirect: 1 to grant. */
static int decide(request_rec *r) {
    tolv_asker a;
    tolv_judgement j;
    const char *path, *extra;
    int explain, yes, carries, source_acl = 0;

    keep_out_of_caches(r);
    memset(&a, 0, sizeof a);
    a.r = r;
    a.dn = client_dn(r);
    explain =
        tolv_decision_log_on(r) ||
        APLOG_R_MODULE_IS_LEVEL(r, APLOG_MODULE_INDEX, r->main == NULL ? APLOG_INFO : APLOG_DEBUG);

    path = judged_path(r);
    if (path == NULL) {
        tolv_note_refusal(r, a.dn, "the request maps to no file, so no ACL governs it");
        ap_log_rerror(APLOG_MARK, r->main == NULL ? APLOG_INFO : APLOG_DEBUG, 0, r,
                      TOLVLOGNO(00014) "refused %s %s for %s: the request maps to no "
                                       "file, so no ACL governs it",
                      r->method, ap_escape_logitem(r->pool, r->uri), log_dn(r->pool, a.dn));
        return 0;
    }
    if (names_dav_state(path)) {
        tolv_note_refusal(r, a.dn, "it names mod_dav_fs's property store");
        ap_log_rerror(APLOG_MARK, r->main == NULL ? APLOG_INFO : APLOG_DEBUG, 0, r,
                      TOLVLOGNO(00019) "refused %s %s for %s: it names mod_dav_fs's property "
                                       "store, which no client is given",
                      r->method, ap_escape_logitem(r->pool, r->uri), log_dn(r->pool, a.dn));
        return 0;
    }
    yes =
        judge_opened(&a, path, needed_permission(r, path), explain, found_type(r), NULL, NULL, &j);
    apr_table_setn(r->subprocess_env, "TOLV_PERMS", perm_names(r->pool, j.granted));
    if (!yes) return 0;
    if ((extra = extra_path_refusal(r)) != NULL) {
        tolv_note_judgement(r, a.dn, a.user, path, &j);
        tolv_note_refusal(r, a.dn, extra);
        ap_log_rerror(APLOG_MARK, r->main == NULL ? APLOG_INFO : APLOG_DEBUG, 0, r,
                      TOLVLOGNO(00018) "refused %s %s for %s: %s", r->method,
                      ap_escape_logitem(r->pool, r->uri), log_dn(r->pool, a.dn), extra);
        return 0;
    }
    if (r->main != NULL) {
        log_judgement(r, &a, &j, NULL, path);
        return 1;
    }
    if (lists_members(r) && !members_shown(&a, path, explain, &j)) return 0;
    carries = r->method_number == M_COPY || r->method_number == M_MOVE;
    if (acts_on_tree(r)) {
        const char *why = tree_refusal(r, path, j.aclname, carries, &source_acl);
        if (why == NULL && r->method_number == M_PROPFIND)
            why = tree_listing_refusal(&j, source_acl);
        if (why != NULL) {
            log_tree_refusal(r, &a, &j, path, why);
            return 0;
        }
    }
    if (carries) {
        /* mod_dav checks the destination in a sub-request of its own, which
         * the module answers too; the module does not rely on that. */
        tolv_judgement dj;
        const char *dest = destination_path(r);
        TOLVkoblPerm dest_needs;
        int dest_acl;
        if (dest == NULL) {
            memset(&dj, 0, sizeof dj);
            dj.needed = TOLV_PERM_WRITE;
            dj.why = "the destination maps to no file";
            log_judgement(r, &a, &dj, "the destination",
                          apr_table_get(r->headers_in, "Destination") ? "(unmapped)" : "(none)");
            return 0;
        }
        /* A copied ACL file lands there: only its administrators may make one. */
        dest_needs =
            TOLVkoblRequestPerm(r->method, names_acl(r->pool, dest) || source_acl
                                               ? TOLV_REQUEST_DESTINATION | TOLV_REQUEST_ACL_NAME
                                               : TOLV_REQUEST_DESTINATION);
        if (!judge_opened(&a, dest, dest_needs, explain, 0, "the destination",
                          source_acl ? "the source holds an ACL file" : NULL, &dj))
            return 0;
        /* Overwriting a collection deletes all it holds. */
        if (!header_is(r, "Overwrite", "F")) {
            const char *why = tree_refusal(r, dest, dj.aclname, 0, &dest_acl);
            if (why != NULL) {
                log_tree_refusal(r, &a, &dj, dest,
                                 apr_pstrcat(r->pool, "overwriting the destination: ", why, NULL));
                return 0;
            }
        }
    }
    log_judgement(r, &a, &j, NULL, path);
    return 1;
}

/* ------------------------------------------------------------------ */
/* The provider, and the requests httpd passes without it             */
/* ------------------------------------------------------------------ */

/* The module judges the request, or will in fixups (sub-requests it makes
 * before then, a variant's, are judged too). */
static int is_governed(const request_rec *r) {
    const tolv_request_state *st = ap_get_module_config(r->request_config, &tolvanex_module);
    return st != NULL && (st->judged || st->unasked);
}

/* A look-up a directory listing makes for its entries (and its header and
 * readme): mod_autoindex shows an entry refused with 401 or 403 under
 * IndexOptions ShowForbidden, and leaves out one that is not found. */
static int for_listing(const request_rec *r) {
    const request_rec *m = r->main;
    const tolv_request_state *st;
    if (m == NULL || m->finfo.filetype != APR_DIR || m->method_number != M_GET ||
        r->method_number != M_GET)
        return 0;
    st = ap_get_module_config(m->request_config, &tolvanex_module);
    return st != NULL && st->handling;
}

static authz_status tolvanex_check(request_rec *r, const char *require_line, const void *parsed) {
    tolv_request_state *st;
    int yes;
    (void)require_line;
    (void)parsed;
    if (is_probe(r)) return AUTHZ_GRANTED;
    st = request_state(r);
    st->judged = 1;
    if (serves_nothing(r)) return AUTHZ_GRANTED;
    yes = decide(r);
    tolv_decision_done(r, yes);
    st->refused = !yes;
    if (!yes && for_listing(r)) {
        /* A provider can only refuse with 403; the first fixup answers 404. */
        st->hidden = 1;
        return AUTHZ_GRANTED;
    }
    return yes ? AUTHZ_GRANTED : AUTHZ_DENIED;
}

/* httpd skips authorization for a sub-request or an internal redirect whose
 * per-directory configuration is that of the request it came from, however
 * the provider was registered: a page the ACL refuses would be served
 * through an index, an include, a variant, a rewrite, an error document or a
 * listing. This runs just before httpd makes that choice, with the test it
 * makes, and marks the request for the module to judge in fixups. */
static int note_unasked(request_rec *r) {
    const request_rec *from;
    if (r->prev != NULL && r->prev->per_dir_config == r->per_dir_config)
        from = r->prev;
    else if (r->main != NULL && r->main->per_dir_config == r->per_dir_config)
        from = r->main;
    else
        return DECLINED;
    if (is_governed(from) && !is_probe(r)) request_state(r)->unasked = 1;
    return DECLINED;
}

/* First of the fixups: before mod_rewrite redirects, mod_dir looks for an
 * index, or mod_dav takes the request. The handler is known by now. */
static int judge_unasked(request_rec *r) {
    tolv_request_state *st = ap_get_module_config(r->request_config, &tolvanex_module);
    int yes;
    if (st == NULL) return DECLINED;
    if (st->hidden) return HTTP_NOT_FOUND;
    if (!st->unasked || st->judged) return DECLINED;
    st->judged = 1;
    if (serves_nothing(r)) return DECLINED;
    yes = decide(r);
    tolv_decision_done(r, yes);
    st->refused = !yes;
    if (yes) return DECLINED;
    return for_listing(r) ? HTTP_NOT_FOUND : HTTP_FORBIDDEN;
}

/* A program outside the guarded trees (a ScriptAlias directory, where
 * Action handlers usually live) is told the file its extra path names as
 * well, and may serve it; the module is not asked for the program, so it
 * refuses the request when it refuses that file to the requester. A
 * guarded request has had this judged with the rest (extra_path_refusal). */
static int judge_extra_path(request_rec *r) {
    const tolv_request_state *st = ap_get_module_config(r->request_config, &tolvanex_module);
    const tolv_request_state *named;
    request_rec *rr;
    int refused;
    if ((st != NULL && st->judged) || r->finfo.filetype != APR_REG || r->path_info == NULL ||
        r->path_info[0] == '\0' || is_probe(r))
        return DECLINED;
    rr = ap_sub_req_lookup_uri(ap_escape_uri(r->pool, r->path_info), r, NULL);
    if (rr == NULL) return HTTP_INTERNAL_SERVER_ERROR;
    named = ap_get_module_config(rr->request_config, &tolvanex_module);
    refused = named != NULL && named->refused;
    ap_destroy_sub_req(rr);
    if (!refused) return DECLINED;
    tolv_note_refusal(r, client_dn(r),
                      "the path after the file names what the module refuses to the requester");
    tolv_decision_done(r, 0);
    ap_log_rerror(APLOG_MARK, r->main == NULL ? APLOG_INFO : APLOG_DEBUG, 0, r,
                  TOLVLOGNO(00020) "refused %s %s: the path after the file, %s, names what "
                                   "the module refuses to the requester, and is given to its "
                                   "handler as PATH_TRANSLATED",
                  r->method, ap_escape_logitem(r->pool, r->uri),
                  ap_escape_logitem(r->pool, r->path_info));
    return HTTP_FORBIDDEN;
}

/* First of the handlers: what the handler of a directory asks for in
 * sub-requests now is for its listing, guarded or not (a guarded directory
 * may be an entry of an open one). A hidden entry is never served, whatever
 * ran before. */
static int note_handling(request_rec *r) {
    tolv_request_state *st = ap_get_module_config(r->request_config, &tolvanex_module);
    if (st != NULL && st->hidden) return HTTP_NOT_FOUND;
    if (r->finfo.filetype == APR_DIR && r->method_number == M_GET) request_state(r)->handling = 1;
    return DECLINED;
}

/* The module's configuration of the directory holding `real`, and its
 * HostnameLookups, as a request for that name would have them; null when
 * the look-up cannot be made. */
static const tolv_dir_conf *config_at(request_rec *r, const char *real, int *lookups) {
    tolv_request_state *st = request_state(r);
    const core_dir_config *core;
    tolv_dir_conf *conf;
    request_rec *rr;
    st->probing++;
    rr = ap_sub_req_lookup_file(real, r, NULL);
    st->probing--;
    if (rr == NULL) return NULL;
    /* Merged in the look-up's pool, which goes with it. */
    conf = apr_pmemdup(r->pool, ap_get_module_config(rr->per_dir_config, &tolvanex_module),
                       sizeof *conf);
    core = ap_get_core_module_config(rr->per_dir_config);
    *lookups = core->hostname_lookups;
    ap_destroy_sub_req(rr);
    return conf;
}

/* httpd picks a request's configuration by the name asked for, so a link
 * in a tree the module is not asked about (an open directory, a user's
 * public_html) would serve, or write, a file of a guarded tree unjudged.
 * Where a link is on the way, the file's real name is judged by the ACL
 * governing it there, if any governs it, with the configuration it has
 * there: it must grant what the request needs, and a PROPFIND of Depth 1
 * must show only members it may see. */
static int judge_unguarded_link(request_rec *r) {
    const tolv_request_state *st = ap_get_module_config(r->request_config, &tolvanex_module);
    tolv_asker a;
    tolv_judgement j;
    const char *path, *real;
    TOLVkoblPerm needed;
    if ((st != NULL && st->judged) || is_probe(r) || (path = judged_path(r)) == NULL)
        return DECLINED;
    real = opened_name(r->pool, path);
    if (real != NULL && same_file_name(real, path)) return DECLINED;
    memset(&a, 0, sizeof a);
    a.r = r;
    a.dn = client_dn(r);
    if (real == NULL) {
        memset(&j, 0, sizeof j);
        j.why = "what it opens cannot be told: a link to nothing, or a part that cannot be "
                "examined";
    } else if ((a.conf = config_at(r, real, &a.hostname_lookups)) == NULL) {
        memset(&j, 0, sizeof j);
        j.why = "the configuration of the tree it leads to cannot be looked up";
    } else {
        needed = names_acl(r->pool, real) ? TOLVkoblRequestPerm(r->method, TOLV_REQUEST_ACL_NAME)
                                          : needed_permission(r, path);
        judge(&a, real, needed,
              tolv_decision_log_on(r) || APLOG_R_MODULE_IS_LEVEL(r, APLOG_MODULE_INDEX, APLOG_INFO),
              0, &j);
        /* No ACL governs the target: nothing guarded is reached. */
        if (!j.decided && j.why == NULL && j.aclname == NULL) return DECLINED;
        keep_out_of_caches(r);
        request_state(r)->linked = 1;
        if (names_dav_state(real)) {
            j.decided = 0;
            j.why = "it leads to mod_dav_fs's property store, which no client is given";
        }
        if (judged_yes(&j)) {
            int yes = !lists_members(r) || members_shown(&a, real, 0, &j);
            if (yes) tolv_note_judgement(r, a.dn, a.user, real, &j);
            tolv_decision_done(r, yes);
            request_state(r)->refused = !yes;
            return yes ? DECLINED : HTTP_FORBIDDEN;
        }
    }
    keep_out_of_caches(r);
    request_state(r)->refused = 1;
    tolv_note_judgement(r, a.dn, a.user, real != NULL ? real : path, &j);
    tolv_decision_done(r, 0);
    ap_log_rerror(APLOG_MARK, r->main == NULL ? APLOG_INFO : APLOG_DEBUG, 0, r,
                  TOLVLOGNO(00022) "refused %s %s for %s: a link leads to %s, %s%s; %s", r->method,
                  ap_escape_logitem(r->pool, r->uri), log_dn(r->pool, a.dn),
                  real != NULL ? ap_escape_logitem(r->pool, real) : "(unknown)",
                  j.aclname != NULL ? "ACL " : "no ACL",
                  j.aclname != NULL ? ap_escape_logitem(r->pool, j.aclname) : "",
                  j.why != NULL ? j.why : "not granted");
    return for_listing(r) ? HTTP_NOT_FOUND : HTTP_FORBIDDEN;
}

/* Why a member of the directory `r` names would be left out of its listing,
 * or null. A listing looks each entry up in a sub-request of its own, which
 * httpd and the module judge by the entry's own configuration (a guarded
 * directory in an open share) and its own way (a link into a guarded
 * tree); the member is shown only when that look-up grants. A member that
 * cannot be looked up, a collection that cannot be read in full or holds
 * more than TOLV_MAX_MEMBERS members, refuse too. */
static const char *member_left_out(request_rec *r) {
    size_t n = strlen(r->filename), u = strlen(r->uri);
    int slashed = n > 0 && r->filename[n - 1] == '/' && u > 0 && r->uri[u - 1] == '/';
    const char *why = NULL;
    char err[120];
    tolv_asker a;
    apr_pool_t *scratch;
    apr_dir_t *d;
    apr_finfo_t entry;
    apr_status_t rv;

    memset(&a, 0, sizeof a);
    a.r = r;
    if (apr_pool_create(&scratch, r->pool) != APR_SUCCESS) return "memory ran out";
    rv = apr_dir_open(&d, r->filename, scratch);
    if (rv != APR_SUCCESS) {
        why = apr_pstrcat(
            r->pool, "the collection cannot be read: ", apr_strerror(rv, err, sizeof err), NULL);
        apr_pool_destroy(scratch);
        return why;
    }
    /* Counted first, so that a directory too large is refused unexamined. */
    why = walk_members(&a, d, NULL, 0, 0, scratch);
    if (why == NULL && apr_dir_rewind(d) != APR_SUCCESS)
        why = "the collection cannot be read again";
    /* Each entry read as mod_autoindex reads it, for the same look-up. */
    while (why == NULL &&
           (rv = apr_dir_read(&entry, APR_FINFO_MIN | APR_FINFO_NAME, d)) != APR_ENOENT) {
        request_rec *rr;
        const tolv_request_state *named;
        int shown;
        if (rv != APR_SUCCESS && rv != APR_INCOMPLETE) {
            why = "the collection cannot be read in full";
            break;
        }
        if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) continue;
        /* The look-up a listing makes needs both names to end in a slash. */
        rr = slashed ? ap_sub_req_lookup_dirent(&entry, r, AP_SUBREQ_NO_ARGS, NULL)
                     : ap_sub_req_lookup_uri(
                           apr_pstrcat(scratch, ap_escape_uri(scratch, r->uri), "/",
                                       ap_escape_path_segment(scratch, entry.name), NULL),
                           r, NULL);
        if (rr == NULL) {
            why = "a member cannot be looked up";
            break;
        }
        named = ap_get_module_config(rr->request_config, &tolvanex_module);
        shown = rr->finfo.filetype != APR_NOFILE && (named == NULL || !named->refused) &&
                (ap_is_HTTP_SUCCESS(rr->status) || ap_is_HTTP_REDIRECT(rr->status));
        if (!shown)
            why = apr_psprintf(
                r->pool, "the member %s is left out of a listing (status %d)",
                ap_escape_logitem(r->pool, rr->filename != NULL ? rr->filename : entry.name),
                rr->status);
        ap_destroy_sub_req(rr);
    }
    apr_dir_close(d);
    apr_pool_destroy(scratch);
    return why;
}

/* mod_dav acts on everything below a collection, and shows it to a PROPFIND
 * of infinite depth, where only the top was authorized: from a top the
 * module is not asked about (an open share), a guarded tree below would be
 * listed, copied, moved, deleted or locked unjudged. So such a request is
 * refused when its tree, or the collection it would overwrite, holds an
 * ACL file; a copied or moved tree when it holds a symbolic link too. A
 * PROPFIND of Depth 1 is refused when its listing would leave a member out. */
static int judge_unguarded_tree(request_rec *r) {
    const tolv_request_state *st = ap_get_module_config(r->request_config, &tolvanex_module);
    int carries = r->method_number == M_COPY || r->method_number == M_MOVE, top_acl;
    const char *why = NULL, *dest;
    if (r->main != NULL || (st != NULL && st->judged) || r->handler == NULL ||
        strcmp(r->handler, "dav-handler") != 0 || r->filename == NULL)
        return DECLINED;
    if (acts_on_tree(r)) why = tree_refusal(r, r->filename, NULL, carries, &top_acl);
    if (why == NULL && carries && !header_is(r, "Overwrite", "F") &&
        (dest = destination_path(r)) != NULL) {
        why = tree_refusal(r, dest, NULL, 0, &top_acl);
        if (why != NULL) why = apr_pstrcat(r->pool, "overwriting the destination: ", why, NULL);
    }
    if (why == NULL && lists_members(r) && !(st != NULL && st->linked) &&
        (why = member_left_out(r)) != NULL) {
        const char *dn = client_dn(r);
        tolv_note_refusal(r, dn, why);
        tolv_decision_done(r, 0);
        ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r,
                      TOLVLOGNO(00023) "refused %s %s for %s: Depth 1 shows every member of "
                                       "the collection, which the module was not asked about; %s",
                      r->method, ap_escape_logitem(r->pool, r->uri), log_dn(r->pool, dn), why);
        return HTTP_FORBIDDEN;
    }
    if (why == NULL) return DECLINED;
    tolv_note_refusal(r, client_dn(r), why);
    tolv_decision_done(r, 0);
    ap_log_rerror(APLOG_MARK, APLOG_INFO, 0, r,
                  TOLVLOGNO(00021) "refused %s %s: it acts on the whole tree, which the module "
                                   "was not asked about; %s",
                  r->method, ap_escape_logitem(r->pool, r->uri), why);
    return HTTP_FORBIDDEN;
}

/* mod_speling answers a missing file with the names it finds in the
 * directory (a redirect to one, or a page of several), none of them judged:
 * a file under its own ACL, an ACL file. Where the module judged the
 * request, a missing file is answered as missing, before it can (it
 * corrects GET and HEAD only, whatever the handler). */
static int keep_misses_uncorrected(request_rec *r) {
    const tolv_request_state *st;
    if (speling_module == NULL || r->finfo.filetype != APR_NOFILE || r->method_number != M_GET)
        return DECLINED;
    st = ap_get_module_config(r->request_config, &tolvanex_module);
    if (st == NULL || !(st->judged || st->linked)) return DECLINED;
    ap_log_rerror(APLOG_MARK, APLOG_DEBUG, 0, r,
                  TOLVLOGNO(00017) "%s %s: the file does not exist, and names found near it "
                                   "are not offered",
                  r->method, ap_escape_logitem(r->pool, r->uri));
    return HTTP_NOT_FOUND;
}

/* "Require tolvanex" stands alone: negated, a refusal for a missing or broken
 * ACL would let the request through. */
static const char *tolvanex_parse(cmd_parms *cmd, const char *require_line, const void **parsed) {
    const ap_directive_t *d;
    const char *c;
    (void)parsed;
    for (c = require_line; c != NULL && *c != '\0'; c++)
        if (!isspace((unsigned char)*c))
            return apr_psprintf(cmd->pool, "Require tolvanex takes no argument, not '%s'",
                                require_line);
    d = cmd->directive;
    if (d != NULL) {
        const char *args = d->args != NULL ? d->args : "";
        const char *word = ap_getword_conf(cmd->temp_pool, &args);
        if (strcasecmp(word, "not") == 0)
            return "Require tolvanex cannot be negated: a refusal for a missing or unreadable ACL "
                   "would then let requests through";
        for (d = d->parent; d != NULL; d = d->parent)
            if (d->directive != NULL && strcasecmp(d->directive, "<RequireNone") == 0)
                return "Require tolvanex cannot stand in <RequireNone>: a refusal for a missing or "
                       "unreadable ACL would then let requests through";
    }
    return NULL;
}

static const authz_provider tolvanex_provider = {
    &tolvanex_check,
    &tolvanex_parse,
};

static void register_hooks(apr_pool_t *p) {
    static const char *const before_speling[] = {"mod_speling.c", NULL};
    /* Per URI: the decision depends on the file. httpd still passes some
     * requests without asking; the two hooks below judge those. */
    ap_register_auth_provider(p, AUTHZ_PROVIDER_GROUP, "tolvanex", AUTHZ_PROVIDER_VERSION,
                              &tolvanex_provider, AP_AUTH_INTERNAL_PER_URI);
    ap_hook_post_perdir_config(note_unasked, NULL, NULL, APR_HOOK_MIDDLE);
    ap_hook_fixups(judge_unasked, NULL, NULL, APR_HOOK_REALLY_FIRST);
    ap_hook_fixups(judge_extra_path, NULL, NULL, APR_HOOK_FIRST);
    ap_hook_fixups(judge_unguarded_link, NULL, NULL, APR_HOOK_FIRST);
    ap_hook_fixups(keep_misses_uncorrected, NULL, before_speling, APR_HOOK_LAST);
    ap_hook_fixups(judge_unguarded_tree, NULL, NULL, APR_HOOK_LAST);
    ap_hook_handler(note_handling, NULL, NULL, APR_HOOK_REALLY_FIRST);
    ap_hook_post_config(post_config, NULL, NULL, APR_HOOK_MIDDLE);
    ap_hook_child_init(child_init, NULL, NULL, APR_HOOK_MIDDLE);
    tolv_decision_log_hooks(p);
}

module AP_MODULE_DECLARE_DATA tolvanex_module = {
    STANDARD20_MODULE_STUFF, create_dir_conf, merge_dir_conf, create_server_conf,
    merge_server_conf,       tolvanex_cmds,   register_hooks, AP_MODULE_FLAG_NONE,
};
