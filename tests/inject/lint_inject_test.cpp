// SPDX-License-Identifier: Apache-2.0
// Allocation failures while linting: the call gives -1, or findings that a
// failure explains (the document refused), or exactly the findings of a run
// without failure; it never reports a fault that is not there as a warning.
#include "inject_driver.h"

#include "support/test_support.h"
#include "tolvanex.h"

#include <cstring>

namespace {

using inject::expect_copes;
using inject::Verdict;
using inject::Window;

// Findings kept without allocating, since the collector runs in the window.
struct Heard {
    int count = 0;
    int lines[16] = {};
    const char *codes[16] = {};
};

void hear(const TOLVlintFinding *f, void *arg) {
    auto *h = static_cast<Heard *>(arg);
    if (h->count < 16) {
        h->lines[h->count] = f->line;
        h->codes[h->count] = f->code;
    }
    ++h->count;
}

bool same(const Heard &a, const Heard &b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count && i < 16; ++i)
        if (a.lines[i] != b.lines[i] || std::strcmp(a.codes[i], b.codes[i]) != 0) return false;
    return true;
}

// The last finding says the document was refused, which is what running out
// of memory inside a reader looks like.
bool refused(const Heard &h) {
    return h.count > 0 && h.count <= 16 && std::strcmp(h.codes[h.count - 1], "refused") == 0;
}

const char kKobl[] = "<?xml version=\"1.0\"?>\n<kobl version=\"0.9.0\">\n"
                     "<entry><person><nd>/C=UK/CN=Ann</nd></person><allow><read/></allow></entry>\n"
                     "<entry><cred><auri>https://example.org/l</auri></cred>"
                     "<allow><reed/><read/></allow></entry>\n</kobl>\n";
const char kPolicy[] =
    "<?xml version=\"1.0\"?>\n<Policy PolicyId=\"p\"><Target/>\n"
    "<Rule RuleId=\"r\" Effect=\"Permit\"><Target><Subjects><Subject><SubjectMatch>"
    "<AttributeValue>/vo</AttributeValue><SubjectAttributeDesignator AttributeId=\"voms\" "
    "DataType=\"fqan\"/></SubjectMatch></Subject></Subjects><Actions><Action><ActionMatch>"
    "<AttributeValue>reed</AttributeValue></ActionMatch></Action></Actions></Target></Rule>\n"
    "</Policy>\n";

TEST(Inject, AclLintBothLanguages) {
    tolv_test::TempDir dir;
    const std::string lists = dir.mkdir("lists");
    for (const char *text : {kKobl, kPolicy}) {
        const std::string file = dir.write(".kobl", text);
        Heard expected;
        const int want =
            TOLVkoblAclLint(file.c_str(), lists.c_str(), TOLV_LINT_ENTRIES, hear, &expected);
        ASSERT_EQ(want, TOLV_LINT_WARNING);
        ASSERT_GT(expected.count, 1);
        expect_copes([&] {
            Heard heard;
            int worst;
            {
                Window w;
                worst =
                    TOLVkoblAclLint(file.c_str(), lists.c_str(), TOLV_LINT_ENTRIES, hear, &heard);
            }
            if (worst == -1 || (worst == TOLV_LINT_ERROR && refused(heard)))
                return inject::failed_cleanly();
            if (worst != want || !same(heard, expected)) {
                std::fprintf(stderr, "worst %d, %d findings, last %s\n", worst, heard.count,
                             heard.count > 0 && heard.count <= 16 ? heard.codes[heard.count - 1]
                                                                  : "");
                return inject::wrong("findings differ from a run without failure");
            }
            return inject::succeeded();
        });
    }
}

} // namespace
