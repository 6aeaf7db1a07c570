// What the two ACL file families share: the ".kobl" name test, the upward
// walk to a directory's ".kobl", and the choice of reader by root element.
#include "common/acl_files.h"

#include <cstring>
#include <sys/stat.h>

namespace tolv {

bool names_acl_file(const char *path) noexcept {
    if (path == nullptr) return false;
    const char *slash = std::strrchr(path, '/');
    const char *last = slash != nullptr ? slash + 1 : path;
    return std::strncmp(last, ".kobl", 5) == 0;
}

bool name_exists(const char *name) noexcept {
    struct stat st;
    return ::stat(name, &st) == 0;
}

bool walk_up_for_acl(char *buffer) noexcept {
    std::size_t length = std::strlen(buffer);
    while (length > 0) {
        std::memcpy(buffer + length, "/.kobl", sizeof "/.kobl");
        if (name_exists(buffer)) return true;
        buffer[length] = '\0';
        char *slash = std::strrchr(buffer, '/');
        if (slash == nullptr) break;
        *slash = '\0';
        length = static_cast<std::size_t>(slash - buffer);
    }
    return false;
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
