// SPDX-License-Identifier: Apache-2.0
// The one reading of a node's text both ACL readers share: comments and
// processing instructions are text only when they are the node asked about,
// never inside an element; one text node is borrowed, mixed content joined.
#include "common/node_text.h"

#include "support/test_support.h"
#include "support/xml_alloc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tolv::NodeText;
using tolv_test::XmlDoc;

// The root's first child element, `<v>` in each fixture.
const xmlNode *value_of(const XmlDoc &doc) {
    for (const xmlNode *n = doc.root()->children; n != nullptr; n = n->next)
        if (n->type == XML_ELEMENT_NODE) return n;
    return nullptr;
}

TEST(NodeText, ElementsGiveTheirTextAndCdataOnly) {
    const struct {
        const char *inside;
        const char *text;
        bool borrowed; // one text node: no copy
    } cases[] = {
        {"dn:/A", "dn:/A", true},
        {"<![CDATA[<raw>]]>", "<raw>", true},
        {"", "", true},
        {"dn:/A<!-- note -->B", "dn:/AB", false},
        {"dn:/A<?pi x?>B", "dn:/AB", false},
        {"<!-- only a comment -->", "", false},
        {"<?pi only?>", "", false},
        {"a<![CDATA[b]]>c", "abc", false},
        {"a<b>nested</b>c", "anestedc", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inside);
        XmlDoc doc(std::string("<r><v>") + c.inside + "</v></r>");
        const xmlNode *v = value_of(doc);
        ASSERT_NE(v, nullptr);
        NodeText text;
        ASSERT_TRUE(text.load(v));
        ASSERT_NE(text.get(), nullptr);
        EXPECT_EQ(std::string(text.get()), c.text);
        if (c.borrowed && v->children != nullptr) {
            EXPECT_EQ(text.get(), reinterpret_cast<const char *>(v->children->content));
        }
    }
}

TEST(NodeText, TheNodeItselfGivesItsOwnContent) {
    XmlDoc doc("<r><v a=\"x&amp;y\"/><!-- said --><?pi data?>text</r>");
    ASSERT_NE(doc.root(), nullptr);
    std::string seen;
    for (const xmlNode *n = doc.root()->children; n != nullptr; n = n->next) {
        NodeText text;
        ASSERT_TRUE(text.load(n));
        seen += std::string(text.get() != nullptr ? text.get() : "(null)") + "|";
    }
    EXPECT_EQ(seen, "| said |data|text|");
    NodeText attr;
    ASSERT_TRUE(attr.load(value_of(doc)->properties));
    EXPECT_TRUE(attr.equals("x&y"));
    EXPECT_FALSE(attr.equals("x"));
}

// Joining mixed content needs memory; without it the load says so.
TEST(NodeText, JoiningWithoutMemoryFails) {
    XmlDoc doc("<r><v>a<!--c-->b</v><w>one</w></r>");
    const xmlNode *v = value_of(doc);
    ASSERT_NE(v, nullptr);
    tolv_test::XmlAllocFailure failing;
    NodeText joined, single;
    EXPECT_FALSE(joined.load(v));
    EXPECT_TRUE(single.load(v->next)); // one text node: nothing to allocate
    EXPECT_TRUE(single.equals("one"));
}

} // namespace
