// SPDX-License-Identifier: Apache-2.0
// Lint: the readers' findings for each kind of fault, at their lines, and the
// readers' results left exactly as without a lint call.
#include "tolvanex.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <climits>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tolv_test::TempDir;

// Each test hands an ACL file to TOLVkoblAclLint, gathers what the callback hears into a vector of
// plain records, and compares their lines, severities and codes with the expected ones. The helper
// lint makes the call and gives back both the records and the returned severity; describe turns
// records into text, for failure messages and for comparing a whole list at once. The table test
// also loads every file, so that the lint's verdict and the loader's are held to each other. Files
// are written below a TempDir, and each test calls TOLVkoblInit before its first read.
struct Seen {
    int line;
    int severity;
    // An owned copy, as is the message, so that a record stays usable after the callback has
    // returned.
    std::string code;
    std::string message;
};

// The cast from void * is unchecked, so arg has to be the address of a std::vector<Seen>. Findings
// are appended in the order they are reported, and the tests rely on that order when they look at
// seen[0].
void collect(const TOLVlintFinding *f, void *arg) {
    static_cast<std::vector<Seen> *>(arg)->push_back({f->line, f->severity, f->code, f->message});
}

// dnlists goes through unchanged: null, or directories joined by colons. worst is overwritten with
// the call's return value. The vector is local to the call, so several threads can use this helper
// at once.
std::vector<Seen> lint(const std::string &file, const char *dnlists, int &worst) {
    std::vector<Seen> seen;
    // The 0 asks for no notes, so what is collected here is findings alone; the test that wants
    // the notes makes its own call.
    worst = TOLVkoblAclLint(file.c_str(), dnlists, 0, collect, &seen);
    return seen;
}

std::string describe(const std::vector<Seen> &seen) {
    std::string out;
    for (const Seen &s : seen)
        out += std::to_string(s.line) + ":" +
               (s.severity == TOLV_LINT_ERROR     ? "E:"
                : s.severity == TOLV_LINT_WARNING ? "W:"
                                                  : "N:") +
               s.code + " " + s.message + "\n";
    return out;
}

constexpr const char *kHead = "<?xml version=\"1.0\"?>\n<kobl version=\"0.9.0\">\n";
constexpr const char *kPolicyHead = "<?xml version=\"1.0\"?>\n<Policy PolicyId=\"p\">\n<Target/>\n";

// One small document per kind of finding: its first finding's line, severity
// and code, and whether the loader accepts the file.
struct Case {
    const char *body; // after the head; the document's line 3 is its first line
    // Chooses the head, and with it the line the body starts on: 4 for a policy, 3 otherwise.
    bool xacml;
    int line;
    int severity;
    const char *code;
};

const Case kCases[] = {
    {"<entry><any-user/><allow><reed/></allow></entry>\n</kobl>", false, 3, TOLV_LINT_WARNING,
     "unknown-permission"},
    {"<entry>\n<person><nd>/C=UK/CN=Ann</nd></person><allow><read/></allow></entry>\n</kobl>",
     false, 4, TOLV_LINT_WARNING, "unknown-value-name"},
    {"<entry><cred><auri>dn:/x</auri><lvl>2</lvl></cred><allow><read/></allow></entry>\n</kobl>",
     false, 3, TOLV_LINT_WARNING, "unknown-cred-child"},
    {"<entry><dns><hostname>*.example.org</hostname></dns><allow><read/></allow></entry>\n</kobl>",
     false, 3, TOLV_LINT_WARNING, "hostname-pattern"},
    {"<entry><dn-list><url>https://x.org/l</url></dn-list><allow><read/></allow></entry>\n</kobl>",
     false, 3, TOLV_LINT_WARNING, "url-encoded"},
    {"<entry><cred><auri> dn:/x</auri></cred><allow><read/></allow></entry>\n</kobl>", false, 3,
     TOLV_LINT_WARNING, "auri-space"},
    {"<entry><person/><allow><read/></allow></entry>\n</kobl>", false, 3, TOLV_LINT_WARNING,
     "no-value"},
    {"<entry><any-user/><allow><read/><write/></allow></entry>\n</kobl>", false, 3,
     TOLV_LINT_WARNING, "everyone-write"},
    {"<entry><allow><admin/></allow></entry>\n</kobl>", false, 3, TOLV_LINT_WARNING,
     "everyone-write"},
    {"<entry><any-user/><allow><read/></allow><deny/></entry>\n</kobl>", false, 3,
     TOLV_LINT_WARNING, "empty-set"},
    {"<entry><auth-user/></entry>\n</kobl>", false, 3, TOLV_LINT_WARNING, "no-effect"},
    {"<entry><any-user/><allow><read/></allow></entry>\n<!-- note -->\n</kobl>", false, 4,
     TOLV_LINT_ERROR, "not-entry"},
    {"<entry><any-user/><allow><read/></allow></entry>stray</kobl>", false, 3, TOLV_LINT_ERROR,
     "not-entry"},
    {"<entry>\n<cred><delegation>1</delegation></cred></entry>\n</kobl>", false, 4, TOLV_LINT_ERROR,
     "cred-auri"},
    {"<entry><cred><auri>a</auri>\n<auri>b</auri></cred></entry>\n</kobl>", false, 4,
     TOLV_LINT_ERROR, "cred-auri"},
    {"<entry>\n<persn><dn>/x</dn></persn></entry>\n</kobl>", false, 4, TOLV_LINT_ERROR,
     "unknown-credential"},
    {"<entry><any-user/>\n</kobl>", false, 4, TOLV_LINT_ERROR, "not-xml"},
    // XACML
    {"<Rule RuleId=\"r\" Effect=\"Allow\"><Target><Actions/></Target></Rule>\n</Policy>", true, 4,
     TOLV_LINT_ERROR, "rule-effect"},
    {"<Rule RuleId=\"r\" Effect=\"Permit\"><Target><Resources/></Target></Rule>\n</Policy>", true,
     4, TOLV_LINT_ERROR, "rule-target"},
    {"<Rule RuleId=\"r\" Effect=\"Permit\"><Target><Subjects><Subject><SubjectMatch>"
     "<AttributeValue>dn:/x</AttributeValue>\n<SubjectAttributeDesignator AttributeId=\"cred\" "
     "DataType=\"auri\"/></SubjectMatch></Subject></Subjects></Target></Rule>\n</Policy>",
     true, 5, TOLV_LINT_ERROR, "unknown-subject-type"},
    {"<Rule RuleId=\"r\" Effect=\"Permit\"><Target><Actions><Action><ActionMatch>"
     "<AttributeValue>reed</AttributeValue></ActionMatch></Action></Actions></Target></Rule>\n"
     "</Policy>",
     true, 4, TOLV_LINT_WARNING, "unknown-permission"},
    {"<Rul RuleId=\"r\" Effect=\"Permit\"/>\n</Policy>", true, 4, TOLV_LINT_WARNING, "passed-over"},
};

TEST(AclLint, EachKindOfFindingAtItsLineAndTheLoaderAgrees) {
    TOLVkoblInit();
    TempDir dir;
    for (const Case &c : kCases) {
        std::string file = dir.write(".kobl", std::string(c.xacml ? kPolicyHead : kHead) + c.body);
        int worst = 0;
        std::vector<Seen> seen = lint(file, nullptr, worst);
        // Has to end the test when it fails, since the next lines index seen[0].
        ASSERT_FALSE(seen.empty()) << c.body;
        EXPECT_EQ(seen[0].line, c.line) << c.body << "\n" << describe(seen);
        EXPECT_EQ(seen[0].severity, c.severity) << c.body << "\n" << describe(seen);
        EXPECT_EQ(seen[0].code, c.code) << c.body << "\n" << describe(seen);
        // The returned severity must be the worst of all the findings and not just that of the
        // first. It can start at warning because the list is known not to be empty, and a single
        // error raises it.
        int expected_worst = TOLV_LINT_WARNING;
        for (const Seen &s : seen)
            if (s.severity == TOLV_LINT_ERROR) expected_worst = TOLV_LINT_ERROR;
        EXPECT_EQ(worst, expected_worst);
        // An error exactly when the loader refuses the file.
        TOLVkoblAcl *acl = TOLVkoblAclLoadFile(file.c_str());
        EXPECT_EQ(acl == nullptr, worst == TOLV_LINT_ERROR) << c.body << "\n" << describe(seen);
        TOLVkoblAclFree(acl);
    }
}

TEST(AclLint, CleanFilesOfBothLanguagesGiveNothing) {
    TOLVkoblInit();
    TempDir dir;
    std::string kobl = dir.write(
        "a/.kobl", std::string(kHead) +
                       "<entry><any-user/><allow><read/><list/></allow></entry>\n"
                       "<entry><person><dn>/C=XY/CN=Ann</dn></person><level><nist-loa>2</nist-loa>"
                       "</level><allow><write/></allow><deny><admin/></deny></entry>\n</kobl>\n");
    std::string policy = dir.write(
        "b/.kobl",
        std::string(kPolicyHead) +
            "<Rule RuleId=\"E1A\" Effect=\"Permit\"><Target><Subjects><Subject><SubjectMatch>"
            "<AttributeValue>/vo</AttributeValue><SubjectAttributeDesignator AttributeId=\"voms\" "
            "DataType=\"fqan\"/></SubjectMatch></Subject></Subjects><Actions><Action><ActionMatch>"
            "<AttributeValue>read</AttributeValue></ActionMatch></Action></Actions></Target>"
            "</Rule>\n</Policy>\n");
    for (const std::string &file : {kobl, policy}) {
        // A value the lint is not expected to return, so that the 0 checked below must come from
        // the call and not from the initialiser.
        int worst = -7;
        std::vector<Seen> seen = lint(file, nullptr, worst);
        EXPECT_EQ(worst, 0) << file << "\n" << describe(seen);
        EXPECT_TRUE(seen.empty()) << describe(seen);
    }
    // Asked for, a note where each entry begins, which is no finding.
    struct Notes {
        // Refers to one of the two strings above, which outlive the loop.
        const std::string &file;
        const char *expected;
    };
    for (const Notes &n : {Notes{kobl, "2:N:kobl read as an ACL\n"
                                       "3:N:entry entry 1 begins here\n"
                                       "4:N:entry entry 2 begins here\n"},
                           Notes{policy, "2:N:xacml read as an XACML policy\n"
                                         "4:N:entry entry 1 begins here\n"}}) {
        std::vector<Seen> seen;
        // The callback does run here, yet the result stays 0: notes do not count towards the worst
        // severity.
        EXPECT_EQ(TOLVkoblAclLint(n.file.c_str(), nullptr, TOLV_LINT_ENTRIES, collect, &seen), 0);
        EXPECT_EQ(describe(seen), n.expected);
    }
}

TEST(AclLint, FileSystemFindings) {
    TOLVkoblInit();
    TempDir dir;
    const std::string entry = "<entry><cred><auri>https://example.org/staff</auri></cred>"
                              "<allow><read/></allow></entry>\n</kobl>\n";
    // What follows the colon names the file this ACL governs. There is no gone.html in site yet,
    // which is the only thing the first lint has to report.
    std::string file = dir.write("site/.kobl:gone.html", std::string(kHead) + entry);
    // A list is found below a directory too, as the DN-list walk finds it.
    dir.write("lists/sub/https%3A%2F%2Fexample.org%2Fstaff", "/C=XY/CN=Ann\n");
    const std::string lists = dir.at("lists");
    const std::string empty = dir.mkdir("empty");
    int worst = 0;
    // The first directory holds nothing, so the search has to go on to the second; if it stopped
    // early, a finding about the list would join the one about the file.
    std::vector<Seen> seen = lint(file, (empty + ":" + lists).c_str(), worst);
    ASSERT_EQ(seen.size(), 1u) << describe(seen);
    EXPECT_EQ(seen[0].code, "no-such-file");
    EXPECT_EQ(seen[0].line, 0);
    // From here on the governed file exists, so later lints of this ACL can only speak of the DN
    // list.
    dir.write("site/gone.html", "x");
    seen = lint(file, empty.c_str(), worst);
    ASSERT_EQ(seen.size(), 1u) << describe(seen);
    EXPECT_EQ(seen[0].code, "dn-list-missing");
    EXPECT_EQ(seen[0].line, 3);
    // A link that loops could be the list, or lead to it, and the walk fails
    // there: unreadable, not missing, and so beside the list found too.
    const std::string looped = dir.mkdir("looped");
    // The link's target is its own name, so following it fails with too many levels of links. That
    // holds for root too, whereas root could still read a file without read permission.
    ASSERT_EQ(::symlink("loop", (looped + "/loop").c_str()), 0);
    // The list is nowhere on the first path and is found after the loop on the second. Both must
    // give exactly one finding: a loop is not also reported as a missing list, and a list that was
    // found does not silence the loop.
    for (const std::string &path : {empty + ":" + looped, looped + ":" + lists}) {
        seen = lint(file, path.c_str(), worst);
        ASSERT_EQ(seen.size(), 1u) << path << describe(seen);
        EXPECT_EQ(seen[0].code, "dn-list-unreadable") << path;
        EXPECT_EQ(seen[0].severity, TOLV_LINT_ERROR);
        // A position of 0 means that the message begins with the full path of the link.
        EXPECT_EQ(seen[0].message.find(looped + "/loop cannot be read"), 0u) << seen[0].message;
    }
    // Names longer than one open allows, below a search-path directory named
    // through a run of "./": the walk opens each entry relative to its
    // directory and reads them, so the list is found there, and a loop there
    // is unreadable as ever.
    const auto padded = [&](const std::string &top) {
        std::string name = dir.at(top);
        // Each "/." adds two characters and still names the same directory. With PATH_MAX at 4096
        // the loop ends at 3994 or 3995 characters, so the name alone still fits in one open, but
        // not with the long directory below it.
        while (name.size() + 2 < PATH_MAX - 100)
            name += "/.";
        return name;
    };
    // Short enough for one directory entry, where Linux allows 255 bytes, and long enough to take
    // a padded name past PATH_MAX: 3994 + 200 is 4194.
    const std::string level(200, 'd');
    dir.write("far/" + level + "/https%3A%2F%2Fexample.org%2Fstaff", "/C=XY/CN=Ann\n");
    // Without this the next check could pass on a path of ordinary length and would prove nothing
    // about long ones.
    ASSERT_GE(padded("far").size() + level.size() + 40, std::size_t{PATH_MAX});
    seen = lint(file, padded("far").c_str(), worst);
    EXPECT_TRUE(seen.empty()) << describe(seen);
    dir.mkdir("farloop/" + level);
    // The link is made through the short name; only the lint is given the padded one.
    ASSERT_EQ(::symlink("loop", dir.at("farloop/" + level + "/loop").c_str()), 0);
    seen = lint(file, padded("farloop").c_str(), worst);
    ASSERT_EQ(seen.size(), 1u) << describe(seen);
    EXPECT_EQ(seen[0].code, "dn-list-unreadable");
    // Without directories the lists are not looked for.
    EXPECT_TRUE(lint(file, nullptr, worst).empty());
    // worst was overwritten by the lint call just above, so the error from the loop is gone.
    EXPECT_EQ(worst, 0);

    // A directory where a file is wanted, and a file in a directory that does not exist. Both are
    // reported as one finding of error severity, not as a failed call.
    for (const std::string &bad : {dir.mkdir("d/.kobl"), dir.at("missing/.kobl")}) {
        seen = lint(bad, nullptr, worst);
        ASSERT_EQ(seen.size(), 1u) << bad;
        EXPECT_EQ(seen[0].severity, TOLV_LINT_ERROR);
        EXPECT_EQ(worst, TOLV_LINT_ERROR);
    }
    // A null file name or a null callback gives -1, which differs from the 0 of a run without
    // findings, so a caller can tell a call that was not carried out from one that found nothing.
    EXPECT_EQ(TOLVkoblAclLint(nullptr, nullptr, 0, collect, &seen), -1);
    EXPECT_EQ(TOLVkoblAclLint(file.c_str(), nullptr, 0, nullptr, nullptr), -1);
}

// Findings go to the call that listens, on its own thread: a load on another
// thread meanwhile reports nothing to it, and each call hears only its file.
TEST(AclLint, CallsOnSeveralThreadsHearOnlyTheirOwnFindings) {
    // Called once before the threads start, so that no thread sets up the library while another is
    // reading.
    TOLVkoblInit();
    TempDir dir;
    // Exactly one warning is expected from this file, for the unknown permission; the odd threads
    // count on that number.
    std::string noisy = dir.write(
        "n/.kobl",
        std::string(kHead) + "<entry><any-user/><allow><read/><reed/></allow></entry>\n</kobl>");
    std::string clean =
        dir.write("c/.kobl",
                  std::string(kHead) + "<entry><any-user/><allow><read/></allow></entry>\n</kobl>");
    std::vector<std::thread> threads;
    // One counter for each thread, so no two threads write to the same element and no lock is
    // needed. With std::vector<bool> neighbouring elements could share a byte, and that would no
    // longer hold.
    std::vector<int> bad(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is copied because the loop goes on changing it while the threads run. Everything else
        // is taken by reference and lives until the threads are joined.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                int worst = 0;
                // Four threads lint the clean file and load the noisy one, 50 times each, while
                // the other four lint the noisy one. A finding that reached the wrong thread would
                // show as an entry in a list that should be empty, or as a second one in a list of
                // one.
                if (t % 2 == 0) {
                    if (!lint(clean, nullptr, worst).empty() || worst != 0) ++bad[t];
                    TOLVkoblAclFree(TOLVkoblAclLoadFile(noisy.c_str()));
                } else if (lint(noisy, nullptr, worst).size() != 1 || worst != TOLV_LINT_WARNING) {
                    ++bad[t];
                }
            }
        });
    }
    // Joining comes before the counters are read and before the files are removed with the
    // TempDir.
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(bad[t], 0) << "thread " << t;
}

} // namespace
