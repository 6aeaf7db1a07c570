// SPDX-License-Identifier: Apache-2.0
// Loading one ACL file by the tree path and by the streaming reader and
// telling what each gave: the ACL printed and described, or null, and the
// reports in order. Header only, free of any test framework, for the tests
// and the fuzz targets alike.
#ifndef TOLV_SUPPORT_LOAD_PATHS_H
#define TOLV_SUPPORT_LOAD_PATHS_H

#include "files/kobl_stream.h"
#include "support/acl_model.h"
#include "tolvanex.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tolv_test {

struct LoadSeen {
    std::string acl; // "(null)", or the ACL described then printed
    std::vector<std::string> reports;
    bool operator==(const LoadSeen &) const = default;
};

inline std::vector<std::string> &heard_reports() {
    static std::vector<std::string> heard;
    return heard;
}

inline void hear_report(const char *file, int line, int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    heard_reports().push_back(std::string(file) + ":" + std::to_string(line) + ":" +
                              std::to_string(priority) + ":" + buffer);
}

inline std::string seen_acl(const TOLVkoblAcl *acl) {
    if (acl == nullptr) return "(null)";
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    if (f == nullptr) std::abort();
    TOLVkoblAclPrint(acl, f);
    std::fclose(f);
    std::string printed(buf, len);
    std::free(buf);
    return describe(acl_model(acl)) + "\n" + printed;
}

enum class Loader { kobl, xacml };

// What the loader gives for `path` with streaming on or off.
inline LoadSeen load_seen(const std::string &path, Loader loader, bool streaming) {
    const bool was = tolv::kobl_streaming();
    tolv::set_kobl_streaming(streaming);
    heard_reports().clear();
    auto old_hook = TOLVerrorLogFunc;
    TOLVerrorLogFunc = hear_report;
    TOLVkoblAcl *acl = loader == Loader::kobl ? TOLVkoblAclLoadFile(path.c_str())
                                              : TOLVxacmlAclLoadFile(path.c_str());
    TOLVerrorLogFunc = old_hook;
    tolv::set_kobl_streaming(was);
    LoadSeen seen{seen_acl(acl), heard_reports()};
    TOLVkoblAclFree(acl);
    return seen;
}

// Whether the streaming reader settles `path` itself rather than leave it to
// the tree path.
inline bool streams(const std::string &path) {
    const bool was = tolv::kobl_streaming();
    tolv::set_kobl_streaming(true);
    TOLVkoblAcl *acl = nullptr;
    const bool read = tolv::read_kobl_stream(path.c_str(), acl) == tolv::StreamRead::read;
    tolv::set_kobl_streaming(was);
    TOLVkoblAclFree(acl);
    return read;
}

} // namespace tolv_test

#endif
