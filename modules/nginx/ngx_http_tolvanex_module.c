/* SPDX-License-Identifier: Apache-2.0 */
/* ngx_http_tolvanex_module: "tolvanex on" judges every request in its scope,
 * main requests, subrequests and internal redirects alike, by the ACL
 * governing the file it maps to and the library's request rule; every doubt
 * is a refusal. Built on the library's public interface only. */

#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>

#include <sys/stat.h>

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
    const char *why;      /* set on a refusal */
    const char *reason;   /* an unloadable ACL's */
    ngx_array_t *entries; /* ngx_int_t: the deciding entries, from 0 */
} tolv_judgement_t;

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

/* This worker's cache; null in the master and when memory ran out. */
static TOLVkoblCache *tolv_cache;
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
    ngx_conf_merge_value(conf->enable, prev->enable, 0);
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
    if (tolv_cache == NULL)
        ngx_log_error(NGX_LOG_ERR, cycle->log, 0,
                      "no memory for the ACL cache: this worker refuses every request judged "
                      "by tolvanex");
    return NGX_OK;
}

static void ngx_http_tolvanex_exit_process(ngx_cycle_t *cycle) {
    TOLVkoblCacheStats stats;
    if (tolv_cache == NULL) return;
    if (TOLVkoblCacheGetStats(tolv_cache, &stats))
        ngx_log_error(NGX_LOG_DEBUG, cycle->log, 0,
                      "ACL cache of worker %P: %uL hits, %uL misses, %uL reloads, %uL evictions, "
                      "%uL entries, %uL bytes",
                      ngx_pid, (uint64_t)stats.hits, (uint64_t)stats.misses,
                      (uint64_t)stats.reloads, (uint64_t)stats.evictions, (uint64_t)stats.entries,
                      (uint64_t)stats.bytes);
    TOLVkoblCacheFree(tolv_cache);
    tolv_cache = NULL;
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
    struct stat st;
    if (stat(name, &st) == 0) {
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

/* Permission names as the library's table writes them, in its order. */
static const char *tolv_perm_words(ngx_pool_t *pool, TOLVkoblPerm perm) {
    size_t len = 0;
    u_char *out, *p;
    int i;
    for (i = 0; i < 7 && tolv_perm_syms[i] != NULL; i++)
        if (tolv_perm_vals[i] > 0 && (perm & tolv_perm_vals[i]) == tolv_perm_vals[i])
            len += ngx_strlen(tolv_perm_syms[i]) + 1;
    p = out = ngx_pnalloc(pool, len + 1);
    if (out == NULL) return "";
    for (i = 0; i < 7 && tolv_perm_syms[i] != NULL; i++)
        if (tolv_perm_vals[i] > 0 && (perm & tolv_perm_vals[i]) == tolv_perm_vals[i]) {
            if (p != out) *p++ = ' ';
            p = ngx_cpystrn(p, (u_char *)tolv_perm_syms[i], ngx_strlen(tolv_perm_syms[i]) + 1);
        }
    *p = '\0';
    return (const char *)out;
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

/* The subject of a client certificate nginx verified, in slash form; null
 * for no certificate, one that was not verified, or one whose subject the
 * library cannot convert faithfully. */
static const char *tolv_client_dn(ngx_http_request_t *r) {
#if (NGX_HTTP_SSL)
    ngx_connection_t *c = r->connection;
    ngx_str_t verify, subject;
    char *text, *slash, *dn;
    size_t n;

    if (c->ssl == NULL) return NULL;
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
    dn = tolv_pstrdup(r->pool, slash);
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

/* The user as the request shows it: DN with its level of assurance, VOMS
 * attributes, then the DN lists naming the DN. */
static void tolv_build_user(tolv_asker_t *a, ngx_http_tolvanex_loc_conf_t *lcf) {
    ngx_http_request_t *r = a->r;
    TOLVkoblUser *user = NULL;
    ngx_pool_cleanup_t *cln;
    ngx_str_t value;

    a->built = 1;
    cln = ngx_pool_cleanup_add(r->pool, 0);
    if (cln == NULL) {
        tolv_broken(a, "memory ran out while the user was made");
        return;
    }
    if (a->dn != NULL) {
        if (!tolv_add_cred(&user, "person", "dn", a->dn)) goto out_of_memory;
        if (lcf->loa != NULL) {
            if (ngx_http_complex_value(r, lcf->loa, &value) != NGX_OK) goto out_of_memory;
            if (value.len > 0) {
                ngx_int_t level = ngx_atoi(value.data, value.len);
                if (level == NGX_ERROR || level > 1000000) {
                    ngx_log_error(NGX_LOG_WARN, r->connection->log, 0,
                                  "tolvanex_loa \"%s\" is not a whole number and is ignored",
                                  tolv_log_item(r->pool, value.data, value.len));
                } else {
                    user->creds->nist_loa = (int)level;
                }
            }
        }
    }
    if (lcf->fqans != NULL) {
        u_char *p, *end, *stop;
        if (ngx_http_complex_value(r, lcf->fqans, &value) != NGX_OK) goto out_of_memory;
        end = value.data + value.len;
        for (p = value.data; p < end; p = stop + 1) {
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
    cln->handler = tolv_free_user;
    cln->data = user;
    a->user = user;
    if (a->dn != NULL && user != NULL &&
        TOLVkoblUserLoadDNlists(user, lcf->dnlists_set ? (const char *)lcf->dnlists.data : NULL) !=
            1)
        tolv_broken(a, "the DN lists could not be read in full");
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

static int tolv_method_is(ngx_http_request_t *r, const char *name) {
    size_t n = ngx_strlen(name);
    return r->method_name.len == n && ngx_strncmp(r->method_name.data, name, n) == 0;
}

/* The facts the request rule needs about the target; -1 when its status
 * cannot be had (the request is refused then). */
static int tolv_target_flags(const char *path) {
    struct stat st;
    int flags = 0;
    if (stat(path, &st) != 0) {
        if (ngx_errno != NGX_ENOENT && ngx_errno != NGX_ENOTDIR) return -1;
        flags |= 2 /* absent */;
    } else if (S_ISDIR(st.st_mode)) {
        flags |= 1 /* directory */;
    }
    if (TOLVkoblFileIsAcl(path)) flags |= 8 /* an ACL file's name */;
    return flags;
}

static int tolv_is_write_method(ngx_http_request_t *r) {
    static const char *const writes[] = {"PUT",       "DELETE", "MKCOL",  "COPY",  "MOVE",
                                         "PROPPATCH", "LOCK",   "UNLOCK", "PATCH", NULL};
    int i;
    for (i = 0; writes[i] != NULL; i++)
        if (tolv_method_is(r, writes[i])) return 1;
    return 0;
}

static TOLVkoblPerm tolv_needed(ngx_http_request_t *r, int flags, int exec, int destination) {
    if (flags & 8) return TOLV_PERM_ADMIN;
    if (destination) return TOLV_PERM_WRITE;
    if (tolv_method_is(r, "COPY") || tolv_method_is(r, "MOVE"))
        return TOLV_PERM_WRITE | TOLV_PERM_READ;
    if (tolv_is_write_method(r)) return TOLV_PERM_WRITE;
    if (flags & 1) return TOLV_PERM_LIST;
    if (exec) return TOLV_PERM_EXEC;
    return TOLV_PERM_READ;
}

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

/* Whether the method acts on everything below a collection: an absent or
 * unknown Depth counts as infinity, the widest. */
static int tolv_acts_on_tree(ngx_http_request_t *r) {
    const ngx_str_t *depth = tolv_header(r, "Depth");
    int zero = depth != NULL && depth->len == 1 && depth->data[0] == '0';
    int one = depth != NULL && depth->len == 1 && depth->data[0] == '1';
    if (tolv_method_is(r, "DELETE") || tolv_method_is(r, "MOVE")) return 1;
    if (tolv_method_is(r, "COPY") || tolv_method_is(r, "LOCK")) return !zero;
    if (tolv_method_is(r, "PROPFIND")) return !zero && !one;
    return 0;
}

/* The URI a COPY or MOVE writes, read as nginx's WebDAV module reads it: a
 * path, or a URL of this server; decoded and checked the same way. */
static ngx_int_t tolv_destination_uri(ngx_http_request_t *r, ngx_str_t *duri) {
    const ngx_str_t *dest = tolv_header(r, "Destination");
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
    if (n == NULL) return;
    n->index = v->index;
    n->granted = v->granted;
    n->refused = v->refused;
}

/* The entries that decided: for a grant those granting what was needed, for
 * a refusal those refusing it. */
static void tolv_deciding(tolv_judgement_t *j, ngx_array_t *notes) {
    TOLVkoblPerm missing = j->needed & ~j->granted;
    tolv_note_t *n = notes->elts;
    ngx_uint_t i;
    for (i = 0; i < notes->nelts && j->entries->nelts < TOLV_MAX_NOTED; i++) {
        int decides =
            missing == 0 ? (n[i].granted & j->needed) != 0 : (n[i].refused & missing) != 0;
        if (decides) {
            ngx_int_t *e = ngx_array_push(j->entries);
            if (e == NULL) return;
            *e = n[i].index;
        }
    }
}

static void tolv_judge(tolv_asker_t *a, ngx_http_tolvanex_loc_conf_t *lcf, const char *path,
                       TOLVkoblPerm needed, tolv_judgement_t *j) {
    ngx_http_request_t *r = a->r;
    TOLVkoblAclRef *ref = NULL;
    TOLVkoblCacheStats before, after;
    char *name = NULL;
    int rc, have_before;

    ngx_memzero(j, sizeof(*j));
    j->path = path;
    j->needed = needed;
    j->cached = -1;
    j->entries = ngx_array_create(r->pool, 2, sizeof(ngx_int_t));
    if (j->entries == NULL) {
        j->why = "memory ran out";
        return;
    }
    have_before = TOLVkoblCacheGetStats(tolv_cache, &before);
    rc = TOLVkoblCacheLookup(tolv_cache, path, lcf->xacml ? TOLV_LOOKUP_XACML : 0, &ref, &name);
    if (have_before && TOLVkoblCacheGetStats(tolv_cache, &after))
        j->cached = after.hits > before.hits;
    if (name != NULL) {
        j->aclname = tolv_pstrdup(r->pool, name);
        free(name);
    }
    switch (rc) {
    case TOLV_LOOKUP_FOUND:
        break;
    case TOLV_LOOKUP_NONE:
        j->why = "no ACL governs the file";
        return;
    case TOLV_LOOKUP_UNLOADABLE:
        j->why = j->reason = "the ACL file cannot be loaded";
        if (tolv_first_report_of(j->aclname != NULL ? j->aclname : path))
            ngx_log_error(NGX_LOG_ERR, r->connection->log, 0,
                          "ACL file %s cannot be loaded: every request it governs is refused",
                          tolv_log_cstr(r->pool, j->aclname != NULL ? j->aclname : path));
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
        tolv_explain_t ex;
        ex.notes = ngx_array_create(r->pool, 4, sizeof(tolv_note_t));
        j->granted =
            TOLVkoblAclExplainUser(TOLVkoblAclRefGet(ref), a->user, 0, tolv_note_verdict, &ex);
        j->decided = 1;
        if (ex.notes == NULL) {
            j->granted = 0;
            j->why = "memory ran out";
        } else {
            tolv_deciding(j, ex.notes);
        }
    }
    TOLVkoblAclRefRelease(ref);
}

static int tolv_yes(const tolv_judgement_t *j) {
    return j->decided && (j->granted & j->needed) == j->needed;
}

/* ------------------------------------------------------------------ */
/* The account: error log and decision log                            */
/* ------------------------------------------------------------------ */

static const char *tolv_entries_words(ngx_pool_t *pool, const tolv_judgement_t *j) {
    ngx_int_t *e = j->entries != NULL ? j->entries->elts : NULL;
    ngx_uint_t i;
    u_char *out, *p;
    size_t size;
    if (e == NULL || j->entries->nelts == 0) return NULL;
    size = j->entries->nelts * (NGX_INT_T_LEN + 32) + 1;
    p = out = ngx_pnalloc(pool, size);
    if (out == NULL) return NULL;
    for (i = 0; i < j->entries->nelts; i++)
        p = ngx_sprintf(p, "%sentry %i %s", i > 0 ? "; " : "", e[i] + 1,
                        tolv_yes(j) ? "grants" : "refuses");
    *p = '\0';
    return (const char *)out;
}

/* One line per refusal at info, per grant at debug, in the Apache module's
 * words. */
static void tolv_log_judgement(ngx_http_request_t *r, tolv_asker_t *a, const tolv_judgement_t *j,
                               const char *destination, const char *why) {
    ngx_uint_t level = tolv_yes(j) && why == NULL ? NGX_LOG_DEBUG : NGX_LOG_INFO;
    const char *entries, *reason;
    if (r->connection->log->log_level < level) return;
    entries = tolv_entries_words(r->pool, j);
    reason = why != NULL ? why : entries != NULL ? entries : j->why;
    ngx_log_error(level, r->connection->log, 0, "%s %s %s for %s: needs %s%s%s; %s%s%s%s",
                  level == NGX_LOG_DEBUG ? "granted" : "refused",
                  tolv_log_item(r->pool, r->method_name.data, r->method_name.len),
                  tolv_log_item(r->pool, r->uri.data, r->uri.len),
                  a->dn != NULL ? tolv_log_cstr(r->pool, a->dn) : "no client certificate",
                  tolv_perm_words(r->pool, j->needed), destination ? " on the destination " : "",
                  destination ? tolv_log_cstr(r->pool, destination) : "",
                  j->aclname != NULL ? "ACL " : "no ACL",
                  j->aclname != NULL ? tolv_log_cstr(r->pool, j->aclname) : "",
                  reason != NULL ? "; " : "", reason != NULL ? reason : "");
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

/* One JSON object per judged request, one line, written with one write so
 * that workers' lines never interleave. */
static void tolv_write_decision(ngx_http_request_t *r, ngx_http_tolvanex_loc_conf_t *lcf,
                                tolv_asker_t *a, const tolv_judgement_t *j, int allowed,
                                const char *destination, const char *why) {
    ngx_http_tolvanex_main_conf_t *mcf = ngx_http_get_module_main_conf(r, ngx_http_tolvanex_module);
    ngx_http_variable_value_t *id = NULL;
    const char *method, *uri, *idtext = NULL, *time, *needed, *granted, *reason;
    ngx_int_t *e = j->entries != NULL ? j->entries->elts : NULL;
    ngx_uint_t i, nentries = e != NULL ? j->entries->nelts : 0;
    const TOLVkoblCred *c;
    size_t size;
    u_char *line, *p;

    if (lcf->decision_log == NULL) return;
    if (mcf->request_id_index != NGX_ERROR) {
        id = ngx_http_get_indexed_variable(r, mcf->request_id_index);
        if (id != NULL && !id->not_found)
            idtext = tolv_str_cstr(r->pool, &(ngx_str_t){id->len, id->data});
    }
    method = tolv_str_cstr(r->pool, &r->method_name);
    uri = tolv_str_cstr(r->pool, &r->uri);
    time = tolv_str_cstr(r->pool, (ngx_str_t *)&ngx_cached_http_log_iso8601);
    needed = tolv_perm_words(r->pool, j->needed);
    granted = tolv_perm_words(r->pool, j->granted);
    reason = why != NULL ? why : allowed ? NULL : j->why;
    if (method == NULL || uri == NULL || time == NULL) return;

    size = sizeof("{\"time\":,\"id\":,\"method\":,\"uri\":,\"file\":,\"dn\":,\"credentials\":[],"
                  "\"needed\":,\"granted\":,\"decision\":\"allow\",\"acl\":,\"entries\":[],"
                  "\"cached\":false,\"reason\":,\"destination\":}\n") +
           tolv_json_len(time) + tolv_json_len(idtext) + tolv_json_len(method) +
           tolv_json_len(uri) + tolv_json_len(j->path) + tolv_json_len(a->dn) +
           tolv_json_len(needed) + tolv_json_len(granted) + tolv_json_len(j->aclname) +
           tolv_json_len(reason) + tolv_json_len(destination) +
           nentries * (sizeof("{\"number\":,\"file\":,\"line\":null},") + NGX_INT_T_LEN +
                       tolv_json_len(j->aclname));
    for (c = a->user != NULL ? a->user->creds : NULL; c != NULL; c = c->next)
        size += tolv_json_len(c->auri) + 1;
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
    for (c = a->user != NULL ? a->user->creds : NULL; c != NULL; c = c->next) {
        if (c != a->user->creds) *p++ = ',';
        p = tolv_json(p, c->auri);
    }
    p = ngx_cpymem(p, "],\"needed\":", 11);
    p = tolv_json(p, needed);
    p = ngx_cpymem(p, ",\"granted\":", 11);
    p = tolv_json(p, granted);
    p = ngx_sprintf(p, ",\"decision\":\"%s\",\"acl\":", allowed ? "allow" : "deny");
    p = tolv_json(p, j->aclname);
    p = ngx_cpymem(p, ",\"entries\":[", 12);
    for (i = 0; i < nentries; i++) {
        p = ngx_sprintf(p, "%s{\"number\":%i,\"file\":", i > 0 ? "," : "", e[i] + 1);
        p = tolv_json(p, j->aclname);
        p = ngx_cpymem(p, ",\"line\":null}", 13);
    }
    p = ngx_sprintf(p, "],\"cached\":%s,\"reason\":",
                    j->cached == 1   ? "true"
                    : j->cached == 0 ? "false"
                                     : "null");
    p = tolv_json(p, reason);
    p = ngx_cpymem(p, ",\"destination\":", 15);
    p = tolv_json(p, destination);
    p = ngx_cpymem(p, "}\n", 2);
    if (ngx_write_fd(lcf->decision_log->fd, line, p - line) != (ssize_t)(p - line))
        ngx_log_error(NGX_LOG_ALERT, r->connection->log, ngx_errno,
                      "the decision could not be written to "
                      "\"%V\"",
                      &lcf->decision_log->name);
}

/* ------------------------------------------------------------------ */
/* Requests                                                           */
/* ------------------------------------------------------------------ */

/* Decides the request as it stands; with `account`, logs it, else (for the
 * variable) only computes what is granted. */
static ngx_int_t tolv_decide(ngx_http_request_t *r, ngx_http_tolvanex_loc_conf_t *lcf, int account,
                             TOLVkoblPerm *granted) {
    tolv_asker_t a;
    tolv_judgement_t j;
    const char *path, *why = NULL, *dest_path = NULL;
    int flags, allowed;

    ngx_memzero(&a, sizeof(a));
    a.r = r;
    a.dn = tolv_client_dn(r);
    *granted = 0;

    path = tolv_map_path(r, &r->uri);
    if (path == NULL) {
        if (account)
            ngx_log_error(NGX_LOG_INFO, r->connection->log, 0,
                          "refused %s %s for %s: the request maps to no file, so no ACL governs it",
                          tolv_log_item(r->pool, r->method_name.data, r->method_name.len),
                          tolv_log_item(r->pool, r->uri.data, r->uri.len),
                          a.dn != NULL ? tolv_log_cstr(r->pool, a.dn) : "no client certificate");
        return NGX_HTTP_FORBIDDEN;
    }
    flags = tolv_target_flags(path);
    if (flags < 0) {
        ngx_memzero(&j, sizeof(j));
        j.path = path;
        j.needed = TOLV_PERM_READ;
        j.cached = -1;
        why = "the file cannot be examined";
        allowed = 0;
        goto done;
    }
    tolv_judge(&a, lcf, path, tolv_needed(r, flags, lcf->exec, 0), &j);
    *granted = j.granted;
    allowed = tolv_yes(&j);
    if (!allowed || !account) goto done;

    /* The whole-tree walk is the library's; until a host can ask it, a
     * method acting on a whole collection is refused. */
    if ((flags & 1) && tolv_acts_on_tree(r)) {
        why = "it acts on the whole tree, whose top alone was judged";
        allowed = 0;
        goto done;
    }
    if (tolv_method_is(r, "COPY") || tolv_method_is(r, "MOVE")) {
        tolv_judgement_t dj;
        ngx_str_t duri;
        int dflags;
        if (tolv_destination_uri(r, &duri) != NGX_OK ||
            (dest_path = tolv_map_path(r, &duri)) == NULL) {
            why = "the destination maps to no file";
            allowed = 0;
            goto done;
        }
        dflags = tolv_target_flags(dest_path);
        if (dflags < 0) {
            why = "the destination cannot be examined";
            allowed = 0;
            goto done;
        }
        tolv_judge(&a, lcf, dest_path, tolv_needed(r, dflags, 0, 1), &dj);
        if (!tolv_yes(&dj)) {
            tolv_log_judgement(r, &a, &dj, dest_path, NULL);
            j = dj;
            allowed = 0;
            goto written;
        }
        /* Overwriting a collection deletes all it holds. */
        if (dflags & 1) {
            const ngx_str_t *ow = tolv_header(r, "Overwrite");
            if (ow == NULL || ow->len != 1 || (ow->data[0] | 0x20) != 'f') {
                why = "overwriting the destination acts on its whole tree";
                allowed = 0;
                goto done;
            }
        }
    }

done:
    if (account) tolv_log_judgement(r, &a, &j, dest_path, why);
written:
    if (account) tolv_write_decision(r, lcf, &a, &j, allowed, dest_path, why);
    if (!allowed) *granted = j.granted;
    return allowed ? NGX_OK : NGX_HTTP_FORBIDDEN;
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

    mcf->request_id_index = ngx_http_get_variable_index(cf, &request_id);
    mcf->reported_zone =
        ngx_shared_memory_add(cf, &zone_name, 8 * ngx_pagesize, &ngx_http_tolvanex_module);
    if (mcf->reported_zone == NULL) return NGX_ERROR;
    mcf->reported_zone->init = ngx_http_tolvanex_init_reported;
    return NGX_OK;
}
