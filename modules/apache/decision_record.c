/* SPDX-License-Identifier: Apache-2.0 */
/* The decision log's lines and the status figures. Strings are escaped
 * here as jansson escapes them (APR 1.7 has no JSON escaper), UTF-8 only,
 * so other bytes are first made visible. */

#include "decision_record.h"

#include <apr_strings.h>
#include <apr_tables.h>

#include <stdlib.h>
#include <string.h>

/* Length of the well-formed UTF-8 sequence at s (RFC 3629: no overlong
 * forms, no surrogates, nothing above U+10FFFF), or 0. */
static size_t utf8_sequence(const unsigned char *s) {
    unsigned char c = s[0];
    size_t n, i;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c < 0x80) return 1;
    /* 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII characters. */
    if (c >= 0xc2 && c <= 0xdf)
        n = 2;
    else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        /* The second byte has a narrower range after four lead bytes. After 0xe0 or 0xf0 a low one
           would be overlong, as in E0 80 80; after 0xed a high one would be a surrogate, as ED A0
           80 is U+D800; after 0xf4 it would pass the end, as F4 90 80 80 is U+110000. */
        if (c == 0xe0) lo = 0xa0;
        if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0) lo = 0x90;
        if (c == 0xf4) hi = 0x8f;
    } else
        return 0;
    /* The string's terminator is below 0x80 and fails these tests, so a sequence cut off by the
       end of the text is rejected without reading past it. */
    if (s[1] < lo || s[1] > hi) return 0;
    for (i = 2; i < n; i++)
        if (s[i] < 0x80 || s[i] > 0xbf) return 0;
    return n;
}

/* `text` itself when it is UTF-8, else a copy with each stray byte as \xHH. */
static const char *as_utf8(apr_pool_t *p, const char *text) {
    const unsigned char *s = (const unsigned char *)text;
    size_t stray = 0, n;
    char *out, *o;
    /* The first pass only counts. A stray byte has length 0, so the step is forced to 1 to keep
       the loop moving. */
    for (; *s != '\0'; s += n ? n : 1)
        if ((n = utf8_sequence(s)) == 0) stray++;
    if (stray == 0) return text;
    /* Each stray byte grows from one character to four, hence three more apiece. For "a", 0xff,
       "b" that is 3 + 3 + 1 = 7: six characters and the terminator. */
    out = o = apr_palloc(p, strlen(text) + stray * 3 + 1);
    for (s = (const unsigned char *)text; *s != '\0';) {
        n = utf8_sequence(s);
        if (n == 0) {
            /* Size 5 covers the four characters and a terminator, which the next piece or the
               final one overwrites. */
            apr_snprintf(o, 5, "\\x%02x", *s);
            o += 4;
            s++;
        } else {
            memcpy(o, s, n);
            o += n;
            s += n;
        }
    }
    *o = '\0';
    return out;
}

/* A JSON string of `text` (its UTF-8 form) or null, in `p`; null when
 * memory ran out. Escaped as jansson escapes (the short escapes, other
 * control characters as \u00XX, everything else as it is), byte for byte,
 * without the string value and dump jansson would make for each. */
static const char *quoted(apr_pool_t *p, const char *text) {
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char *s;
    /* Starts at 2 for the enclosing quotes. The counting below must match the writing loop case
       for case, or the buffer is overrun. For a, a double quote and a newline it gives 2 + 1 + 2 +
       2 = 7. */
    size_t n = 2;
    char *out, *o;
    /* The bare JSON word without quotes, so a missing value differs from the text "null", which
       comes out quoted. */
    if (text == NULL) return "null";
    /* Must precede the counting, as it can lengthen the text. The backslash it puts before a stray
       byte is then escaped like any other, so the byte 0xff appears in the line as \\xff. */
    text = as_utf8(p, text);
    for (s = (const unsigned char *)text; *s != '\0'; s++)
        n += *s == '"' || *s == '\\' || *s == '\b' || *s == '\f' || *s == '\n' || *s == '\r' ||
                     *s == '\t'
                 ? 2
             : *s < 0x20 ? 6
                         : 1;
    out = o = apr_palloc(p, n + 1);
    if (out == NULL) return NULL;
    *o++ = '"';
    for (s = (const unsigned char *)text; *s != '\0'; s++) {
        /* Stays 0 for characters without a short escape, which the code after the switch handles. */
        char e = 0;
        switch (*s) {
        case '"':
            e = '"';
            break;
        case '\\':
            e = '\\';
            break;
        case '\b':
            e = 'b';
            break;
        case '\f':
            e = 'f';
            break;
        case '\n':
            e = 'n';
            break;
        case '\r':
            e = 'r';
            break;
        case '\t':
            e = 't';
            break;
        default:
            break;
        }
        if (e != 0) {
            *o++ = '\\';
            *o++ = e;
        } else if (*s < 0x20) {
            memcpy(o, "\\u00", 4);
            o[4] = hex[*s >> 4];
            o[5] = hex[*s & 15];
            o += 6;
        } else {
            *o++ = (char)*s;
        }
    }
    *o++ = '"';
    *o = '\0';
    return out;
}

/* RFC 3339 in UTC, to the microsecond. */
static const char *rfc3339(apr_pool_t *p, apr_time_t t) {
    apr_time_exp_t x;
    /* A time that cannot be converted becomes null in the line, and does not make the line fail. */
    if (apr_time_exp_gmt(&x, t) != APR_SUCCESS) return NULL;
    /* APR counts years from 1900 and months from 0, hence the two additions. */
    return apr_psprintf(p, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", x.tm_year + 1900, x.tm_mon + 1,
                        x.tm_mday, x.tm_hour, x.tm_min, x.tm_sec, x.tm_usec);
}

/* The pieces of a line; `failed` once a piece could not be made. */
typedef struct {
    apr_array_header_t *parts;
    int failed;
} line_parts;

/* Keeps the pointer, so a piece must live until the pieces are joined. A null piece sets failed
   and later calls carry on, which lets the caller test once at the end. */
static void add(line_parts *l, const char *piece) {
    if (piece == NULL)
        l->failed = 1;
    else
        *(const char **)apr_array_push(l->parts) = piece;
}

/* The key is added as it stands, with its comma, quotes and colon, and so must already be valid
   JSON; only the text is escaped. */
static void add_text(apr_pool_t *p, line_parts *l, const char *key, const char *text) {
    add(l, key);
    add(l, quoted(p, text));
}

static const char *boolean(int b) {
    return b ? "true" : "false";
}

char *tolv_decision_json(apr_pool_t *p, const tolv_decision *d) {
    /* 64 is just the first allocation; the array grows when long lists need more pieces. */
    line_parts l = {apr_array_make(p, 64, sizeof(const char *)), 0};
    int i;
    add_text(p, &l, "{\"time\":", rfc3339(p, d->time));
    add_text(p, &l, ",\"id\":", d->id);
    add_text(p, &l, ",\"method\":", d->method);
    add_text(p, &l, ",\"uri\":", d->uri);
    add_text(p, &l, ",\"file\":", d->file);
    add_text(p, &l, ",\"dn\":", d->dn);
    /* The bracket opened here is closed by the key of "needed" below, so the two must be changed
       together. */
    add(&l, ",\"credentials\":[");
    for (i = 0; i < d->ncredentials; i++) {
        if (i > 0) add(&l, ",");
        add(&l, quoted(p, d->credentials[i]));
    }
    add_text(p, &l, "],\"needed\":", d->needed);
    add_text(p, &l, ",\"granted\":", d->granted);
    add_text(p, &l, ",\"decision\":", d->allowed ? "allow" : "deny");
    add_text(p, &l, ",\"acl\":", d->acl);
    add(&l, ",\"entries\":[");
    for (i = 0; i < d->nentries; i++) {
        const tolv_entry_ref *e = &d->entries[i];
        add(&l, apr_psprintf(p, "%s{\"number\":%d,\"file\":", i > 0 ? "," : "", e->number));
        add(&l, quoted(p, e->file));
        /* A line number of 0 or less counts as unknown and is written as null; both forms also
           close the entry's object. */
        add(&l, e->line > 0 ? apr_psprintf(p, ",\"line\":%d}", e->line) : ",\"line\":null}");
    }
    add(&l, "],\"cached\":");
    add(&l, d->cached < 0 ? "null" : boolean(d->cached));
    add_text(p, &l, ",\"reason\":", d->reason);
    add_text(p, &l, ",\"why\":", d->why);
    add(&l, ",\"subrequest\":");
    add(&l, boolean(d->subrequest));
    add(&l, ",\"redirect\":");
    add(&l, boolean(d->redirect));
    add(&l, ",\"truncated\":");
    add(&l, boolean(d->truncated));
    /* The one raw newline in the record: those inside values are escaped by quoted, so a reader
       can split the log at newlines. */
    add(&l, "}\n");
    /* A '\0' separator tells APR to join the pieces with nothing between them. */
    return l.failed ? NULL : apr_array_pstrcat(p, l.parts, '\0');
}

/* At most `max` bytes of `text`, not ending inside a UTF-8 sequence. */
static const char *cut(apr_pool_t *p, const char *text, size_t max) {
    size_t n;
    if (text == NULL || strlen(text) <= max) return text;
    /* text[n] is the first byte dropped. While it is a continuation byte, the cut would split a
       character, so it moves back to the lead byte. For "aé", bytes 61 C3 A9, and max 2, n goes
       from 2 to 1 and "a" remains. */
    n = max;
    while (n > 0 && ((unsigned char)text[n] & 0xc0) == 0x80)
        n--;
    return apr_pstrndup(p, text, n);
}

/* Tries the full line first, then ever shorter versions until one fits. Returns null when even the
   last is too long or memory ran out, and the caller then counts the line as lost. */
char *tolv_decision_json_within(apr_pool_t *p, const tolv_decision *d, size_t limit) {
    /* Text bytes and list items kept at each step; the last keeps none. */
    static const struct {
        size_t text;
        int items;
    } steps[] = {{512, 8}, {128, 2}, {32, 0}};
    char *line = tolv_decision_json(p, d);
    size_t i;
    int k;
    /* The finished line is measured because escaping can lengthen text after it was cut. With the
       largest size_t as limit, as for files, the loop is not entered. */
    for (i = 0; line != NULL && strlen(line) > limit && i < sizeof steps / sizeof steps[0]; i++) {
        /* Each step starts again from the caller's record, not from the previous cut, and leaves
           that record unchanged. Fields not replaced below, such as time, allowed and cached,
           carry over. */
        tolv_decision s = *d;
        const char **creds;
        tolv_entry_ref *entries;
        const size_t t = steps[i].text;
        /* Tells the reader of the log that texts or lists may be shortened, since a list cut to 8
           items looks like a complete one. */
        s.truncated = 1;
        s.id = cut(p, d->id, t);
        s.method = cut(p, d->method, t);
        s.uri = cut(p, d->uri, t);
        s.file = cut(p, d->file, t);
        s.dn = cut(p, d->dn, t);
        s.needed = cut(p, d->needed, t);
        s.granted = cut(p, d->granted, t);
        s.acl = cut(p, d->acl, t);
        s.reason = cut(p, d->reason, t);
        s.why = cut(p, d->why, t);
        s.ncredentials = d->ncredentials < steps[i].items ? d->ncredentials : steps[i].items;
        /* One spare element keeps the request above zero bytes at the last step, where no items
           are kept. */
        creds = apr_palloc(p, sizeof *creds * (size_t)(s.ncredentials + 1));
        for (k = 0; k < s.ncredentials; k++)
            creds[k] = cut(p, d->credentials[k], t);
        s.credentials = creds;
        s.nentries = d->nentries < steps[i].items ? d->nentries : steps[i].items;
        entries = apr_palloc(p, sizeof *entries * (size_t)(s.nentries + 1));
        for (k = 0; k < s.nentries; k++) {
            /* Copies the number and line too; only the file name is then shortened. */
            entries[k] = d->entries[k];
            entries[k].file = cut(p, d->entries[k].file, t);
        }
        s.entries = entries;
        line = tolv_decision_json(p, &s);
    }
    return line != NULL && strlen(line) <= limit ? line : NULL;
}

/* Writes to out the index of each entry that explains the result, and returns how many. When
   everything needed was granted, those are the applied entries that granted some of it; otherwise
   the applied ones that refused something missing. Out must have room for n. With needed 5 and
   granted 4, missing is 1: an entry refusing 3 is listed, one that only granted 4 is not. A count
   of 0 is possible when no entry refused what is missing. */
int tolv_deciding_entries(const tolv_verdict *verdicts, int n, TOLVkoblPerm needed,
                          TOLVkoblPerm granted, int *out) {
    TOLVkoblPerm missing = needed & ~granted;
    int i, count = 0;
    for (i = 0; i < n; i++) {
        const tolv_verdict *v = &verdicts[i];
        if (!v->applied) continue;
        if (missing == 0 ? (v->granted & needed) != 0 : (v->refused & missing) != 0)
            out[count++] = v->index;
    }
    return count;
}

const char *tolv_perm_words(apr_pool_t *p, TOLVkoblPerm perm) {
    /* Called first without a buffer to learn the length, then again to fill one with room for the
       terminator. */
    size_t n = TOLVkoblPermWords(perm, NULL, 0);
    char *text = apr_palloc(p, n + 1);
    TOLVkoblPermWords(perm, text, n + 1);
    return text;
}

typedef struct {
    const char *name;  /* the "?auto" key */
    const char *words; /* the HTML label */
} figure_name;

/* Matched by position to values in tolv_status_text, so a figure added, removed or moved in one
   must be changed likewise in the other. */
static const figure_name figure_names[] = {
    {"TolvanexRequestsJudged", "requests judged"},
    {"TolvanexRequestsAllowed", "allowed"},
    {"TolvanexRequestsRefused", "refused"},
    {"TolvanexUnloadableACLs", "lookups meeting an unloadable ACL"},
    {"TolvanexDNListWalksUnfinished", "DN-list walks that could not finish"},
    {"TolvanexDecisionLogLost", "decision-log lines not written"},
    {"TolvanexACLCacheHits", "ACL cache hits"},
    {"TolvanexACLCacheMisses", "ACL cache misses"},
    {"TolvanexACLCacheReloads", "ACL cache reloads"},
    {"TolvanexACLCacheEvictions", "ACL cache evictions"},
    {"TolvanexACLCacheEntries", "ACL files held"},
    {"TolvanexDNListCacheHits", "DN-list cache hits"},
    {"TolvanexDNListCacheMisses", "DN-list cache misses"},
    {"TolvanexDNListCacheReloads", "DN-list cache reloads"},
    {"TolvanexDNListCacheEvictions", "DN-list cache evictions"},
    {"TolvanexDNListCacheEntries", "DN-list files held"},
};

char *tolv_status_text(apr_pool_t *p, int flags, long pid, const tolv_counts *c,
                       const tolv_cache_figures *a, const tolv_cache_figures *d) {
    const apr_uint64_t values[] = {
        c->judged, c->allowed, c->refused,   c->unloadable, c->dnlist_unfinished, c->log_lost,
        a->hits,   a->misses,  a->reloads,   a->evictions,  a->entries,           d->hits,
        d->misses, d->reloads, d->evictions, d->entries,
    };
    /* Taken from values but also used to index figure_names, so the names must be at least as
       many. */
    const size_t n = sizeof values / sizeof values[0];
    char *text;
    size_t i;
    /* Tested before the no-table flag, so the plain "key: value" form wins when both are set. */
    if (flags & TOLV_STATUS_SHORT) {
        text = apr_psprintf(p, "TolvanexProcess: %ld\n", pid);
        for (i = 0; i < n; i++)
            text = apr_psprintf(p, "%s%s: %" APR_UINT64_T_FMT "\n", text, figure_names[i].name,
                                values[i]);
        return text;
    }
    if (flags & TOLV_STATUS_NOTABLE) {
        text = apr_psprintf(p, "<hr />\n<h2>Require tolvanex in process %ld</h2>\n<dl>\n", pid);
        for (i = 0; i < n; i++)
            text = apr_psprintf(p, "%s<dt>%s: %" APR_UINT64_T_FMT "</dt>\n", text,
                                figure_names[i].words, values[i]);
        return apr_pstrcat(p, text, "</dl>\n", NULL);
    }
    text = apr_psprintf(p, "<hr />\n<h2>Require tolvanex in process %ld</h2>\n<table>\n", pid);
    for (i = 0; i < n; i++)
        text = apr_psprintf(p, "%s<tr><td>%s</td><td>%" APR_UINT64_T_FMT "</td></tr>\n", text,
                            figure_names[i].words, values[i]);
    return apr_pstrcat(p, text, "</table>\n", NULL);
}
