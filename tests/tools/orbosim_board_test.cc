// orbosim board: the tool makes a root in which the library reads and writes the appliance's
// files.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "orbo_board.h"
#include "orbo_group.h"
#include "orbo_passwd.h"
#include "orbo_share.h"
#include "orbo_user.h"
#include "run_orbosim.h"
#include "temp_root.h"

namespace {

using Result = orbo::test::OrbosimResult;
using orbo::test::Orbosim;

TEST(OrbosimBoard, MakesARootTheLibraryWorksIn) {
    orbo::test::TempRoot root;
    // The options set build 284, a junior model, no initrd, uptime 301, an absent driver buffer
    // and an eth0_mtu setting of 9000.
    Result r = Orbosim("board " + root.dir() +
                       " --junior --build 284 --model korvanta_powerpc_m20+_1hd"
                       " --no-initrd --uptime 301 --driver-buffer absent --setting eth0_mtu=9000");
    ASSERT_EQ(r.status, 0) << r.out;
    // The tool wrote the root in another process, so the library's platform state is reset before
    // it reads the new files.
    orbo::platform::ResetForTesting();
    char v[64];
    ASSERT_GT(OBLIBFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", v, sizeof v, 0), 0);
    EXPECT_STREQ(v, "284");
    ASSERT_GT(OBLIBFileGetKeyValue("/etc.defaults/VERSION", "majorversion", v, sizeof v, 0), 0);
    EXPECT_STREQ(v, "2");
    ASSERT_GT(OBLIBFileGetKeyValue("/etc.defaults/orboinfo.conf", "unique", v, sizeof v, 0), 0);
    EXPECT_STREQ(v, "korvanta_powerpc_m20+_1hd");
    EXPECT_EQ(ORBOIsJuniorModel(), 1);
    EXPECT_FALSE(root.Exists("/initrd"));
    // Writing 1500 must replace the 9000 set by --setting in /etc/orboinfo.conf.
    EXPECT_EQ(ORBOINFOSetKeyValue("eth0_mtu", "1500"), 0);
    EXPECT_EQ(OBLIBFileKeyValueIs("/etc/orboinfo.conf", "eth0_mtu", "1500"), 1);
    char serial[32];
    ASSERT_EQ(ORBOSerialGet(serial, sizeof serial), 0);
    // No --serial was given, so this is the board's default serial.
    EXPECT_STREQ(serial, "1130LMN00042");
    double up = 0;
    ASSERT_EQ(orbo::platform::Get().Uptime(&up), 0);
    EXPECT_EQ(up, 301);
    // With --driver-buffer absent, the driver buffer call fails with -1.
    EXPECT_EQ(orbo::platform::Get().MtdDriverBufferCall(1), -1);
    // The stand-ins answer and record their calls.
    EXPECT_EQ(OBLIBProcExec("/usr/orbo/etc/rc.d/S20pgsql.sh", "start", nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(root.Read("/orbosim/commands.log"), "S20pgsql.sh start\n");
}

TEST(OrbosimBoard, AccountsWithGeneratedUsers) {
    orbo::test::TempRoot root;
    Result r = Orbosim("board " + root.dir() + " --users 3");
    ASSERT_EQ(r.status, 0) << r.out;
    orbo::platform::ResetForTesting();
    ORBOUSER* user = nullptr;
    // admin is uid 1024 with privilege 31; uid 1028 holds the generated user0003.
    ASSERT_EQ(ORBOUserGetByUid(1024, &user), 0);
    EXPECT_STREQ(user->szName, "admin");
    EXPECT_EQ(user->privilege, 31);
    ASSERT_EQ(ORBOUserGetByUid(1028, &user), 0);
    EXPECT_STREQ(user->szName, "user0003");
    // Its stored hash is the one its password gives.
    EXPECT_STREQ(SzSDKIWrapMD5Encrypt("pw-user0003!", user->szPasswd), user->szPasswd);
    std::free(user);
    // The account file must hold the record-index marker for uid 1028, and smbpasswd must hold a
    // line for user0003 with that uid.
    EXPECT_NE(root.Read("/etc/orbouser.conf").find("#$_@UID__INDEX@_$1028$\n# record user misc"),
              std::string::npos);
    EXPECT_NE(root.Read("/usr/orbo/etc/private/smbpasswd").find("user0003:1028:"),
              std::string::npos);
}

TEST(OrbosimBoard, StandInExitStatus) {
    orbo::test::TempRoot root;
    ASSERT_EQ(Orbosim("board " + root.dir() + " --standin-exit S84rsyncd.sh=3").status, 0);
    orbo::platform::ResetForTesting();
    EXPECT_EQ(OBLIBProcExec("/usr/orbo/etc/rc.d/S84rsyncd.sh", "stop", nullptr, nullptr, nullptr),
              3);
}

TEST(OrbosimBoard, HelpDocumentsEveryOptionAndTheDescription) {
    Result r = Orbosim("board --help");
    EXPECT_EQ(r.status, 0);
    for (const char* word :
         {"--model",         "--major",           "--minor",     "--buildphase",
          "--build",         "--junior",          "--standard",  "--hw-version",
          "--serial",        "--custom-serial",   "--no-initrd", "--raid",
          "--default",       "--setting",         "--uptime",    "--users",
          "--groups",        "--shares",          "--security",  "--no-accounts",
          "--driver-buffer", "--flash-type-call", "--flash",     "--writeable-free-kb",
          "--partition",     "--standin-exit",    "--keys",      "--revoked",
          "[kernel]",        "[fs PATH]",         "[disk]",      "[standin]"}) {
        // Each option and each description section name must appear somewhere in the help output.
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
}

TEST(OrbosimBoard, GroupsSharesAndDomainMembershipReadThroughTheLibrary) {
    orbo::test::TempRoot root;
    // --security ads turns domain membership on; the groups and shares come from the generated
    // users.
    ASSERT_EQ(Orbosim("board " + root.dir() +
                      " --users 10 --groups 3 --shares 2 --security ads --setting runsamba=yes")
                  .status,
              0);
    orbo::platform::ResetForTesting();
    EXPECT_EQ(ORBOUserDomainIsEnabled(), 1);
    ORBOGROUP* g = nullptr;
    // On failure, the library's last error code is printed in hex.
    ASSERT_EQ(ORBOGroupGet("group0003", &g), 0) << std::hex << OBLIBLastErrorGet();
    // group0003 has gid 65538 and user0003 as its first member; the domain group EXAMPLE\staff is
    // reported as ORBO_GROUP_DOMAIN.
    EXPECT_EQ(g->gid, 65538);
    EXPECT_STREQ(g->members[0], "user0003");
    ASSERT_EQ(ORBOGroupGet("EXAMPLE\\staff", &g), 0);
    EXPECT_EQ(g->groupType, ORBO_GROUP_DOMAIN);
    std::free(g);
    OBLIBSzList* list = PslOBLIBSzListAlloc(0);
    EXPECT_EQ(ORBOShareEnum(&list, ORBO_SHARE_KIND_LOCAL), 5);  // public, homes, photo, 2 made
    OBLIBSzListFree(list);
    ORBOSHARE* s = nullptr;
    ASSERT_EQ(ORBOShareGet("share0002", &s), 0);
    // share0002's write list names group0002 with the @ group prefix.
    EXPECT_STREQ(s->szWriteList, "@group0002");
    std::free(s);
}

TEST(OrbosimBoard, BadOptionsAreRefused) {
    orbo::test::TempRoot root;
    for (const char* args : {"--uptime soon", "--driver-buffer maybe", "--partition hda1=1",
                             "--flash nand", "--bogus", "--model"}) {
        // Every bad option, including --model with no value, exits with 2 and a message starting
        // "orbosim board:".
        Result r = Orbosim("board " + root.dir() + " " + args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.out.find("orbosim board:"), std::string::npos) << args;
    }
}

}  // namespace
