// The board's identity: serials, region, junior test, capability flags, SMB switch, and the
// partition tool's geometry.
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "oblib_file.h"
#include "orbo_board.h"
#include "simboard.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;

TEST(Serial, ReadsUpToTheNewlineWithinTheBuffer) {
    TempRoot root;
    root.Write("/proc/sys/kernel/orbo_serial", "1130LMN001\n");
    root.Write("/proc/sys/kernel/orbo_custom_serial", "CUSTOM-7\nrest\n");
    char buf[32];
    ASSERT_EQ(ORBOSerialGet(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "1130LMN001");
    ASSERT_EQ(ORBOCustomSerialGet(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "CUSTOM-7");
    // A 5-byte buffer holds four characters and the terminating NUL, so the serial is cut to
    // "1130".
    char small[5];
    ASSERT_EQ(ORBOSerialGet(small, sizeof small), 0);
    EXPECT_STREQ(small, "1130");
    // A null buffer and a zero size each return -1 and log their own message to /var/log/messages
    // inside the root.
    EXPECT_EQ(ORBOSerialGet(nullptr, 5), -1);
    EXPECT_EQ(ORBOSerialGet(buf, 0), -1);
    EXPECT_NE(root.Read("/var/log/messages").find("szSerial can't be null"), std::string::npos);
    EXPECT_NE(root.Read("/var/log/messages").find("cbSize(0) must be large than 0"), std::string::npos);
}

TEST(Serial, Region) {
    TempRoot root;
    EXPECT_EQ(ORBOSerialRegionGet(), -1);  // no serial file
    EXPECT_NE(root.Read("/var/log/messages").find("Failed to get serial number from flash."),
              std::string::npos);
    root.Write("/proc/sys/kernel/orbo_serial", "1130MMN001\n");
    // The two serials differ only in their fifth character, which moves the region from 77 to 0.
    EXPECT_EQ(ORBOSerialRegionGet(), 77);
    root.Write("/proc/sys/kernel/orbo_serial", "1130LMN001\n");
    EXPECT_EQ(ORBOSerialRegionGet(), 0);
}

// Each case describes one settings and hardware setup and the junior result it must give.
struct JuniorCase {
    const char* unique;   // null: no key
    const char* hw;       // null: no hardware version file
    int junior;
};

class Junior : public testing::TestWithParam<JuniorCase> {};

TEST_P(Junior, Decides) {
    const JuniorCase& c = GetParam();
    TempRoot root;
    // With no unique value, the settings file still exists but holds only an unrelated key.
    root.Write("/etc.defaults/orboinfo.conf",
               c.unique ? std::string("unique=\"") + c.unique + "\"\n" : "other=1\n");
    if (c.hw) root.Write("/proc/sys/kernel/orbo_hw_version", c.hw);
    EXPECT_EQ(ORBOIsJuniorModel(), c.junior);
}

// From the rows: a unique value starting with sdkdebug, or one ending in _junior, is junior
// whatever the hardware. korvanta_powerpc_2hd is junior only when the hardware version ends in -j,
// with or without a newline. "-j-x" and a missing file are not junior, and neither is a missing or
// too-short unique value.
INSTANTIATE_TEST_SUITE_P(
    Table, Junior,
    testing::Values(JuniorCase{"sdkdebug", "M20-1\n", 1},
                    JuniorCase{"sdkdebug_anything", nullptr, 1},
                    JuniorCase{"korvanta_powerpc_junior", "M20-1\n", 1},
                    JuniorCase{"korvanta_powerpc_2hd", "M20-1-j\n", 1},
                    JuniorCase{"korvanta_powerpc_2hd", "M20-1-j", 1},
                    JuniorCase{"korvanta_powerpc_2hd", "M20-1\n", 0},
                    JuniorCase{"korvanta_powerpc_2hd", "-j-x\n", 0},
                    JuniorCase{"korvanta_powerpc_2hd", nullptr, 0},
                    JuniorCase{"short", "M20-1-j\n", 0},  // under 6 characters: never junior
                    JuniorCase{nullptr, "M20-1-j\n", 0}));

// Each test runs in a process of its own under CTest, so the flags are read for the first time
// here.
TEST(CapabilityFlags, RaidYesInAnyCase) {
    TempRoot root;
    root.Write("/etc.defaults/orboinfo.conf", "supportraid=\"YES\"\nguestsupport=\"No\"\n");
    EXPECT_EQ(ORBOIsRaidSupported(), 1);
    EXPECT_EQ(ORBOIsGuestSupported(), 1);  // only "no" exactly turns guests off
    // Cached for the life of the process.
    root.Write("/etc.defaults/orboinfo.conf", "supportraid=\"no\"\nguestsupport=\"no\"\n");
    // The settings file now says no, yet the results still match the first read.
    EXPECT_EQ(ORBOIsRaidSupported(), 1);
    EXPECT_EQ(ORBOIsGuestSupported(), 1);
}

// In a fresh process, the over-long supportraid value leaves RAID off. guestsupport="no" in
// lowercase turns guests off.
TEST(CapabilityFlags, DefaultsWhenUnreadable) {
    TempRoot root;
    // "supportraid" too long for its 5-byte buffer: RAID stays off.
    root.Write("/etc.defaults/orboinfo.conf", "supportraid=\"yes please\"\nguestsupport=\"no\"\n");
    EXPECT_EQ(ORBOIsRaidSupported(), 0);
    EXPECT_EQ(ORBOIsGuestSupported(), 0);
}

TEST(SmbEnabled, ReadsRunsambaUnderTheSharedSettingsLock) {
    TempRoot root;
    root.Write("/etc/orboinfo.conf", "runsamba=\"Yes\"\n");
    EXPECT_EQ(ORBOIsSMBEnabled(), 1);
    root.Write("/etc/orboinfo.conf", "runsamba=\"no\"\n");
    EXPECT_EQ(ORBOIsSMBEnabled(), 0);
    // Inside a caller that holds the settings lock the query nests, and leaves the caller's
    // hold in place.
    root.Write("/etc/orboinfo.conf", "runsamba=\"yes\"\n");
    // The parent takes the lock with value 0x806 before the query, so ORBOIsSMBEnabled runs while
    // a hold is in place.
    ASSERT_EQ(OBLIBFileLock(0x806, 0), 0);
    EXPECT_EQ(ORBOIsSMBEnabled(), 1);
    pid_t other = fork();
    if (other == 0) {
        // The child drops whatever lock state it has, so its attempt at 0x805 depends only on the
        // parent's hold.
        OBLIBFileUnlockAll();
        _exit(OBLIBFileLock(0x805, 0) == 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(other, &status, 0);
    // An exit status of 0 means the child could not take 0x805. So the parent's hold was still in
    // force after ORBOIsSMBEnabled returned, and 0x800 then releases it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(OBLIBFileUnlock(0x800), 0);
}

TEST(DiskPartition, ParsesThePartitionToolsFirstLine) {
    TempRoot root;
    orbo::sim::BoardSpec spec;
    // The entries give start sector, size and type, as the expectations below confirm: hda1 yields
    // a size of 273042, a start of 63 and type 0x83.
    spec.disk["hda1"] = {63, 273042, 0x83};
    spec.disk["hda3"] = {1333332, 100000, 0xfd};
    std::string error;
    ASSERT_TRUE(orbo::sim::BuildBoard(root.dir(), spec, &error)) << error;
    unsigned long long start = 0;
    unsigned type = 0;
    // The return value is the partition size, and the start and type come back through the
    // pointers.
    EXPECT_EQ(ORBODiskPartitionGet(1, "hda", &start, &type), 273042);
    EXPECT_EQ(start, 63u);
    EXPECT_EQ(type, 0x83u);
    // A name already starting with /dev/ gives the same /dev/hda as plain "hda".
    EXPECT_EQ(ORBODiskPartitionGet(3, "/dev/hda", &start, &type), 100000);
    EXPECT_EQ(start, 1333332u);
    EXPECT_EQ(type, 0xfdu);
    // No partition 2 is defined, so the tool prints nothing and the call fails.
    EXPECT_EQ(ORBODiskPartitionGet(2, "hda", &start, &type), -1);  // tool prints nothing
    EXPECT_EQ(ORBODiskPartitionGet(0, "hda", &start, &type), -1);
    EXPECT_EQ(ORBODiskPartitionGet(1, nullptr, &start, &type), -1);
    // The device name reaches the tool as one word, whatever it holds.
    EXPECT_EQ(ORBODiskPartitionGet(1, "hda; touch /tmp/owned", &start, &type), -1);
    // The absent file shows the device name was never run through a shell.
    EXPECT_FALSE(root.Exists("/tmp/owned"));
    auto calls = orbo::sim::StandinCalls(root.dir());
    ASSERT_FALSE(calls.empty());
    // The first recorded invocation is the hda1 query, and the last is the hostile name, passed
    // unchanged as one argument.
    EXPECT_EQ(calls.front(), "sfdisk -l -uS -N1 /dev/hda");
    EXPECT_EQ(calls.back(), "sfdisk -l -uS -N1 /dev/hda; touch /tmp/owned");
}

}  // namespace
