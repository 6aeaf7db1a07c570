// SPDX-License-Identifier: Apache-2.0
// Allocation failures while the streaming reader loads an own-language ACL
// file: it leaves the file to the tree path with nothing kept, or gives the
// ACL whole; the loaders then give the ACL whole or nothing. Nothing leaked.
#include "inject_driver.h"

#include "files/kobl_stream.h"
#include "support/acl_model.h"
#include "support/load_paths.h"
#include "support/kobl_fixture.h"
#include "support/test_support.h"
#include "tolvanex.h"

#include <string>

#include <libxml/xmlerror.h>

namespace {

using inject::expect_copes;
using inject::outcome;
using inject::Verdict;
using inject::Window;

using tolv_test::describe_acl;
using tolv_test::kKobl;
using tolv_test::kKoblRead;

const char kRefused[] = "<kobl><entry><any-user/></entry><entry><cred/></entry></kobl>";

struct Streaming {
    const bool was = tolv::kobl_streaming();
    Streaming() { tolv::set_kobl_streaming(true); }
    ~Streaming() { tolv::set_kobl_streaming(was); }
};

// With `xml_too`, libxml2's own allocations fail in turn as well.
void expect_stream_copes(bool xml_too) {
    tolv_test::TempDir dir;
    const std::string kobl = dir.write("k.kobl", kKobl);
    ASSERT_TRUE(tolv_test::streams(kobl));
    Streaming on;
    inject::set_xml_failures(xml_too);
    expect_copes([&] {
        TOLVkoblAcl *acl = nullptr;
        tolv::StreamRead read;
        {
            Window w;
            read = tolv::read_kobl_stream(kobl.c_str(), acl);
        }
        // libxml2 keeps its last error, copied, until told to forget it.
        xmlResetLastError();
        if (read == tolv::StreamRead::fallback)
            return acl == nullptr ? inject::failed_cleanly()
                                  : inject::wrong("ACL kept on giving up");
        Verdict v =
            outcome(acl != nullptr, acl && describe_acl(acl) == kKoblRead, "ACL read wrong");
        TOLVkoblAclFree(acl);
        return v;
    });
    inject::set_xml_failures(false);
}

TEST(Inject, StreamingReaderGivesUpOrReadsWhole) {
    expect_stream_copes(false);
}

TEST(Inject, StreamingReaderGivesUpOrReadsWholeWhenTheParserRunsOut) {
    expect_stream_copes(true);
}

TEST(Inject, StreamingReaderRefusesWithoutLeaving) {
    tolv_test::TempDir dir;
    const std::string refused = dir.write("r.kobl", kRefused);
    ASSERT_TRUE(tolv_test::streams(refused));
    Streaming on;
    expect_copes([&] {
        TOLVkoblAcl *acl = nullptr;
        tolv::StreamRead read;
        {
            Window w;
            read = tolv::read_kobl_stream(refused.c_str(), acl);
        }
        if (acl != nullptr) {
            TOLVkoblAclFree(acl);
            return inject::wrong("refused file read");
        }
        return read == tolv::StreamRead::read ? inject::succeeded() : inject::failed_cleanly();
    });
}

TEST(Inject, LoadersStreamingGiveTheAclWholeOrNothing) {
    tolv_test::TempDir dir;
    const std::string kobl = dir.write("k.kobl", kKobl);
    Streaming on;
    for (auto load : {TOLVkoblAclLoadFile, TOLVxacmlAclLoadFile})
        expect_copes([&] {
            TOLVkoblAcl *acl;
            {
                Window w;
                acl = load(kobl.c_str());
            }
            Verdict v =
                outcome(acl != nullptr, acl && describe_acl(acl) == kKoblRead, "ACL read wrong");
            TOLVkoblAclFree(acl);
            return v;
        });
}

} // namespace
