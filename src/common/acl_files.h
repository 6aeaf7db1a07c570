// What the two ACL file families share: the ".kobl" name test, the search
// for the file that governs a path (one function for both families' walks,
// which the cache uses too, so that it makes exactly their calls), and the
// choice of reader by root element.
#ifndef TOLV_COMMON_ACL_FILES_H
#define TOLV_COMMON_ACL_FILES_H

#include "tolvanex.h"

#include <libxml/tree.h>
#include <sys/stat.h>

namespace tolv {

// True when the last component of `path` (the text after its last "/")
// begins with ".kobl". A null path is not one.
bool names_acl_file(const char *path) noexcept;

// What looking at one candidate name told: no such file, a file (its status
// in the caller's record), or nothing certain.
enum class Probe { absent, found, unknown };

// Looks at one candidate with stat (links followed, any kind of file).
Probe probe_candidate(const char *name, struct stat *st) noexcept;

// The two families' searches: the ACL module's tries a file's own
// ".kobl:NAME" first; the XACML module's tries directories only.
enum class WalkStyle { kobl, xacml };

enum class WalkOutcome {
    found,     // *name governs `path`; *st is its status
    none,      // no candidate exists
    unknown,   // the search stopped at *name, whose status could not be had
    no_memory, // nothing was looked at past the failure
};

// Finds the ACL file governing `path` the way `style`'s lookup does, making
// the same stat calls in the same order. On found and unknown, *name receives
// the candidate as a new malloc'd string; otherwise it is set to null.
WalkOutcome find_acl_file(const char *path, WalkStyle style, char **name, struct stat *st) noexcept;

enum class AclLanguage { xacml, kobl, unknown };

// The reader that a document's root element selects: "Policy" or "kobl".
AclLanguage acl_language_of(const xmlNode *root) noexcept;

// Reads `doc` with the reader its root element selects and releases it.
// `announce`, when given, hears the choice before reading begins. Null for
// an unknown root or a document the reader refuses.
TOLVkoblAcl *read_acl_document(xmlDoc *doc, void (*announce)(AclLanguage) = nullptr) noexcept;

} // namespace tolv

#endif
