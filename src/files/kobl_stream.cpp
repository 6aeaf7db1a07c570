// SPDX-License-Identifier: Apache-2.0
// Reads an ACL file of the library's own language straight from the parser's
// callbacks, without a tree. It knows a strict subset of the language only,
// within which it gives exactly what the tree reader gives, and gives up at
// the first thing outside it, leaving the file to the tree path.
#include "files/kobl_stream.h"

#include "common/entry_lines.h"
#include "common/lint_sink.h"
#include "common/xml_load.h"
#include "tolv_kobl/perm_table.h"
#include "tolv_kobl/records.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <libxml/SAX2.h>
#include <libxml/parser.h>

namespace tolv {

namespace {

std::atomic<bool> streaming_on{true};

// What an open element is to the reader.
enum class Frame : unsigned char {
    root,       // <kobl>
    entry,      // <entry>
    perms,      // <allow> or <deny>
    cred,       // <cred>
    typed,      // a typed credential such as <person>
    auri,       // <auri> in <cred>
    level,      // <nist-loa> or <delegation> in <cred>
    value,      // a value of a typed credential
    passed_over // an element whose content the reader never looks at
};

enum class Outcome { reading, refused, gave_up };

constexpr int kMaxFrames = 5;

// Text longer than this goes to the tree path, which decides alone what its
// limits on a text node make of it.
constexpr std::size_t kMaxText = 1 << 20;

// The element names the reader knows. The parser hands every name out of
// its dictionary, one pointer per name, so each name is compared as text
// once and by its pointer from then on.
enum class Name : unsigned char {
    kobl,
    entry,
    allow,
    deny,
    cred,
    auri,
    nist_loa,
    delegation,
    person,
    voms,
    dn_list,
    dns,
    level_type,
    any_user,
    auth_user,
    other
};

constexpr const char *kNames[] = {"kobl",    "entry",    "allow",      "deny",     "cred",
                                  "auri",    "nist-loa", "delegation", "person",   "voms",
                                  "dn-list", "dns",      "level",      "any-user", "auth-user"};

struct Names {
    const xmlChar *seen[std::size(kNames)] = {};
    // Names seen that are none of the reader's (permissions, value names).
    const xmlChar *others[8] = {};
    std::size_t next_other = 0;

    Name of(const xmlChar *name) noexcept {
        for (std::size_t i = 0; i < std::size(kNames); ++i)
            if (seen[i] == name) return static_cast<Name>(i);
        for (const xmlChar *other : others)
            if (other == name) return Name::other;
        const char *text = reinterpret_cast<const char *>(name);
        for (std::size_t i = 0; i < std::size(kNames); ++i)
            if (seen[i] == nullptr && std::strcmp(kNames[i], text) == 0) {
                seen[i] = name;
                return static_cast<Name>(i);
            }
        others[next_other++ % std::size(others)] = name;
        return Name::other;
    }
};

bool is_cred_type(Name name) noexcept {
    return name >= Name::person && name <= Name::auth_user;
}

struct PermSeen {
    const xmlChar *name;
    TOLVkoblPerm value;
};

struct Reader {
    Outcome outcome = Outcome::reading;
    bool saw_root = false;
    Names names;

    Frame frames[kMaxFrames]{};
    int depth = 0;        // frames in use
    long passed_nest = 0; // elements open inside the outermost passed-over one

    TOLVkoblAcl *acl = nullptr;
    TOLVkoblEntry *entry = nullptr;
    TOLVkoblCred **cred_tail = nullptr;
    TOLVkoblPerm *perms = nullptr; // the set an <allow> or <deny> adds to
    PermSeen perms_seen[8] = {};
    std::size_t next_perm_seen = 0;

    // The credential of the open <cred> or typed credential.
    TOLVkoblCred *cred = nullptr;
    bool has_auri = false;
    bool has_loa = false, has_delegation = false;
    int loa = 0, delegation = 0;
    int *level = nullptr; // the level an open <nist-loa> or <delegation> sets
    const xmlChar *value_name = nullptr;

    char *text = nullptr; // the open leaf's text, NUL-terminated
    std::size_t text_len = 0, text_cap = 0;
    std::size_t run_len = 0; // length of the text since the last tag

    ~Reader() {
        std::free(text);
        TOLVkoblAclFree(acl);
    }
};

Reader &reader_of(void *ctx) noexcept {
    return *static_cast<Reader *>(xml_scan_user(ctx));
}

void give_up(void *ctx, Reader &r) noexcept {
    r.outcome = Outcome::gave_up;
    xml_scan_stop(ctx);
}

// The tree reader refuses the document: nothing is kept, and the rest is
// read only for the parser to tell whether the file is well-formed.
void refuse(Reader &r) noexcept {
    r.outcome = Outcome::refused;
    TOLVkoblAclFree(r.acl);
    r.acl = nullptr;
}

// Blank as the tree reader's test of text nodes has it.
bool all_blank(const xmlChar *text, int len) noexcept {
    for (int i = 0; i < len; ++i)
        if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
    return true;
}

// Base 10 as strtol reads it, clamped to the range of an int, as the tree
// reader reads levels.
int number_of(const char *text) noexcept {
    long value = std::strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

bool append_text(Reader &r, const xmlChar *chars, std::size_t len) noexcept {
    if (r.text_len + len + 1 > r.text_cap) {
        std::size_t cap = r.text_cap == 0 ? 256 : r.text_cap;
        while (cap < r.text_len + len + 1)
            cap *= 2;
        char *grown = static_cast<char *>(std::realloc(r.text, cap));
        if (grown == nullptr) return false;
        r.text = grown;
        r.text_cap = cap;
    }
    std::memcpy(r.text + r.text_len, chars, len);
    r.text_len += len;
    r.text[r.text_len] = '\0';
    return true;
}

void add_cred(Reader &r, TOLVkoblCred *cred) noexcept {
    *r.cred_tail = cred;
    r.cred_tail = &cred->next;
}

// What the permission tables make of `name`, looked up once per name and
// parse: the tree path too reads them once the file is parsed.
TOLVkoblPerm perm_of(Reader &r, const xmlChar *name) noexcept {
    for (const PermSeen &seen : r.perms_seen)
        if (seen.name == name) return seen.value;
    const char *wanted = reinterpret_cast<const char *>(name);
    TOLVkoblPerm value = TOLV_PERM_NONE;
    visit_perm_rows([&](const char *row_name, TOLVkoblPerm row_value) {
        if (row_name[0] == wanted[0] && std::strcmp(row_name, wanted) == 0) value |= row_value;
        return false;
    });
    r.perms_seen[r.next_perm_seen++ % std::size(r.perms_seen)] = {name, value};
    return value;
}

// The frame a child element named `name` of the innermost frame opens, or
// false when the reader refuses the document or gives up.
bool open_child(void *ctx, Reader &r, const xmlChar *localname, Frame &child) noexcept {
    const Frame parent = r.frames[r.depth - 1];
    // Permissions and value names are not the reader's to tell apart.
    const bool named = parent == Frame::root || parent == Frame::entry || parent == Frame::cred;
    const Name name = named ? r.names.of(localname) : Name::other;
    switch (parent) {
    case Frame::root: {
        if (name != Name::entry) {
            refuse(r);
            return false;
        }
        TOLVkoblEntry *added = TOLVkoblEntryNew();
        if (added == nullptr) break;
        // The line the tree path's node would carry: the parser's at the tag.
        if (EntryLines *lines = listening_entry_lines()) lines->note(xml_scan_line(ctx));
        TOLVkoblEntry **tail = &r.acl->entries;
        if (r.entry != nullptr) tail = &r.entry->next;
        *tail = added;
        r.entry = added;
        r.cred_tail = &added->creds;
        child = Frame::entry;
        return true;
    }
    case Frame::entry:
        if (name == Name::allow || name == Name::deny) {
            r.perms = name == Name::allow ? &r.entry->allowed : &r.entry->denied;
            child = Frame::perms;
            return true;
        }
        if (name == Name::cred) {
            r.cred = nullptr;
            r.has_auri = r.has_loa = r.has_delegation = false;
            child = Frame::cred;
            return true;
        }
        if (!is_cred_type(name)) {
            refuse(r);
            return false;
        }
        r.cred = TOLVkoblCredNew(reinterpret_cast<const char *>(localname));
        if (r.cred == nullptr) break;
        add_cred(r, r.cred);
        child = Frame::typed;
        return true;
    case Frame::perms:
        *r.perms |= perm_of(r, localname);
        child = Frame::passed_over;
        return true;
    case Frame::cred:
        if (name == Name::auri) {
            if (r.has_auri) {
                refuse(r);
                return false;
            }
            child = Frame::auri;
        } else if (name == Name::nist_loa || name == Name::delegation) {
            r.level = name == Name::nist_loa ? &r.loa : &r.delegation;
            child = Frame::level;
        } else {
            child = Frame::passed_over;
        }
        r.text_len = 0;
        return true;
    case Frame::typed:
        // Past an unknown value name the credential takes no other value.
        if (r.cred->auri == nullptr) {
            child = Frame::passed_over;
            return true;
        }
        r.value_name = localname;
        r.text_len = 0;
        child = Frame::value;
        return true;
    default:
        // Elements within the text of a leaf: the tree reader joins their
        // text, which blank handling can change.
        give_up(ctx, r);
        return false;
    }
    give_up(ctx, r); // out of memory: the tree path has the last word
    return false;
}

void start_element(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
                   int nb_namespaces, const xmlChar **, int nb_attributes, int,
                   const xmlChar **attributes) noexcept {
    Reader &r = reader_of(ctx);
    if (r.outcome == Outcome::gave_up) return;
    r.run_len = 0;
    if (prefix != nullptr || uri != nullptr || nb_namespaces != 0) return give_up(ctx, r);
    // Attributes are never read; only plain ones are passed over here.
    for (int i = 0; i < nb_attributes; ++i)
        if (attributes[5 * i + 1] != nullptr) return give_up(ctx, r);
    if (r.outcome == Outcome::refused) return;
    if (r.passed_nest > 0 || (r.depth > 0 && r.frames[r.depth - 1] == Frame::passed_over)) {
        ++r.passed_nest;
        return;
    }
    if (r.depth == 0) {
        // Other roots are the other reader's, or none's: the tree path.
        if (r.saw_root || r.names.of(localname) != Name::kobl) return give_up(ctx, r);
        r.saw_root = true;
        r.acl = TOLVkoblAclNew();
        if (r.acl == nullptr) return give_up(ctx, r);
        r.frames[r.depth++] = Frame::root;
        return;
    }
    Frame child;
    if (!open_child(ctx, r, localname, child)) return;
    // Leaves open no frame below them, so this holds; were it not to, the
    // tree path reads the file.
    if (r.depth == kMaxFrames) return give_up(ctx, r);
    r.frames[r.depth++] = child;
}

void end_element(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) noexcept {
    Reader &r = reader_of(ctx);
    if (r.outcome != Outcome::reading) return;
    r.run_len = 0;
    if (r.passed_nest > 0) {
        --r.passed_nest;
        return;
    }
    if (r.depth == 0) return give_up(ctx, r);
    const Frame frame = r.frames[--r.depth];
    switch (frame) {
    case Frame::auri: {
        TOLVkoblCred *cred = TOLVkoblCredCreate(r.text_len > 0 ? r.text : "", nullptr);
        if (cred == nullptr) return give_up(ctx, r);
        add_cred(r, cred);
        r.cred = cred;
        r.has_auri = true;
        break;
    }
    case Frame::level:
        *r.level = number_of(r.text_len > 0 ? r.text : "");
        (r.level == &r.loa ? r.has_loa : r.has_delegation) = true;
        break;
    case Frame::cred:
        if (!r.has_auri) return refuse(r);
        if (r.has_loa) r.cred->nist_loa = r.loa;
        if (r.has_delegation) r.cred->delegation = r.delegation;
        break;
    case Frame::value:
        if (set_cred_value(r.cred, reinterpret_cast<const char *>(r.value_name),
                           r.text_len > 0 ? r.text : "") == CredValue::no_memory)
            return give_up(ctx, r);
        break;
    default:
        break;
    }
}

void characters(void *ctx, const xmlChar *chars, int len) noexcept {
    Reader &r = reader_of(ctx);
    if (r.outcome == Outcome::gave_up || len <= 0) return;
    r.run_len += static_cast<std::size_t>(len);
    if (r.run_len > kMaxText) return give_up(ctx, r);
    if (r.outcome == Outcome::refused || r.passed_nest > 0 || r.depth == 0) return;
    switch (r.frames[r.depth - 1]) {
    case Frame::auri:
    case Frame::level:
    case Frame::value:
        if (!append_text(r, chars, static_cast<std::size_t>(len))) give_up(ctx, r);
        return;
    case Frame::passed_over:
        return;
    default:
        // Blank text between elements is passed over whether or not the
        // parse keeps it; anything else there is mixed content.
        if (!all_blank(chars, len)) give_up(ctx, r);
        return;
    }
}

// Constructs whose reading the tree path alone settles.
void give_up_cb(void *ctx) noexcept {
    give_up(ctx, reader_of(ctx));
}
void on_cdata(void *ctx, const xmlChar *, int) noexcept {
    give_up_cb(ctx);
}
void on_comment(void *ctx, const xmlChar *) noexcept {
    give_up_cb(ctx);
}
void on_pi(void *ctx, const xmlChar *, const xmlChar *) noexcept {
    give_up_cb(ctx);
}
void on_subset(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *) noexcept {
    give_up_cb(ctx);
}
void on_reference(void *ctx, const xmlChar *) noexcept {
    give_up_cb(ctx);
}
void on_document(void *) noexcept {}

void install(xmlSAXHandler &sax) {
    sax.startDocument = on_document;
    sax.endDocument = on_document;
    sax.startElementNs = start_element;
    sax.endElementNs = end_element;
    sax.startElement = nullptr;
    sax.endElement = nullptr;
    sax.characters = characters;
    // The same handler for both keeps the parser from guessing which blank
    // text is ignorable, a guess that reads the tree it would be building.
    sax.ignorableWhitespace = characters;
    sax.cdataBlock = on_cdata;
    sax.comment = on_comment;
    sax.processingInstruction = on_pi;
    sax.internalSubset = on_subset;
    sax.externalSubset = on_subset;
    sax.reference = on_reference;
}

} // namespace

StreamRead read_kobl_stream(const char *filename, TOLVkoblAcl *&acl, struct stat *opened) noexcept {
    acl = nullptr;
    if (!streaming_on.load(std::memory_order_relaxed) || lint::active() != nullptr)
        return StreamRead::fallback;
    if (EntryLines *lines = listening_entry_lines()) lines->restart();
    Reader r;
    const bool whole = xml_scan_local_file(filename, install, &r, opened);
    if (!whole || r.outcome == Outcome::gave_up || !r.saw_root ||
        (r.outcome == Outcome::reading && r.depth != 0))
        return StreamRead::fallback;
    if (r.outcome == Outcome::reading) {
        acl = r.acl;
        r.acl = nullptr;
    }
    return StreamRead::read;
}

void set_kobl_streaming(bool on) noexcept {
    streaming_on.store(on, std::memory_order_relaxed);
}

bool kobl_streaming() noexcept {
    return streaming_on.load(std::memory_order_relaxed);
}

} // namespace tolv
