// SPDX-License-Identifier: Apache-2.0
// Read failures injected into the loaders of both languages and into the
// page copy: whichever read fails, the result is the whole ACL (or page) or
// the documented refusal, never a part of it, and nothing is leaked.
#include "io_fail.h"
#include "malloc_fail.h"

#include "support/acl_model.h"
#include "support/test_support.h"
#include "tolvanex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <libxml/xmlerror.h>

namespace {

using inject::io::Armed;
using inject::io::Call;

// Many entries, so the file takes several reads, and the one denial last:
// a loader that took a read failure for the end of the file would lose it.
std::string big_kobl(int entries) {
    std::string xml = "<?xml version=\"1.0\"?>\n<kobl>\n";
    for (int i = 0; i < entries; ++i)
        xml += "<entry><cred><auri>dn:/C=XY/O=Example/CN=Person " + std::to_string(i) +
               "</auri></cred><allow><read/></allow></entry>\n";
    return xml + "<entry><any-user/><deny><read/></deny></entry>\n</kobl>\n";
}

std::string big_policy(int rules) {
    std::string xml = "<?xml version=\"1.0\"?>\n<Policy><Target/>\n";
    for (int i = 1; i <= rules; ++i)
        xml += "<Rule RuleId=\"Entry" + std::to_string(i) +
               "A\" Effect=\"Permit\"><Target><Subjects><AnySubject/></Subjects><Actions><Action>"
               "<ActionMatch><AttributeValue>read</AttributeValue></ActionMatch></Action>"
               "</Actions></Target></Rule>\n";
    return xml + "<Rule RuleId=\"Last\" Effect=\"Deny\"><Target><Subjects><AnySubject/></Subjects>"
                 "<Actions><Action><ActionMatch><AttributeValue>read</AttributeValue></ActionMatch>"
                 "</Action></Actions></Target></Rule>\n</Policy>\n";
}

// Runs `load` with its k-th read of a regular file failing, for every k up to
// one past the reads a clean load makes, and with every read from the k-th
// on failing; each result must be `whole` or null, with no block left.
template <typename Load> void expect_whole_or_nothing(Load load, const std::string &whole) {
    long reads;
    {
        Armed count(Call::read, 0, 0);
        TOLVkoblAcl *acl = load();
        reads = count.calls();
        ASSERT_NE(acl, nullptr);
        ASSERT_EQ(tolv_test::describe_acl(acl), whole);
        TOLVkoblAclFree(acl);
    }
    ASSERT_GE(reads, 3) << "the file fits one read: no read to fail in the middle";
    int refused = 0;
    for (bool persistent : {false, true}) {
        for (long k = 1; k <= reads + 1; ++k) {
            for (int err : {EIO, EINTR}) {
                SCOPED_TRACE("read " + std::to_string(k) + (persistent ? " on" : "") + ", errno " +
                             std::to_string(err));
                // libxml2 keeps the thread's last error, message and file name
                // copied; that is its state, not a leak, so it is cleared.
                xmlResetLastError();
                const long before = inject::live_blocks();
                TOLVkoblAcl *acl;
                {
                    Armed armed(Call::read, k, err, persistent);
                    acl = load();
                }
                if (acl == nullptr)
                    ++refused;
                else
                    EXPECT_EQ(tolv_test::describe_acl(acl), whole) << "a part of the ACL";
                TOLVkoblAclFree(acl);
                xmlResetLastError();
                EXPECT_EQ(inject::live_blocks(), before) << "blocks leaked";
            }
        }
    }
    EXPECT_GT(refused, 0) << "no injected failure reached the loader";
}

TEST(LoadIoInject, AclFilesOfBothLanguages) {
    tolv_test::TempDir dir;
    const std::string kobl = dir.write("site/.kobl", big_kobl(200));
    const std::string policy = dir.write("xsite/.kobl", big_policy(120));
    dir.write("site/page.html", "text");
    const std::string page = dir.at("site/page.html");

    TOLVkoblAcl *reference = TOLVkoblAclLoadFile(kobl.c_str());
    ASSERT_NE(reference, nullptr);
    const std::string kobl_whole = tolv_test::describe_acl(reference);
    TOLVkoblAclFree(reference);
    ASSERT_NE(kobl_whole.find("{0/1 kobl:any-user}"), std::string::npos);
    reference = TOLVxacmlAclLoadFile(policy.c_str());
    ASSERT_NE(reference, nullptr);
    const std::string policy_whole = tolv_test::describe_acl(reference);
    TOLVkoblAclFree(reference);

    expect_whole_or_nothing([&] { return TOLVkoblAclLoadFile(kobl.c_str()); }, kobl_whole);
    expect_whole_or_nothing([&] { return TOLVxacmlAclLoadFile(kobl.c_str()); }, kobl_whole);
    expect_whole_or_nothing([&] { return TOLVkoblAclLoadFile(policy.c_str()); }, policy_whole);
    expect_whole_or_nothing([&] { return TOLVxacmlAclLoadFile(policy.c_str()); }, policy_whole);
    expect_whole_or_nothing([&] { return TOLVkoblAclLoadforFile(page.c_str()); }, kobl_whole);
}

// The page copy: a failed read appends nothing and reports 0.
TEST(LoadIoInject, CopyAppendsTheWholeFileOrNothing) {
    tolv_test::TempDir dir;
    const std::string text(200000, 'x');
    const std::string file = dir.write("page.txt", text);
    for (long k = 1; k <= 3; ++k) {
        SCOPED_TRACE("read " + std::to_string(k));
        TOLVhttpBody body;
        TOLVhttpBodyInit(&body);
        int result;
        long failed;
        {
            Armed armed(Call::read, k, EIO);
            result = TOLVhttpCopy(&body, file.c_str());
            failed = armed.failed();
        }
        if (failed == 0) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(body.size, static_cast<int64_t>(text.size()));
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(body.size, 0);
            EXPECT_EQ(body.first, nullptr);
        }
        for (TOLVhttpChunk *c = body.first; c != nullptr;) {
            TOLVhttpChunk *next = c->next;
            std::free(c->text);
            std::free(c);
            c = next;
        }
    }
}

} // namespace
