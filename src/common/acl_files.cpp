// What the two ACL file families share: the ".kobl" name test, the search
// for the file that governs a path, and the choice of reader by root element.
#include "common/acl_files.h"

#include "common/cmem.h"

#include <cstring>
#include <sys/stat.h>

namespace tolv {

bool names_acl_file(const char *path) noexcept {
    if (path == nullptr) return false;
    const char *slash = std::strrchr(path, '/');
    const char *last = slash != nullptr ? slash + 1 : path;
    return std::strncmp(last, ".kobl", 5) == 0;
}

Probe probe_candidate(const char *name, struct stat *st) noexcept {
    return ::stat(name, st) == 0 ? Probe::found : Probe::absent;
}

namespace {

// The upward walk from the directory held in `buffer`, whose capacity must
// hold its text plus "/.kobl" and the terminating zero: tries "<dir>/.kobl"
// and then each parent, stopping before the file-system root and at the first
// component of a relative path. Anything but absent leaves the candidate in
// `buffer`.
Probe walk_up(char *buffer, struct stat *st) noexcept {
    std::size_t length = std::strlen(buffer);
    while (length > 0) {
        std::memcpy(buffer + length, "/.kobl", sizeof "/.kobl");
        const Probe probe = probe_candidate(buffer, st);
        if (probe != Probe::absent) return probe;
        buffer[length] = '\0';
        char *slash = std::strrchr(buffer, '/');
        if (slash == nullptr) break;
        *slash = '\0';
        length = static_cast<std::size_t>(slash - buffer);
    }
    return Probe::absent;
}

// A file's own ".kobl:NAME", then its directory's ".kobl" upwards. A
// directory is tried first as "<dir>//.kobl", then as "<dir>/.kobl".
Probe walk_kobl(char *name, std::size_t length, struct stat *st) noexcept {
    if (::stat(name, st) == 0 && S_ISDIR(st->st_mode)) {
        if (name[length - 1] != '/') std::memcpy(name + length, "/", 2);
    } else if (char *slash = std::strrchr(name, '/'); slash != nullptr && slash[1] != '\0') {
        std::size_t dir_length = static_cast<std::size_t>(slash + 1 - name);
        std::memmove(name + dir_length + 6, name + dir_length, length - dir_length + 1);
        std::memcpy(name + dir_length, ".kobl:", 6);
        const Probe probe = probe_candidate(name, st);
        if (probe != Probe::absent) return probe;
        name[dir_length - 1] = '\0';
    }
    return walk_up(name, st);
}

// Directories only: the path itself when it is one or does not exist, else
// its directory.
Probe walk_xacml(char *name, struct stat *st) noexcept {
    if (::stat(name, st) == 0 && !S_ISDIR(st->st_mode)) {
        if (char *slash = std::strrchr(name, '/')) *slash = '\0';
    }
    return walk_up(name, st);
}

} // namespace

WalkOutcome find_acl_file(const char *path, WalkStyle style, char **name,
                          struct stat *st) noexcept {
    *name = nullptr;
    if (path == nullptr) return WalkOutcome::none;
    const std::size_t length = std::strlen(path);
    if (style == WalkStyle::kobl && length == 0) return WalkOutcome::none;
    // Room for the longest name tried: a directory's "/" plus "/.kobl", or
    // ".kobl:" put before the last component.
    CString buffer(static_cast<char *>(std::malloc(length + 8)));
    if (buffer == nullptr) return WalkOutcome::no_memory;
    std::memcpy(buffer.get(), path, length + 1);
    const Probe probe = style == WalkStyle::kobl ? walk_kobl(buffer.get(), length, st)
                                                 : walk_xacml(buffer.get(), st);
    if (probe == Probe::absent) return WalkOutcome::none;
    *name = buffer.release();
    return probe == Probe::found ? WalkOutcome::found : WalkOutcome::unknown;
}

AclLanguage acl_language_of(const xmlNode *root) noexcept {
    if (root == nullptr || root->name == nullptr) return AclLanguage::unknown;
    const char *name = reinterpret_cast<const char *>(root->name);
    if (std::strcmp(name, "Policy") == 0) return AclLanguage::xacml;
    if (std::strcmp(name, "kobl") == 0) return AclLanguage::kobl;
    return AclLanguage::unknown;
}

TOLVkoblAcl *read_acl_document(xmlDoc *doc, void (*announce)(AclLanguage)) noexcept {
    xmlNode *root = xmlDocGetRootElement(doc);
    const AclLanguage language = acl_language_of(root);
    if (announce != nullptr) announce(language);
    TOLVkoblAcl *acl = nullptr;
    if (language == AclLanguage::xacml) acl = TOLVxacmlAclParse(doc, root, nullptr);
    if (language == AclLanguage::kobl) acl = TOLVkoblAclParse(doc, root, nullptr);
    xmlFreeDoc(doc);
    return acl;
}

} // namespace tolv
