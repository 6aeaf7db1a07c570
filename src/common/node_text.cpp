// SPDX-License-Identifier: Apache-2.0
// The text of a node as both ACL readers take it; see node_text.h.
#include "common/node_text.h"

namespace tolv {

namespace {

const char *content_of(const xmlNode *node) noexcept {
    return node->content != nullptr ? reinterpret_cast<const char *>(node->content) : "";
}

} // namespace

bool NodeText::load(const xmlNode *node) noexcept {
    switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        text_ = content_of(node);
        return true;
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
        return load_children(node, node->children);
    default:
        return load_copy(node, false);
    }
}

bool NodeText::load(const xmlAttr *attr) noexcept {
    return load_children(reinterpret_cast<const xmlNode *>(attr), attr->children);
}

bool NodeText::load_children(const xmlNode *node, const xmlNode *children) noexcept {
    if (children == nullptr) {
        text_ = "";
        return true;
    }
    if (children->next == nullptr &&
        (children->type == XML_TEXT_NODE || children->type == XML_CDATA_SECTION_NODE)) {
        text_ = content_of(children);
        return true;
    }
    // Mixed or nested content: libxml2 joins it. Elements and attributes
    // always have a text, so null here means memory ran out.
    return load_copy(node, true);
}

bool NodeText::load_copy(const xmlNode *node, bool always_has_text) noexcept {
    owned_ = xmlNodeGetContent(node);
    text_ = reinterpret_cast<const char *>(owned_);
    return owned_ != nullptr || !always_has_text;
}

} // namespace tolv
