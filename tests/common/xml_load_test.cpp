// The local loader's direct drive of libxml2's parser context against the
// public reader: the same trees under every thread default a host may set,
// so a libxml2 release that changes the context's meaning fails here.
#include "common/xml_load.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

#include <libxml/globals.h>
#include <libxml/parser.h>

namespace {

using tolv_test::TempDir;

// The tree as text, or "(none)" for no document; the document is released.
std::string dump(xmlDoc *doc) {
    if (doc == nullptr) return "(none)";
    xmlChar *text = nullptr;
    int size = 0;
    xmlDocDumpMemory(doc, &text, &size);
    std::string out =
        "URL=" + std::string(doc->URL ? reinterpret_cast<const char *>(doc->URL) : "") + "\n" +
        std::string(reinterpret_cast<char *>(text), static_cast<std::size_t>(size));
    xmlFree(text);
    xmlFreeDoc(doc);
    return out;
}

struct Fixture {
    const char *name;
    const char *xml;
};

// Each fixture touches one thing the context settings decide: blanks,
// entities internal and external, DTDs with defaulted attributes, and the
// nodes besides elements; the last ones are not documents at all.
const Fixture kFixtures[] = {
    {"acl", "<kobl><entry><cred type=\"any-user\"/><allow><read/></allow></entry></kobl>\n"},
    {"indented", "<a>\n  <b> </b>\n  <c xml:space=\"preserve\">\n   <d/>\n  </c>\n</a>\n"},
    {"internal entity", "<!DOCTYPE a [<!ENTITY e \"text\">]>\n<a>&e; and &amp;</a>\n"},
    {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"ext.txt\">]>\n<a>&x;</a>\n"},
    {"external DTD", "<!DOCTYPE a SYSTEM \"ext.dtd\">\n<a><b/></a>\n"},
    {"defaulted attribute", "<!DOCTYPE a [<!ATTLIST b c CDATA \"d\">]>\n<a><b/></a>\n"},
    {"other nodes",
     "<?xml version=\"1.0\"?>\n<?pi x?><!-- c --><a><![CDATA[<raw>]]><?p q?><!--in--></a>\n"},
    {"latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xe9</a>\n"},
    {"namespaces", "<p:a xmlns:p=\"urn:x\" xmlns=\"urn:y\"><b p:c=\"1\"/></p:a>\n"},
    {"not well-formed", "<a><b></a>\n"},
    {"undeclared entity", "<a>&nope;</a>\n"},
    {"empty", ""},
};

// Every combination of the defaults a host may have switched on.
struct Defaults {
    int keep_blanks;
    int substitute;
    int load_dtd;
    int validate;
};

TEST(XmlLoad, DirectRouteReadsAsThePublicReader) {
    TempDir dir;
    dir.write("ext.txt", "outside");
    dir.write("ext.dtd", "<!ATTLIST b c CDATA \"from-dtd\">\n");
    for (int mask = 0; mask < 16; ++mask) {
        const Defaults d{mask & 1, (mask >> 1) & 1, (mask >> 2) & 1, (mask >> 3) & 1};
        xmlKeepBlanksDefault(d.keep_blanks);
        xmlSubstituteEntitiesDefault(d.substitute);
        xmlLoadExtDtdDefaultValue = d.load_dtd ? XML_DETECT_IDS | XML_COMPLETE_ATTRS : 0;
        xmlDoValidityCheckingDefaultValue = d.validate;
        for (const Fixture &f : kFixtures) {
            SCOPED_TRACE(std::string(f.name) + ", defaults " + std::to_string(mask));
            const std::string file = dir.write("doc.xml", f.xml);
            const std::string direct = dump(tolv::xml_load_local_file(file.c_str()));
            const std::string reference = dump(tolv::xml_load_local_file_public(file.c_str()));
            EXPECT_EQ(direct, reference);
            // Neither route reads anything but the file itself.
            EXPECT_EQ(direct.find("outside"), std::string::npos);
            EXPECT_EQ(direct.find("from-dtd"), std::string::npos);
        }
    }
}

// The fixtures above are only a yardstick while they tell routes apart from
// a careless reader: blanks follow the thread default, malformed input gives
// no document.
TEST(XmlLoad, ReferenceFollowsTheThreadDefaults) {
    TempDir dir;
    const std::string file = dir.write("doc.xml", kFixtures[1].xml);
    xmlKeepBlanksDefault(1);
    const std::string kept = dump(tolv::xml_load_local_file_public(file.c_str()));
    xmlKeepBlanksDefault(0);
    const std::string dropped = dump(tolv::xml_load_local_file_public(file.c_str()));
    EXPECT_NE(kept, dropped);
    EXPECT_NE(kept.find("<a>\n  <b> </b>"), std::string::npos) << kept;
    EXPECT_NE(dropped.find("<a><b> </b>"), std::string::npos) << dropped;
    const std::string bad = dir.write("bad.xml", kFixtures[9].xml);
    EXPECT_EQ(tolv::xml_load_local_file_public(bad.c_str()), nullptr);
    EXPECT_EQ(tolv::xml_load_local_file_public(dir.path().c_str()), nullptr);
    EXPECT_EQ(tolv::xml_load_local_file_public(nullptr), nullptr);
}

} // namespace
