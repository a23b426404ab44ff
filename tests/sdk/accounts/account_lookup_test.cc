// Account lookups answer from the system root's own files, never from the host's accounts.
#include <gtest/gtest.h>

#include "accounts/account_lookup.h"
#include "temp_root.h"

namespace {

using namespace orbo::sdk;

TEST(AccountLookup, AnswersFromTheRootsOwnFiles) {
    orbo::test::TempRoot root;
    root.Write("/etc/passwd",
               "root:x:0:0:Simulated root:/root:/bin/sh\nalice:x:1100:100:A:/h/a:/bin/sh\n");
    root.Write("/etc/group", "root:x:0:\nusers:x:100:alice,bob\n");
    PasswdEntry pw;
    ASSERT_TRUE(LookupPasswdByName("root", &pw));
    EXPECT_EQ(pw.gecos, "Simulated root");
    ASSERT_TRUE(LookupPasswdByUid(1100, &pw));
    EXPECT_EQ(pw.name, "alice");
    EXPECT_FALSE(LookupPasswdByName("daemon", &pw));  // the host has one; the root has not
    GroupEntry gr;
    ASSERT_TRUE(LookupGroupByGid(100, &gr));
    EXPECT_EQ(gr.name, "users");
    EXPECT_EQ(gr.members, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_FALSE(LookupGroupByName("daemon", &gr));
    int n = 0;
    EXPECT_TRUE(EnumPasswd([&](const PasswdEntry&) { return ++n < 10; }));
    EXPECT_EQ(n, 2);
}

}  // namespace
