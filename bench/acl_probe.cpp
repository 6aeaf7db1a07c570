// SPDX-License-Identifier: Apache-2.0
// Probe modes of the ACL-load row: the library's load of an ACL file, and the
// bare libxml2 parse of the same file, each with its heap peak.
#include "probe.h"

#include "tolvanex.h"

#include <libxml/parser.h>

namespace {

// acl-load FILE: peak of the load, the ACL it returns included.
int load(int argc, char **argv) {
    if (argc != 1) return 2;
    TOLVkoblInit();
    tolv_probe::HeapWindow heap;
    TOLVkoblAcl *acl = TOLVkoblAclLoadFile(argv[0]);
    std::size_t peak = heap.peak_above();
    long long entries = 0;
    for (const TOLVkoblEntry *e = acl != nullptr ? acl->entries : nullptr; e; e = e->next)
        ++entries;
    tolv_probe::put("peak_heap", static_cast<long long>(peak));
    tolv_probe::put("entries", entries);
    TOLVkoblAclFree(acl);
    return acl != nullptr ? 0 : 1;
}

// acl-bare FILE: peak of the parse alone, the document included.
int bare(int argc, char **argv) {
    if (argc != 1) return 2;
    TOLVkoblInit();
    tolv_probe::HeapWindow heap;
    xmlDoc *doc = xmlReadFile(argv[0], nullptr, XML_PARSE_NOBLANKS);
    std::size_t peak = heap.peak_above();
    tolv_probe::put("peak_heap", static_cast<long long>(peak));
    xmlFreeDoc(doc);
    return doc != nullptr ? 0 : 1;
}

tolv_probe::ModeRegistrar load_mode("acl-load", load);
tolv_probe::ModeRegistrar bare_mode("acl-bare", bare);

} // namespace
