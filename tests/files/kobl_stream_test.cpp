// SPDX-License-Identifier: Apache-2.0
// The streaming reader of own-language ACL files against the tree path: the
// same ACL or null and the same reports for every file, hand-made and
// random, with blank text kept and dropped; and the files it must leave to
// the tree path.
#include "support/load_paths.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <random>
#include <string>
#include <vector>

namespace {

using tolv_test::load_seen;
using tolv_test::Loader;
using tolv_test::streams;
using tolv_test::TempDir;

// Holds both loaders' two paths to each other on the file at `path`, with
// the calling thread's blank setting both ways.
void expect_same(const std::string &path, const std::string &what) {
    // With blanks dropped, libxml2 leaves blank text nodes out of the tree, so the tree path walks
    // a different tree in each turn while the file stays the same.
    for (int keep : {1, 0}) {
        // The call returns the former setting, which is put back at the end of the turn so that
        // neither the next turn nor a later test inherits this one.
        const int old = xmlKeepBlanksDefault(keep);
        // Both loaders get every file, whatever its language, so a file in the wrong language is
        // compared as well.
        for (Loader loader : {Loader::kobl, Loader::xacml}) {
            const tolv_test::LoadSeen tree = load_seen(path, loader, false);
            // True lets the streaming reader try first. Where it leaves the file alone, this run
            // has to fall back on the tree path without adding or losing a report.
            const tolv_test::LoadSeen streamed = load_seen(path, loader, true);
            EXPECT_EQ(streamed.acl, tree.acl) << what << " keep blanks " << keep;
            EXPECT_EQ(streamed.reports, tree.reports) << what << " keep blanks " << keep;
        }
        xmlKeepBlanksDefault(old);
    }
}

// Leaves the root element open; a document built on it ends with kTail, unless a case is meant to
// be malformed.
const std::string kHead = "<?xml version=\"1.0\"?>\n<kobl version=\"0.9.0\">\n";
const std::string kTail = "</kobl>\n";

// The body is inserted as it stands, so the document is well-formed only if the body is.
std::string in_entry(const std::string &body) {
    return kHead + "<entry>" + body + "</entry>\n" + kTail;
}

struct Case {
    const char *name;
    // A std::string and not a literal, because many documents are joined at run time and one is
    // longer than 1 MiB.
    std::string document;
    bool streams; // whether the streaming reader settles it itself
};

std::vector<Case> hand_cases() {
    const std::string blanks300(300, ' ');
    // One row in the first group is marked false. After the foo element the load is already
    // refused, but the stray "<" at the end makes the file malformed, and a malformed file is
    // reported as one that failed to open, not as one being parsed. So the reader may settle a
    // refusal only after it has read to the end. The comment after a refusal, in the second group,
    // asks for the same.
    return {
        // Every rule of the reader, read alike.
        {"typical",
         kHead +
             "  <entry>\r\n    <cred>\n      <auri>dn:/C=XY/CN=A</auri>\n"
             "      <nist-loa>2</nist-loa><delegation>1</delegation>\n    </cred>\n"
             "    <allow><read/><list/></allow>\n    <deny><write/></deny>\n  </entry>\n"
             "  <entry><person><dn>/C=XY/CN=Test User</dn></person><any-user/>"
             "<dns><hostname>*.example.org</hostname></dns>"
             "<voms><fqan>/vo/Role=x</fqan></voms><dn-list><url>https://h/l</url>"
             "</dn-list><level><nist-loa>3</nist-loa></level><auth-user/>"
             "<allow><admin/></allow></entry>\n" +
             kTail,
         true},
        {"empty root", "<kobl/>", true},
        {"empty entries", kHead + "<entry/><entry></entry><entry> \n\t</entry>" + kTail, true},
        {"levels before the auri, last one wins",
         in_entry("<cred><nist-loa>1</nist-loa><delegation>-4</delegation><auri>x</auri>"
                  "<nist-loa>7</nist-loa></cred>"),
         true},
        {"level values as strtol reads them",
         in_entry("<cred><auri>x</auri><nist-loa>  12x</nist-loa><delegation>99999999999"
                  "</delegation></cred><cred><auri>y</auri><nist-loa>-99999999999</nist-loa>"
                  "<delegation>abc</delegation></cred><cred><auri>z</auri><nist-loa/></cred>"),
         true},
        {"auri kept as written, trailing blanks trimmed",
         in_entry("<cred><auri>  dn:/C=XY/CN=A b\t\n </auri></cred><cred><auri/></cred>"), true},
        {"other children of cred passed over",
         in_entry("<cred><foo>x<bar/></foo><auri>a</auri><level/></cred>"), true},
        {"cred without auri refused", in_entry("<cred><nist-loa>1</nist-loa></cred>"), true},
        {"cred with two auri refused", in_entry("<cred><auri>a</auri><auri>b</auri></cred>"), true},
        {"unknown credential refused", in_entry("<any-user/><group>x</group>"), true},
        {"a credential type in cred passed over", in_entry("<cred><auri>a</auri><person/></cred>"),
         true},
        {"not an entry refused", kHead + "<entry/><entries/>" + kTail, true},
        {"unknown value name leaves the credential without AURI",
         in_entry("<person><dn>a</dn><cn>b</cn><dn>c</dn></person>"), true},
        {"a later value replaces, any type takes any value",
         in_entry("<person><dn>a</dn><fqan>/vo</fqan></person><any-user><dn>x</dn></any-user>"
                  "<auth-user><url>u</url></auth-user>"),
         true},
        {"typed credential without value", in_entry("<person/><dns> </dns><voms>\n</voms>"), true},
        {"values trimmed and encoded",
         in_entry("<person><dn> \t/C=XY/CN=A&amp;B &#x41;&lt;&#233;\n</dn></person>"
                  "<dns><hostname>\xc3\xa9*.x</hostname></dns>"),
         true},
        {"permission names read and others passed over",
         in_entry("<allow><read/><bogus/><write>x<y/>z</write></allow><deny/><allow><list/>"
                  "</allow><deny><admin> </admin><text/></deny>"),
         true},
        {"attributes passed over",
         "<kobl a=\"1\" b='&amp;'><entry c=\"\"><cred d=\"2\"><auri e=\"3\">x</auri></cred>"
         "<allow f=\"4\"><read g=\"5\"/></allow></entry></kobl>",
         true},
        {"refused, then malformed", kHead + "<foo/>" + kTail + "<", false},
        {"long blank runs",
         in_entry("<person>" + blanks300 + "<dn>" + blanks300 + "a" + blanks300 + "</dn>" +
                  std::string(299, '\n') + "</person>"),
         true},
        {"Latin-1 document",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><kobl><entry><person><dn>/CN=\xe9"
         "</dn></person></entry></kobl>",
         true},

        // Left to the tree path.
        {"comment in the prolog", "<!-- c -->" + in_entry("<any-user/>"), false},
        {"comment in an entry", in_entry("<any-user/><!-- c -->"), false},
        {"comment after a refusal", kHead + "<foo/><!-- c -->" + kTail, false},
        {"processing instruction", in_entry("<?p x?><any-user/>"), false},
        {"CDATA in a value", in_entry("<person><dn><![CDATA[a]]></dn></person>"), false},
        {"CDATA in a cred auri", in_entry("<cred><auri>a<![CDATA[b]]></auri></cred>"), false},
        {"document type", "<!DOCTYPE kobl>" + in_entry("<any-user/>"), false},
        {"entity declared", "<!DOCTYPE kobl [<!ENTITY e \"x\">]><kobl/>", false},
        {"entity undeclared", in_entry("<person><dn>&e;</dn></person>"), false},
        {"default namespace", "<kobl xmlns=\"urn:x\"><entry><any-user/></entry></kobl>", false},
        {"prefixed element", "<k:kobl xmlns:k=\"urn:x\"><k:entry/></k:kobl>", false},
        {"prefixed attribute", in_entry("<any-user xml:space=\"preserve\"> </any-user>"), false},
        {"text in the root", kHead + "x<entry/>" + kTail, false},
        {"text in an entry", in_entry("<any-user/>x"), false},
        {"text in a permission set", in_entry("<allow>read</allow>"), false},
        {"text in a typed credential", in_entry("<person>dn</person>"), false},
        {"text in cred", in_entry("<cred>x<auri>a</auri></cred>"), false},
        {"element in a value", in_entry("<person><dn>a<b/>c</dn></person>"), false},
        {"element in an auri", in_entry("<cred><auri>a <b/> c</auri></cred>"), false},
        {"element in a level", in_entry("<cred><auri>a</auri><nist-loa><b/>2</nist-loa></cred>"),
         false},
        {"the other language", "<Policy><Target/></Policy>", false},
        {"an unknown root", "<acl/>", false},
        {"not well-formed", kHead + "<entry>", false},
        {"empty file", "", false},
        // Just beyond the 1 MiB the streaming reader takes in one text, which
        // the tree path decides alone; no longer, since under valgrind each
        // of the loads of such a case takes seconds.
        {"huge text",
         in_entry("<person><dn>" + std::string((1 << 20) + 16, 'a') + "</dn></person>"), false},
    };
}

// Makes no TOLVkoblInit call of its own; HandCasesAfterInit repeats the same rows after one.
TEST(KoblStream, HandCasesReadAsTheTreePathReadsThem) {
    TempDir dir;
    int n = 0;
    for (const Case &c : hand_cases()) {
        const std::string path = dir.write("c" + std::to_string(n++) + ".kobl", c.document);
        // Needed beside the comparison: if the streaming reader left every file alone, both runs
        // would take the tree path and agree without testing anything.
        EXPECT_EQ(streams(path), c.streams) << c.name;
        expect_same(path, c.name);
    }
}

TEST(KoblStream, FilesThatCannotBeReadAreLeftToTheTreePath) {
    TempDir dir;
    const std::string folder = dir.mkdir("d");
    const std::string missing = dir.at("missing");
    // The two fail at different steps: on Linux a directory can be opened for reading and fails at
    // the read, while a missing file fails at the open.
    for (const std::string &path : {folder, missing}) {
        EXPECT_FALSE(streams(path)) << path;
        expect_same(path, path);
    }
}

// Blank text dropped for the whole process, as TOLVkoblInit asks.
TEST(KoblStream, HandCasesAfterInit) {
    // Has to succeed, or the rest would only repeat the first test under the same settings.
    ASSERT_EQ(TOLVkoblInit(), 1);
    TempDir dir;
    int n = 0;
    for (const Case &c : hand_cases()) {
        const std::string path = dir.write("c" + std::to_string(n++) + ".kobl", c.document);
        // This call runs under the blank setting that TOLVkoblInit left, whereas expect_same sets
        // its own for each of its turns.
        EXPECT_EQ(streams(path), c.streams) << c.name;
        expect_same(path, c.name);
    }
}

// Random documents from the language's names with noise between them.
class Generator {
  public:
    // A seed repeats its documents from run to run. The standard fixes the engine's numbers but
    // not how uniform_int_distribution maps them, so another standard library may give other
    // documents.
    explicit Generator(unsigned seed) : rng_(seed) {}

    // About half the documents begin with an XML declaration. The root is written at depth 0, and
    // everything below it follows from there.
    std::string document() {
        std::string out = pick(2) ? "<?xml version=\"1.0\"?>" : "";
        out += blank();
        element(out, 0);
        return out + blank();
    }

    // Makes one to three random edits on its own copy of the text. The result is often malformed,
    // which is wanted: the two paths must agree on such files too.
    std::string mutate(std::string text) {
        const int edits = 1 + static_cast<int>(below(3));
        // An erase can empty the text, and then the loop must stop, because below(0) has no valid
        // range.
        for (int i = 0; i < edits && !text.empty(); ++i) {
            const std::size_t at = below(text.size());
            // Some pieces, such as the comment, the CDATA section and the undeclared entity, are
            // things the streaming reader must leave to the tree path; others, such as a lone "<"
            // or end tag, mostly break the document.
            static const char *const kPieces[] = {
                "<",       ">",        "/", "&amp;", "&#10;", "<!--c-->",       "<![CDATA[x]]>",
                "<entry>", "</entry>", " ", "\n",    "x",     "<auri>a</auri>", "\xc3\xa9",
                "&e;",     "'\""};
            switch (below(4)) {
            case 0:
                // Takes away one to eight characters; erase stops by itself at the end of the
                // text.
                text.erase(at, 1 + below(8));
                break;
            case 1:
                text.insert(at, kPieces[below(std::size(kPieces))]);
                break;
            case 2:
                // Any byte value can come up, including zero and bytes that are not valid UTF-8.
                text[at] = static_cast<char>(below(256));
                break;
            default: {
                // Copies up to 39 characters from one place to another, which can double a tag or
                // an attribute. substr makes its copy before the text is changed.
                const std::size_t from = below(text.size());
                text.insert(at, text.substr(from, below(40)));
            }
            }
        }
        return text;
    }

  private:
    // Gives 0 to n - 1. n must not be 0, since n - 1 would then wrap round to the largest size_t.
    std::size_t below(std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
    }
    // True once in one_in draws on average, so pick(8) holds for one element in eight.
    bool pick(int one_in) { return below(static_cast<std::size_t>(one_in)) == 0; }

    std::string blank() {
        // The character reference is blank text inside the root but is not allowed outside it. As
        // document puts a blank at both ends, this alone makes about 13 documents in 49 malformed,
        // which is 1 - 6/7 * 6/7.
        static const char *const kBlanks[] = {"", "", " ", "\n", "\r\n  ", "\t", "&#32;"};
        return kBlanks[below(std::size(kBlanks))];
    }

    std::string text() {
        static const char *const kTexts[] = {"",   "a",   " /C=XY/CN=A B ", "&amp;",    "&lt;x&gt;",
                                             "12", " -3", "99999999999",    "\xc3\xa9", "&#x41;",
                                             "*",  "\n",  "kobl:any-user"};
        std::string out;
        // Joins up to two pieces, so numbers also meet other text: "12" and "a" give "12a", where
        // reading a number stops early, while "a" and "12" give text that does not start with a
        // number at all.
        for (std::size_t i = below(3); i > 0; --i)
            out += kTexts[below(std::size(kTexts))];
        return out;
    }

    // Depth decides the kind of name: root, entry, child of an entry, and from there on whatever
    // suits the parent.
    std::string name(int depth, const std::string &parent) {
        // Repeated names act as weights. One root in nine is of the other language, one child of
        // the root in nine is not an entry, and three of the nine children of an entry are cred.
        static const char *const kByDepth[][9] = {
            {"kobl", "kobl", "kobl", "kobl", "kobl", "kobl", "kobl", "kobl", "Policy"},
            {"entry", "entry", "entry", "entry", "entry", "entry", "entry", "entry", "entries"},
            {"cred", "cred", "allow", "deny", "person", "level", "dns", "any-user", "cred"},
        };
        if (depth < 3) return kByDepth[depth][below(9)];
        // Leaves out auri, because element places that one itself and so controls how many a cred
        // gets.
        static const char *const kInCred[] = {"nist-loa", "delegation", "nist-loa", "cn"};
        static const char *const kInSet[] = {"read", "write", "list", "admin", "bogus"};
        static const char *const kValues[] = {"dn", "fqan", "url", "hostname", "nist-loa", "cn"};
        if (parent == "cred") return kInCred[below(std::size(kInCred))];
        if (parent == "allow" || parent == "deny") return kInSet[below(std::size(kInSet))];
        return kValues[below(std::size(kValues))];
    }

    // Appends one element to out. At depths 0 to 2 it calls itself for the children; at depth 3 it
    // writes text instead, and there the recursion ends.
    void element(std::string &out, int depth, const std::string &parent = "") {
        const std::string n = name(depth, parent);
        out += "<" + n;
        if (pick(8)) out += " v=\"1\"";
        // Kept rare because a default namespace sends the whole file to the tree path, however
        // harmless the rest of it is.
        if (pick(200)) out += " xmlns=\"urn:x\"";
        // Up to five children for the root and up to three for the others.
        const std::size_t children = depth >= 4 ? 0 : below(depth == 0 ? 6 : 4);
        // One <auri> in most <cred>, so that levels are read often.
        const std::size_t auri_at = n == "cred" && !pick(10) ? below(children + 1) : 99;
        // 99 means that no auri is placed; the loop below never reaches it, since there are at
        // most five children. An element with nothing to hold is written as one empty tag half the
        // time and as a pair of tags otherwise, two forms that must read alike.
        if (children == 0 && auri_at == 99 && pick(2)) {
            out += "/>";
            return;
        }
        out += ">";
        if (depth >= 3) {
            out += text();
            // An element inside a value, like the comment on the next line, leaves the file to the
            // tree path; at one in a hundred, enough documents are still streamed.
            if (pick(100)) out += "<b/>";
            if (pick(100)) out += "<!--c-->";
        } else {
            // Runs one step past the last child, so that the auri can also come after all of them:
            // with two children its place is 0, 1 or 2. The break then keeps that extra step from
            // adding a child.
            for (std::size_t i = 0; i <= children; ++i) {
                if (i == auri_at) out += "<auri>" + text() + "</auri>";
                if (i == children) break;
                out += blank();
                if (pick(100)) out += text();
                element(out, depth + 1, n);
            }
            out += blank();
        }
        out += "</" + n + ">";
    }

    // Every draw advances this one engine, so adding or moving a draw anywhere changes all the
    // documents that follow.
    std::mt19937 rng_;
};

TEST(KoblStream, RandomAndMutatedDocumentsReadAsTheTreePathReadsThem) {
    TempDir dir;
    // Fixed, so that a failing document comes up again in the next run.
    Generator gen(20261221);
    const std::string path = dir.at("r.kobl");
    int streamed = 0, accepted = 0;
    // The limits at the end are fractions of this number, so they follow whatever rounds gives
    // back.
    const int kDocuments = tolv_test::rounds(4000);
    for (int i = 0; i < kDocuments; ++i) {
        std::string doc = gen.document();
        // Odd rounds are damaged and even ones stay as generated, so both kinds make up half of
        // the run.
        if (i % 2 == 1) doc = gen.mutate(doc);
        tolv_test::write_file(path, doc);
        if (streams(path)) {
            ++streamed;
            // Counted only for files the streaming reader settles, so that the two counters can be
            // compared at the end.
            TOLVkoblAcl *acl = TOLVkoblAclLoadFile(path.c_str());
            accepted += acl != nullptr;
            TOLVkoblAclFree(acl);
        }
        expect_same(path, doc);
        // A failed EXPECT does not end the test, and the documents after it would bury the one
        // that matters; its text is already in the message.
        if (HasFailure()) break;
    }
    // The comparison means something only when both paths were taken often,
    // and the streaming reader accepted as well as refused.
    EXPECT_GT(streamed, kDocuments / 5);
    // With 4000 documents, more than 800 and fewer than 3600 have to be streamed.
    EXPECT_LT(streamed, kDocuments * 9 / 10);
    // Of 1000 streamed files, for example, more than 100 must load and at least one must be
    // refused.
    EXPECT_GT(accepted, streamed / 10);
    EXPECT_LT(accepted, streamed);
    std::printf("%d of %d documents streamed, %d of them accepted\n", streamed, kDocuments,
                accepted);
}

} // namespace
