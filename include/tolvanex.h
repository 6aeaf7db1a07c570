/* tolvanex: access-control lists keyed on requester credentials, for web-server
 * modules and CGI programs. The one public header of libtolvanex_nossl.so.2.
 *
 * Threads: every function may be called from several threads at once, on
 * distinct objects or, for reading, on shared ones (an ACL or user that no
 * thread changes meanwhile). Set the process-wide variables (the diagnostics
 * hook, the permission tables) and call TOLVkoblInit before other threads use
 * the library. A host that gets no ACL, or 0 from a DN-list walk, denies. */
#ifndef TOLVANEX_H
#define TOLVANEX_H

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

/* Prepares libxml2 and records that the library's parses drop blank text
 * between elements, in every thread. 1. May run again at any time. */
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
/* Saves by writing beside the file and renaming; follows a symbolic link only
 * to a file of the link's owner. 1, or 0 with the old file as it was. */
TOLV_API int TOLVkoblAclSave(const TOLVkoblAcl *acl, const char *filename);

/* ------------------------------------------------------------------ */
/* ACL documents and files                                            */
/* ------------------------------------------------------------------ */

TOLV_API TOLVkoblAcl *TOLVkoblAclParse(struct _xmlDoc *doc, struct _xmlNode *root, void *unused);
TOLV_API TOLVkoblEntry *KOBLparseEntry(struct _xmlNode *node);

/* Loads a regular file of either language. Null when it cannot be read, is
 * not well-formed, declares or names an entity (predefined ones aside), or is
 * refused by its reader. Prints nothing. */
TOLV_API TOLVkoblAcl *TOLVkoblAclLoadFile(const char *filename);
TOLV_API int TOLVkoblFileIsAcl(const char *path);
/* The governing ACL name: the first candidate that exists (lstat), or the
 * one whose status could not be had, which ends the walk. Null for none, an
 * empty or null path, one of PATH_MAX bytes or more, or no memory. */
TOLV_API char *TOLVkoblFileFindAclname(const char *path);
/* The governing ACL, or null when none governs, it cannot be loaded, or a
 * candidate's status could not be had: never a looser ACL above it. */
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

/* Adds a credential per DN-list file holding the user's first DN. 1 when
 * every list and directory was read; 0 (deny) when one went unread for want
 * of descriptors or memory, a read failed, or the walk passed 10,000 entries.
 * The user keeps the credentials found either way. */
TOLV_API int TOLVkoblUserLoadDNlists(TOLVkoblUser *user, const char *searchpath);
/* Keeps a copy of the search path in the user, then loads as above; 0 also
 * when the copy cannot be made. */
TOLV_API int TOLVkoblUserSetDNlists(TOLVkoblUser *user, const char *searchpath);

TOLV_API TOLVkoblPerm TOLVkoblAclTestUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user);
TOLV_API TOLVkoblPerm TOLVkoblAclTestexclUser(const TOLVkoblAcl *acl, const TOLVkoblUser *user);

/* ------------------------------------------------------------------ */
/* XACML 1.0 policies                                                 */
/* ------------------------------------------------------------------ */

TOLV_API int TOLVxacmlAclSave(const TOLVkoblAcl *acl, const char *filename, const char *resource);
TOLV_API int TOLVxacmlAclPrint(const TOLVkoblAcl *acl, FILE *stream, const char *resource);
TOLV_API int TOLVxacmlEntryPrint(const TOLVkoblEntry *entry, FILE *stream, int number);
TOLV_API int TOLVxacmlCredPrint(const TOLVkoblCred *cred, FILE *stream);
TOLV_API int TOLVxacmlPermPrint(TOLVkoblPerm perm, FILE *stream);

/* Reads a policy's rules, blank text passed over. Null (refused) where what
 * it would pass over may deny; never a weaker reading. */
TOLV_API TOLVkoblAcl *TOLVxacmlAclParse(struct _xmlDoc *doc, struct _xmlNode *policy, void *unused);
/* As TOLVkoblAclLoadFile, reporting nothing. */
TOLV_API TOLVkoblAcl *TOLVxacmlAclLoadFile(const char *filename);
TOLV_API int TOLVxacmlFileIsAcl(const char *path);
/* As TOLVkoblFileFindAclname, directory ACLs only. */
TOLV_API char *TOLVxacmlFileFindAclname(const char *path);
/* As TOLVkoblAclLoadforFile, with this family's walk. */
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
/* Appends a regular file whole, never waiting on a FIFO. 1, or 0 unchanged. */
TOLV_API int TOLVhttpCopy(TOLVhttpBody *body, const char *path);
TOLV_API int TOLVhttpWriteOut(TOLVhttpBody *body);
/* Appends the first `name` found upwards from `path`'s directory; the first
 * that exists ends the search, and is read through a link only when the
 * link's owner owns it. 1, or 0 unchanged. */
TOLV_API int TOLVhttpPrintHeaderFooter(TOLVhttpBody *body, const char *path, const char *name);
TOLV_API int TOLVhttpPrintHeader(TOLVhttpBody *body, const char *path);
TOLV_API int TOLVhttpPrintFooter(TOLVhttpBody *body, const char *path);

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

#ifdef __cplusplus
}
#endif

#endif /* TOLVANEX_H */
