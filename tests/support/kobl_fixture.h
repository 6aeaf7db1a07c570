// SPDX-License-Identifier: Apache-2.0
// ACL documents of the library's own language that the fault-injection tests
// load while calls fail, each with what describe_acl says of it read whole.
#ifndef TOLV_SUPPORT_KOBL_FIXTURE_H
#define TOLV_SUPPORT_KOBL_FIXTURE_H

namespace tolv_test {

// Read by both readers, the streaming one too: a level of assurance beside an
// AURI, every user beside a DN (whose blank its AURI writes as "+"), lines
// between the elements.
inline constexpr char kKobl[] =
    "<?xml version=\"1.0\"?>\n<kobl version=\"0.9.0\">\n<entry>\n<cred>\n"
    "<nist-loa>2</nist-loa><auri>dn:/C=XY/CN=A</auri>\n</cred>\n<allow><read/><write/></allow>\n"
    "</entry>\n<entry><any-user/><person><dn>/C=XY/CN=Test User</dn></person>"
    "<deny><admin/></deny></entry>\n</kobl>\n";
inline constexpr char kKoblRead[] = "{9/0 dn:/C=XY/CN=A}{0/16 kobl:any-user dn:/C=XY/CN=Test+User}";

// For the tree path: a comment splits an AURI's text in two, which the
// streaming reader leaves to the tree.
inline constexpr char kKoblSplitText[] =
    "<?xml version=\"1.0\"?>\n<kobl version=\"0.9.0\">\n<entry>\n<cred>\n"
    "<auri>dn:/C=XY/CN=<!-- split -->A</auri>\n</cred>\n"
    "<allow><read/><write/></allow>\n</entry>\n"
    "<entry><person><dn>/C=XY/CN=Test User</dn></person><deny><admin/></deny>"
    "</entry>\n<entry><any-user/><deny><write/></deny></entry>\n</kobl>\n";
inline constexpr char kKoblSplitTextRead[] =
    "{9/0 dn:/C=XY/CN=A}{0/16 dn:/C=XY/CN=Test+User}{0/8 kobl:any-user}";

} // namespace tolv_test

#endif
