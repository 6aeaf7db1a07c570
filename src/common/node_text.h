// SPDX-License-Identifier: Apache-2.0
// The text of a node of a parsed document, as both ACL readers take it:
// without a copy when one text node holds all of it (the usual case), so a
// reader copies no text it does not keep.
#ifndef TOLV_COMMON_NODE_TEXT_H
#define TOLV_COMMON_NODE_TEXT_H

#include <cstring>

#include <libxml/tree.h>

namespace tolv {

class NodeText {
  public:
    NodeText() = default;
    NodeText(const NodeText &) = delete;
    NodeText &operator=(const NodeText &) = delete;
    ~NodeText() {
        if (owned_ != nullptr) xmlFree(owned_);
    }

    // A text, CDATA, comment or processing-instruction node gives its own
    // content. An element or attribute gives the text and CDATA below it
    // joined, as xmlNodeGetContent does: comments and processing
    // instructions inside are not text, and an empty element gives "". Other
    // kinds give what xmlNodeGetContent gives, null included. False only
    // when memory ran out.
    bool load(const xmlNode *node) noexcept;
    bool load(const xmlAttr *attr) noexcept;

    const char *get() const noexcept { return text_; }
    bool equals(const char *other) const noexcept {
        return text_ != nullptr && std::strcmp(text_, other) == 0;
    }

  private:
    bool load_children(const xmlNode *node, const xmlNode *children) noexcept;
    bool load_copy(const xmlNode *node, bool always_has_text) noexcept;

    xmlChar *owned_ = nullptr;
    const char *text_ = nullptr;
};

} // namespace tolv

#endif
