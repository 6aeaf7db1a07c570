// SPDX-License-Identifier: Apache-2.0
// An explained decision in one line, in the tool's words: entries numbered
// from 1, each with the file and line it was read from when the ACL came
// from the cache, credentials decoded.
#include "tolvanex.h"

#include "common/text_builder.h"
#include "tolv_kobl/words.h"

#include <cstdlib>
#include <cstring>

namespace {

// At most this many entries are named in one line.
constexpr int kMaxNamed = 8;

// What one entry did, as the decision's callback told it.
struct Note {
    int index;
    bool applied;
    bool for_everyone;
    TOLVkoblPerm allowed, granted, refused;
    const TOLVkoblCred *missing;
};

struct Notes {
    Note *notes;
    int count;
    int capacity;
    bool failed;
};

bool entry_for_everyone(const TOLVkoblEntry *entry) noexcept {
    for (const TOLVkoblCred *c = entry->creds; c != nullptr; c = c->next)
        if (c->auri == nullptr || std::strcmp(c->auri, "kobl:any-user") != 0) return false;
    return true;
}

void note_verdict(const TOLVkoblEntryVerdict *v, void *arg) {
    auto *n = static_cast<Notes *>(arg);
    if (n->failed) return;
    if (n->count == n->capacity) {
        const int grown = n->capacity < 8 ? 8 : n->capacity * 2;
        auto *more = static_cast<Note *>(
            std::realloc(n->notes, static_cast<std::size_t>(grown) * sizeof(Note)));
        if (more == nullptr) {
            n->failed = true;
            return;
        }
        n->notes = more;
        n->capacity = grown;
    }
    n->notes[n->count++] = Note{v->index,          v->applied != 0, entry_for_everyone(v->entry),
                                v->entry->allowed, v->granted,      v->refused,
                                v->missing};
}

// "entry N" or "entry N (FILE:LINE)".
void add_entry(tolv::TextBuilder &out, const TOLVkoblAclRef *ref, int index) noexcept {
    out.add("entry ").add_int(index + 1L);
    if (ref == nullptr) return;
    out.add(" (").add_escaped(TOLVkoblAclRefFile(ref));
    if (const int line = TOLVkoblAclRefEntryLine(ref, index); line > 0) out.add(":").add_int(line);
    out.add(")");
}

void separate(tolv::TextBuilder &out) noexcept {
    if (out.size() > 0) out.add("; ");
}

// The entries that decided: for a grant those granting what was needed; for
// a refusal those refusing it, else those that would have granted it.
void account(tolv::TextBuilder &out, const TOLVkoblAclRef *ref, const Notes &n, TOLVkoblPerm needed,
             TOLVkoblPerm granted) noexcept {
    const TOLVkoblPerm missing = needed & ~granted;
    int told = 0;
    if (missing == 0) {
        for (int i = 0; i < n.count && told < kMaxNamed; ++i) {
            const Note &e = n.notes[i];
            if (!e.applied || (e.granted & needed) == 0) continue;
            separate(out);
            add_entry(out, ref, e.index);
            out.add(" grants ");
            tolv::add_perm_words(out, e.granted & needed);
            ++told;
        }
        if (told == 0) out.add("nothing is needed");
        return;
    }
    for (int i = 0; i < n.count && told < kMaxNamed; ++i) {
        const Note &e = n.notes[i];
        if (!e.applied || (e.refused & missing) == 0) continue;
        separate(out);
        add_entry(out, ref, e.index);
        out.add(" refuses ");
        tolv::add_perm_words(out, e.refused & missing);
        ++told;
    }
    if (told > 0) return;
    for (int i = 0; i < n.count && told < kMaxNamed; ++i) {
        const Note &e = n.notes[i];
        const TOLVkoblPerm would = e.allowed & missing;
        if (would == 0 || (e.applied && !e.for_everyone)) continue;
        separate(out);
        add_entry(out, ref, e.index);
        if (e.applied) {
            out.add(" is for everyone, who never get ");
            tolv::add_perm_words(out, would);
        } else {
            out.add(" would grant ");
            tolv::add_perm_words(out, would);
            out.add(" but lacks ");
            if (e.missing != nullptr)
                tolv::add_cred_words(out, e.missing);
            else
                out.add("a credential");
        }
        ++told;
    }
    if (told > 0) return;
    out.add("no entry grants ");
    tolv::add_perm_words(out, missing);
}

} // namespace

/* Why the ACL gives the user what it does against `needed`, one line. */
char *TOLVkoblExplainLine(const TOLVkoblAclRef *ref, const TOLVkoblAcl *acl,
                          const TOLVkoblUser *user, TOLVkoblPerm needed, int flags,
                          TOLVkoblPerm *granted) {
    if (ref != nullptr) acl = TOLVkoblAclRefGet(ref);
    if (granted != nullptr) *granted = TOLV_PERM_NONE;
    if (acl == nullptr) return nullptr;
    Notes notes{nullptr, 0, 0, false};
    const TOLVkoblPerm got = TOLVkoblAclExplainUser(acl, user, flags, note_verdict, &notes);
    if (granted != nullptr) *granted = got;
    tolv::TextBuilder out;
    if (notes.failed)
        out.fail();
    else
        account(out, ref, notes, needed, got);
    std::free(notes.notes);
    return out.release();
}
