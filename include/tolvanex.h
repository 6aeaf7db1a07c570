/* SPDX-License-Identifier: Apache-2.0 */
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
 * run while another call on the same cache does. A TOLVkoblDNlistCache
 * likewise, but for TOLVkoblDNlistCacheFree.
 *
 * Fail closed: a host that gets no ACL, 0 from a DN-list walk, or any other
 * failure denies the request. */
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

/* Contracts below hold throughout: a pointer argument may be null only where
 * its contract says so; what the library hands back comes from malloc and is
 * the caller's, released with free or the record's ...Free operation; and any
 * function may be called from several threads at once on objects no other
 * thread changes, unless its contract says otherwise. */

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

/* The permission values, paired by index with tolv_perm_syms. The host may
 * change them before other threads use the library; every mapping between
 * names and values reads them afresh. */
extern TOLV_API int tolv_perm_vals[7];
/* The permission names, paired with tolv_perm_vals; a null pointer ends the
 * table. Changed only as tolv_perm_vals is. */
extern TOLV_API const char *tolv_perm_syms[7];

/* Diagnostics hook: null unless the host sets it (before other threads use
 * the library). Called, from any thread that reports, with the reporting
 * source file, its line, the priority 7 and a printf-style message. */
extern TOLV_API void (*TOLVerrorLogFunc)(const char *file, int line, int priority,
                                         const char *format, ...);

/* Kept for hosts of the older interface; null, and the library never uses it. */
extern TOLV_API FILE *debugfile;

/* Prepares libxml2 and records, process-wide, that the library's own parses
 * drop blank text between elements, in every thread. Call it before other
 * threads use the library. Always 1. */
TOLV_API int TOLVkoblInit(void);
/* The name of the last table row sharing a bit with `perm` (the highest
 * permission held), a static string not to be freed; null when none does. */
TOLV_API const char *TOLVkoblPermToChar(TOLVkoblPerm perm);
/* The value of the first table row named `name`, ignoring case; -1 for an
 * unknown name or null. */
TOLV_API TOLVkoblPerm TOLVkoblPermFromChar(const char *name);

/* ---- Version (TOLVANEX_2.2) ---- */

#define TOLVANEX_VERSION_MAJOR 2
#define TOLVANEX_VERSION_MINOR 2
#define TOLVANEX_VERSION_PATCH 0

/* The version of the library loaded, "MAJOR.MINOR.PATCH", a static string not
 * to be freed; *major, *minor and *patch (each may be null) receive its
 * numbers. A host built against this header may compare them with the
 * TOLVANEX_VERSION_ macros. */
TOLV_API const char *TOLVversion(int *major, int *minor, int *patch);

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

/* A new credential whose AURI is `text` then `more`, trailing white space
 * removed; either may be null, not both. Null then or when memory runs out.
 * Released with TOLVkoblCredFree. */
TOLV_API TOLVkoblCred *TOLVkoblCredCreate(const char *text, const char *more);
/* A new credential of `type`: "any-user" and "auth-user" with their AURI,
 * "person", "voms", "dn-list", "dns" and "level" with an empty one for
 * TOLVkoblCredAddValue. Null for another type, null, or no memory. */
TOLV_API TOLVkoblCred *TOLVkoblCredNew(const char *type);
/* Replaces the AURI by the form `name` ("dn", "fqan", "url", "hostname",
 * "nist-loa") gives the trimmed, mildly encoded `value`. 1 when set; 0 for a
 * null argument, no memory (the AURI kept) or an unknown name (AURI freed). */
TOLV_API int TOLVkoblCredAddValue(TOLVkoblCred *cred, const char *name, const char *value);
/* Releases one credential and its AURI, not those chained after it. Null is
 * ignored. Always 1. */
TOLV_API int TOLVkoblCredFree(TOLVkoblCred *cred);
/* Writes the credential as a cred element. 1 when written; 0, writing
 * nothing, for a null argument or a credential without AURI. */
TOLV_API int TOLVkoblCredPrint(const TOLVkoblCred *cred, FILE *stream);
/* Orders credentials by AURI as strcmp does; a null credential or AURI
 * sorts first. Either argument may be null. */
TOLV_API int TOLVkoblCredCmpAuri(const TOLVkoblCred *a, const TOLVkoblCred *b);

/* A new, empty entry; null when memory runs out. Released with
 * TOLVkoblEntryFree. */
TOLV_API TOLVkoblEntry *TOLVkoblEntryNew(void);
/* Releases one entry with its credentials, not the entries chained after it.
 * Null is ignored. Always 1. */
TOLV_API int TOLVkoblEntryFree(TOLVkoblEntry *entry);
/* Appends `cred` (may be null), with any chain behind it, to the entry, which
 * owns them from then on. 1, or 0 for a null entry. */
TOLV_API int TOLVkoblEntryAddCred(TOLVkoblEntry *entry, TOLVkoblCred *cred);
/* Removes nothing; kept for the older interface. Always 0; either argument
 * may be null. */
TOLV_API int TOLVkoblEntryDelCred(TOLVkoblEntry *entry, TOLVkoblCred *cred);
/* Adds the bits of `perm` to the allowed set. 1, or 0 for a null entry. */
TOLV_API int TOLVkoblEntryAllowPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm);
/* Clears the bits of `perm` from the allowed set. 1, or 0 for a null entry. */
TOLV_API int TOLVkoblEntryUnallowPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm);
/* Adds the bits of `perm` to the denied set. 1, or 0 for a null entry. */
TOLV_API int TOLVkoblEntryDenyPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm);
/* Clears the bits of `perm` from the denied set. 1, or 0 for a null entry. */
TOLV_API int TOLVkoblEntryUndenyPerm(TOLVkoblEntry *entry, TOLVkoblPerm perm);

/* A new ACL without entries; null when memory runs out. Released with
 * TOLVkoblAclFree. */
TOLV_API TOLVkoblAcl *TOLVkoblAclNew(void);
/* Releases the ACL with every entry and credential it holds. Null is ignored.
 * Always 1. */
TOLV_API int TOLVkoblAclFree(TOLVkoblAcl *acl);
/* Appends `entry` (may be null), with any chain behind it, to the ACL, which
 * owns them from then on. 1, or 0 for a null ACL. */
TOLV_API int TOLVkoblAclAddEntry(TOLVkoblAcl *acl, TOLVkoblEntry *entry);

/* Writes "<name/>" when `perm` is exactly one table row's value other than
 * "none". 1 when written; 0, writing nothing, otherwise or for a null stream. */
TOLV_API int TOLVkoblPermPrint(TOLVkoblPerm perm, FILE *stream);
/* Writes the entry element: credentials with an AURI, then the allow and deny
 * sets that are not empty. 1, or 0 for a null argument. */
TOLV_API int TOLVkoblEntryPrint(const TOLVkoblEntry *entry, FILE *stream);
/* Writes the ACL document element with every entry in order. 1, or 0 for a
 * null argument. */
TOLV_API int TOLVkoblAclPrint(const TOLVkoblAcl *acl, FILE *stream);
/* Replaces `filename` with the ACL document, whole or not at all: written
 * beside the file and renamed, a symbolic link followed only to a file of the
 * link's owner. 1 when written; 0, the previous file left as it was, for a
 * null argument, a credential whose AURI is null or empty (the document
 * would leave it out and so widen the entry), an AURI that is not XML text,
 * a link to another owner's file, or any failure to write, sync or rename. */
TOLV_API int TOLVkoblAclSave(const TOLVkoblAcl *acl, const char *filename);

/* ------------------------------------------------------------------ */
/* ACL documents and files                                            */
/* ------------------------------------------------------------------ */

/* A new ACL of the entry elements below `root` (`doc` and `unused` are not
 * read; may be null). Null when `root` is null, a child is not an entry or
 * is refused, or memory runs out; nothing read is kept then. */
TOLV_API TOLVkoblAcl *TOLVkoblAclParse(struct _xmlDoc *doc, struct _xmlNode *root, void *unused);
/* A new entry read from the entry element `node`. Null for a null node, a
 * refused element, or no memory, with nothing left allocated. */
TOLV_API TOLVkoblEntry *KOBLparseEntry(struct _xmlNode *node);

/* Loads the local ACL file `filename` in either language, chosen by its root
 * element, reporting through TOLVerrorLogFunc and printing nothing. A new
 * ACL; null when the file is null, not a readable regular file, not
 * well-formed, declares or names an entity (predefined ones aside), or is
 * refused by its reader. */
TOLV_API TOLVkoblAcl *TOLVkoblAclLoadFile(const char *filename);
/* 1 when the last component of `path` begins with ".kobl"; 0 otherwise and
 * for null. */
TOLV_API int TOLVkoblFileIsAcl(const char *path);
/* The name of the ACL file governing `path`: its ".kobl:NAME", else the first
 * ".kobl" from its directory upwards that exists (lstat: a dangling link
 * counts), or the candidate whose status could not be had, which ends the
 * walk. A new string; null when none exists, for a null or empty path, one of
 * PATH_MAX bytes or more, or when memory runs out. */
TOLV_API char *TOLVkoblFileFindAclname(const char *path);
/* Loads the ACL governing `path`, as TOLVkoblFileFindAclname finds it and
 * TOLVkoblAclLoadFile reads it. Null when none exists, it cannot be loaded or
 * a candidate's status could not be had: never a looser ACL further up. */
TOLV_API TOLVkoblAcl *TOLVkoblAclLoadforFile(const char *path);

/* ------------------------------------------------------------------ */
/* Users, DN lists and access decisions                               */
/* ------------------------------------------------------------------ */

typedef struct TOLVkoblUser {
    TOLVkoblCred *creds; /* owned list */
    char *dnlists;       /* owned copy of the last DN-list search path, or null */
} TOLVkoblUser;

/* A new user owning `cred` and any chain behind it. Null for a null
 * credential or when memory runs out (the credentials stay the caller's
 * then). Released with TOLVkoblUserFree. */
TOLV_API TOLVkoblUser *TOLVkoblUserNew(TOLVkoblCred *cred);
/* Releases the user with its credentials and stored search path. Null is
 * ignored. Always 1. */
TOLV_API int TOLVkoblUserFree(TOLVkoblUser *user);
/* Appends `cred` alone, which the user owns from then on; a chain behind it
 * is cut off and stays the caller's. 1, or 0 for a null argument. */
TOLV_API int TOLVkoblUserAddCred(TOLVkoblUser *user, TOLVkoblCred *cred);
/* 1 when the user (may be null) holds the ACL credential `cred` (may be
 * null): any-user always, host patterns, auth-user, levels of assurance, else
 * an equal AURI; 0 otherwise. */
TOLV_API int TOLVkoblUserHasCred(const TOLVkoblUser *user, const TOLVkoblCred *cred);
/* The user's first credential of `type` ("person", "voms", "dns", "dn-list"),
 * still the user's; null for another type, a null argument, or none held. */
TOLV_API TOLVkoblCred *TOLVkoblUserFindCredtype(const TOLVkoblUser *user, const char *type);
/* 1 when some credential of the user has exactly the AURI `auri`; 0 otherwise
 * and for a null argument. */
TOLV_API int TOLVkoblUserHasAURI(const TOLVkoblUser *user, const char *auri);
/* 1 when the DN-list walk gave the user the list URL `auri` as a credential;
 * 0 otherwise and for a null argument. */
TOLV_API int TOLVkoblDNlistHasUser(const char *auri, const TOLVkoblUser *user);

/* Appends a credential for each DN-list file, in the colon-separated
 * `searchpath` (null: TOLV_DN_LISTS, else the system directory), that holds
 * the user's first DN (the user may be null). 1 when every list and
 * directory was read (a search-path directory that does not exist holds no
 * lists; entries neither directories nor regular files, and entries gone
 * since the listing named them, are passed over); 0 (deny) when a directory
 * or list file that is there could not be opened, listed or read (refused,
 * a link loop, out of descriptors or memory, an I/O error...), or the walk
 * passed 10,000 entries. The user keeps the credentials found either way. */
TOLV_API int TOLVkoblUserLoadDNlists(TOLVkoblUser *user, const char *searchpath);
/* Stores a copy of `searchpath` (may be null) in the user (may be null), then
 * loads as TOLVkoblUserLoadDNlists does; 0 also when the copy cannot be made. */
TOLV_API int TOLVkoblUserSetDNlists(TOLVkoblUser *user, const char *searchpath);

/* The permissions the ACL grants the user (either may be null): the allowed
 * sets of the entries that apply, less what they deny; entries for everyone
 * never grant write or admin. TOLV_PERM_NONE for a null ACL. */
TOLV_API TOLVkoblPerm TOLVkoblAclTestUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user);
/* The allowed sets of every entry with credentials except those whose
 * credentials are all DNs the user holds (either may be null); denied sets
 * play no part. TOLV_PERM_NONE for a null ACL. */
TOLV_API TOLVkoblPerm TOLVkoblAclTestexclUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user);

/* ---- Explained decisions (TOLVANEX_2.1) ---- */

/* Flag of TOLVkoblAclExplainUser: explain TOLVkoblAclTestexclUser instead of
 * TOLVkoblAclTestUser. */
#define TOLV_DECIDE_EXCLUSIVE 1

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

/* The slash form of `dn` given in `form`, a new malloc'd string: RDNs least
 * specific first, each "/type=value", the further attributes of a
 * multi-valued RDN joined by "+type=value" in the certificate's order
 * ("/C=XY/O=Example+CN=Ann Smith"), so names of different structure never
 * give one string. Null when the DN is malformed or empty, when a value holds
 * "/", "+", a control character or NUL, for a null dn or unknown form, or
 * when memory runs out. See docs/dn.md for the accepted grammar. */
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

/* Flag of TOLVkoblCacheLookup: the walk of TOLVxacmlAclLoadforFile (directory
 * ACLs only, silent loader) instead of TOLVkoblAclLoadforFile's. */
#define TOLV_LOOKUP_XACML 1

/* Flags of TOLVkoblCacheLookup, since 2.2: what `stat` (following links)
 * has just found of `path` itself for this request, which spares the lookup
 * its own `stat` of it. DIR: a directory; OTHER: it exists and is not a
 * directory; ABSENT: stat failed. Pass at most one, and only a finding of
 * the same path (a host holding only its `lstat`, e.g. of a link, passes
 * none); two or more give TOLV_LOOKUP_FAILED. Without one the lookup stats
 * the path. Libraries before 2.2 ignore them and stat. */
#define TOLV_LOOKUP_TYPE_DIR 2
#define TOLV_LOOKUP_TYPE_OTHER 4
#define TOLV_LOOKUP_TYPE_ABSENT 8

/* Results of TOLVkoblCacheLookup: FOUND, *acl holds the governing ACL; NONE,
 * no ACL file governs the path; UNLOADABLE, a governing file exists (or a
 * candidate's status could not be had) but cannot be loaded, and *aclname
 * names it when known; FAILED, a null, empty or too long path, a null cache,
 * or memory ran out. A host grants nothing but on FOUND. */
#define TOLV_LOOKUP_FOUND 1
#define TOLV_LOOKUP_NONE 0
#define TOLV_LOOKUP_UNLOADABLE (-1)
#define TOLV_LOOKUP_FAILED (-2)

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
/* TOLVkoblAclExplainUser(TOLVkoblAclRefGet(ref), user, flags, func, arg),
 * always the same permissions; without `func` and flags, a long ACL is
 * decided from an index the cache made once at load, at a cost that follows
 * the user's credentials rather than the ACL's length. Allocates nothing; a
 * null ref gives 0 and no call. (TOLVANEX_2.2) */
TOLV_API TOLVkoblPerm TOLVkoblAclRefExplainUser(const TOLVkoblAclRef *ref, const TOLVkoblUser *user,
                                                int flags, TOLVkoblExplainFunc func, void *arg);
/* Fills *stats; 1, or 0 for a null argument. */
TOLV_API int TOLVkoblCacheGetStats(const TOLVkoblCache *cache, TOLVkoblCacheStats *stats);
/* As TOLVkoblCacheLookup, and also: *reason (may be null) receives, on
 * TOLV_LOOKUP_UNLOADABLE, a malloc'd one-line reason in lint's words for the
 * file's first error, "FILE:LINE: MESSAGE" (":LINE" left out when no line
 * applies; "FILE: cannot be loaded" when lint finds none; "FILE: cannot be
 * examined: WHY" when a candidate's status could not be had), kept with the
 * remembered broken file so that an unchanged file is not parsed again;
 * otherwise null. When the reason cannot be made for want of memory the
 * result is TOLV_LOOKUP_FAILED. *cached (may be null) receives 1 when the
 * answer came from a held, unchanged file (or a remembered broken one), else
 * 0. (TOLVANEX_2.2) */
TOLV_API int TOLVkoblCacheLookupWhy(TOLVkoblCache *cache, const char *path, int flags,
                                    TOLVkoblAclRef **acl, char **aclname, char **reason,
                                    int *cached);
/* The name of the file the handle's ACL was read from, as the lookup found
 * it; valid while the handle is held. Null for null. (TOLVANEX_2.2) */
TOLV_API const char *TOLVkoblAclRefFile(const TOLVkoblAclRef *ref);
/* The line (from 1) on which entry `index` (from 0, in the ACL's order) of
 * the handle's ACL begins in its file: the entry element, or an XACML
 * entry's first rule. 0 when unknown, for an index out of range, or for
 * null. (TOLVANEX_2.2) */
TOLV_API int TOLVkoblAclRefEntryLine(const TOLVkoblAclRef *ref, int index);

/* ---- DN-list cache (TOLVANEX_2.2) ---- */

typedef struct TOLVkoblDNlistCache TOLVkoblDNlistCache; /* opaque, shared freely */

/* A cache of the directories and list files of DN-list walks, holding at
 * most `max_entries` of them (0: holds nothing, every call walks afresh).
 * Null when memory runs out. */
TOLV_API TOLVkoblDNlistCache *TOLVkoblDNlistCacheNew(size_t max_entries);
/* Releases the cache. Null is ignored. Must not run while any other call on
 * the same cache does. */
TOLV_API void TOLVkoblDNlistCacheFree(TOLVkoblDNlistCache *cache);
/* Appends to `user` (may be null) exactly the credentials
 * TOLVkoblUserLoadDNlists(user, searchpath) would append now, in the same
 * order, and returns what it would return: 0 when the walk could not finish
 * (deny), also for a null cache or when memory runs out; where descriptors
 * or memory run short, 0 may come where the uncached walk, which opens
 * fewer files, would have finished. Validated by stat as the ACL cache is: a
 * list file or directory that changed, appeared or vanished is seen on the
 * next call; an unchanged directory costs one stat, plus one per entry of it
 * that is a list file or directory, and is not read again. Lists of more than
 * 16 MiB are read at every call, never held. Thread-safe. */
TOLV_API int TOLVkoblDNlistCacheLoad(TOLVkoblDNlistCache *cache, TOLVkoblUser *user,
                                     const char *searchpath);
/* Fills *stats as for the ACL cache, counted per directory and list file:
 * hits (held and unchanged), misses (read, not held), reloads (held, changed,
 * read again), evictions, entries and bytes held. 1, or 0 for a null
 * argument. */
TOLV_API int TOLVkoblDNlistCacheGetStats(const TOLVkoblDNlistCache *cache,
                                         TOLVkoblCacheStats *stats);

/* ---- The permission a request needs (TOLVANEX_2.2) ---- */

/* Facts about a request's target, flags of TOLVkoblRequestPerm. */
#define TOLV_REQUEST_DIRECTORY 1    /* the target is a directory */
#define TOLV_REQUEST_ABSENT 2       /* the target does not exist (yet) */
#define TOLV_REQUEST_PROGRAM 4      /* the server will run the target as a program */
#define TOLV_REQUEST_ACL_NAME 8     /* the target's name is an ACL file's (TOLVkoblFileIsAcl) */
#define TOLV_REQUEST_DESTINATION 16 /* the target is the Destination of a COPY or MOVE */

/* The permissions a request with `method` (as sent, case-sensitive, e.g.
 * "GET", "PROPFIND") on a target with `flags` needs, every one of them
 * required; the first rule that applies decides:
 *   an ACL name (source or Destination): admin;
 *   a Destination: write;
 *   a COPY or MOVE source: write and read;
 *   the other writing methods (PUT DELETE MKCOL PROPPATCH LOCK UNLOCK PATCH,
 *   VERSION-CONTROL CHECKOUT UNCHECKOUT CHECKIN UPDATE LABEL MKWORKSPACE
 *   MKACTIVITY BASELINE-CONTROL MERGE, BIND UNBIND REBIND ACL MKCALENDAR
 *   MKREDIRECTREF UPDATEREDIRECTREF ORDERPATCH): write;
 *   a directory (not absent): list; a program: exec; anything else: read.
 * A null method needs every permission, so nothing can be granted. Unknown
 * flag bits are ignored. */
TOLV_API TOLVkoblPerm TOLVkoblRequestPerm(const char *method, int flags);
/* 1 when `method` sent with the Depth header value `depth` (null: absent; an
 * absent or unknown Depth counts as infinity) acts on everything below a
 * collection, so that the host must check the tree with TOLVkoblTreeCheck:
 * DELETE and MOVE always; COPY and LOCK unless Depth is "0"; PROPFIND unless
 * it is "0" or "1". 0 otherwise, and for a null method. */
TOLV_API int TOLVkoblRequestActsOnTree(const char *method, const char *depth);

/* Flag of TOLVkoblTreeCheck: the method reads what it takes along (a COPY or
 * MOVE source), so a symbolic link below is refused too. */
#define TOLV_TREE_READS 1

/* Whether a method acting on the whole tree at `path`, whose top was judged
 * by the ACL file `judged_by` (may be null: none), may go ahead. 1 when
 * `path` is not a directory or does not exist, or when no ACL file lies
 * below it but the top's own ".kobl", and that one only when it is
 * `judged_by` (names compared but for repeated slashes). 0 otherwise: a top
 * that is a symbolic link to a directory (its tree is governed by other
 * ACLs than the one its name was judged by), an ACL file below, a link to a
 * directory or to nothing (with TOLV_TREE_READS any symbolic link), a part
 * that cannot be read or examined, more than 100,000 entries or 64 levels,
 * a name of PATH_MAX bytes or more, a null or empty `path`, or memory
 * running out. No link is followed below the top. *top_acl
 * (may be null) receives 1 when the top holds its own ".kobl", else 0; *why
 * (may be null) receives on 0 a malloc'd one-line reason naming the part
 * (control bytes and backslashes written "\xHH"; null when memory ran out),
 * else null. */
TOLV_API int TOLVkoblTreeCheck(const char *path, const char *judged_by, int flags, int *top_acl,
                               char **why);

/* ---- Words (TOLVANEX_2.2) ---- */

/* The permissions of `perm` in words: the names of the tolv_perm_syms rows
 * whose whole value `perm` holds, in table order, one blank between ("read
 * list"; "" for none), the form of TOLV_PERMS. Written as snprintf writes:
 * at most size - 1 bytes and a NUL to `buf` (which may be null when size is
 * 0); returns the length of the whole text. Allocates nothing. */
TOLV_API size_t TOLVkoblPermWords(TOLVkoblPerm perm, char *buf, size_t size);
/* A credential in words, its value URL-decoded, as the tool shows it:
 * "dn /C=XY/O=Research Group/CN=José", "fqan /vo/Role=x", "nist-loa 2",
 * "host *.example.org", "any user", "any authenticated user"; a DN list
 * "dn-list https://..." by its AURI as it stands (a list's credential is the
 * decoded name of its file already, and matches only so); " (nist-loa N)"
 * follows when the credential carries a level. Control bytes and backslashes are written "\xHH", so
 * the words are one line. A new string; null for null or when memory runs out. */
TOLV_API char *TOLVkoblCredWords(const TOLVkoblCred *cred);
/* One line telling why the ACL gives `user` (may be null) what it does
 * against `needed`, in the tool's words, entries numbered from 1 and
 * followed by "(FILE:LINE)" when `ref` is given (its ACL is then the one
 * judged and `acl` may be null), credentials as TOLVkoblCredWords gives them:
 *   "entry 2 (/site/group/.kobl:9) grants read",
 *   "entry 1 (/site/.kobl:3) refuses list",
 *   "entry 3 (/site/.kobl:7) would grant write but lacks dn /C=XY/CN=Bo",
 *   "entry 1 is for everyone, who never get write", "no entry grants write";
 * up to 8 entries, "; " between them. With all of `needed` granted, the
 * entries granting it; otherwise those refusing what is missing, else those
 * that would grant it. flags: TOLV_DECIDE_EXCLUSIVE as for
 * TOLVkoblAclExplainUser. *granted (may be null) receives the permissions
 * granted. A new string; null when memory runs out or both ref and acl are
 * null. */
TOLV_API char *TOLVkoblExplainLine(const TOLVkoblAclRef *ref, const TOLVkoblAcl *acl,
                                   const TOLVkoblUser *user, TOLVkoblPerm needed, int flags,
                                   TOLVkoblPerm *granted);

/* ------------------------------------------------------------------ */
/* XACML 1.0 policies                                                 */
/* ------------------------------------------------------------------ */

/* Replaces `filename` with the ACL as a policy about `resource`, whole or not
 * at all, as TOLVkoblAclSave does. 1 when written; 0, the previous file left
 * as it was, for a null argument, a credential without AURI in an entry that
 * writes a rule (it would be written as any subject), text that is not XML
 * text, or a failure. */
TOLV_API int TOLVxacmlAclSave(const TOLVkoblAcl *acl, const char *filename, const char *resource);
/* Writes the policy about `resource` with a rule pair per entry, numbered
 * from 1. 1, or 0 for a null argument. */
TOLV_API int TOLVxacmlAclPrint(const TOLVkoblAcl *acl, FILE *stream, const char *resource);
/* Writes the Permit rule of the allowed set and the Deny rule of the denied
 * set that are not empty, numbered `number`. 1, or 0 for a null argument. */
TOLV_API int TOLVxacmlEntryPrint(const TOLVkoblEntry *entry, FILE *stream, int number);
/* Writes one subject: AnySubject for a credential without AURI, else one
 * matching the AURI. 1, or 0 for a null argument. */
TOLV_API int TOLVxacmlCredPrint(const TOLVkoblCred *cred, FILE *stream);
/* Writes the action block of a single permission of the tables. 1 when
 * written; 0, writing nothing, otherwise or for a null stream. */
TOLV_API int TOLVxacmlPermPrint(TOLVkoblPerm perm, FILE *stream);

/* A new ACL of the rules of the policy element `policy` (`doc` and `unused`
 * are not read; may be null), blank text passed over. Null for a null
 * policy, no memory, or one it refuses: wherever what it would pass over may
 * deny, never a weaker reading. Nothing read is kept then. */
TOLV_API TOLVkoblAcl *TOLVxacmlAclParse(struct _xmlDoc *doc, struct _xmlNode *policy, void *unused);
/* Loads the local ACL file `filename` as TOLVkoblAclLoadFile does, reporting
 * nothing. A new ACL, or null. */
TOLV_API TOLVkoblAcl *TOLVxacmlAclLoadFile(const char *filename);
/* 1 when the last component of `path` begins with ".kobl"; 0 otherwise and
 * for null. */
TOLV_API int TOLVxacmlFileIsAcl(const char *path);
/* As TOLVkoblFileFindAclname, directory ACLs only: the first "<dir>/.kobl"
 * from the directory of `path` (or `path` itself when a directory or absent)
 * upwards. A new string, or null. */
TOLV_API char *TOLVxacmlFileFindAclname(const char *path);
/* Loads the ACL governing `path`, as TOLVxacmlFileFindAclname finds it and
 * TOLVxacmlAclLoadFile reads it. Null when none exists, it cannot be loaded
 * or its status cannot be had (no file further up is tried then). */
TOLV_API TOLVkoblAcl *TOLVxacmlAclLoadforFile(const char *path);

/* ------------------------------------------------------------------ */
/* CGI support: URL coding, response body, form parameters            */
/* ------------------------------------------------------------------ */

/* A new string: `text` with every byte but letters, digits and "-._" written
 * as %XX. Null for null or when memory runs out. */
TOLV_API char *TOLVhttpUrlEncode(const char *text);
/* A new string encoded as by TOLVhttpUrlEncode but keeping "/=@" and writing
 * a blank as "+". Null for null or when memory runs out. */
TOLV_API char *TOLVhttpUrlMildencode(const char *text);
/* A new string: `text` with %XX and "+" decoded. Null for null or when memory
 * runs out. */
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

/* Makes `body` (not null) empty; chunks it held are abandoned, not freed. A
 * body is used by one thread at a time. */
TOLV_API void TOLVhttpBodyInit(TOLVhttpBody *body);
/* Appends the printf-style formatting as one chunk the body owns; an empty or
 * failed formatting (or no memory) appends nothing. */
TOLV_API void TOLVhttpPrintf(TOLVhttpBody *body, const char *format, ...) TOLV_PRINTF_LIKE(2, 3);
/* Appends the whole regular file at `path` as one chunk, never blocking on a
 * FIFO or opening a device. 1 when appended (an empty file adds nothing); 0,
 * the body unchanged, when it is no regular file or cannot be read whole. */
TOLV_API int TOLVhttpCopy(TOLVhttpBody *body, const char *path);
/* Writes "Content-Length", a blank line and every chunk to standard output,
 * leaving the body as it was. 1 (no chunk: the length line's count), or EOF
 * (negative) when the last write failed. */
TOLV_API int TOLVhttpWriteOut(TOLVhttpBody *body);
/* Appends the first file `name` found in the directory of `path` or above it;
 * the first that exists ends the search, and is read through a symbolic link
 * only when the link's owner owns it. TOLVhttpCopy's result for it, or 0 when
 * none exists or memory runs out. */
TOLV_API int TOLVhttpPrintHeaderFooter(TOLVhttpBody *body, const char *path, const char *name);
/* Appends the page header: REDIRECT_TOLV_HEAD_FILE, else TOLV_HEAD_FILE, else
 * "tolvanexhead.txt", copied when absolute, else searched for upwards from
 * `path`. 1 when appended, else 0. */
TOLV_API int TOLVhttpPrintHeader(TOLVhttpBody *body, const char *path);
/* Appends the page footer as TOLVhttpPrintHeader does the header, from
 * REDIRECT_TOLV_FOOT_FILE, TOLV_FOOT_FILE and "tolvanexfoot.txt". */
TOLV_API int TOLVhttpPrintFooter(TOLVhttpBody *body, const char *path);
/* Releases every chunk of `body` and leaves it as TOLVhttpBodyInit makes it.
 * Null is ignored. (TOLVANEX_2.1) */
TOLV_API void TOLVhttpBodyFree(TOLVhttpBody *body);

/* The decoded value of form parameter `name` (not null), the posted body
 * before the query string, as a new string: "" when absent, null only when
 * memory runs out. The first call reads the environment and standard input. */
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

/* Builds a NOP request (a ping) into a new buffer *message the caller frees,
 * of *length bytes. TOLV_RET_FAILED for a null out-argument, or, with
 * *message null and *length -1, when memory runs out. */
TOLV_API int TOLVhtcpNOPrequestMake(char **message, int *length, unsigned int trans_id);
/* Builds the NOP response to a ping, as TOLVhtcpNOPrequestMake builds it. */
TOLV_API int TOLVhtcpNOPresponseMake(char **message, int *length, unsigned int trans_id);
/* Builds a TST request for `method` and `uri` with `req_hdrs`, as the NOP
 * builders do. TOLV_RET_FAILED, writing nothing, for a null string or a
 * message over 65,535 bytes. */
TOLV_API int TOLVhtcpTSTrequestMake(char **message, int *length, unsigned int trans_id,
                                    const char *method, const char *uri, const char *req_hdrs);
/* Builds a TST response: entity present when `resp_hdrs` and `entity_hdrs`
 * are both given, else not present (either may be null). TOLV_RET_FAILED,
 * writing nothing, for null `cache_hdrs` or a message over 65,535 bytes. */
TOLV_API int TOLVhtcpTSTresponseMake(char **message, int *length, unsigned int trans_id,
                                     const char *resp_hdrs, const char *entity_hdrs,
                                     const char *cache_hdrs);
/* Zeroes `message`, then reads the header and a TST's COUNTSTRs from the
 * `length` bytes at `buffer` (may be null), pointing into it, not copying.
 * TOLV_RET_FAILED when short, truncated, another opcode, or `message` null;
 * what was read before the failure stays. */
TOLV_API int TOLVhtcpMessageParse(TOLVhtcpMessage *message, const char *buffer, int length);

/* ------------------------------------------------------------------ */
/* Lint: why an ACL file reads as it does (TOLVANEX_2.1)              */
/* ------------------------------------------------------------------ */

#define TOLV_LINT_NOTE 0    /* where an entry begins, with TOLV_LINT_ENTRIES only */
#define TOLV_LINT_WARNING 1 /* read, but something is dropped or matches nobody */
#define TOLV_LINT_ERROR 2   /* the file cannot be loaded */

/* flags of TOLVkoblAclLint */
/* Flag of TOLVkoblAclLint: also notes the language read (code "kobl" or
 * "xacml") at the root, and "entry" where each entry read begins. */
#define TOLV_LINT_ENTRIES 1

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
