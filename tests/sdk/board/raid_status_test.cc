// RAID status from the library against simulated md arrays: the status decision as a table,
// member states from their state and slot files, and the record of ORBORaidInfoGet.
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "oblib_error.h"
#include "orbo_raid.h"

namespace {

using orbo::sim::BoardSpec;
using orbo::sim::MdMember;
using orbo::test::Appliance;

// A member list built in memory (freed by the owner).
struct Members {
    // Each state is prepended to the list, so the head holds the last state given and the list
    // runs in reverse. calloc leaves every other field zeroed.
    explicit Members(const std::vector<int>& states) {
        for (int s : states) {
            auto* d = static_cast<ORBO_RAID_DISK*>(std::calloc(1, sizeof(ORBO_RAID_DISK)));
            d->state = s;
            d->pNext = head;
            head = d;
        }
    }
    // The list is released through the library's own free function; with no states, head stays
    // nullptr.
    ~Members() { ORBORaidDiskListFree(head); }
    ORBO_RAID_DISK* head = nullptr;
};

// `level` is the md level, `slots` is raid_disks, `states` lists the members present, and `status`
// is the expected decision.
struct DecideCase {
    const char* name;
    int level;
    int slots;
    std::vector<int> states;
    int status;
};
void PrintTo(const DecideCase& c, std::ostream* os) { *os << c.name; }

class RaidDecide : public testing::TestWithParam<DecideCase> {};

// Only level and raid_disks are set on the array. `status` starts at -1 so that a decision that
// never writes it would show up as a failure.
TEST_P(RaidDecide, FromLevelSlotsAndMemberStates) {
    const DecideCase& c = GetParam();
    mdu_array_info_t array{};
    array.level = c.level;
    array.raid_disks = c.slots;
    Members members(c.states);
    int status = -1;
    ASSERT_EQ(ORBORaidDecideStatus(&array, members.head, &status), 0);
    EXPECT_EQ(status, c.status);
}

constexpr int kSync = ORBO_RAID_DISK_IN_SYNC, kFaulty = ORBO_RAID_DISK_FAULTY,
              kError = ORBO_RAID_DISK_ERROR, kSpareSlot = ORBO_RAID_DISK_SPARE_SLOT,
              kSpare = ORBO_RAID_DISK_SPARE;
constexpr int kNormal = ORBO_RAID_NORMAL, kDegraded = ORBO_RAID_DEGRADED,
              kCrashed = ORBO_RAID_CRASHED;

// In this table, spare slots (rebuilding) do not count as in sync, and one member in error makes
// the array crashed. RAID 5 survives one missing member and RAID 6 two; for example, RAID 6 with 4
// slots and 1 in sync has 3 missing and is crashed. RAID 1 needs at least one member in sync. RAID
// 0 and linear (level -1) need all members. A spare does not count, and an empty list is crashed.
INSTANTIATE_TEST_SUITE_P(
    Table, RaidDecide,
    testing::Values(
        DecideCase{"Raid5AllInSync", 5, 3, {kSync, kSync, kSync}, kNormal},
        DecideCase{"Raid5OneFaulty", 5, 3, {kSync, kSync, kFaulty}, kDegraded},
        DecideCase{"Raid5OneMissing", 5, 3, {kSync, kSync}, kDegraded},
        DecideCase{"Raid5Rebuilding", 5, 3, {kSync, kSync, kSpareSlot}, kDegraded},
        DecideCase{"Raid5OneLeft", 5, 3, {kSync, kFaulty, kFaulty}, kCrashed},
        DecideCase{"Raid5MemberInError", 5, 3, {kSync, kSync, kError}, kCrashed},
        DecideCase{"Raid5WithSpare", 5, 3, {kSync, kSync, kSync, kSpare}, kNormal},
        DecideCase{"Raid6TwoMissing", 6, 4, {kSync, kSync, kFaulty, kFaulty}, kDegraded},
        DecideCase{"Raid6ThreeMissing", 6, 4, {kSync, kFaulty, kFaulty, kFaulty}, kCrashed},
        DecideCase{"Raid1OneOfTwo", 1, 2, {kSync, kFaulty}, kDegraded},
        DecideCase{"Raid1OneOfFour", 1, 4, {kSync}, kDegraded},
        DecideCase{"Raid1NoneInSync", 1, 2, {kFaulty, kFaulty}, kCrashed},
        DecideCase{"Raid0OneMissing", 0, 2, {kSync, kFaulty}, kCrashed},
        DecideCase{"Raid0Whole", 0, 2, {kSync, kSync}, kNormal},
        DecideCase{"LinearWhole", -1, 2, {kSync, kSync}, kNormal},
        DecideCase{"NoMembers", 1, 2, {}, kCrashed}),
    [](const testing::TestParamInfo<DecideCase>& p) { return std::string(p.param.name); });

// A null array or a null output is refused. A null member list with a valid array is accepted, as
// the NoMembers case shows.
TEST(RaidDecide, NullArgumentsAreRefused) {
    mdu_array_info_t array{};
    int status = 0;
    EXPECT_EQ(ORBORaidDecideStatus(nullptr, nullptr, &status), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(ORBORaidDecideStatus(&array, nullptr, nullptr), -1);
}

// The size is fixed at 3906250 KB, and the record later reports it in bytes, multiplied by 1024.
BoardSpec Raid(int level, int slots, std::vector<MdMember> members) {
    BoardSpec spec;
    spec.raid = true;
    spec.array.level = level;
    spec.array.slots = slots;
    spec.array.size_kb = 3906250;
    spec.array.members = std::move(members);
    return spec;
}

// `state` and `slot` are the text of the member's state and slot files.
struct MemberCase {
    std::string state;
    std::string slot;
    int expected;
};

class RaidMembers : public testing::TestWithParam<MemberCase> {};

// The single member is named sda3, and the list reports its path with /dev/ in front.
TEST_P(RaidMembers, StateFromTheStateAndSlotFiles) {
    Appliance a(Raid(1, 2, {{"sda3", GetParam().state, GetParam().slot}}));
    ORBO_RAID_DISK* list = nullptr;
    ASSERT_EQ(ORBORaidDiskListGet("/dev/md0", &list), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->szDevPath, "/dev/sda3");
    EXPECT_EQ(list->state, GetParam().expected);
    EXPECT_EQ(list->pNext, nullptr);
    ORBORaidDiskListFree(list);
}

// Here faulty wins over in_sync, and write_error gives the error state. Extra flags such as
// write_mostly, or blocked on its own, still count as in sync. A spare with slot "none" is a plain
// spare, a spare with a slot number is a spare slot, and spare together with in_sync counts as in
// sync.
INSTANTIATE_TEST_SUITE_P(
    States, RaidMembers,
    testing::Values(MemberCase{"in_sync", "", kSync}, MemberCase{"faulty", "", kFaulty},
                    MemberCase{"faulty,in_sync", "", kFaulty},
                    MemberCase{"write_error", "", kError},
                    MemberCase{"in_sync,write_mostly", "", kSync},
                    MemberCase{"blocked", "", kSync}, MemberCase{"spare", "none", kSpare},
                    MemberCase{"spare", "1", kSpareSlot},
                    MemberCase{"spare,in_sync", "none", kSync}));

// The members are sda3, sdb3 and sdc3, and the list comes back as sdc3, sdb3, sda3.
TEST(RaidMembers, ListIsInReverseDirectoryOrder) {
    Appliance a(Raid(5, 3, {{"sda3", "in_sync", ""}, {"sdb3", "faulty", ""}, {"sdc3", "in_sync", ""}}));
    ORBO_RAID_DISK* list = nullptr;
    ASSERT_EQ(ORBORaidDiskListGet("/dev/md0", &list), 0);
    std::vector<std::string> paths;
    for (ORBO_RAID_DISK* d = list; d; d = d->pNext) paths.push_back(d->szDevPath);
    EXPECT_EQ(paths, (std::vector<std::string>{"/dev/sdc3", "/dev/sdb3", "/dev/sda3"}));
    ORBORaidDiskListFree(list);
}

// A missing member state file fails the whole list with ERR_OPEN_FAILED. An empty state file fails
// it with ERR_IO_FAILED instead.
TEST(RaidMembers, AMissingStateFileFailsTheList) {
    Appliance a(Raid(1, 2, {}));
    std::remove(a.root().Path("/sys/block/md0/md/dev-sdb1/state").c_str());
    ORBO_RAID_DISK* list = nullptr;
    EXPECT_EQ(ORBORaidDiskListGet("/dev/md0", &list), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
    a.root().Write("/sys/block/md0/md/dev-sdb1/state", "");
    EXPECT_EQ(ORBORaidDiskListGet("/dev/md0", &list), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_IO_FAILED);
}

// One faulty member out of three gives RAID 5 the degraded status, as in the decision table. The
// sync text "1000 5000" becomes a progress entry with both numbers. Sizes are in bytes, and the
// first member listed is sdc3.
TEST(RaidInfo, ReadsTheWholeRecord) {
    BoardSpec spec = Raid(5, 3, {{"sda3", "in_sync", ""}, {"sdb3", "in_sync", ""}, {"sdc3", "faulty", ""}});
    spec.array.sync = "1000 5000";
    Appliance a(spec);
    ORBO_RAID_INFO* info = nullptr;
    // ORBORaidInfoGet returns 1 when it produces a record; the system log is printed only if that
    // assertion fails.
    ASSERT_EQ(ORBORaidInfoGet("/dev/md0", &info), 1) << a.SystemLog();
    EXPECT_EQ(info->mdNumber, 0);
    EXPECT_STREQ(info->devicePath, "/dev/md0");
    EXPECT_EQ(info->level, ORBO_RAID_LEVEL_5);
    EXPECT_EQ(info->status, ORBO_RAID_DEGRADED);
    EXPECT_EQ(info->raidDisks, 3);
    EXPECT_EQ(info->arraySize, 3906250ull * 1024);
    EXPECT_EQ(info->deviceSize, 3906250ull * 1024);
    EXPECT_EQ(info->rebuild[0], ORBO_RAID_REBUILD_PROGRESS);
    EXPECT_EQ(info->rebuild[1], 1000);
    EXPECT_EQ(info->rebuild[2], 5000);
    EXPECT_EQ(info->diskIndex, -1);  // "/dev/sdc3": one letter after "sd"
    ASSERT_NE(info->members, nullptr);
    EXPECT_STREQ(info->members->szDevPath, "/dev/sdc3");
    ORBORaidInfoFree(info);
}

// In this mapping, md level 0 gives 1, 1 gives 2, 5 gives 3, 6 gives 4, and linear (-1) gives 5.
// Levels with no mapping, such as 4 and 10, give 0.
struct LevelCase {
    int md;
    int record;
};

class RaidInfoLevels : public testing::TestWithParam<LevelCase> {};

TEST_P(RaidInfoLevels, MapTheMdLevel) {
    Appliance a(Raid(GetParam().md, 2, {}));
    ORBO_RAID_INFO* info = nullptr;
    ASSERT_EQ(ORBORaidInfoGet("/dev/md0", &info), 1);
    EXPECT_EQ(info->level, GetParam().record);
    ORBORaidInfoFree(info);
}

INSTANTIATE_TEST_SUITE_P(Levels, RaidInfoLevels,
                         testing::Values(LevelCase{0, 1}, LevelCase{1, 2}, LevelCase{5, 3},
                                         LevelCase{6, 4}, LevelCase{-1, 5}, LevelCase{4, 0},
                                         LevelCase{10, 0}));

// A sync text of "none" or one that is not recognized gives zeros. "running" gives state 2 with no
// numbers, and "a b" gives state 1 carrying both numbers.
struct RebuildCase {
    std::string sync;
    int state, a, b;
};

class RaidInfoRebuild : public testing::TestWithParam<RebuildCase> {};

TEST_P(RaidInfoRebuild, FromTheDriversSyncStatus) {
    BoardSpec spec = Raid(1, 2, {});
    spec.array.sync = GetParam().sync;
    Appliance a(spec);
    ORBO_RAID_INFO* info = nullptr;
    ASSERT_EQ(ORBORaidInfoGet("/dev/md0", &info), 1);
    EXPECT_EQ(info->rebuild[0], GetParam().state);
    EXPECT_EQ(info->rebuild[1], GetParam().a);
    EXPECT_EQ(info->rebuild[2], GetParam().b);
    ORBORaidInfoFree(info);
}

INSTANTIATE_TEST_SUITE_P(Sync, RaidInfoRebuild,
                         testing::Values(RebuildCase{"none", 0, 0, 0},
                                         RebuildCase{"running", 2, 0, 0},
                                         RebuildCase{"10 200", 1, 10, 200},
                                         RebuildCase{"unsupported", 0, 0, 0}));

// A member named sdab has two letters after "sd" and gets diskIndex 0, while sdc3 in
// ReadsTheWholeRecord gets -1.
TEST(RaidInfo, DiskIndexFromTwoLettersAfterSd) {
    Appliance a(Raid(1, 2, {{"sdab", "in_sync", ""}}));
    ORBO_RAID_INFO* info = nullptr;
    ASSERT_EQ(ORBORaidInfoGet("/dev/md0", &info), 1);
    EXPECT_EQ(info->diskIndex, 0);
    ORBORaidInfoFree(info);
}

// With the md folder removed there are no members, yet a record is still returned with the crashed
// status, matching the NoMembers row.
TEST(RaidInfo, AnArrayWithoutMembersIsCrashed) {
    Appliance a(Raid(1, 2, {}));
    std::filesystem::remove_all(a.root().Path("/sys/block/md0/md"));
    ORBO_RAID_INFO* info = nullptr;
    ASSERT_EQ(ORBORaidInfoGet("/dev/md0", &info), 1);
    EXPECT_EQ(info->members, nullptr);
    EXPECT_EQ(info->status, ORBO_RAID_CRASHED);
    ORBORaidInfoFree(info);
}

// `board` is optional and changes the spec before the appliance is built. `rc` and `code` are the
// expected return value and error.
struct FailureCase {
    const char* name;
    const char* path;
    std::function<void(BoardSpec&)> board;
    int rc;
    int code;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RaidInfoFailures : public testing::TestWithParam<FailureCase> {};

// `info` is preset to 0x1 as a marker that is never dereferenced, so the test can show the output
// is left untouched on every failure.
TEST_P(RaidInfoFailures, GiveNoRecord) {
    BoardSpec spec = Raid(1, 2, {});
    if (GetParam().board) GetParam().board(spec);
    Appliance a(spec);
    OBLIBLastErrorSetCode(0);
    ORBO_RAID_INFO* info = reinterpret_cast<ORBO_RAID_INFO*>(0x1);
    EXPECT_EQ(ORBORaidInfoGet(GetParam().path, &info), GetParam().rc);
    EXPECT_EQ(info, reinterpret_cast<ORBO_RAID_INFO*>(0x1));
    EXPECT_EQ(OBLIBLastErrorGet(), GetParam().code);
}

// A path that is not md gives ERR_BAD_PATH, and an unknown or absent array gives ERR_OPEN_FAILED.
// An array that is not assembled returns 0, not -1, with ERR_NO_DEVICE.
INSTANTIATE_TEST_SUITE_P(
    Cases, RaidInfoFailures,
    testing::Values(
        FailureCase{"NotAnMdPath", "/dev/hda1", {}, -1, ERR_BAD_PATH},
        FailureCase{"NoSuchArray", "/dev/md1", {}, -1, ERR_OPEN_FAILED},
        FailureCase{"NotAssembled", "/dev/md0", [](BoardSpec& s) { s.array.active = false; }, 0,
                    ERR_NO_DEVICE},
        FailureCase{"AbsentArray", "/dev/md0", [](BoardSpec& s) { s.array.present = false; }, -1,
                    ERR_OPEN_FAILED}),
    [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// A null path or a null output returns -1. Freeing a null record must be accepted.
TEST(RaidInfo, NullArguments) {
    ORBO_RAID_INFO* info = nullptr;
    EXPECT_EQ(ORBORaidInfoGet(nullptr, &info), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(ORBORaidInfoGet("/dev/md0", nullptr), -1);
    ORBORaidInfoFree(nullptr);
}

}  // namespace
