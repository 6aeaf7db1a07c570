// SPDX-License-Identifier: Apache-2.0
// The text check of what the writers put into XML: well-formed UTF-8 of XML
// characters only.
#include "common/xml_text.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(XmlText, AcceptsOnlyWellFormedUtf8OfXmlCharacters) {
    struct Case {
        const char *text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"dn:/C=XY/CN=Test+User", true},
        {"tab\tlf\ncr\r", true},
        {"\x7f", true},             // DEL is an XML character
        {"caf\xC3\xA9", true},      // U+00E9
        {"\xED\x9F\xBF", true},     // U+D7FF
        {"\xEE\x80\x80", true},     // U+E000
        {"\xEF\xBF\xBD", true},     // U+FFFD
        {"\xF0\x9F\x98\x80", true}, // U+1F600
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {"a\x01z", false},          // control character
        {"\x1f", false},
        {"\x0b", false},             // vertical tab
        {"\x80", false},             // stray continuation byte
        {"caf\xC3", false},          // cut short at the end
        {"\xE2\x82z", false},        // cut short in the middle
        {"\xC0\xAF", false},         // overlong slash
        {"\xE0\x80\xAF", false},     // overlong slash
        {"\xF0\x80\x80\xAF", false}, // overlong slash
        {"\xED\xA0\x80", false},     // surrogate U+D800
        {"\xED\xBF\xBF", false},     // surrogate U+DFFF
        {"\xEF\xBF\xBE", false},     // U+FFFE
        {"\xEF\xBF\xBF", false},     // U+FFFF
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", false},
        {"\xFF", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tolv::xml_text_is_valid(c.text), c.valid)
            << tolv_test::hex(c.text, std::strlen(c.text));
    EXPECT_FALSE(tolv::xml_text_is_valid(nullptr));
}

} // namespace
