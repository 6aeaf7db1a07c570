// SPDX-License-Identifier: Apache-2.0
// Loading ACL files through the one local loader: choice of reader by root
// element, no network and no external DTD or entity whatever the host's
// libxml2 defaults, blank text as xmlParseFile leaves it, regular files only.
#include "tolv_kobl/kobl_internal.h"

#include "xacml/xacml_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <libxml/globals.h>
#include <libxml/parser.h>

namespace {

using namespace xacml_test;
using tolv_test::TempDir;

using Loader = TOLVkoblAcl *(*)(const char *);
constexpr Loader kLoaders[] = {TOLVxacmlAclLoadFile, TOLVkoblAclLoadFile};

std::string load_summary(Loader load, const std::string &name) {
    TOLVkoblAcl *acl = load(name.c_str());
    std::string out = summary(acl);
    TOLVkoblAclFree(acl);
    return out;
}

// What a web server's other modules may have switched on process-wide.
void turn_on_host_defaults() {
    xmlSubstituteEntitiesDefault(1);
    xmlLoadExtDtdDefaultValue = XML_DETECT_IDS | XML_COMPLETE_ATTRS;
    xmlDoValidityCheckingDefaultValue = 1;
}

// A listening socket on the loopback address that counts connections.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen on the loopback address");
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Connections accepted within a short wait.
    int connections() const {
        int count = 0;
        pollfd p{fd_, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            ::close(c);
            ++count;
        }
        return count;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Runs `body` in a child whose alarm ends a load that waits on the network
// (the listener accepts nothing, so a fetch would hang).
tolv_test::ChildResult in_child_with_alarm(const std::function<int()> &body) {
    return tolv_test::run_in_child([&] {
        ::alarm(tolv_test::kHangSeconds);
        return body();
    });
}

class XacmlLoad : public ::testing::Test {
  protected:
    void SetUp() override { TOLVkoblInit(); }
};

TEST_F(XacmlLoad, ReaderChosenByRootElement) {
    TempDir dir;
    const std::string xacml =
        dir.write("p.xml", policy(rule("E1A", "Permit", any_subject(), action("read")) +
                                  rule("E1D", "Deny", any_subject(), action("write"))));
    const std::string kobl =
        dir.write("k.xml", "<kobl version=\"0.9.0\">\n <entry>\n  <cred><auri>dn:/X</auri></cred>\n"
                           "  <allow><read/><list/></allow>\n </entry>\n</kobl>\n");
    const std::string other = dir.write("a.xml", "<acl><entry/></acl>");
    const std::string broken = dir.write("b.xml", "<kobl><entry></kobl>");
    const std::string refused = dir.write("r.xml", "<kobl><bogus/></kobl>");
    const std::string empty = dir.write("e.xml", "");
    struct Case {
        std::string name;
        std::string expected;
    };
    for (Loader load : kLoaders)
        for (const Case &c :
             {Case{xacml, "kobl:any-user:1/8;"}, Case{kobl, "dn:/X:5/0;"}, Case{other, "refused"},
              Case{broken, "refused"}, Case{refused, "refused"}, Case{empty, "refused"},
              Case{dir.at("missing.xml"), "refused"}, Case{dir.path(), "refused"}})
            EXPECT_EQ(load_summary(load, c.name), c.expected) << c.name;
    EXPECT_EQ(TOLVxacmlAclLoadFile(nullptr), nullptr);
}

// A name with a URL scheme is a local name like any other: nothing listens
// for it on disk, and the listener sees no connection.
TEST_F(XacmlLoad, UrlNamesAreNeverFetched) {
    Listener listener;
    auto result = in_child_with_alarm([&] {
        turn_on_host_defaults();
        int failures = 0;
        for (Loader load : kLoaders)
            for (const char *path : {"/policy", "/.kobl"})
                failures += load(listener.url(path).c_str()) != nullptr;
        return failures;
    });
    EXPECT_EQ(result.signal, 0) << "the load waited on the network";
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(listener.connections(), 0);
}

// External DTDs and entities, on the network or on disk, are not loaded
// even when the host turned substitution, DTD loading and validation on: a
// document declaring an entity is refused before anything is fetched.
TEST_F(XacmlLoad, NoExternalDtdOrEntityUnderHostDefaults) {
    Listener listener;
    TempDir dir;
    // The policy without its XML declaration, to follow a DOCTYPE.
    auto bare = [](const std::string &doc) { return doc.substr(doc.find('\n') + 1); };
    dir.write("perm.txt", "read");
    dir.write("local.dtd", "<!ENTITY dtdperm \"exec\">");
    const std::string local =
        dir.write("local.xml",
                  "<!DOCTYPE Policy SYSTEM \"local.dtd\" [<!ENTITY perm SYSTEM \"perm.txt\">]>" +
                      bare(policy(rule("E1A", "Permit", any_subject(),
                                       action("&perm;") + action("&dtdperm;") + action("list")))));
    const std::string remote = dir.write(
        "remote.xml",
        "<!DOCTYPE Policy SYSTEM \"" + listener.url("/p.dtd") + "\" [<!ENTITY perm SYSTEM \"" +
            listener.url("/perm") + "\">]>" +
            bare(policy(rule("E1A", "Permit", any_subject(), action("&perm;") + action("list")))));
    const std::string kobl =
        dir.write("kobl.xml", "<!DOCTYPE kobl [<!ENTITY perm SYSTEM \"" + listener.url("/perm") +
                                  "\"><!ENTITY % ext SYSTEM \"" + listener.url("/pe") +
                                  "\"> %ext;]><kobl><entry><cred><auri>a&perm;</auri></cred>"
                                  "<allow><list/></allow></entry></kobl>");
    turn_on_host_defaults();
    // The fixture is live: the plain libxml2 parse under these defaults
    // substitutes both entities from disk.
    xmlDoc *plain = xmlParseFile(local.c_str());
    ASSERT_NE(plain, nullptr);
    TOLVkoblAcl *leaked = TOLVxacmlAclParse(plain, xmlDocGetRootElement(plain), nullptr);
    EXPECT_EQ(summary(leaked), "kobl:any-user:7/0;");
    TOLVkoblAclFree(leaked);
    xmlFreeDoc(plain);

    auto result = in_child_with_alarm([&] {
        int failures = 0;
        for (Loader load : kLoaders) {
            failures += load_summary(load, local) != "refused";
            failures += load_summary(load, remote) != "refused";
            failures += load_summary(load, kobl) != "refused";
        }
        return failures;
    });
    EXPECT_EQ(result.signal, 0) << "the load waited on the network";
    EXPECT_EQ(result.exit_code, 0) << "loads that read an external DTD or entity";
    EXPECT_EQ(listener.connections(), 0);
}

// Once TOLVkoblInit has run, the library's parses drop blank text in every
// thread, whatever the thread's own libxml2 setting: the trees are those
// xmlParseFile gives with blanks dropped.
TEST_F(XacmlLoad, BlankTextDroppedInEveryThread) {
    TempDir dir;
    const std::string file = dir.write(
        "p.xml", policy(rule("E1A", "Permit", any_subject(), action("read"))) + "<!-- after -->\n");
    const std::string spaced =
        dir.write("s.xml", "<a xml:space=\"preserve\">\n <b> </b>\n <c>\n  <d/>\n </c>\n</a>\n");
    auto dump = [](xmlDoc *doc) {
        if (doc == nullptr) return std::string("(null)");
        xmlChar *text = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &text, &size);
        std::string out(reinterpret_cast<char *>(text), static_cast<std::size_t>(size));
        xmlFree(text);
        xmlFreeDoc(doc);
        return out;
    };
    std::vector<std::string> expected;
    xmlKeepBlanksDefault(0);
    for (const std::string &name : {file, spaced})
        expected.push_back(dump(xmlParseFile(name.c_str())));
    for (int keep : {0, 1}) {
        // A fresh thread starts with libxml2's default of keeping blanks.
        std::vector<std::string> seen;
        std::thread worker([&] {
            xmlKeepBlanksDefault(keep);
            for (const std::string &name : {file, spaced})
                seen.push_back(dump(tolv::xml_load_local_file(name.c_str())));
        });
        worker.join();
        EXPECT_EQ(seen, expected) << keep;
    }
}

// A FIFO or a link to a device named like an ACL file is refused at once,
// as an unreadable file is; the child's alarm turns a hang into a failure.
TEST_F(XacmlLoad, OnlyRegularFilesAreRead) {
    TempDir dir;
    const std::string fifo = dir.at(".kobl");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    const std::string device = dir.mkdir("d") + "/.kobl";
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    const std::string linked = dir.mkdir("l") + "/.kobl";
    const std::string target = dir.write("target.xml", "<kobl><entry/></kobl>");
    ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);
    auto result = tolv_test::run_in_child([&] {
        ::alarm(tolv_test::kHangSeconds);
        int failures = 0;
        for (Loader load : kLoaders) {
            failures += load(fifo.c_str()) != nullptr;
            failures += load(device.c_str()) != nullptr;
            failures += TOLVxacmlAclLoadforFile(dir.at("d/page.html").c_str()) != nullptr;
            TOLVkoblAcl *acl = load(linked.c_str()); // a link to a regular file is read
            failures += acl == nullptr;
            TOLVkoblAclFree(acl);
        }
        return failures;
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0);
}

TEST_F(XacmlLoad, UnreadableFileIsRefused) {
    TempDir dir;
    const std::string file = dir.write("k.xml", "<kobl><entry/></kobl>");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
    auto result = tolv_test::run_in_child([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
        if (::access(file.c_str(), R_OK) == 0) return 3;
        return TOLVxacmlAclLoadFile(file.c_str()) == nullptr &&
                       TOLVkoblAclLoadFile(file.c_str()) == nullptr
                   ? 0
                   : 1;
    });
    EXPECT_EQ(result.exit_code, 0);
}

TEST_F(XacmlLoad, LoadforFileUsesTheGoverningFileOnly) {
    TempDir dir;
    dir.write("site/.kobl", policy(rule("E1A", "Permit", any_subject(), action("read"))));
    dir.write("site/docs/page.html", "x");
    dir.write("site/bad/.kobl", "<acl/>");
    dir.write("site/bad/page.html", "x");
    auto loaded = [](const std::string &path) {
        TOLVkoblAcl *acl = TOLVxacmlAclLoadforFile(path.c_str());
        std::string out = summary(acl);
        TOLVkoblAclFree(acl);
        return out;
    };
    EXPECT_EQ(loaded(dir.at("site/docs/page.html")), "kobl:any-user:1/0;");
    EXPECT_EQ(loaded(dir.at("site/bad/page.html")), "refused");
    EXPECT_EQ(loaded(""), "refused");
}

} // namespace

namespace {

// Bytes libxml2 holds at most at once, through a counting allocator with a
// size header. Set up and torn down around one load.
struct PeakMeter {
    static inline std::size_t live = 0, peak = 0;
    static constexpr std::size_t kHeader = alignof(std::max_align_t);
    static void *take(std::size_t size) {
        auto *p = static_cast<unsigned char *>(std::malloc(size + kHeader));
        if (p == nullptr) return nullptr;
        std::memcpy(p, &size, sizeof size);
        live += size;
        peak = std::max(peak, live);
        return p + kHeader;
    }
    static void give(void *q) {
        if (q == nullptr) return;
        auto *p = static_cast<unsigned char *>(q) - kHeader;
        std::size_t size;
        std::memcpy(&size, p, sizeof size);
        live -= size;
        std::free(p);
    }
    static void *resize(void *q, std::size_t size) {
        void *fresh = take(size);
        if (fresh == nullptr || q == nullptr) return fresh;
        std::size_t old;
        std::memcpy(&old, static_cast<unsigned char *>(q) - kHeader, sizeof old);
        std::memcpy(fresh, q, std::min(old, size));
        give(q);
        return fresh;
    }
    static char *copy(const char *text) {
        const std::size_t n = std::strlen(text) + 1;
        char *p = static_cast<char *>(take(n));
        if (p != nullptr) std::memcpy(p, text, n);
        return p;
    }
};

} // namespace

// One flat entity of 100,000 bytes named 10,000 times: the document is
// refused at the declaration, holding no more than reading the file takes, in
// both languages and through both loaders and lookups. Predefined entities
// and character references are read as before.
TEST_F(XacmlLoad, DeclaredEntitiesRefuseTheDocument) {
    TempDir dir;
    const std::string big(100000, 'x');
    std::string refs;
    for (int i = 0; i < 10000; ++i)
        refs += "&e;";
    const std::string decl = "<!DOCTYPE d [<!ENTITY e \"" + big + "\">]>\n";
    const std::string kobl =
        dir.write("k/.kobl", decl + "<kobl><entry><cred><auri>dn:/" + refs +
                                 "</auri></cred><allow><read/></allow></entry></kobl>");
    const std::string xacml = dir.write(
        "x/.kobl", decl + bare_policy(rule("E1A", "Permit", subject("person", "dn", "/" + refs),
                                           action("read"))));
    const std::string small =
        dir.write("s/.kobl", "<!DOCTYPE d [<!ENTITY % p \"\">]><kobl><entry><any-user/>"
                             "<allow><read/></allow></entry></kobl>");
    const std::string undeclared =
        dir.write("u/.kobl", "<!DOCTYPE kobl SYSTEM \"k.dtd\"><kobl><entry><cred>"
                             "<auri>dn:/C=XY/CN=Ann&e;</auri></cred><allow><read/></allow>"
                             "</entry></kobl>");
    dir.write("k/page.html", "x");
    for (const std::string *name : {&kobl, &xacml, &small, &undeclared}) {
        for (Loader load : kLoaders)
            EXPECT_EQ(load_summary(load, *name), "refused") << *name;
        const std::string page = name->substr(0, name->size() - 5) + "page.html";
        EXPECT_EQ(TOLVkoblAclLoadforFile(page.c_str()), nullptr) << page;
        EXPECT_EQ(TOLVxacmlAclLoadforFile(page.c_str()), nullptr) << page;
    }

    struct stat st;
    ASSERT_EQ(::stat(kobl.c_str(), &st), 0);
    xmlFreeFunc free_fn;
    xmlMallocFunc malloc_fn;
    xmlReallocFunc realloc_fn;
    xmlStrdupFunc strdup_fn;
    ASSERT_EQ(xmlMemGet(&free_fn, &malloc_fn, &realloc_fn, &strdup_fn), 0);
    for (const std::string *name : {&kobl, &xacml}) {
        // Blocks allocated before the switch must never reach the meter.
        tolv_test::ChildResult child = tolv_test::run_in_child([&] {
            xmlMemSetup(PeakMeter::give, PeakMeter::take, PeakMeter::resize, PeakMeter::copy);
            TOLVkoblAcl *acl = TOLVkoblAclLoadFile(name->c_str());
            xmlMemSetup(free_fn, malloc_fn, realloc_fn, strdup_fn);
            std::printf("%zu", PeakMeter::peak);
            return acl == nullptr ? 0 : 1;
        });
        EXPECT_EQ(child.exit_code, 0) << *name;
        // libxml2's input buffer and the declared value itself, as reading
        // the file costs; the expansion would hold 10^9 bytes.
        EXPECT_LT(std::stoull("0" + child.out), 4ull * static_cast<unsigned long long>(st.st_size))
            << *name;
    }

    const std::string plain = dir.write(
        "p.xml", "<kobl><entry><cred><auri>dn:/C=XY/O=A&amp;B&#x20;&lt;&gt;&quot;&apos;&#65;</auri>"
                 "</cred><allow><read/></allow></entry></kobl>");
    for (Loader load : kLoaders)
        EXPECT_EQ(load_summary(load, plain), "dn:/C=XY/O=A&B <>\"'A:1/0;");
}

// The library's parses print nothing, however broken the file: a link made
// into an ACL would otherwise show a line of the file it leads to.
TEST_F(XacmlLoad, ParsesPrintNothing) {
    TempDir dir;
    const std::string secret = dir.write("secret", "root:SECRET-LINE:0:0\n");
    ASSERT_EQ(::symlink(secret.c_str(), dir.at(".kobl").c_str()), 0);
    const std::string broken = dir.write("b.xml", "<kobl><entry>SECRET-TOO</kobl>");
    const std::string encoding =
        dir.write("e.xml", "<?xml version=\"1.0\" encoding=\"no-such\"?><kobl/>");
    const std::string entity = dir.write("d.xml", "<!DOCTYPE k [<!ENTITY e \"x\">]><kobl/>");
    const std::string page = dir.write("page.html", "x");
    tolv_test::ChildResult child = tolv_test::run_in_child([&] {
        // Standard error goes where the child's standard output is captured.
        if (::dup2(1, 2) < 0) return 2;
        int loaded = 0;
        for (Loader load : kLoaders)
            for (const std::string *name : {&secret, &broken, &encoding, &entity})
                loaded += load_summary(load, *name) != "refused";
        loaded += TOLVkoblAclLoadforFile(page.c_str()) != nullptr;
        loaded += TOLVxacmlAclLoadforFile(page.c_str()) != nullptr;
        return loaded;
    });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.out, "");
}
