/* tolvanex: access-control lists keyed on requester credentials, for web-server
 * modules and CGI programs. The one public header of libtolvanex_nossl.so.2.
 *
 * Threads: every function may be called from several threads at once, on
 * different records or on records that no call changes, except these, which
 * must not run while any other call of the library does:
 *   - TOLVkoblInit, and the first call of TOLVhttpGetCGI (it reads
 *     standard input once);
 *   - changes a host makes to tolv_perm_vals, tolv_perm_syms,
 *     TOLVerrorLogFunc and debugfile (set them before starting threads);
 *   - any call that changes a record (credential, entry, ACL, user, body)
 *     while another call reads or changes the same record.
 * A TOLVkoblCache is shared freely: its lookups, its handles and their
 * release may run in any number of threads; only TOLVkoblCacheFree must not
 * run while another call on the same cache does. */
#ifndef TOLVANEX_H
#define TOLVANEX_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__) && __GNUC__ >= 4
#define TOLV_API __attribute__((visibility("default")))
#define TOLV_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TOLV_API
#define TOLV_PRINTF_LIKE(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* libxml2's tree records, named by their tags only so that callers who never
 * hand the library a parsed document need no libxml2 headers. */
struct _xmlDoc;
struct _xmlNode;

/* ------------------------------------------------------------------ */
/* Permissions, library set-up and diagnostics                        */
/* ------------------------------------------------------------------ */

/* A set of permission bits. */
typedef int TOLVkoblPerm;

#define TOLV_PERM_NONE 0
#define TOLV_PERM_READ 1
#define TOLV_PERM_EXEC 2
#define TOLV_PERM_LIST 4
#define TOLV_PERM_WRITE 8
#define TOLV_PERM_ADMIN 16

/* Rows pair by index; the name table ends with a null pointer. Both may be
 * changed by the host, and every name/value mapping reads them afresh. */
extern TOLV_API int tolv_perm_vals[7];
extern TOLV_API const char *tolv_perm_syms[7];

/* Diagnostics hook: null unless the host sets it. Called with the reporting
 * source file, its line, the priority 7 and a printf-style message. */
extern TOLV_API void (*TOLVerrorLogFunc)(const char *file, int line, int priority,
                                         const char *format, ...);

/* Kept for hosts of the older interface; the library never uses it. */
extern TOLV_API FILE *debugfile;

TOLV_API int TOLVkoblInit(void);
TOLV_API const char *TOLVkoblPermToChar(TOLVkoblPerm perm);
TOLV_API TOLVkoblPerm TOLVkoblPermFromChar(const char *name);

/* ------------------------------------------------------------------ */
/* Credentials, entries and ACLs                                      */
/* ------------------------------------------------------------------ */

typedef struct TOLVkoblCred {
    char *auri; /* owned; "" until a typed credential gets its value */
    int delegation;
    int nist_loa;
    int64_t aux1;
    int64_t aux2;
    struct TOLVkoblCred *next;
} TOLVkoblCred;

typedef struct TOLVkoblEntry {
    TOLVkoblCred *creds; /* owned list */
    TOLVkoblPerm allowed;
    TOLVkoblPerm denied;
    struct TOLVkoblEntry *next;
} TOLVkoblEntry;

typedef struct TOLVkoblAcl {
    TOLVkoblEntry *entries; /* owned list */
} TOLVkoblAcl;

TOLV_API TOLVkoblCred *TOLVkoblCredCreate(const char *text, const char *more);
TOLV_API TOLVkoblCred *TOLVkoblCredNew(const char *type);
TOLV_API int TOLVkoblCredAddValue(TOLVkoblCred *cred, const char *name, const char *value);
TOLV_API int TOLVkoblCredFree(TOLVkoblCred *cred);
TOLV_API int TOLVkoblCredPrint(const TOLVkoblCred *cred, FILE *stream);
TOLV_API int TOLVkoblCredCmpAuri(const TOLVkoblCred *a, const TOLVkoblCred *b);

TOLV_API TOLVkoblEntry *TOLVkoblEntryNew(void);
TOLV_API int TOLVkoblEntryFree(TOLVkoblEntry *entry);
TOLV_API int TOLVkoblEntryAddCred(TOLVkoblEntry *entry, TOLVkoblCred *cred);
TOLV_API int TOLVkoblEntryDelCred(TOLVkoblEntry *entry, TOLVkoblCred *cred);
TOLV_API int TOLVkoblEntryAllowPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm);
TOLV_API int TOLVkoblEntryUnallowPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm);
TOLV_API int TOLVkoblEntryDenyPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm);
TOLV_API int TOLVkoblEntryUndenyPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm);

TOLV_API TOLVkoblAcl *TOLVkoblAclNew(void);
TOLV_API int TOLVkoblAclFree(TOLVkoblAcl *acl);
TOLV_API int TOLVkoblAclAddEntry(TOLVkoblAcl *acl, TOLVkoblEntry *entry);

TOLV_API int TOLVkoblPermPrint(TOLVkoblPerm perm, FILE *stream);
TOLV_API int TOLVkoblEntryPrint(const TOLVkoblEntry *entry, FILE *stream);
TOLV_API int TOLVkoblAclPrint(const TOLVkoblAcl *acl, FILE *stream);
TOLV_API int TOLVkoblAclSave(const TOLVkoblAcl *acl, const char *filename);

/* ------------------------------------------------------------------ */
/* ACL documents and files                                            */
/* ------------------------------------------------------------------ */

TOLV_API TOLVkoblAcl *TOLVkoblAclParse(struct _xmlDoc *doc, struct _xmlNode *root, void *unused);
TOLV_API TOLVkoblEntry *KOBLparseEntry(struct _xmlNode *node);

TOLV_API TOLVkoblAcl *TOLVkoblAclLoadFile(const char *filename);
TOLV_API int TOLVkoblFileIsAcl(const char *path);
TOLV_API char *TOLVkoblFileFindAclname(const char *path);
TOLV_API TOLVkoblAcl *TOLVkoblAclLoadforFile(const char *path);

/* ------------------------------------------------------------------ */
/* Users, DN lists and access decisions                               */
/* ------------------------------------------------------------------ */

typedef struct TOLVkoblUser {
    TOLVkoblCred *creds; /* owned list */
    char *dnlists;       /* owned copy of the last DN-list search path, or null */
} TOLVkoblUser;

TOLV_API TOLVkoblUser *TOLVkoblUserNew(TOLVkoblCred *cred);
TOLV_API int TOLVkoblUserFree(TOLVkoblUser *user);
TOLV_API int TOLVkoblUserAddCred(TOLVkoblUser *user, TOLVkoblCred *cred);
TOLV_API int TOLVkoblUserHasCred(const TOLVkoblUser *user, const TOLVkoblCred *cred);
TOLV_API TOLVkoblCred *TOLVkoblUserFindCredtype(const TOLVkoblUser *user, const char *type);
TOLV_API int TOLVkoblUserHasAURI(const TOLVkoblUser *user, const char *auri);
TOLV_API int TOLVkoblDNlistHasUser(const char *auri, const TOLVkoblUser *user);

TOLV_API int TOLVkoblUserLoadDNlists(TOLVkoblUser *user, const char *searchpath);
TOLV_API int TOLVkoblUserSetDNlists(TOLVkoblUser *user, const char *searchpath);

TOLV_API TOLVkoblPerm TOLVkoblAclTestUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user);
TOLV_API TOLVkoblPerm TOLVkoblAclTestexclUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user);

/* ---- Explained decisions (TOLVANEX_2.1) ---- */

#define TOLV_DECIDE_EXCLUSIVE                                                                      \
    1 /* explain TOLVkoblAclTestexclUser instead of TOLVkoblAclTestUser                            \
       */

/* What one entry did in a decision. Valid only during the callback. */
typedef struct TOLVkoblEntryVerdict {
    const TOLVkoblEntry *entry;  /* the entry, in the ACL's order */
    int index;                   /* its position, from 0 */
    int applied;                 /* 1 when it applied (exclusive: when its allowed set counted) */
    const TOLVkoblCred *missing; /* when it did not apply: the first of its credentials the user
                                    lacks; else (and always when exclusive) null */
    TOLVkoblPerm granted;        /* what it put into the granted set (an entry for everyone: its
                                    allowed set less write and admin); 0 when it did not apply */
    TOLVkoblPerm refused;        /* what it put into the refused set (always 0 when exclusive) */
} TOLVkoblEntryVerdict;

typedef void (*TOLVkoblExplainFunc)(const TOLVkoblEntryVerdict *verdict, void *arg);

/* The permissions TOLVkoblAclTestUser (or, with TOLV_DECIDE_EXCLUSIVE,
 * TOLVkoblAclTestexclUser) gives, always the same, calling `func` (may be
 * null) once per entry in order with `arg`. Unknown flag bits are ignored.
 * Allocates nothing; a null ACL gives 0 and no call. */
TOLV_API TOLVkoblPerm TOLVkoblAclExplainUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user,
                                             int flags, TOLVkoblExplainFunc func, void *arg);

/* ---- DN conversion (TOLVANEX_2.1) ---- */

#define TOLV_DN_AUTO 0    /* starts with "/": slash; holds " = ": oneline; else RFC 2253 */
#define TOLV_DN_RFC2253 1 /* RFC 4514 / RFC 2253: "CN=Ann Smith,O=Example,C=XY" */
#define TOLV_DN_ONELINE 2 /* the one-line form with spaces: "C = UK, O = Test, CN = Bob Brown" */
#define TOLV_DN_SLASH 3   /* "/C=XY/O=Example/CN=Ann Smith", checked and passed through */

/* The slash form of `dn` given in `form` ("/type=value" per attribute, least
 * specific RDN first, the attributes of one RDN in the order written), a new
 * malloc'd string. Null when the DN is malformed or empty, when a value holds
 * "/", a control character or NUL, for a null dn or unknown form, or when
 * memory runs out. See docs/dn.md for the accepted grammar. */
TOLV_API char *TOLVkoblDNtoSlash(const char *dn, int form);

/* ---- ACL cache (TOLVANEX_2.1) ---- */

typedef struct TOLVkoblCache TOLVkoblCache;   /* opaque */
typedef struct TOLVkoblAclRef TOLVkoblAclRef; /* opaque, shared read-only handle */

typedef struct TOLVkoblCacheStats {
    uint64_t hits;   /* lookups answered from a held, unchanged ACL (or a remembered broken file) */
    uint64_t misses; /* lookups whose governing file was not held and was loaded */
    uint64_t reloads;   /* lookups whose held file had changed and was loaded again */
    uint64_t evictions; /* ACLs dropped to keep the bound */
    uint64_t entries;   /* files held now */
    uint64_t bytes;     /* bytes held now by the cached ACLs and their names */
} TOLVkoblCacheStats;

/* flags of TOLVkoblCacheLookup */
#define TOLV_LOOKUP_XACML                                                                          \
    1 /* the walk of TOLVxacmlAclLoadforFile (directory ACLs only, silent                          \
         loader) instead of TOLVkoblAclLoadforFile's */

/* results of TOLVkoblCacheLookup */
#define TOLV_LOOKUP_FOUND 1 /* *acl holds the governing ACL */
#define TOLV_LOOKUP_NONE 0  /* no ACL file governs the path */
#define TOLV_LOOKUP_UNLOADABLE                                                                     \
    -1                        /* a governing file exists (or a candidate's status could not be     \
                                 had) but cannot be loaded; *aclname names it when known */
#define TOLV_LOOKUP_FAILED -2 /* null/too long path, null cache, memory ran out */

/* A cache holding at most max_entries ACL files (0: holds nothing, every
 * lookup loads afresh). Null when memory runs out. */
TOLV_API TOLVkoblCache *TOLVkoblCacheNew(size_t max_entries);
/* Releases the cache; handles still held stay valid until released. Null is
 * ignored. Must not run while any other call on the same cache does. */
TOLV_API void TOLVkoblCacheFree(TOLVkoblCache *cache);
/* Looks up the ACL governing `path`, always as fresh as the uncached lookup:
 * the same governing file and an ACL equal to what loading it now gives.
 * `acl` must not be null and receives a handle (to release) on
 * TOLV_LOOKUP_FOUND, else null; `aclname` may be null, else receives a
 * malloc'd copy of the governing file's name (or null). */
TOLV_API int TOLVkoblCacheLookup(TOLVkoblCache *cache, const char *path, int flags,
                                 TOLVkoblAclRef **acl, char **aclname);
/* The ACL a handle holds, read-only, valid until the handle is released.
 * Null for null. */
TOLV_API const TOLVkoblAcl *TOLVkoblAclRefGet(const TOLVkoblAclRef *ref);
/* Releases a handle; the ACL is freed with its last holder. Null is ignored. */
TOLV_API void TOLVkoblAclRefRelease(TOLVkoblAclRef *ref);
/* Fills *stats; 1, or 0 for a null argument. */
TOLV_API int TOLVkoblCacheGetStats(const TOLVkoblCache *cache, TOLVkoblCacheStats *stats);

/* ------------------------------------------------------------------ */
/* XACML 1.0 policies                                                 */
/* ------------------------------------------------------------------ */

TOLV_API int TOLVxacmlAclSave(const TOLVkoblAcl *acl, const char *filename, const char *resource);
TOLV_API int TOLVxacmlAclPrint(const TOLVkoblAcl *acl, FILE *stream, const char *resource);
TOLV_API int TOLVxacmlEntryPrint(const TOLVkoblEntry *entry, FILE *stream, int number);
TOLV_API int TOLVxacmlCredPrint(const TOLVkoblCred *cred, FILE *stream);
TOLV_API int TOLVxacmlPermPrint(TOLVkoblPerm perm, FILE *stream);

TOLV_API TOLVkoblAcl *TOLVxacmlAclParse(struct _xmlDoc *doc, struct _xmlNode *policy, void *unused);
TOLV_API TOLVkoblAcl *TOLVxacmlAclLoadFile(const char *filename);
TOLV_API int TOLVxacmlFileIsAcl(const char *path);
TOLV_API char *TOLVxacmlFileFindAclname(const char *path);
TOLV_API TOLVkoblAcl *TOLVxacmlAclLoadforFile(const char *path);

/* ------------------------------------------------------------------ */
/* CGI support: URL coding, response body, form parameters            */
/* ------------------------------------------------------------------ */

TOLV_API char *TOLVhttpUrlEncode(const char *text);
TOLV_API char *TOLVhttpUrlMildencode(const char *text);
TOLV_API char *TOLVhttpUrlDecode(const char *text);

/* Chunks are made only by the library's append operations. */
typedef struct TOLVhttpChunk {
    char *text;
    struct TOLVhttpChunk *next;
} TOLVhttpChunk;

typedef struct TOLVhttpBody {
    int64_t size;
    TOLVhttpChunk *first;
    TOLVhttpChunk *last;
} TOLVhttpBody;

TOLV_API void TOLVhttpBodyInit(TOLVhttpBody *body);
TOLV_API void TOLVhttpPrintf(TOLVhttpBody *body, const char *format, ...) TOLV_PRINTF_LIKE(2, 3);
TOLV_API int TOLVhttpCopy(TOLVhttpBody *body, const char *path);
TOLV_API int TOLVhttpWriteOut(TOLVhttpBody *body);
TOLV_API int TOLVhttpPrintHeaderFooter(TOLVhttpBody *body, const char *path, const char *name);
TOLV_API int TOLVhttpPrintHeader(TOLVhttpBody *body, const char *path);
TOLV_API int TOLVhttpPrintFooter(TOLVhttpBody *body, const char *path);
/* Releases every chunk of `body` and leaves it as TOLVhttpBodyInit makes it.
 * Null is ignored. (TOLVANEX_2.1) */
TOLV_API void TOLVhttpBodyFree(TOLVhttpBody *body);

TOLV_API char *TOLVhttpGetCGI(const char *name);

/* ------------------------------------------------------------------ */
/* HTCP (RFC 2756) messages                                           */
/* ------------------------------------------------------------------ */

#define TOLV_RET_OK 0
#define TOLV_RET_FAILED 1000

/* A counted string inside a received buffer: two length bytes, then text. */
typedef struct TOLVhtcpCountstr {
    unsigned char length_msb;
    unsigned char length_lsb;
    unsigned char text[1];
} TOLVhtcpCountstr;

/* The first twelve bytes are message bytes 0 to 11, bit for bit. */
typedef struct TOLVhtcpMessage {
    unsigned char total_length_msb;
    unsigned char total_length_lsb;
    unsigned char version_major;
    unsigned char version_minor;
    unsigned char data_length_msb;
    unsigned char data_length_lsb;
    unsigned int response : 4;
    unsigned int opcode : 4;
    unsigned int rr : 1;
    unsigned int f1 : 1;
    unsigned int reserved : 6;
    uint32_t trans_id;
    TOLVhtcpCountstr *method;
    TOLVhtcpCountstr *uri;
    TOLVhtcpCountstr *version;
    TOLVhtcpCountstr *req_hdrs;
    TOLVhtcpCountstr *resp_hdrs;
    TOLVhtcpCountstr *entity_hdrs;
    TOLVhtcpCountstr *cache_hdrs;
} TOLVhtcpMessage;

TOLV_API int TOLVhtcpNOPrequestMake(char **message, int *length, unsigned int trans_id);
TOLV_API int TOLVhtcpNOPresponseMake(char **message, int *length, unsigned int trans_id);
TOLV_API int TOLVhtcpTSTrequestMake(char **message, int *length, unsigned int trans_id,
                                    const char *method, const char *uri, const char *req_hdrs);
TOLV_API int TOLVhtcpTSTresponseMake(char **message, int *length, unsigned int trans_id,
                                     const char *resp_hdrs, const char *entity_hdrs,
                                     const char *cache_hdrs);
TOLV_API int TOLVhtcpMessageParse(TOLVhtcpMessage *message, const char *buffer, int length);

/* ------------------------------------------------------------------ */
/* Lint: why an ACL file reads as it does (TOLVANEX_2.1)              */
/* ------------------------------------------------------------------ */

#define TOLV_LINT_NOTE 0    /* where an entry begins, with TOLV_LINT_ENTRIES only */
#define TOLV_LINT_WARNING 1 /* read, but something is dropped or matches nobody */
#define TOLV_LINT_ERROR 2   /* the file cannot be loaded */

/* flags of TOLVkoblAclLint */
#define TOLV_LINT_ENTRIES 1 /* also notes: the language read (code "kobl" or "xacml") at the \
                             root, and "entry" where each entry read begins */

typedef struct TOLVlintFinding {
    const char *file;    /* the file read */
    int line;            /* from 1; 0 when no line applies */
    int severity;        /* TOLV_LINT_NOTE, TOLV_LINT_WARNING or TOLV_LINT_ERROR */
    const char *code;    /* a fixed short name of the kind of finding, e.g. "unknown-permission" */
    const char *message; /* one line, without file, line or severity */
} TOLVlintFinding;

/* Hears one finding; the strings are valid only during the call. */
typedef void (*TOLVlintFunc)(const TOLVlintFinding *finding, void *arg);

/* Reads `filename` as TOLVkoblAclLoadFile does (either language) and calls `func` for
 * each finding of the readers as they read: errors for what makes the file unloadable,
 * warnings for what is read but dropped or never matches, and with TOLV_LINT_ENTRIES in
 * `flags` a note where each entry begins. `dnlists`: colon-separated DN-list directories
 * to look for the lists that credentials name, or null not to look. The worst severity
 * found (0 for none), or -1 for a null filename or func or when memory ran out. Loads
 * nothing for good and changes no file; calls on several threads at once report each to
 * its own func. */
TOLV_API int TOLVkoblAclLint(const char *filename, const char *dnlists, int flags,
                             TOLVlintFunc func, void *arg);

#ifdef __cplusplus
}
#endif

#endif /* TOLVANEX_H */
