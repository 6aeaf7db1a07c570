// SPDX-License-Identifier: Apache-2.0
// Makes libxml2's allocator fail: while an XmlAllocFailure lives, every
// allocation libxml2 makes (through xmlMalloc and xmlRealloc) returns null;
// the allocators it had before are put back after. Header only.
#ifndef TOLV_SUPPORT_XML_ALLOC_H
#define TOLV_SUPPORT_XML_ALLOC_H

#include <cstddef>
#include <cstdlib>

#include <libxml/xmlmemory.h>

namespace tolv_test {

class XmlAllocFailure {
  public:
    XmlAllocFailure() {
        if (xmlMemGet(&free_, &malloc_, &realloc_, &strdup_) != 0) std::abort();
        xmlMemSetup(free_, failing_malloc, failing_realloc, strdup_);
    }
    ~XmlAllocFailure() { xmlMemSetup(free_, malloc_, realloc_, strdup_); }
    XmlAllocFailure(const XmlAllocFailure &) = delete;
    XmlAllocFailure &operator=(const XmlAllocFailure &) = delete;

  private:
    static void *failing_malloc(std::size_t) { return nullptr; }
    static void *failing_realloc(void *, std::size_t) { return nullptr; }
    xmlFreeFunc free_;
    xmlMallocFunc malloc_;
    xmlReallocFunc realloc_;
    xmlStrdupFunc strdup_;
};

} // namespace tolv_test

#endif
