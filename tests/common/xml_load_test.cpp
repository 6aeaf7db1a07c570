// SPDX-License-Identifier: Apache-2.0
// The local loader reads through a parser context of its own handler and
// options; here it is held to the public reader on every document it
// accepts, under every thread default a host may set, so a libxml2 release
// that reads the options otherwise fails this test instead of misparsing ACLs.
#include "common/xml_load.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

#include <libxml/globals.h>
#include <libxml/parser.h>

namespace {

using tolv_test::TempDir;

// The tree as text with its URL, or "(none)"; the document is released.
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

// The public reader with what the loader promises: no network, blank text
// as the thread's default says, entities never substituted, nothing printed.
xmlDoc *public_read(const std::string &file) {
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    if (xmlKeepBlanksDefaultValue == 0) options |= XML_PARSE_NOBLANKS;
    return xmlReadFile(file.c_str(), nullptr, options);
}

// Each touches something the context's settings decide: blank text, DTDs
// with defaulted attributes, the nodes besides elements, encodings,
// namespaces, and input that is no document at all.
const char *const kAccepted[] = {
    "<kobl><entry><cred type=\"any-user\"/><allow><read/></allow></entry></kobl>\n",
    "<a>\n  <b> </b>\n  <c xml:space=\"preserve\">\n   <d/>\n  </c>\n</a>\n",
    "<!DOCTYPE a SYSTEM \"ext.dtd\">\n<a><b/></a>\n",
    "<!DOCTYPE a [<!ATTLIST b c CDATA \"d\">]>\n<a><b/></a>\n",
    "<?xml version=\"1.0\"?>\n<?pi x?><!-- c --><a><![CDATA[<raw>]]><?p q?><!--in--></a>\n",
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>caf\xe9 &amp; &#233;</a>\n",
    "<p:a xmlns:p=\"urn:x\" xmlns=\"urn:y\"><b p:c=\"1\"/></p:a>\n",
};
const char *const kNotDocuments[] = {"<a><b></a>\n", ""};

TEST(XmlLoad, ReadsAsThePublicReaderUnderEveryHostDefault) {
    TempDir dir;
    dir.write("ext.dtd", "<!ATTLIST b c CDATA \"from-dtd\">\n");
    for (int mask = 0; mask < 16; ++mask) {
        xmlKeepBlanksDefault(mask & 1);
        xmlSubstituteEntitiesDefault((mask >> 1) & 1);
        xmlLoadExtDtdDefaultValue = (mask >> 2) & 1 ? XML_DETECT_IDS | XML_COMPLETE_ATTRS : 0;
        xmlDoValidityCheckingDefaultValue = (mask >> 3) & 1;
        // The reference reads with the host's switches off, as the loader must.
        const int keep = mask & 1;
        for (const char *xml : kAccepted) {
            SCOPED_TRACE(std::string(xml) + "defaults " + std::to_string(mask));
            const std::string file = dir.write("doc.xml", xml);
            const std::string loaded = dump(tolv::xml_load_local_file(file.c_str()));
            xmlSubstituteEntitiesDefault(0);
            xmlLoadExtDtdDefaultValue = 0;
            xmlDoValidityCheckingDefaultValue = 0;
            xmlKeepBlanksDefault(keep);
            const std::string reference = dump(public_read(file));
            xmlSubstituteEntitiesDefault((mask >> 1) & 1);
            xmlLoadExtDtdDefaultValue = (mask >> 2) & 1 ? XML_DETECT_IDS | XML_COMPLETE_ATTRS : 0;
            xmlDoValidityCheckingDefaultValue = (mask >> 3) & 1;
            ASSERT_NE(reference, "(none)");
            EXPECT_EQ(loaded, reference);
            EXPECT_EQ(loaded.find("from-dtd"), std::string::npos);
        }
        for (const char *xml : kNotDocuments) {
            const std::string file = dir.write("bad.xml", xml);
            EXPECT_EQ(tolv::xml_load_local_file(file.c_str()), nullptr) << xml;
        }
    }
}

struct HostHeard {
    int generic = 0;
    int structured = 0;
};

void host_generic(void *ctx, const char *, ...) {
    ++static_cast<HostHeard *>(ctx)->generic;
}

void host_structured(void *ctx, xmlError *) {
    ++static_cast<HostHeard *>(ctx)->structured;
}

// A host's own libxml2 handlers hear nothing of the library's parses (whose
// messages may quote a file a link made into an ACL), and are the host's
// again after each, whatever refused the file.
TEST(XmlLoad, HostErrorHandlersHearNothingAndStayTheHosts) {
    TempDir dir;
    HostHeard heard;
    xmlSetGenericErrorFunc(&heard, host_generic);
    xmlSetStructuredErrorFunc(&heard, host_structured);
    const char *const refused[] = {
        "<a><b></a>\n",
        "<!DOCTYPE a [<!ENTITY e \"x\">]>\n<a>&e;</a>\n",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xff\xfe</a>\n",
        "<?xml version=\"1.0\" encoding=\"x-no-such-encoding\"?>\n<a/>\n",
        "<!DOCTYPE a SYSTEM \"ext.dtd\">\n<a>&undeclared;</a>\n",
    };
    for (const char *xml : refused) {
        const std::string file = dir.write("doc.xml", xml);
        EXPECT_EQ(tolv::xml_load_local_file(file.c_str()), nullptr) << xml;
        EXPECT_EQ(heard.generic + heard.structured, 0) << xml;
        EXPECT_EQ(xmlGenericError, &host_generic) << xml;
        EXPECT_EQ(xmlGenericErrorContext, &heard) << xml;
        EXPECT_EQ(xmlStructuredError, &host_structured) << xml;
        EXPECT_EQ(xmlStructuredErrorContext, &heard) << xml;
    }
    // The handlers do hear what the host parses itself.
    xmlFreeDoc(xmlReadMemory("<a><b></a>", 10, nullptr, nullptr, 0));
    EXPECT_GT(heard.generic + heard.structured, 0);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

// The comparison above only means something while the two settings it
// relies on show: blank text kept and dropped read differently.
TEST(XmlLoad, BlankTextFollowsTheThreadDefault) {
    TempDir dir;
    const std::string file = dir.write("doc.xml", kAccepted[1]);
    xmlKeepBlanksDefault(1);
    const std::string kept = dump(tolv::xml_load_local_file(file.c_str()));
    xmlKeepBlanksDefault(0);
    const std::string dropped = dump(tolv::xml_load_local_file(file.c_str()));
    EXPECT_NE(kept.find("<a>\n  <b> </b>"), std::string::npos) << kept;
    EXPECT_NE(dropped.find("<a><b> </b>"), std::string::npos) << dropped;
}

// Once the library has been told to drop blank text (TOLVkoblInit does), it
// does so whatever the thread's default. Process-wide: this test runs last.
TEST(XmlLoad, BlankTextDroppedOnceTheLibraryIsToldTo) {
    TempDir dir;
    tolv::drop_blank_text();
    for (int keep : {1, 0}) {
        for (const char *xml : kAccepted) {
            SCOPED_TRACE(std::string(xml) + "keep " + std::to_string(keep));
            const std::string file = dir.write("doc.xml", xml);
            xmlKeepBlanksDefault(keep);
            const std::string loaded = dump(tolv::xml_load_local_file(file.c_str()));
            xmlKeepBlanksDefault(0);
            EXPECT_EQ(loaded, dump(public_read(file)));
        }
    }
}

} // namespace
