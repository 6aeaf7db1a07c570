/* SPDX-License-Identifier: Apache-2.0 */
/* ngx_http_tolvanex_module: "tolvanex on" judges every request in its scope,
 * main requests, subrequests and internal redirects alike, by the ACL
 * governing the file it maps to and the library's request rule; every doubt
 * is a refusal. Built on the library's public interface only. */

#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include <sys/syscall.h>
#if defined(__has_include)
#if __has_include(<linux/openat2.h>) && defined(SYS_openat2)
#include <linux/openat2.h>
#define TOLV_HAVE_OPENAT2 1
#endif
#endif

#include <tolvanex.h>

/* ACL files a worker holds unless tolvanex_cache_entries says otherwise. */
#define TOLV_DEFAULT_CACHE_ENTRIES 1024
#define TOLV_MAX_CACHE_ENTRIES 10000000
/* Deciding entries named in a log line at most. */
#define TOLV_MAX_NOTED 8
/* Fingerprints of unloadable ACL files already reported, shared by the
 * workers; direct-mapped, a collision only repeats a line. */
#define TOLV_REPORTED_SLOTS 512

typedef struct {
    ngx_int_t cache_entries;
    ngx_shm_zone_t *reported_zone;
    ngx_int_t request_id_index;
} ngx_http_tolvanex_main_conf_t;

typedef struct {
    ngx_flag_t enable;
    ngx_flag_t xacml;
    ngx_flag_t exec;
    ngx_str_t dnlists; /* data null: the library's default */
    ngx_uint_t dnlists_set;
    ngx_http_complex_value_t *loa;
    ngx_http_complex_value_t *fqans;
    ngx_open_file_t *decision_log; /* null: off */
    ngx_uint_t decision_log_set;
} ngx_http_tolvanex_loc_conf_t;

/* What was decided for the request as it stands; internal redirects clear
 * it, so the decision is made again for the new URI. */
typedef struct {
    ngx_str_t uri;
    TOLVkoblPerm granted;
    unsigned allowed : 1;
    unsigned listing_judged : 1; /* its members, before a listing goes out */
} ngx_http_tolvanex_ctx_t;

/* Who asks: built once per decision, on demand. */
typedef struct {
    ngx_http_request_t *r;
    const char *dn; /* slash form, or null */
    TOLVkoblUser *user;
    unsigned built : 1;
    unsigned broken : 1;
    const char *broken_why;
} tolv_asker_t;

/* One path judged. */
typedef struct {
    const char *path;
    TOLVkoblPerm needed;
    TOLVkoblPerm granted;
    unsigned decided : 1; /* an ACL was read and tested */
    int cached;           /* 1, 0, or -1 when no lookup was made */
    const char *aclname;  /* or null */
    const char *why;      /* why it was decided so, in the tool's words */
    const char *reason;   /* an unloadable ACL's */
    ngx_array_t *entries; /* tolv_entry_t: the deciding entries */
} tolv_judgement_t;

typedef struct {
    ngx_int_t number; /* from 1 */
    ngx_int_t line;   /* 0: unknown */
} tolv_entry_t;

static ngx_int_t ngx_http_tolvanex_preconfiguration(ngx_conf_t *cf);
static ngx_int_t ngx_http_tolvanex_postconfiguration(ngx_conf_t *cf);
static void *ngx_http_tolvanex_create_main_conf(ngx_conf_t *cf);
static char *ngx_http_tolvanex_init_main_conf(ngx_conf_t *cf, void *conf);
static void *ngx_http_tolvanex_create_loc_conf(ngx_conf_t *cf);
static char *ngx_http_tolvanex_merge_loc_conf(ngx_conf_t *cf, void *parent, void *child);
static char *ngx_http_tolvanex_cache_entries(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_tolvanex_dn_lists(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static char *ngx_http_tolvanex_decision_log(ngx_conf_t *cf, ngx_command_t *cmd, void *conf);
static ngx_int_t ngx_http_tolvanex_init_module(ngx_cycle_t *cycle);
static ngx_int_t ngx_http_tolvanex_init_process(ngx_cycle_t *cycle);
static void ngx_http_tolvanex_exit_process(ngx_cycle_t *cycle);

static ngx_command_t ngx_http_tolvanex_commands[] = {

    {ngx_string("tolvanex"),
     NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_FLAG,
     ngx_conf_set_flag_slot, NGX_HTTP_LOC_CONF_OFFSET,
     offsetof(ngx_http_tolvanex_loc_conf_t, enable), NULL},

    {ngx_string("tolvanex_dn_lists"),
     NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1,
     ngx_http_tolvanex_dn_lists, NGX_HTTP_LOC_CONF_OFFSET, 0, NULL},

    {ngx_string("tolvanex_xacml"),
     NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_FLAG,
     ngx_conf_set_flag_slot, NGX_HTTP_LOC_CONF_OFFSET,
     offsetof(ngx_http_tolvanex_loc_conf_t, xacml), NULL},

    {ngx_string("tolvanex_exec"),
     NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_FLAG,
     ngx_conf_set_flag_slot, NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_tolvanex_loc_conf_t, exec),
     NULL},

    {ngx_string("tolvanex_cache_entries"), NGX_HTTP_MAIN_CONF | NGX_CONF_TAKE1,
     ngx_http_tolvanex_cache_entries, NGX_HTTP_MAIN_CONF_OFFSET, 0, NULL},

    {ngx_string("tolvanex_loa"),
     NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1,
     ngx_http_set_complex_value_slot, NGX_HTTP_LOC_CONF_OFFSET,
     offsetof(ngx_http_tolvanex_loc_conf_t, loa), NULL},

    {ngx_string("tolvanex_fqans"),
     NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1,
     ngx_http_set_complex_value_slot, NGX_HTTP_LOC_CONF_OFFSET,
     offsetof(ngx_http_tolvanex_loc_conf_t, fqans), NULL},

    {ngx_string("tolvanex_decision_log"),
     NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1,
     ngx_http_tolvanex_decision_log, NGX_HTTP_LOC_CONF_OFFSET, 0, NULL},

    ngx_null_command};

static ngx_http_module_t ngx_http_tolvanex_module_ctx = {
    ngx_http_tolvanex_preconfiguration,  /* preconfiguration */
    ngx_http_tolvanex_postconfiguration, /* postconfiguration */
    ngx_http_tolvanex_create_main_conf,  /* create main configuration */
    ngx_http_tolvanex_init_main_conf,    /* init main configuration */
    NULL,                                /* create server configuration */
    NULL,                                /* merge server configuration */
    ngx_http_tolvanex_create_loc_conf,   /* create location configuration */
    ngx_http_tolvanex_merge_loc_conf     /* merge location configuration */
};

ngx_module_t ngx_http_tolvanex_module = {NGX_MODULE_V1,
                                         &ngx_http_tolvanex_module_ctx,
                                         ngx_http_tolvanex_commands,
                                         NGX_HTTP_MODULE,
                                         NULL,
                                         ngx_http_tolvanex_init_module,
                                         ngx_http_tolvanex_init_process,
                                         NULL,
                                         NULL,
                                         ngx_http_tolvanex_exit_process,
                                         NULL,
                                         NGX_MODULE_V1_PADDING};

/* Handlers that serve what the URI does not name: a directory's members, a
 * file's compressed twin. Weak, so that an nginx built without them still
 * loads this module; each keeps its switch as the first field of its
 * location configuration. */
extern ngx_module_t ngx_http_autoindex_module __attribute__((weak));
extern ngx_module_t ngx_http_gzip_static_module __attribute__((weak));
#define TOLV_GZIP_STATIC_ALWAYS 2

static ngx_http_output_header_filter_pt tolv_next_header_filter;

/* This worker's caches; null in the master and when memory ran out. */
static TOLVkoblCache *tolv_cache;
static TOLVkoblDNlistCache *tolv_dnlist_cache;
static ngx_atomic_t *tolv_reported;

/* ------------------------------------------------------------------ */
/* Configuration                                                      */
/* ------------------------------------------------------------------ */

static void *ngx_http_tolvanex_create_main_conf(ngx_conf_t *cf) {
    ngx_http_tolvanex_main_conf_t *mcf = ngx_pcalloc(cf->pool, sizeof(*mcf));
    if (mcf == NULL) return NULL;
    mcf->cache_entries = NGX_CONF_UNSET;
    mcf->request_id_index = NGX_ERROR;
    return mcf;
}

static char *ngx_http_tolvanex_init_main_conf(ngx_conf_t *cf, void *conf) {
    ngx_http_tolvanex_main_conf_t *mcf = conf;
    ngx_conf_init_value(mcf->cache_entries, TOLV_DEFAULT_CACHE_ENTRIES);
    return NGX_CONF_OK;
}

static void *ngx_http_tolvanex_create_loc_conf(ngx_conf_t *cf) {
    ngx_http_tolvanex_loc_conf_t *lcf = ngx_pcalloc(cf->pool, sizeof(*lcf));
    if (lcf == NULL) return NULL;
    lcf->enable = NGX_CONF_UNSET;
    lcf->xacml = NGX_CONF_UNSET;
    lcf->exec = NGX_CONF_UNSET;
    lcf->loa = NGX_CONF_UNSET_PTR;
    lcf->fqans = NGX_CONF_UNSET_PTR;
    return lcf;
}

static char *ngx_http_tolvanex_merge_loc_conf(ngx_conf_t *cf, void *parent, void *child) {
    ngx_http_tolvanex_loc_conf_t *prev = parent, *conf = child;
    /* The core module's part of this location, merged already. */
    ngx_http_core_loc_conf_t *clcf = ngx_http_conf_get_module_loc_conf(cf, ngx_http_core_module);
    ngx_conf_merge_value(conf->enable, prev->enable, 0);
    /* A descriptor the cache kept may be of another file than the name
     * judged now (a link that changed since), and would be served so. */
    if (conf->enable && clcf->open_file_cache != NULL) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "\"open_file_cache\" may serve a file other than the one \"tolvanex\" "
                           "judged: turn it off (\"open_file_cache off;\") where tolvanex is on");
        return NGX_CONF_ERROR;
    }
    ngx_conf_merge_value(conf->xacml, prev->xacml, 0);
    ngx_conf_merge_value(conf->exec, prev->exec, 0);
    ngx_conf_merge_ptr_value(conf->loa, prev->loa, NULL);
    ngx_conf_merge_ptr_value(conf->fqans, prev->fqans, NULL);
    if (!conf->dnlists_set) {
        conf->dnlists = prev->dnlists;
        conf->dnlists_set = prev->dnlists_set;
    }
    if (!conf->decision_log_set) {
        conf->decision_log = prev->decision_log;
        conf->decision_log_set = prev->decision_log_set;
    }
    return NGX_CONF_OK;
}

static char *ngx_http_tolvanex_cache_entries(ngx_conf_t *cf, ngx_command_t *cmd, void *conf) {
    ngx_http_tolvanex_main_conf_t *mcf = conf;
    ngx_str_t *value = cf->args->elts;
    ngx_int_t n;
    if (mcf->cache_entries != NGX_CONF_UNSET) return "is duplicate";
    n = ngx_atoi(value[1].data, value[1].len);
    if (n == NGX_ERROR || n > TOLV_MAX_CACHE_ENTRIES) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "\"tolvanex_cache_entries\" takes a whole number of ACL files from 0 "
                           "(no cache) to %d, not \"%V\"",
                           TOLV_MAX_CACHE_ENTRIES, &value[1]);
        return NGX_CONF_ERROR;
    }
    mcf->cache_entries = n;
    return NGX_CONF_OK;
}

/* Relative directories are taken from nginx's prefix, as its other paths
 * are; an empty one is a mistake rather than a wish. */
static char *ngx_http_tolvanex_dn_lists(ngx_conf_t *cf, ngx_command_t *cmd, void *conf) {
    ngx_http_tolvanex_loc_conf_t *lcf = conf;
    ngx_str_t *value = cf->args->elts, arg = value[1], piece;
    u_char *p, *end, *colon, *out;
    size_t total = 0;
    ngx_array_t pieces;
    ngx_str_t *full;
    ngx_uint_t i;

    if (lcf->dnlists_set) return "is duplicate";
    if (arg.len == 0 || arg.data[0] == ':' || arg.data[arg.len - 1] == ':' ||
        ngx_strnstr(arg.data, "::", arg.len) != NULL ||
        ngx_strlchr(arg.data, arg.data + arg.len, '\0')) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "\"tolvanex_dn_lists\" takes directories separated by \":\", none of "
                           "them empty, not \"%V\"",
                           &arg);
        return NGX_CONF_ERROR;
    }
    if (ngx_array_init(&pieces, cf->temp_pool, 4, sizeof(ngx_str_t)) != NGX_OK)
        return NGX_CONF_ERROR;
    end = arg.data + arg.len;
    for (p = arg.data; p < end; p = colon + 1) {
        colon = ngx_strlchr(p, end, ':');
        if (colon == NULL) colon = end;
        piece.data = p;
        piece.len = colon - p;
        full = ngx_array_push(&pieces);
        if (full == NULL) return NGX_CONF_ERROR;
        *full = piece;
        if (ngx_conf_full_name(cf->cycle, full, 0) != NGX_OK) return NGX_CONF_ERROR;
        total += full->len + 1;
    }
    out = ngx_pnalloc(cf->pool, total);
    if (out == NULL) return NGX_CONF_ERROR;
    lcf->dnlists.data = out;
    full = pieces.elts;
    for (i = 0; i < pieces.nelts; i++) {
        if (i > 0) *out++ = ':';
        out = ngx_cpymem(out, full[i].data, full[i].len);
    }
    *out = '\0';
    lcf->dnlists.len = out - lcf->dnlists.data;
    lcf->dnlists_set = 1;
    return NGX_CONF_OK;
}

/* Opened by the master, which may write where the workers may not, and
 * reopened with nginx's other logs. */
static char *ngx_http_tolvanex_decision_log(ngx_conf_t *cf, ngx_command_t *cmd, void *conf) {
    ngx_http_tolvanex_loc_conf_t *lcf = conf;
    ngx_str_t *value = cf->args->elts;
    if (lcf->decision_log_set) return "is duplicate";
    lcf->decision_log_set = 1;
    if (ngx_strcmp(value[1].data, "off") == 0) {
        lcf->decision_log = NULL;
        return NGX_CONF_OK;
    }
    if (value[1].len == 0) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "\"tolvanex_decision_log\" takes a file name or \"off\"");
        return NGX_CONF_ERROR;
    }
    lcf->decision_log = ngx_conf_open_file(cf->cycle, &value[1]);
    return lcf->decision_log != NULL ? NGX_CONF_OK : NGX_CONF_ERROR;
}

/* ------------------------------------------------------------------ */
/* Process state                                                      */
/* ------------------------------------------------------------------ */

static ngx_int_t ngx_http_tolvanex_init_module(ngx_cycle_t *cycle) {
    /* The master is one thread still: the library's set-up precedes every
     * parse. */
    TOLVkoblInit();
    return NGX_OK;
}

static ngx_int_t ngx_http_tolvanex_init_reported(ngx_shm_zone_t *zone, void *data) {
    ngx_slab_pool_t *shpool;
    if (data != NULL) {
        zone->data = data;
        return NGX_OK;
    }
    shpool = (ngx_slab_pool_t *)zone->shm.addr;
    zone->data = ngx_slab_calloc(shpool, TOLV_REPORTED_SLOTS * sizeof(ngx_atomic_t));
    return zone->data != NULL ? NGX_OK : NGX_ERROR;
}

/* One cache per worker: the worker is one thread, so nothing waits on it. */
static ngx_int_t ngx_http_tolvanex_init_process(ngx_cycle_t *cycle) {
    ngx_http_tolvanex_main_conf_t *mcf =
        ngx_http_cycle_get_module_main_conf(cycle, ngx_http_tolvanex_module);
    if (mcf == NULL) return NGX_OK;
    tolv_reported = mcf->reported_zone != NULL ? mcf->reported_zone->data : NULL;
    tolv_cache = TOLVkoblCacheNew((size_t)mcf->cache_entries);
    tolv_dnlist_cache = TOLVkoblDNlistCacheNew((size_t)mcf->cache_entries);
    if (tolv_cache == NULL || tolv_dnlist_cache == NULL)
        ngx_log_error(NGX_LOG_ERR, cycle->log, 0,
                      "no memory for the ACL and DN-list caches: this worker refuses every "
                      "request judged by tolvanex");
    return NGX_OK;
}

static void tolv_report_cache(ngx_cycle_t *cycle, const char *what, const TOLVkoblCacheStats *st) {
    ngx_log_error(NGX_LOG_DEBUG, cycle->log, 0,
                  "%s cache of worker %P: %uL hits, %uL misses, %uL reloads, %uL evictions, "
                  "%uL entries, %uL bytes",
                  what, ngx_pid, (uint64_t)st->hits, (uint64_t)st->misses, (uint64_t)st->reloads,
                  (uint64_t)st->evictions, (uint64_t)st->entries, (uint64_t)st->bytes);
}

/* The caches' figures when the worker ends, then the caches. */
static void ngx_http_tolvanex_exit_process(ngx_cycle_t *cycle) {
    TOLVkoblCacheStats stats;
    if (TOLVkoblCacheGetStats(tolv_cache, &stats)) tolv_report_cache(cycle, "ACL", &stats);
    if (TOLVkoblDNlistCacheGetStats(tolv_dnlist_cache, &stats))
        tolv_report_cache(cycle, "DN-list", &stats);
    TOLVkoblCacheFree(tolv_cache);
    TOLVkoblDNlistCacheFree(tolv_dnlist_cache);
    tolv_cache = NULL;
    tolv_dnlist_cache = NULL;
}

static uint64_t tolv_mix(uint64_t h, const void *data, size_t n) {
    const u_char *b = data;
    size_t i;
    for (i = 0; i < n; i++)
        h = (h ^ b[i]) * 1099511628211ULL;
    return h;
}

/* 1 the first time any worker sees this state of the file. */
static int tolv_first_report_of(const char *name) {
    uint64_t h = tolv_mix(14695981039346656037ULL, name, ngx_strlen(name));
    ngx_atomic_t *slot;
    ngx_atomic_uint_t old;
    ngx_file_info_t st;
    if (ngx_file_info(name, &st) != NGX_FILE_ERROR) {
        h = tolv_mix(h, &st.st_dev, sizeof st.st_dev);
        h = tolv_mix(h, &st.st_ino, sizeof st.st_ino);
        h = tolv_mix(h, &st.st_size, sizeof st.st_size);
        h = tolv_mix(h, &st.st_mode, sizeof st.st_mode);
        h = tolv_mix(h, &st.st_mtim, sizeof st.st_mtim);
        h = tolv_mix(h, &st.st_ctim, sizeof st.st_ctim);
    } else {
        int e = ngx_errno;
        h = tolv_mix(h, &e, sizeof e);
    }
    if (h == 0) h = 1;
    if (tolv_reported == NULL) return 1;
    slot = &tolv_reported[h % TOLV_REPORTED_SLOTS];
    for (;;) {
        old = *slot;
        if (old == (ngx_atomic_uint_t)h) return 0;
        if (ngx_atomic_cmp_set(slot, old, (ngx_atomic_uint_t)h)) return 1;
    }
}

/* ------------------------------------------------------------------ */
/* Words                                                              */
/* ------------------------------------------------------------------ */

/* Text fit for a log line: quotes, backslashes and control characters
 * escaped as JSON escapes them; UTF-8 kept. */
static const char *tolv_log_item(ngx_pool_t *pool, const u_char *text, size_t len) {
    size_t extra = ngx_escape_json(NULL, (u_char *)text, len);
    u_char *out = ngx_pnalloc(pool, len + extra + 1), *end;
    if (out == NULL) return "(no memory)";
    end = (u_char *)ngx_escape_json(out, (u_char *)text, len);
    *end = '\0';
    return (const char *)out;
}

static const char *tolv_log_cstr(ngx_pool_t *pool, const char *text) {
    return tolv_log_item(pool, (const u_char *)text, ngx_strlen(text));
}

/* A URI or a name in a log line, cut to a length that leaves room for the
 * reason: nginx cuts its lines at 2 KiB. */
#define TOLV_LOG_NAME_MAX 400

static const char *tolv_log_name(ngx_pool_t *pool, const u_char *text, size_t len) {
    const char *item;
    u_char *cut;
    if (len <= TOLV_LOG_NAME_MAX) return tolv_log_item(pool, text, len);
    item = tolv_log_item(pool, text, TOLV_LOG_NAME_MAX);
    cut = ngx_pnalloc(pool, ngx_strlen(item) + 4);
    if (cut == NULL) return item;
    ngx_sprintf(cut, "%s...%Z", item);
    return (const char *)cut;
}

static const char *tolv_log_path(ngx_pool_t *pool, const char *path) {
    return tolv_log_name(pool, (const u_char *)path, ngx_strlen(path));
}

/* The permissions in the words of TOLV_PERMS ("read list"). */
static const char *tolv_perm_words(ngx_pool_t *pool, TOLVkoblPerm perm) {
    size_t n = TOLVkoblPermWords(perm, NULL, 0);
    char *text = ngx_pnalloc(pool, n + 1);
    if (text == NULL) return "";
    TOLVkoblPermWords(perm, text, n + 1);
    return text;
}

static char *tolv_pstrdup(ngx_pool_t *pool, const char *s) {
    size_t n = ngx_strlen(s);
    char *copy = ngx_pnalloc(pool, n + 1);
    if (copy != NULL) ngx_memcpy(copy, s, n + 1);
    return copy;
}

static char *tolv_str_cstr(ngx_pool_t *pool, const ngx_str_t *s) {
    char *copy = ngx_pnalloc(pool, s->len + 1);
    if (copy != NULL) {
        ngx_memcpy(copy, s->data, s->len);
        copy[s->len] = '\0';
    }
    return copy;
}

/* ------------------------------------------------------------------ */
/* Who asks                                                           */
/* ------------------------------------------------------------------ */

#if (NGX_HTTP_SSL)
/* The subject of a client certificate nginx verified, in slash form, made in
 * `pool`; null for no certificate, one that was not verified, or one whose
 * subject the library cannot convert faithfully. */
static const char *tolv_subject_dn(ngx_http_request_t *r, ngx_pool_t *pool) {
    ngx_connection_t *c = r->connection;
    ngx_str_t verify, subject;
    char *text, *slash, *dn;
    size_t n;

    if (ngx_ssl_get_client_verify(c, r->pool, &verify) != NGX_OK || verify.len != 7 ||
        ngx_strncmp(verify.data, "SUCCESS", 7) != 0)
        return NULL;
    if (ngx_ssl_get_subject_dn(c, r->pool, &subject) != NGX_OK || subject.len == 0) return NULL;
    text = tolv_str_cstr(r->pool, &subject);
    if (text == NULL) return NULL;
    /* nginx writes the subject as RFC 2253 does, bytes above 127 as hex. */
    slash = TOLVkoblDNtoSlash(text, TOLV_DN_RFC2253);
    if (slash == NULL) {
        ngx_log_error(NGX_LOG_WARN, c->log, 0,
                      "client certificate subject \"%s\" has no slash form; the request is "
                      "judged without a DN",
                      tolv_log_cstr(r->pool, text));
        return NULL;
    }
    dn = tolv_pstrdup(pool, slash);
    free(slash);
    if (dn == NULL) return NULL;
    /* A credential loses blanks at its ends, which would make "CN=Ann " Ann. */
    n = ngx_strlen(dn);
    if (n > 0 && (dn[n - 1] == ' ' || dn[n - 1] == '\t')) {
        ngx_log_error(NGX_LOG_WARN, c->log, 0,
                      "client certificate subject \"%s\" ends in white space; the request is "
                      "judged without a DN",
                      tolv_log_cstr(r->pool, text));
        return NULL;
    }
    return dn;
}

/* What a connection's handshake established, kept with the connection:
 * neither the certificate nor its verification changes on it (nginx allows
 * no renegotiation), and its keep-alive requests need not make the DN
 * again. Found by its cleanup handler, which frees nothing. */
typedef struct {
    const char *dn;
} tolv_conn_t;

static void tolv_conn_mark(void *data) {
    (void)data;
}
#endif

static const char *tolv_client_dn(ngx_http_request_t *r) {
#if (NGX_HTTP_SSL)
    ngx_connection_t *c = r->connection;
    ngx_pool_cleanup_t *cln;
    tolv_conn_t *conn;

    if (c->ssl == NULL) return NULL;
    for (cln = c->pool->cleanup; cln != NULL; cln = cln->next)
        if (cln->handler == tolv_conn_mark) return ((tolv_conn_t *)cln->data)->dn;
    cln = ngx_pool_cleanup_add(c->pool, sizeof(tolv_conn_t));
    if (cln == NULL) return tolv_subject_dn(r, r->pool);
    conn = cln->data;
    conn->dn = tolv_subject_dn(r, c->pool);
    cln->handler = tolv_conn_mark;
    return conn->dn;
#else
    return NULL;
#endif
}

static void tolv_free_user(void *data) {
    TOLVkoblUserFree(data);
}

/* Appends a typed credential; 0 when memory ran out. */
static int tolv_add_cred(TOLVkoblUser **user, const char *type, const char *name,
                         const char *value) {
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

static void tolv_broken(tolv_asker_t *a, const char *why) {
    a->broken = 1;
    a->broken_why = why;
}

/* A user a request made, kept with the request's pool, which its
 * subrequests and internal redirects share: one that asks with the same
 * DN, attribute values and DN-list directories takes it rather than make
 * it and search the lists again. Only a user made faithfully is kept. */
typedef struct {
    const char *dn;       /* or null */
    ngx_str_t loa, fqans; /* the values as evaluated; empty when unset */
    const char *dnlists;  /* null: the library's default */
    TOLVkoblUser *user;
} tolv_made_user_t;

static void tolv_free_made_user(void *data) {
    tolv_made_user_t *m = data;
    TOLVkoblUserFree(m->user);
    m->user = NULL;
}

static int tolv_same_cstr(const char *x, const char *y) {
    return x == y || (x != NULL && y != NULL && ngx_strcmp(x, y) == 0);
}

static int tolv_same_str(const ngx_str_t *x, const ngx_str_t *y) {
    return x->len == y->len && (x->len == 0 || ngx_memcmp(x->data, y->data, x->len) == 0);
}

static tolv_made_user_t *tolv_find_made_user(ngx_pool_t *pool, const char *dn, const ngx_str_t *loa,
                                             const ngx_str_t *fqans, const char *dnlists) {
    ngx_pool_cleanup_t *cln;
    for (cln = pool->cleanup; cln != NULL; cln = cln->next) {
        tolv_made_user_t *m = cln->data;
        if (cln->handler == tolv_free_made_user && tolv_same_cstr(m->dn, dn) &&
            tolv_same_str(&m->loa, loa) && tolv_same_str(&m->fqans, fqans) &&
            tolv_same_cstr(m->dnlists, dnlists))
            return m;
    }
    return NULL;
}

/* The user as the request shows it: DN with its level of assurance, VOMS
 * attributes, then the DN lists naming the DN. */
static void tolv_build_user(tolv_asker_t *a, ngx_http_tolvanex_loc_conf_t *lcf) {
    ngx_http_request_t *r = a->r;
    TOLVkoblUser *user = NULL;
    ngx_pool_cleanup_t *cln;
    tolv_made_user_t *made;
    ngx_str_t loa = ngx_null_string, fqans = ngx_null_string;
    const char *dnlists = lcf->dnlists_set ? (const char *)lcf->dnlists.data : NULL;

    a->built = 1;
    if ((lcf->loa != NULL && ngx_http_complex_value(r, lcf->loa, &loa) != NGX_OK) ||
        (lcf->fqans != NULL && ngx_http_complex_value(r, lcf->fqans, &fqans) != NGX_OK)) {
        tolv_broken(a, "memory ran out while the user was made");
        return;
    }
    made = tolv_find_made_user(r->pool, a->dn, &loa, &fqans, dnlists);
    if (made != NULL) {
        a->user = made->user;
        return;
    }
    cln = ngx_pool_cleanup_add(r->pool, sizeof(tolv_made_user_t));
    if (cln == NULL) {
        tolv_broken(a, "memory ran out while the user was made");
        return;
    }
    made = cln->data;
    ngx_memzero(made, sizeof(*made));
    if (a->dn != NULL) {
        if (!tolv_add_cred(&user, "person", "dn", a->dn)) goto out_of_memory;
        if (loa.len > 0) {
            ngx_int_t level = ngx_atoi(loa.data, loa.len);
            if (level == NGX_ERROR || level > 1000000) {
                ngx_log_error(NGX_LOG_WARN, r->connection->log, 0,
                              "tolvanex_loa \"%s\" is not a whole number and is ignored",
                              tolv_log_item(r->pool, loa.data, loa.len));
            } else {
                user->creds->nist_loa = (int)level;
            }
        }
    }
    if (fqans.len > 0) {
        u_char *p, *end, *stop;
        end = fqans.data + fqans.len;
        for (p = fqans.data; p < end; p = stop + 1) {
            char *piece;
            u_char *q;
            for (stop = p; stop < end && *stop != ',' && *stop != '\r' && *stop != '\n'; stop++)
                ;
            for (q = p; q < stop && (*q == ' ' || *q == '\t'); q++)
                ;
            if (q == stop) continue;
            piece = ngx_pnalloc(r->pool, stop - q + 1);
            if (piece == NULL) goto out_of_memory;
            ngx_memcpy(piece, q, stop - q);
            piece[stop - q] = '\0';
            if (!tolv_add_cred(&user, "voms", "fqan", piece)) goto out_of_memory;
        }
    }
    /* Freed with the request whether kept or not; kept only once made in
     * full, the handler is what a later asker finds it by. */
    made->user = user;
    cln->handler = tolv_free_made_user;
    a->user = user;
    if (a->dn != NULL && user != NULL &&
        TOLVkoblDNlistCacheLoad(tolv_dnlist_cache, user, dnlists) != 1) {
        tolv_broken(a, "the DN lists could not be read in full");
        made->dn = NULL;
        cln->handler = tolv_free_user;
        cln->data = user;
        return;
    }
    made->dn = a->dn;
    made->loa = loa;
    made->fqans = fqans;
    made->dnlists = dnlists;
    return;

out_of_memory:
    TOLVkoblUserFree(user);
    tolv_broken(a, "memory ran out while the user was made");
}

/* ------------------------------------------------------------------ */
/* The file a URI maps to and the permission it needs                 */
/* ------------------------------------------------------------------ */

/* The file `uri` maps to in r's location, as nginx's static, index and
 * WebDAV handlers map it; trailing slashes dropped. Null when it maps to
 * none (or to a name no file can have). */
static const char *tolv_map_path(ngx_http_request_t *r, const ngx_str_t *uri) {
    ngx_str_t saved = r->uri, path;
    size_t root;
    u_char *last;
    r->uri = *uri;
    last = ngx_http_map_uri_to_path(r, &path, &root, 0);
    r->uri = saved;
    if (last == NULL) return NULL;
    path.len = last - path.data;
    if (path.len == 0 || path.data[0] != '/' || ngx_strlchr(path.data, last, '\0') != NULL)
        return NULL;
    while (path.len > 1 && path.data[path.len - 1] == '/')
        path.data[--path.len] = '\0';
    return (const char *)path.data;
}

/* What one stat of the target tells: the request rule's facts and the
 * lookup's type flag, so that the lookup need not stat it again. */
typedef struct {
    int request; /* TOLV_REQUEST_* */
    int lookup;  /* TOLV_LOOKUP_TYPE_* */
} tolv_target_t;

/* 0, or -1 when the target's status cannot be had (refused then). */
static int tolv_examine(const char *path, tolv_target_t *t) {
    ngx_file_info_t fi;
    t->request = 0;
    if (ngx_file_info(path, &fi) == NGX_FILE_ERROR) {
        if (ngx_errno != NGX_ENOENT && ngx_errno != NGX_ENOTDIR) return -1;
        t->request = TOLV_REQUEST_ABSENT;
        t->lookup = TOLV_LOOKUP_TYPE_ABSENT;
    } else if (ngx_is_dir(&fi)) {
        t->request = TOLV_REQUEST_DIRECTORY;
        t->lookup = TOLV_LOOKUP_TYPE_DIR;
    } else {
        t->lookup = TOLV_LOOKUP_TYPE_OTHER;
    }
    if (TOLVkoblFileIsAcl(path)) t->request |= TOLV_REQUEST_ACL_NAME;
    return 0;
}

/* Whether `path` has a "." or ".." part, which the kernel resolves but a
 * name judged as it stands would not. */
static int tolv_has_dot_part(const char *path) {
    const char *p;
    for (p = path; (p = strchr(p, '.')) != NULL; p++) {
        const char *end = p[1] == '.' ? p + 2 : p + 1;
        if (p > path && p[-1] == '/' && (*end == '/' || *end == '\0')) return 1;
    }
    return 0;
}

/* The name the kernel resolved for an existing `path`, every link on the
 * way followed: `path` itself when one open that refuses every link finds
 * none (the usual case, two calls), else one open, one readlink and one
 * close, whatever its depth; the C library's walk where /proc is missing.
 * Null when it cannot be had (ngx_errno tells why). */
static const char *tolv_resolve_existing(ngx_pool_t *pool, const char *path) {
    char proc[40], *real, *name;
    ssize_t n;
    int fd;
#ifdef TOLV_HAVE_OPENAT2
    /* Set once the kernel (or a filter) turns openat2 away, which it then
     * always does. */
    static int no_openat2;
    if (!no_openat2 && !tolv_has_dot_part(path)) {
        struct open_how how;
        ngx_memzero(&how, sizeof how);
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS;
        fd = (int)syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        /* Absent; else ELOOP, a link, or no openat2 here (ENOSYS, a
         * filter's EPERM): the long way tells. */
        if (ngx_errno == NGX_ENOENT || ngx_errno == NGX_ENOTDIR) return NULL;
        if (ngx_errno == ENOSYS || ngx_errno == NGX_EPERM) no_openat2 = 1;
    }
#endif
    fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return NULL;
    real = ngx_pnalloc(pool, NGX_MAX_PATH);
    ngx_sprintf((u_char *)proc, "/proc/self/fd/%d%Z", fd);
    n = real != NULL ? readlink(proc, real, NGX_MAX_PATH) : -1;
    close(fd);
    if (n > 0 && n < NGX_MAX_PATH && real[0] == '/') {
        real[n] = '\0';
        return real;
    }
    name = realpath(path, NULL);
    if (name == NULL) return NULL;
    real = tolv_pstrdup(pool, name);
    free(name);
    return real;
}

/* The name of the file a request for `path` opens or creates, links
 * resolved; null when that cannot be told: a link to nothing (what writing
 * it would create is not the name judged), a part that cannot be examined. */
static const char *tolv_opened_name(ngx_pool_t *pool, const char *path) {
    const char *real = tolv_resolve_existing(pool, path);
    char *copy, *slash;
    size_t n;
    if (real != NULL) return real;
    if (ngx_errno != NGX_ENOENT && ngx_errno != NGX_ENOTDIR) return NULL;
    /* Absent: the nearest part that exists, resolved, and the rest. */
    copy = tolv_pstrdup(pool, path);
    if (copy == NULL) return NULL;
    n = ngx_strlen(copy);
    for (;;) {
        ngx_file_info_t fi;
        u_char *joined;
        if (ngx_link_info(copy, &fi) != NGX_FILE_ERROR ||
            (ngx_errno != NGX_ENOENT && ngx_errno != NGX_ENOTDIR))
            return NULL;
        slash = strrchr(copy, '/');
        if (slash == NULL) return NULL;
        if (slash == copy) return path;
        *slash = '\0';
        real = tolv_resolve_existing(pool, copy);
        if (real != NULL) {
            size_t rest = n - (slash - copy);
            joined = ngx_pnalloc(pool, ngx_strlen(real) + rest + 1);
            if (joined == NULL) return NULL;
            ngx_sprintf(joined, "%s%s%Z", real, path + (slash - copy));
            return (const char *)joined;
        }
        if (ngx_errno != NGX_ENOENT && ngx_errno != NGX_ENOTDIR) return NULL;
    }
}

/* Two names of one file, but for repeated and trailing slashes. */
static int tolv_same_name(const char *x, const char *y) {
    if (x == y) return 1;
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

#if !(NGX_HTTP_DAV)
static const ngx_str_t *tolv_header(ngx_http_request_t *r, const char *name) {
    ngx_list_part_t *part = &r->headers_in.headers.part;
    ngx_table_elt_t *h = part->elts;
    size_t n = ngx_strlen(name);
    ngx_uint_t i;
    for (i = 0;; i++) {
        if (i >= part->nelts) {
            if (part->next == NULL) return NULL;
            part = part->next;
            h = part->elts;
            i = 0;
        }
        if (h[i].key.len == n && ngx_strncasecmp(h[i].key.data, (u_char *)name, n) == 0)
            return &h[i].value;
    }
}
#endif

/* The WebDAV headers as nginx's WebDAV module reads them: the first of
 * each. */
static const ngx_str_t *tolv_dav_header(ngx_http_request_t *r, const char *name, size_t offset) {
#if (NGX_HTTP_DAV)
    ngx_table_elt_t *h = *(ngx_table_elt_t **)((char *)&r->headers_in + offset);
    (void)name;
    return h != NULL ? &h->value : NULL;
#else
    (void)offset;
    return tolv_header(r, name);
#endif
}

#if (NGX_HTTP_DAV)
#define tolv_depth(r) tolv_dav_header(r, "Depth", offsetof(ngx_http_headers_in_t, depth))
#define tolv_destination(r)                                                                        \
    tolv_dav_header(r, "Destination", offsetof(ngx_http_headers_in_t, destination))
#define tolv_overwrite(r)                                                                          \
    tolv_dav_header(r, "Overwrite", offsetof(ngx_http_headers_in_t, overwrite))
#else
#define tolv_depth(r) tolv_header(r, "Depth")
#define tolv_destination(r) tolv_header(r, "Destination")
#define tolv_overwrite(r) tolv_header(r, "Overwrite")
#endif

static int tolv_method_is(const char *method, const char *name) {
    return ngx_strcmp(method, name) == 0;
}

/* The URI a COPY or MOVE writes, read as nginx's WebDAV module reads it: a
 * path, or a URL of this server; decoded and checked the same way. */
static ngx_int_t tolv_destination_uri(ngx_http_request_t *r, ngx_str_t *duri) {
    const ngx_str_t *dest = tolv_destination(r);
    u_char *p, *last;
    ngx_str_t args = ngx_null_string;
    ngx_uint_t flags = NGX_HTTP_LOG_UNSAFE;
    if (dest == NULL || dest->len == 0) return NGX_DECLINED;
    p = dest->data;
    last = dest->data + dest->len;
    if (p[0] != '/') {
        u_char *host;
        if (dest->len > 8 && ngx_strncasecmp(p, (u_char *)"https://", 8) == 0)
            host = p + 8;
        else if (dest->len > 7 && ngx_strncasecmp(p, (u_char *)"http://", 7) == 0)
            host = p + 7;
        else
            return NGX_DECLINED;
        p = ngx_strlchr(host, last, '/');
        if (p == NULL) return NGX_DECLINED;
    }
    duri->data = p;
    duri->len = last - p;
    if (ngx_http_parse_unsafe_uri(r, duri, &args, &flags) != NGX_OK) return NGX_DECLINED;
    return NGX_OK;
}

/* ------------------------------------------------------------------ */
/* The decision                                                       */
/* ------------------------------------------------------------------ */

typedef struct {
    ngx_array_t *notes; /* tolv_note_t */
} tolv_explain_t;

typedef struct {
    ngx_int_t index;
    TOLVkoblPerm granted, refused;
} tolv_note_t;

static void tolv_note_verdict(const TOLVkoblEntryVerdict *v, void *arg) {
    tolv_explain_t *ex = arg;
    tolv_note_t *n;
    if (!v->applied || ex->notes == NULL) return;
    n = ngx_array_push(ex->notes);
    if (n == NULL) {
        ex->notes = NULL;
        return;
    }
    n->index = v->index;
    n->granted = v->granted;
    n->refused = v->refused;
}

/* The entries that decided, for the decision log: for a grant those
 * granting what was needed, for a refusal those refusing it. */
static void tolv_deciding(tolv_judgement_t *j, const TOLVkoblAclRef *ref, ngx_array_t *notes) {
    TOLVkoblPerm missing = j->needed & ~j->granted;
    tolv_note_t *n = notes->elts;
    ngx_uint_t i;
    for (i = 0; i < notes->nelts && j->entries->nelts < TOLV_MAX_NOTED; i++) {
        int decides =
            missing == 0 ? (n[i].granted & j->needed) != 0 : (n[i].refused & missing) != 0;
        if (decides) {
            tolv_entry_t *e = ngx_array_push(j->entries);
            if (e == NULL) return;
            e->number = n[i].index + 1;
            e->line = TOLVkoblAclRefEntryLine(ref, (int)n[i].index);
        }
    }
}

/* Whether the decision will be written anywhere: the decision log wants
 * the deciding entries, a line of the error log the explanation. */
static void tolv_explain(tolv_asker_t *a, ngx_http_tolvanex_loc_conf_t *lcf,
                         const TOLVkoblAclRef *ref, tolv_judgement_t *j) {
    ngx_http_request_t *r = a->r;
    ngx_uint_t level = (j->granted & j->needed) == j->needed ? NGX_LOG_DEBUG : NGX_LOG_INFO;
    if (r->connection->log->log_level >= level) {
        char *line = TOLVkoblExplainLine(ref, NULL, a->user, j->needed, 0, NULL);
        if (line != NULL) {
            j->why = tolv_pstrdup(r->pool, line);
            free(line);
        }
    }
    if (j->entries != NULL) {
        tolv_explain_t ex;
        ex.notes = ngx_array_create(r->pool, 4, sizeof(tolv_note_t));
        if (ex.notes != NULL)
            (void)TOLVkoblAclRefExplainUser(ref, a->user, 0, tolv_note_verdict, &ex);
        if (ex.notes != NULL) tolv_deciding(j, ref, ex.notes);
    }
}

static void tolv_judge(tolv_asker_t *a, ngx_http_tolvanex_loc_conf_t *lcf, const char *path,
                       const tolv_target_t *target, TOLVkoblPerm needed, int explain,
                       tolv_judgement_t *j) {
    ngx_http_request_t *r = a->r;
    TOLVkoblAclRef *ref = NULL;
    char *name = NULL, *reason = NULL;
    int rc, cached = 0;

    ngx_memzero(j, sizeof(*j));
    j->path = path;
    j->needed = needed;
    j->cached = -1;
    /* Only the decision log names the deciding entries. */
    if (lcf->decision_log != NULL) {
        j->entries = ngx_array_create(r->pool, 2, sizeof(tolv_entry_t));
        if (j->entries == NULL) {
            j->why = "memory ran out";
            return;
        }
    }

    rc = TOLVkoblCacheLookupWhy(tolv_cache, path,
                                (lcf->xacml ? TOLV_LOOKUP_XACML : 0) | target->lookup, &ref, &name,
                                &reason, &cached);
    if (rc != TOLV_LOOKUP_FAILED) j->cached = cached;
    if (name != NULL) {
        j->aclname = tolv_pstrdup(r->pool, name);
        free(name);
    }
    if (reason != NULL) {
        j->reason = tolv_pstrdup(r->pool, reason);
        free(reason);
    }
    switch (rc) {
    case TOLV_LOOKUP_FOUND:
        break;
    case TOLV_LOOKUP_NONE:
        j->why = "no ACL governs the file";
        return;
    case TOLV_LOOKUP_UNLOADABLE:
        /* Lint's first error, "FILE:LINE: MESSAGE"; without it, at least
         * that it failed. */
        if (j->reason == NULL) j->reason = "the ACL file cannot be loaded";
        j->why = j->reason;
        if (tolv_first_report_of(j->aclname != NULL ? j->aclname : path))
            ngx_log_error(NGX_LOG_ERR, r->connection->log, 0,
                          "ACL file %s cannot be loaded: every request it governs is refused; %s",
                          tolv_log_cstr(r->pool, j->aclname != NULL ? j->aclname : path),
                          tolv_log_cstr(r->pool, j->reason));
        return;
    default:
        j->why = tolv_cache == NULL
                     ? "this worker has no ACL cache"
                     : "the ACL could not be looked up (path too long or memory ran out)";
        ngx_log_error(NGX_LOG_ERR, r->connection->log, 0, "ACL for %s: %s",
                      tolv_log_cstr(r->pool, path), j->why);
        return;
    }

    if (!a->built) tolv_build_user(a, lcf);
    if (a->broken) {
        j->why = a->broken_why;
    } else {
        /* Without a callback, a long ACL is decided from the cache's index. */
        j->granted = TOLVkoblAclRefExplainUser(ref, a->user, 0, NULL, NULL);
        j->decided = 1;
        if (explain) tolv_explain(a, lcf, ref, j);
    }
    TOLVkoblAclRefRelease(ref);
}

static int tolv_yes(const tolv_judgement_t *j) {
    return j->decided && (j->granted & j->needed) == j->needed;
}

/* ------------------------------------------------------------------ */
/* The account: error log and decision log                            */
/* ------------------------------------------------------------------ */

/* One line per refusal at info, per grant at debug, in the Apache module's
 * words; `where` names what was judged when it is not the request's own
 * file ("the destination", "the link's target"). */
static void tolv_log_judgement(ngx_http_request_t *r, tolv_asker_t *a, const tolv_judgement_t *j,
                               const char *where, const char *why) {
    ngx_uint_t level = tolv_yes(j) && why == NULL ? NGX_LOG_DEBUG : NGX_LOG_INFO;
    const char *reason = why != NULL ? why : j->why;
    if (r->connection->log->log_level < level) return;
    ngx_log_error(level, r->connection->log, 0, "%s %s %s for %s: needs %s%s%s%s%s; %s%s%s%s",
                  level == NGX_LOG_DEBUG ? "granted" : "refused",
                  tolv_log_item(r->pool, r->method_name.data, r->method_name.len),
                  tolv_log_name(r->pool, r->uri.data, r->uri.len),
                  a->dn != NULL ? tolv_log_cstr(r->pool, a->dn) : "no client certificate",
                  tolv_perm_words(r->pool, j->needed), where != NULL ? " on " : "",
                  where != NULL ? where : "", where != NULL ? " " : "",
                  where != NULL ? tolv_log_path(r->pool, j->path) : "",
                  j->aclname != NULL ? "ACL " : "no ACL",
                  j->aclname != NULL ? tolv_log_path(r->pool, j->aclname) : "",
                  reason != NULL ? "; " : "", reason != NULL ? reason : "");
}

/* A refusal of a method acting on a whole tree, in the Apache module's
 * words: its top was granted, what lies below decided. */
static void tolv_log_tree_refusal(ngx_http_request_t *r, tolv_asker_t *a, const char *why) {
    ngx_log_error(NGX_LOG_INFO, r->connection->log, 0, "refused %s %s for %s: %s",
                  tolv_log_item(r->pool, r->method_name.data, r->method_name.len),
                  tolv_log_name(r->pool, r->uri.data, r->uri.len),
                  a->dn != NULL ? tolv_log_cstr(r->pool, a->dn) : "no client certificate", why);
}

/* A JSON string of `text`, or null. */
static u_char *tolv_json(u_char *p, const char *text) {
    if (text == NULL) return ngx_cpymem(p, "null", 4);
    *p++ = '"';
    p = (u_char *)ngx_escape_json(p, (u_char *)text, ngx_strlen(text));
    *p++ = '"';
    return p;
}

static size_t tolv_json_len(const char *text) {
    size_t n;
    if (text == NULL) return 4;
    n = ngx_strlen(text);
    return n + ngx_escape_json(NULL, (u_char *)text, n) + 2;
}

/* The user's credentials in the tool's words; null when memory ran out. */
static ngx_array_t *tolv_cred_words(ngx_pool_t *pool, const TOLVkoblUser *user) {
    ngx_array_t *words = ngx_array_create(pool, 4, sizeof(char *));
    const TOLVkoblCred *c;
    if (words == NULL) return NULL;
    for (c = user != NULL ? user->creds : NULL; c != NULL; c = c->next) {
        char *w = TOLVkoblCredWords(c), **slot;
        if (w == NULL) return NULL;
        slot = ngx_array_push(words);
        *slot = slot != NULL ? tolv_pstrdup(pool, w) : NULL;
        free(w);
        if (*slot == NULL) return NULL;
    }
    return words;
}

/* One JSON object per judged request, one line, written with one write so
 * that workers' lines never interleave. */
static void tolv_write_decision(ngx_http_request_t *r, ngx_http_tolvanex_loc_conf_t *lcf,
                                tolv_asker_t *a, const tolv_judgement_t *j, int allowed,
                                const char *destination, const char *why) {
    ngx_http_tolvanex_main_conf_t *mcf = ngx_http_get_module_main_conf(r, ngx_http_tolvanex_module);
    ngx_http_variable_value_t *id = NULL;
    const char *method, *uri, *idtext = NULL, *time, *needed, *granted;
    tolv_entry_t *e = j->entries != NULL ? j->entries->elts : NULL;
    ngx_uint_t i, nentries = e != NULL ? j->entries->nelts : 0;
    ngx_array_t *creds;
    char **cw;
    size_t size;
    u_char *line, *p;

    if (lcf->decision_log == NULL) return;
    if (mcf->request_id_index != NGX_ERROR) {
        id = ngx_http_get_indexed_variable(r, mcf->request_id_index);
        if (id != NULL && !id->not_found) {
            ngx_str_t text = {id->len, id->data};
            idtext = tolv_str_cstr(r->pool, &text);
        }
    }
    if (why == NULL) why = j->why;
    method = tolv_str_cstr(r->pool, &r->method_name);
    uri = tolv_str_cstr(r->pool, &r->uri);
    time = tolv_str_cstr(r->pool, (ngx_str_t *)&ngx_cached_http_log_iso8601);
    needed = tolv_perm_words(r->pool, j->needed);
    granted = tolv_perm_words(r->pool, j->granted);
    creds = tolv_cred_words(r->pool, a->user);
    if (method == NULL || uri == NULL || time == NULL || creds == NULL) {
        ngx_log_error(NGX_LOG_ALERT, r->connection->log, 0,
                      "memory ran out: a decision is missing from \"%V\"",
                      &lcf->decision_log->name);
        return;
    }
    cw = creds->elts;

    size = sizeof("{\"time\":,\"id\":,\"method\":,\"uri\":,\"file\":,\"dn\":,\"credentials\":[],"
                  "\"needed\":,\"granted\":,\"decision\":\"allow\",\"acl\":,\"entries\":[],"
                  "\"cached\":false,\"reason\":,\"why\":,\"subrequest\":false,"
                  "\"internal\":false,\"destination\":}\n") +
           tolv_json_len(time) + tolv_json_len(idtext) + tolv_json_len(method) +
           tolv_json_len(uri) + tolv_json_len(j->path) + tolv_json_len(a->dn) +
           tolv_json_len(needed) + tolv_json_len(granted) + tolv_json_len(j->aclname) +
           tolv_json_len(j->reason) + tolv_json_len(why) + tolv_json_len(destination) +
           nentries * (sizeof("{\"number\":,\"file\":,\"line\":},") + 2 * NGX_INT_T_LEN +
                       tolv_json_len(j->aclname));
    for (i = 0; i < creds->nelts; i++)
        size += tolv_json_len(cw[i]) + 1;
    p = line = ngx_pnalloc(r->pool, size);
    if (line == NULL) return;
    p = ngx_cpymem(p, "{\"time\":", 8);
    p = tolv_json(p, time);
    p = ngx_cpymem(p, ",\"id\":", 6);
    p = tolv_json(p, idtext);
    p = ngx_cpymem(p, ",\"method\":", 10);
    p = tolv_json(p, method);
    p = ngx_cpymem(p, ",\"uri\":", 7);
    p = tolv_json(p, uri);
    p = ngx_cpymem(p, ",\"file\":", 8);
    p = tolv_json(p, j->path);
    p = ngx_cpymem(p, ",\"dn\":", 6);
    p = tolv_json(p, a->dn);
    p = ngx_cpymem(p, ",\"credentials\":[", 16);
    for (i = 0; i < creds->nelts; i++) {
        if (i > 0) *p++ = ',';
        p = tolv_json(p, cw[i]);
    }
    p = ngx_cpymem(p, "],\"needed\":", 11);
    p = tolv_json(p, needed);
    p = ngx_cpymem(p, ",\"granted\":", 11);
    p = tolv_json(p, granted);
    p = ngx_sprintf(p, ",\"decision\":\"%s\",\"acl\":", allowed ? "allow" : "deny");
    p = tolv_json(p, j->aclname);
    p = ngx_cpymem(p, ",\"entries\":[", 12);
    for (i = 0; i < nentries; i++) {
        p = ngx_sprintf(p, "%s{\"number\":%i,\"file\":", i > 0 ? "," : "", e[i].number);
        p = tolv_json(p, j->aclname);
        p = e[i].line > 0 ? ngx_sprintf(p, ",\"line\":%i}", e[i].line)
                          : ngx_cpymem(p, ",\"line\":null}", 13);
    }
    p = ngx_sprintf(p, "],\"cached\":%s,\"reason\":",
                    j->cached == 1   ? "true"
                    : j->cached == 0 ? "false"
                                     : "null");
    p = tolv_json(p, j->reason);
    p = ngx_cpymem(p, ",\"why\":", 7);
    p = tolv_json(p, why);
    p = ngx_sprintf(p, ",\"subrequest\":%s,\"internal\":%s,\"destination\":",
                    r != r->main ? "true" : "false", r->internal ? "true" : "false");
    p = tolv_json(p, destination);
    p = ngx_cpymem(p, "}\n", 2);
    if (ngx_write_fd(lcf->decision_log->fd, line, p - line) != (ssize_t)(p - line))
        ngx_log_error(NGX_LOG_ALERT, r->connection->log, ngx_errno,
                      "the decision could not be written to \"%V\"", &lcf->decision_log->name);
}

/* ------------------------------------------------------------------ */
/* Requests                                                           */
/* ------------------------------------------------------------------ */

/* Why a method acting on the whole tree at `path` must be refused, or null. */
static const char *tolv_tree_refusal(ngx_http_request_t *r, const char *path, const char *judged_by,
                                     int flags, int *top_acl) {
    char *why = NULL;
    const char *copy;
    if (TOLVkoblTreeCheck(path, judged_by, flags, top_acl, &why) == 1) return NULL;
    copy = why != NULL ? tolv_pstrdup(r->pool, why) : NULL;
    free(why);
    return copy != NULL ? copy : "the tree could not be checked (memory ran out)";
}

static const char *tolv_why_tree(ngx_http_request_t *r, const char *prefix, const char *why) {
    size_t n = ngx_strlen(prefix) + ngx_strlen(why) + 1;
    char *text = ngx_pnalloc(r->pool, n);
    if (text == NULL) return why;
    ngx_sprintf((u_char *)text, "%s%s%Z", prefix, why);
    return text;
}

static void tolv_refused(tolv_asker_t *a, tolv_judgement_t *j, int account, const char *where,
                         const char *because) {
    if (because != NULL && j->why != NULL) {
        size_t n = ngx_strlen(because) + ngx_strlen(j->why) + 3;
        u_char *text = ngx_pnalloc(a->r->pool, n);
        if (text != NULL) ngx_sprintf(text, "%s; %s%Z", because, j->why);
        j->why = text != NULL ? (const char *)text : because;
    } else if (because != NULL) {
        j->why = because;
    }
    if (account) tolv_log_judgement(a->r, a, j, where, NULL);
}

/* Judges `path` and, where links lead elsewhere, the file the server opens
 * there: both must grant. A refusal is logged here with `account`, its
 * reason after `because` ("...; ") when given, and *j is then the refused
 * judgement; j->granted is what both grant. */
static int tolv_judge_opened(tolv_asker_t *a, ngx_http_tolvanex_loc_conf_t *lcf, const char *method,
                             const char *path, const tolv_target_t *target, TOLVkoblPerm needed,
                             int account, const char *where, const char *because,
                             tolv_judgement_t *j) {
    ngx_http_request_t *r = a->r;
    tolv_judgement_t opened;
    tolv_target_t real_target;
    const char *real;

    tolv_judge(a, lcf, path, target, needed, account, j);
    if (!tolv_yes(j)) {
        tolv_refused(a, j, account, where, because);
        return 0;
    }
    real = tolv_opened_name(r->pool, path);
    if (real != NULL && tolv_same_name(real, path)) return 1;
    if (real == NULL || tolv_examine(real, &real_target) != 0) {
        opened = *j;
        opened.decided = 0;
        opened.granted = 0;
        opened.why = "what it opens cannot be told: a link to nothing, or a part that cannot be "
                     "examined";
        *j = opened;
        tolv_refused(a, j, account, where, because);
        return 0;
    }
    /* The link's target is the file served or written: an ACL file reached
     * through a link needs what an ACL file's name needs. */
    if (real_target.request & TOLV_REQUEST_ACL_NAME)
        needed = TOLVkoblRequestPerm(method, TOLV_REQUEST_ACL_NAME);
    tolv_judge(a, lcf, real, &real_target, needed, account, &opened);
    if (!tolv_yes(&opened)) {
        *j = opened;
        tolv_refused(a, j, account, "the link's target", because);
        return 0;
    }
    j->granted &= opened.granted;
    return 1;
}

/* The compressed twin gzip_static serves for `path` in place of it: its
 * name when the module is on here and would answer this request, else
 * null. */
static const char *tolv_gzip_twin(ngx_http_request_t *r, const char *path) {
    ngx_uint_t *enable;
    size_t n;
    char *twin;
    /* Whatever NAME is, a directory or nothing: gzip_static looks only for
     * NAME.gz. */
    if (&ngx_http_gzip_static_module == NULL || !(r->method & (NGX_HTTP_GET | NGX_HTTP_HEAD)) ||
        r->uri.len == 0 || r->uri.data[r->uri.len - 1] == '/')
        return NULL;
    enable = ngx_http_get_module_loc_conf(r, ngx_http_gzip_static_module);
    if (*enable == 0) return NULL;
#if (NGX_HTTP_GZIP)
    /* The test gzip_static makes; the gzip filter keeps the first answer,
     * which is left for the location that makes the response to give. */
    if (*enable != TOLV_GZIP_STATIC_ALWAYS) {
        unsigned tested = r->gzip_tested, ok = r->gzip_ok;
        ngx_int_t rc = ngx_http_gzip_ok(r);
        r->gzip_tested = tested;
        r->gzip_ok = ok;
        if (rc != NGX_OK) return NULL;
    }
#endif
    n = ngx_strlen(path);
    twin = ngx_pnalloc(r->pool, n + sizeof(".gz"));
    if (twin == NULL) return path; /* judged again, refused with no memory */
    ngx_memcpy(twin, path, n);
    ngx_memcpy(twin + n, ".gz", sizeof(".gz"));
    return twin;
}

/* 1 when the file served in place of `path`, if any, grants too: NAME.gz
 * for gzip_static, by its own ACL and through a link by its target's. On a
 * refusal *j is the twin's judgement. */
static int tolv_judge_twin(tolv_asker_t *a, ngx_http_tolvanex_loc_conf_t *lcf, const char *method,
                           const char *path, int account, tolv_judgement_t *j) {
    const char *twin = tolv_gzip_twin(a->r, path);
    tolv_target_t tt;
    tolv_judgement_t tj;
    if (twin == NULL) return 1;
    if (twin == path || tolv_examine(twin, &tt) != 0) {
        ngx_memzero(&tj, sizeof(tj));
        tj.path = twin;
        tj.needed = j->needed;
        tj.cached = -1;
        *j = tj;
        tolv_refused(a, j, account, "the compressed copy",
                     "the compressed copy cannot be examined");
        return 0;
    }
    /* Absent, or a directory gzip_static passes by: NAME itself is served. */
    if (tt.request & (TOLV_REQUEST_ABSENT | TOLV_REQUEST_DIRECTORY)) return 1;
    if (!tolv_judge_opened(a, lcf, method, twin, &tt, TOLVkoblRequestPerm(method, tt.request),
                           account, "the compressed copy", NULL, &tj)) {
        *j = tj;
        return 0;
    }
    j->granted &= tj.granted;
    return 1;
}

/* Decides the request as it stands; with `account`, logs it, else (for the
 * variable) only computes what is granted. */
static ngx_int_t tolv_decide(ngx_http_request_t *r, ngx_http_tolvanex_loc_conf_t *lcf, int account,
                             TOLVkoblPerm *granted) {
    tolv_asker_t a;
    tolv_judgement_t j;
    tolv_target_t target;
    const char *path, *method, *why = NULL, *dest_path = NULL;
    const ngx_str_t *depth;
    int allowed, copy_move, source_acl = 0;

    ngx_memzero(&a, sizeof(a));
    a.r = r;
    a.dn = tolv_client_dn(r);
    *granted = 0;

    method = tolv_str_cstr(r->pool, &r->method_name);
    path = tolv_map_path(r, &r->uri);
    if (path == NULL || method == NULL) {
        if (account)
            ngx_log_error(NGX_LOG_INFO, r->connection->log, 0,
                          "refused %s %s for %s: the request maps to no file, so no ACL governs it",
                          tolv_log_item(r->pool, r->method_name.data, r->method_name.len),
                          tolv_log_name(r->pool, r->uri.data, r->uri.len),
                          a.dn != NULL ? tolv_log_cstr(r->pool, a.dn) : "no client certificate");
        return NGX_HTTP_FORBIDDEN;
    }
    copy_move = tolv_method_is(method, "COPY") || tolv_method_is(method, "MOVE");
    if (tolv_examine(path, &target) != 0) {
        ngx_memzero(&j, sizeof(j));
        j.path = path;
        j.needed = TOLVkoblRequestPerm(method, 0);
        j.cached = -1;
        /* No file has such a name; the client chose it, so no error line. */
        why = ngx_errno == NGX_ENAMETOOLONG ? "the path is too long to name a file"
                                            : "the file cannot be examined";
        if (account) tolv_log_judgement(r, &a, &j, NULL, why);
        allowed = 0;
        goto written;
    }
    allowed = tolv_judge_opened(
        &a, lcf, method, path, &target,
        TOLVkoblRequestPerm(method, target.request | (lcf->exec ? TOLV_REQUEST_PROGRAM : 0)),
        account, NULL, NULL, &j);
    if (allowed) allowed = tolv_judge_twin(&a, lcf, method, path, account, &j);
    *granted = j.granted;
    if (!allowed || !account) goto written;

    /* The top alone was judged: an ACL file below governs some of what the
     * method would touch and was never asked. */
    depth = tolv_depth(r);
    if (TOLVkoblRequestActsOnTree(method, depth != NULL ? tolv_str_cstr(r->pool, depth) : NULL)) {
        const char *tree =
            tolv_tree_refusal(r, path, j.aclname, copy_move ? TOLV_TREE_READS : 0, &source_acl);
        if (tree != NULL) {
            why = tolv_why_tree(r, "it acts on the whole tree, whose top alone was judged; ", tree);
            allowed = 0;
            tolv_log_tree_refusal(r, &a, why);
            goto written;
        }
    }
    if (copy_move) {
        tolv_judgement_t dj;
        tolv_target_t dtarget;
        const ngx_str_t *ow;
        const char *tree;
        ngx_str_t duri;
        int dest_acl;
        if (tolv_destination_uri(r, &duri) != NGX_OK ||
            (dest_path = tolv_map_path(r, &duri)) == NULL) {
            why = "the destination maps to no file";
            allowed = 0;
            tolv_log_judgement(r, &a, &j, NULL, why);
            goto written;
        }
        if (tolv_examine(dest_path, &dtarget) != 0) {
            why = "the destination cannot be examined";
            allowed = 0;
            tolv_log_judgement(r, &a, &j, NULL, why);
            goto written;
        }
        /* A copied ACL file lands there: only its administrators may make
         * one. */
        if (!tolv_judge_opened(
                &a, lcf, method, dest_path, &dtarget,
                TOLVkoblRequestPerm(method, dtarget.request | TOLV_REQUEST_DESTINATION) |
                    (source_acl ? TOLV_PERM_ADMIN : 0),
                1, "the destination", source_acl ? "the source holds an ACL file" : NULL, &dj)) {
            j = dj;
            allowed = 0;
            goto written;
        }
        /* Overwriting a collection deletes all it holds. */
        ow = tolv_overwrite(r);
        if (ow == NULL || ow->len != 1 || (ow->data[0] | 0x20) != 'f') {
            tree = tolv_tree_refusal(r, dest_path, dj.aclname, 0, &dest_acl);
            if (tree != NULL) {
                why = tolv_why_tree(r,
                                    "it acts on the whole tree, whose top alone was judged; "
                                    "overwriting the destination: ",
                                    tree);
                allowed = 0;
                tolv_log_tree_refusal(r, &a, why);
                j = dj;
                goto written;
            }
        }
    }
    tolv_log_judgement(r, &a, &j, NULL, NULL);

written:
    if (account) tolv_write_decision(r, lcf, &a, &j, allowed, dest_path, why);
    return allowed ? NGX_OK : NGX_HTTP_FORBIDDEN;
}

/* ------------------------------------------------------------------ */
/* Listings                                                           */
/* ------------------------------------------------------------------ */

/* No more members are examined than the library's tree check examines. */
#define TOLV_MAX_MEMBERS 100000

/* Whether the response on its way lists the members of the directory the
 * URI names, from the content phase (not a `return` of the rewrite phase,
 * nor an error page made there) and not from an upstream: autoindex's
 * listing (no handler of the location's own, a read of a URI ending in a
 * slash, autoindex on), or a WebDAV module's answer to a PROPFIND of
 * Depth 1 on a directory. nginx's own error pages pass: they show no
 * member, and one cannot be replaced once it is being sent. */
static int tolv_lists_directory(ngx_http_request_t *r) {
    ngx_http_core_main_conf_t *cmcf = ngx_http_get_module_main_conf(r, ngx_http_core_module);
    const ngx_str_t *depth;
    ngx_file_info_t fi;
    const char *path;
    ngx_flag_t *enable;
    if (r->upstream != NULL || r->phase_handler < 0 ||
        cmcf->phase_engine.handlers[r->phase_handler].checker != ngx_http_core_content_phase)
        return 0;
    if (r->method == NGX_HTTP_PROPFIND) {
        if (r->headers_out.status != 207 || r->err_status != 0) return 0;
        depth = tolv_depth(r);
        if (depth == NULL || depth->len != 1 || depth->data[0] != '1') return 0;
        path = tolv_map_path(r, &r->uri);
        return path != NULL && ngx_file_info(path, &fi) != NGX_FILE_ERROR && ngx_is_dir(&fi);
    }
    if (&ngx_http_autoindex_module == NULL || r->content_handler != NULL ||
        !(r->method & (NGX_HTTP_GET | NGX_HTTP_HEAD)) || r->uri.len == 0 ||
        r->uri.data[r->uri.len - 1] != '/')
        return 0;
    /* An error page's length is known; a listing's, made as it goes, is
     * not (one served by error_page has the error's status). */
    if (r->headers_out.content_length_n >= 0) return 0;
    enable = ngx_http_get_module_loc_conf(r, ngx_http_autoindex_module);
    return *enable != 0;
}

/* Why the member `name` may not be shown, or null: a file needs read, a
 * directory list, by its own ACL and through a link by its target's. A
 * refusal is logged here. `a` works in a scratch pool. */
static const char *tolv_member_refusal(tolv_asker_t *a, ngx_http_tolvanex_loc_conf_t *lcf,
                                       const char *method, char *path, tolv_judgement_t *j) {
    tolv_target_t t;
    TOLVkoblPerm needed;
    /* A link to nothing is listed too, and what it names cannot be told. */
    if (tolv_examine(path, &t) != 0) return "a member cannot be examined";
    needed = TOLVkoblRequestPerm(method, t.request);
    if (tolv_judge_opened(a, lcf, method, path, &t, needed, 0, NULL, NULL, j)) return NULL;
    (void)tolv_judge_opened(a, lcf, method, path, &t, needed, 1, "the member",
                            "a listing shows every member of the directory", j);
    return "";
}

/* Why the listing of `dir` may not go out, or null. autoindex and the
 * WebDAV module show every member whose name does not begin with a dot;
 * one the requester may not see, one that cannot be examined, or more than
 * TOLV_MAX_MEMBERS refuse the whole listing, as neither can leave one out.
 * The members are counted before any is judged. */
static const char *tolv_listing_refusal(tolv_asker_t *a, ngx_http_tolvanex_loc_conf_t *lcf,
                                        const char *method, const char *dir, ngx_pool_t *scratch,
                                        tolv_judgement_t *j) {
    ngx_http_request_t *r = a->r, scratch_r;
    size_t n = ngx_strlen(dir), count = 0;
    const char *why = NULL;
    ngx_str_t name;
    ngx_dir_t d;
    char *path;
    int pass;

    path = ngx_pnalloc(r->pool, n + 2 + NGX_MAX_PATH);
    if (path == NULL) return "memory ran out";
    ngx_memcpy(path, dir, n);
    path[n] = '\0';
    name.data = (u_char *)path;
    name.len = n;
    if (ngx_open_dir(&name, &d) == NGX_ERROR) return "the directory cannot be read";
    path[n++] = '/';
    /* Each member is judged in a pool emptied after it, so that a large
     * directory costs no more memory than one member. */
    scratch_r = *r;
    scratch_r.pool = scratch;
    for (pass = 0; pass < 2 && why == NULL; pass++) {
        if (pass == 1) rewinddir(d.dir);
        for (;;) {
            size_t len;
            ngx_set_errno(0);
            if (ngx_read_dir(&d) == NGX_ERROR) {
                if (ngx_errno != NGX_ENOMOREFILES) why = "the directory cannot be read in full";
                break;
            }
            if (ngx_de_name(&d)[0] == '.') continue;
            if (pass == 0) {
                if (++count > TOLV_MAX_MEMBERS) {
                    why = "it holds more members than are examined";
                    break;
                }
                continue;
            }
            len = ngx_de_namelen(&d);
            if (len >= NGX_MAX_PATH) {
                why = "a member's name is too long to be judged";
                break;
            }
            ngx_memcpy(path + n, ngx_de_name(&d), len + 1);
            a->r = &scratch_r;
            why = tolv_member_refusal(a, lcf, method, path, j);
            a->r = r;
            if (why != NULL) break;
            ngx_reset_pool(scratch);
        }
    }
    (void)ngx_close_dir(&d);
    return why;
}

/* Judges the members of a directory before its listing goes out; the
 * request's own decision was made already. NGX_OK or NGX_HTTP_FORBIDDEN. */
static ngx_int_t tolv_judge_listing(ngx_http_request_t *r, ngx_http_tolvanex_loc_conf_t *lcf) {
    ngx_http_tolvanex_main_conf_t *mcf = ngx_http_get_module_main_conf(r, ngx_http_tolvanex_module);
    tolv_asker_t a;
    tolv_judgement_t j;
    const char *dir, *method, *why;
    ngx_pool_t *scratch;

    ngx_memzero(&a, sizeof(a));
    ngx_memzero(&j, sizeof(j));
    a.r = r;
    a.dn = tolv_client_dn(r);
    j.cached = -1;
    method = tolv_str_cstr(r->pool, &r->method_name);
    dir = tolv_map_path(r, &r->uri);
    if (method == NULL || dir == NULL) return NGX_HTTP_FORBIDDEN;
    j.path = dir;
    /* What outlives the scratch pool is made in the request's: the user,
     * and the request id the decision log caches. */
    tolv_build_user(&a, lcf);
    if (mcf->request_id_index != NGX_ERROR)
        (void)ngx_http_get_indexed_variable(r, mcf->request_id_index);
    scratch = ngx_create_pool(NGX_DEFAULT_POOL_SIZE, r->connection->log);
    if (scratch == NULL) {
        why = "memory ran out";
    } else if (a.broken) {
        why = a.broken_why;
    } else {
        why = tolv_listing_refusal(&a, lcf, method, dir, scratch, &j);
    }
    if (why != NULL) {
        if (why[0] != '\0')
            ngx_log_error(NGX_LOG_INFO, r->connection->log, 0,
                          "refused %s %s for %s: a listing shows every member of the directory; %s",
                          tolv_log_item(r->pool, r->method_name.data, r->method_name.len),
                          tolv_log_name(r->pool, r->uri.data, r->uri.len),
                          a.dn != NULL ? tolv_log_cstr(r->pool, a.dn) : "no client certificate",
                          why);
        tolv_write_decision(r, lcf, &a, &j, 0, NULL, why[0] != '\0' ? why : j.why);
    }
    if (scratch != NULL) ngx_destroy_pool(scratch);
    return why == NULL ? NGX_OK : NGX_HTTP_FORBIDDEN;
}

/* A listing's members are judged when it is about to go out, which only a
 * request answered by a listing pays for; a refusal replaces it with 403. */
static ngx_int_t ngx_http_tolvanex_header_filter(ngx_http_request_t *r) {
    ngx_http_tolvanex_loc_conf_t *lcf = ngx_http_get_module_loc_conf(r, ngx_http_tolvanex_module);
    ngx_http_tolvanex_ctx_t *ctx;
    if (!lcf->enable || !tolv_lists_directory(r)) return tolv_next_header_filter(r);
    ctx = ngx_http_get_module_ctx(r, ngx_http_tolvanex_module);
    if (ctx == NULL) {
        ctx = ngx_pcalloc(r->pool, sizeof(*ctx));
        if (ctx == NULL) return NGX_HTTP_FORBIDDEN;
        ngx_http_set_ctx(r, ctx, ngx_http_tolvanex_module);
    }
    /* The 403 page that replaces a refused listing comes through here too. */
    if (ctx->listing_judged) return tolv_next_header_filter(r);
    ctx->listing_judged = 1;
    if (tolv_judge_listing(r, lcf) != NGX_OK) return NGX_HTTP_FORBIDDEN;
    return tolv_next_header_filter(r);
}

/* Both phase handlers: the first runs before the access phase for every
 * request, subrequests included (the access phase skips those); the second
 * runs after try_files has picked the file that will be served. */
static ngx_int_t ngx_http_tolvanex_handler(ngx_http_request_t *r) {
    ngx_http_tolvanex_loc_conf_t *lcf = ngx_http_get_module_loc_conf(r, ngx_http_tolvanex_module);
    ngx_http_tolvanex_ctx_t *ctx;
    TOLVkoblPerm granted;
    ngx_int_t rc;

    if (!lcf->enable) return NGX_DECLINED;
    ctx = ngx_http_get_module_ctx(r, ngx_http_tolvanex_module);
    if (ctx != NULL && ctx->uri.len == r->uri.len &&
        ngx_memcmp(ctx->uri.data, r->uri.data, r->uri.len) == 0)
        return ctx->allowed ? NGX_DECLINED : NGX_HTTP_FORBIDDEN;
    if (ctx == NULL) {
        ctx = ngx_pcalloc(r->pool, sizeof(*ctx));
        if (ctx == NULL) return NGX_HTTP_FORBIDDEN;
        ngx_http_set_ctx(r, ctx, ngx_http_tolvanex_module);
    }
    rc = tolv_decide(r, lcf, 1, &granted);
    ctx->uri.data = ngx_pnalloc(r->pool, r->uri.len);
    if (ctx->uri.data == NULL) return NGX_HTTP_FORBIDDEN;
    ngx_memcpy(ctx->uri.data, r->uri.data, r->uri.len);
    ctx->uri.len = r->uri.len;
    ctx->granted = granted;
    ctx->allowed = rc == NGX_OK;
    return rc == NGX_OK ? NGX_DECLINED : NGX_HTTP_FORBIDDEN;
}

/* $tolvanex_perms: what the request as it stands is granted, computed when
 * asked, since internal redirects keep variables but not the decision. */
static ngx_int_t ngx_http_tolvanex_perms_variable(ngx_http_request_t *r,
                                                  ngx_http_variable_value_t *v, uintptr_t data) {
    ngx_http_tolvanex_loc_conf_t *lcf = ngx_http_get_module_loc_conf(r, ngx_http_tolvanex_module);
    ngx_http_tolvanex_ctx_t *ctx = ngx_http_get_module_ctx(r, ngx_http_tolvanex_module);
    TOLVkoblPerm granted = 0;
    const char *words;

    if (ctx != NULL && ctx->uri.len == r->uri.len &&
        ngx_memcmp(ctx->uri.data, r->uri.data, r->uri.len) == 0)
        granted = ctx->granted;
    else if (lcf->enable)
        (void)tolv_decide(r, lcf, 0, &granted);
    words = tolv_perm_words(r->pool, granted);
    v->data = (u_char *)words;
    v->len = ngx_strlen(words);
    v->valid = 1;
    v->no_cacheable = 1;
    v->not_found = 0;
    return NGX_OK;
}

static ngx_http_variable_t ngx_http_tolvanex_vars[] = {{ngx_string("tolvanex_perms"), NULL,
                                                        ngx_http_tolvanex_perms_variable, 0,
                                                        NGX_HTTP_VAR_NOCACHEABLE, 0},
                                                       ngx_http_null_variable};

static ngx_int_t ngx_http_tolvanex_preconfiguration(ngx_conf_t *cf) {
    ngx_http_variable_t *var, *v;
    for (v = ngx_http_tolvanex_vars; v->name.len; v++) {
        var = ngx_http_add_variable(cf, &v->name, v->flags);
        if (var == NULL) return NGX_ERROR;
        var->get_handler = v->get_handler;
        var->data = v->data;
    }
    return NGX_OK;
}

static ngx_int_t ngx_http_tolvanex_postconfiguration(ngx_conf_t *cf) {
    ngx_http_core_main_conf_t *cmcf = ngx_http_conf_get_module_main_conf(cf, ngx_http_core_module);
    ngx_http_tolvanex_main_conf_t *mcf =
        ngx_http_conf_get_module_main_conf(cf, ngx_http_tolvanex_module);
    static ngx_str_t request_id = ngx_string("request_id");
    static ngx_str_t zone_name = ngx_string("tolvanex_reported");
    ngx_array_t *late;
    ngx_http_handler_pt *h;

    h = ngx_array_push(&cmcf->phases[NGX_HTTP_PREACCESS_PHASE].handlers);
    if (h == NULL) return NGX_ERROR;
    *h = ngx_http_tolvanex_handler;

    /* A phase runs its handlers last registered first: the first place is
     * the last to run, after try_files has rewritten the URI. */
    late = &cmcf->phases[NGX_HTTP_PRECONTENT_PHASE].handlers;
    h = ngx_array_push(late);
    if (h == NULL) return NGX_ERROR;
    h = late->elts;
    ngx_memmove(&h[1], &h[0], (late->nelts - 1) * sizeof(*h));
    h[0] = ngx_http_tolvanex_handler;

    tolv_next_header_filter = ngx_http_top_header_filter;
    ngx_http_top_header_filter = ngx_http_tolvanex_header_filter;

    mcf->request_id_index = ngx_http_get_variable_index(cf, &request_id);
    mcf->reported_zone =
        ngx_shared_memory_add(cf, &zone_name, 8 * ngx_pagesize, &ngx_http_tolvanex_module);
    if (mcf->reported_zone == NULL) return NGX_ERROR;
    mcf->reported_zone->init = ngx_http_tolvanex_init_reported;
    return NGX_OK;
}
