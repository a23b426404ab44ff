// The patch plan: the plan made from a directory and a package, the rebalancing of erase
// blocks, and the lookups by partition name.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "flash/patch_plan.h"
#include "flash_support.h"
#include "simflash.h"

namespace {

using orbo::test::FlashRig;
namespace sim = orbo::sim;

// One erase block of the simulated board; every size, balance and block count in this file is in
// whole blocks of 0x10000 bytes.
constexpr uint32_t kBlock = 0x10000;

// One directory row as the tests state it: the partition name, its flash address, the partition
// length in bytes and the length of the data it holds.
struct Entry {
    const char* name;
    uint32_t base, length, datalen;
};

// Builds each PartitionInfo by copying the simulator's encoded directory entry over it, so the
// engine receives rows in the simulator's raw directory form rather than fields set one by one.
std::vector<PartitionInfo> Directory(const std::vector<Entry>& entries) {
    std::vector<PartitionInfo> out(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        std::string bytes = sim::DirectoryEntryBytes(e.name, e.base, e.length, e.datalen);
        std::memcpy(&out[i], bytes.data(), sizeof out[i]);
    }
    return out;
}

// The default standard board's directory.
std::vector<Entry> StandardEntries() {
    // Eight rows in flash order, with the kernel at row 1 and the directory at row 7, indexes the
    // tests below rely on. For example, zImage spans 0x180000 bytes, which is 24 blocks, and its
    // 0x14E2C4 bytes of data round up to 21 blocks.
    return {{"RedBoot", 0xFF800000, 0x40000, 0x3A448},
            {"zImage", 0xFF840000, 0x180000, 0x14E2C4},
            {"rd.gz", 0xFF9C0000, 0x380000, 0x2F1A30},
            {"AllLib.tgz", 0xFFD40000, 0x200000, 0x1B0C00},
            {"vendor", 0xFFF40000, 0x10000, 0x10000},
            {"orbocfg", 0xFFF50000, 0x90000, 0x20000},
            {"RedBoot Config", 0xFFFE0000, 0x10000, 0x10000},
            {"FIS Directory", 0xFFFF0000, 0x10000, 0x800}};
}

// ---- UPDTInitPatchInfo -----------------------------------------------------------------------

struct InitCase {
    const char* what;
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, size_t>> images;  // package file, size
    int result;
    // For a made plan: the zImage entry's data length, balance and whether it is written.
    uint32_t zdatalen;
    // The number of spare blocks: the partition's blocks minus the blocks its data rounds up to.
    // It is negative when the data does not fit.
    int32_t zbalance;
    int zupdate;
};

// The standard directory with only the kernel partition's length changed, so a case can size the
// kernel to an exact block count.
std::vector<Entry> WithZImage(uint32_t length) {
    auto e = StandardEntries();
    e[1].length = length;
    return e;
}

TEST(FlashPlan, InitPatchInfo) {
    // Four unusual directories: one without the FIS Directory row, one with that row moved below
    // the kernel, one without the vendor row, and one with names in other letter cases.
    auto no_directory = StandardEntries();
    no_directory.pop_back();
    auto directory_low = StandardEntries();
    directory_low[7].base = 0xFF700000;
    auto no_vendor = StandardEntries();
    no_vendor.erase(no_vendor.begin() + 4);
    auto upper_case = StandardEntries();
    upper_case[1].name = "ZIMAGE";
    upper_case[7].name = "fis directory";

    // 0xD0000 is exactly 13 blocks, so that image leaves balance 0, while 0xD0001 rounds up to 14
    // blocks and gives balance -1. Without a package file the directory's data length stays and
    // nothing is marked for writing. The four large images each equal their partition's length,
    // yet they total 0x790000 bytes, and the plan is refused.
    const InitCase cases[] = {
        {"an image exactly filling 13 blocks", WithZImage(0xD0000), {{"zImage", 0xD0000}}, 0,
         0xD0000, 0, 1},
        {"one byte more needs a 14th block", WithZImage(0xD0000), {{"zImage", 0xD0001}}, 0,
         0xD0001, -1, 1},
        {"a missing image keeps the directory's data length", StandardEntries(), {}, 0,
         0x14E2C4, 24 - 21, 0},
        {"names are compared ignoring case", upper_case, {{"zImage", 0x1000}}, 0, 0x1000, 23, 1},
        {"images beyond the flash are refused although each fits",
         StandardEntries(),
         {{"zImage", 0x180000}, {"rd.bin", 0x380000}, {"AllLib.tgz", 0x200000}, {"orbocfg", 0x90000}},
         -1, 0, 0, 0},
        {"no directory entry for the directory", no_directory, {}, -1, 0, 0, 0},
        {"the directory below the kernel", directory_low, {}, -1, 0, 0, 0},
        {"a partition of the table missing from the directory", no_vendor, {}, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh rig, so the package, the log and the context start empty.
        FlashRig rig;
        sim::PackageSpec package;
        // Every package file is filled with 'i' bytes; the cases vary only the sizes.
        for (const auto& [file, size] : c.images) package.images[file] = std::string(size, 'i');
        rig.WritePackage(package);
        auto dir = Directory(c.entries);
        EXPECT_EQ(UPDTInitPatchInfo(dir.data(), static_cast<int>(dir.size())), c.result) << c.what;
        // This is checked even when a case is refused, so the engine must set the erase block size
        // before reaching any of these refusals.
        EXPECT_EQ(gUpdateContext.gEraseBlockSize, kBlock) << c.what;
        if (c.result != 0) continue;
        // Row 1 of the plan is the kernel, the same row as in the directory. Its start keeps the
        // directory's base, and its delta stays 0 because making the plan moves nothing.
        const PatchInfo& z = gUpdateContext.patchInfo[1];
        EXPECT_STREQ(z.part, "zImage");
        EXPECT_EQ(z.start, 0xFF840000u) << c.what;
        EXPECT_EQ(z.datalen, c.zdatalen) << c.what;
        EXPECT_EQ(z.balance, c.zbalance) << c.what;
        EXPECT_EQ(z.fneedupdate, c.zupdate) << c.what;
        EXPECT_EQ(z.delta, 0) << c.what;
    }
}

TEST(FlashPlan, InitPatchInfoLogsEveryEntryAndTheRefusals) {
    FlashRig rig;
    auto dir = Directory(StandardEntries());
    ASSERT_EQ(UPDTInitPatchInfo(dir.data(), 8), 0);
    std::string log = rig.SystemLog();
    EXPECT_NE(log.find("flashsize = 0x007C0000, eraseblock = 0x00010000"), std::string::npos);
    // For rd.gz, the data length 0x2F1A30 rounds up to 48 of the 56 blocks in 0x380000, giving
    // balance 8. The package has no rd.bin, so fneedupdate is 0, and the next check finds the
    // message naming that file.
    EXPECT_NE(log.find("PATCHINFO: part[rd.gz] file[rd.bin] start = [0xFF9C0000] size[0x3670016] "
                       "datalen=[0x002F1A30] nblock[48] balance[8] fneedupdate[0]"),
              std::string::npos);
    EXPECT_NE(log.find("file [rd.bin] not included in the patch package "), std::string::npos);
    // A null directory or a zero count returns -1, and the log shows the function's name.
    EXPECT_EQ(UPDTInitPatchInfo(nullptr, 8), -1);
    EXPECT_EQ(UPDTInitPatchInfo(dir.data(), 0), -1);
    EXPECT_NE(rig.SystemLog().find("UPDTInitPatchInfo("), std::string::npos);
}

// ---- ErrUPDTAdjustPartitionSize --------------------------------------------------------------

struct Row {
    const char* part;
    uint32_t start, size;
    int32_t balance;
    int fneedupdate;
};

// A row as expected after adjusting, where delta is the net change in the row's size, counted in
// blocks.
struct Want {
    uint32_t start, size;
    int32_t balance, delta;
    int fneedupdate;
};

struct AdjustCase {
    const char* what;
    std::vector<Row> plan;
    int result;
    std::vector<Want> want;
};

// Converts blocks to bytes; for example, B(4) is 0x40000.
constexpr uint32_t B(uint32_t blocks) { return blocks * kBlock; }

TEST(FlashPlan, AdjustPartitionSize) {
    // The standard table's first four rows at 0, then the fixed ones.
    auto Plan = [](int32_t r, int32_t z, int32_t d, int32_t a, int32_t cfg) {
        // Six block-contiguous rows starting at 0. Only five balances vary, since vendor always
        // has 0, and the last two rows are fixed partitions.
        return std::vector<Row>{{"RedBoot", B(0), B(4), r, 0},    {"zImage", B(4), B(24), z, 1},
                                {"rd.gz", B(28), B(56), d, 0},    {"AllLib.tgz", B(84), B(32), a, 0},
                                {"vendor", B(116), B(1), 0, 0},   {"orbocfg", B(117), B(9), cfg, 0}};
    };
    // With 8 spare blocks in rd.gz and 4 in AllLib.tgz, the kernel's missing block comes from the
    // larger spare. The kernel grows from 24 to 25 blocks, rd.gz moves from block 28 to 29 and
    // shrinks to 55 blocks with balance 7, and both rows are marked for writing. On a tie of 3 and
    // 3, RedBoot gives the block, so the kernel then starts at block 3.
    const AdjustCase cases[] = {
        {"the kernel takes a block from the next row, the row after stays",
         Plan(0, -1, 8, 4, 0), 0,
         {{B(0), B(4), 0, 0, 0}, {B(4), B(25), 0, 1, 1}, {B(29), B(55), 7, -1, 1},
          {B(84), B(32), 4, 0, 0}, {B(116), B(1), 0, 0, 0}, {B(117), B(9), 0, 0, 0}}},
        {"a fixed partition never gives, however much it has", Plan(0, -1, 1, 0, 7), 0,
         {{B(0), B(4), 0, 0, 0}, {B(4), B(25), 0, 1, 1}, {B(29), B(55), 0, -1, 1},
          {B(84), B(32), 0, 0, 0}, {B(116), B(1), 0, 0, 0}, {B(117), B(9), 7, 0, 0}}},
        {"two blocks from the two largest spares, the shift carried on", Plan(0, -2, 1, 1, 0), 0,
         {{B(0), B(4), 0, 0, 0}, {B(4), B(26), 0, 2, 1}, {B(30), B(55), 0, -1, 1},
          {B(85), B(31), 0, -1, 1}, {B(116), B(1), 0, 0, 0}, {B(117), B(9), 0, 0, 0}}},
        {"a row before the one that grows gives and the grower moves down",
         Plan(0, 5, -1, 0, 0), 0,
         {{B(0), B(4), 0, 0, 0}, {B(4), B(23), 4, -1, 1}, {B(27), B(57), 0, 1, 1},
          {B(84), B(32), 0, 0, 0}, {B(116), B(1), 0, 0, 0}, {B(117), B(9), 0, 0, 0}}},
        {"the first row stays the donor on a tie", Plan(3, -1, 3, 0, 0), 0,
         {{B(0), B(3), 2, -1, 1}, {B(3), B(25), 0, 1, 1}, {B(28), B(56), 3, 0, 0},
          {B(84), B(32), 0, 0, 0}, {B(116), B(1), 0, 0, 0}, {B(117), B(9), 0, 0, 0}}},
        {"nobody has a spare block", Plan(0, -1, 0, 0, 5), -1, {}},
    };
    for (const auto& c : cases) {
        FlashRig rig;  // the erase block size and the log
        gUpdateContext.gEraseBlockSize = kBlock;
        std::vector<PatchInfo> plan;
        // The file name repeats the partition name, and the fields the rows don't state start at
        // zero. Each expected delta is therefore the net result of this one adjustment.
        for (const Row& r : c.plan) plan.push_back({r.part, r.part, r.start, 0, r.size, r.balance, 0, r.fneedupdate});
        // Each case must start with a negative balance; otherwise the adjustment would be tested
        // on a plan with nothing to cover.
        EXPECT_EQ(UPDTHasNegativeBalance(plan.data(), static_cast<int>(plan.size())), 1) << c.what;
        ASSERT_EQ(ErrUPDTAdjustPartitionSize(plan.data(), static_cast<int>(plan.size())), c.result)
            << c.what;
        if (c.result != 0) {
            // On refusal only the log is checked; the rows of the plan are not examined.
            EXPECT_NE(rig.SystemLog().find("negative balance"), std::string::npos) << c.what;
            continue;
        }
        EXPECT_EQ(UPDTHasNegativeBalance(plan.data(), static_cast<int>(plan.size())), 0) << c.what;
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].start, c.want[i].start) << c.what << " " << plan[i].part;
            EXPECT_EQ(plan[i].size, c.want[i].size) << c.what << " " << plan[i].part;
            EXPECT_EQ(plan[i].balance, c.want[i].balance) << c.what << " " << plan[i].part;
            EXPECT_EQ(plan[i].delta, c.want[i].delta) << c.what << " " << plan[i].part;
            EXPECT_EQ(plan[i].fneedupdate, c.want[i].fneedupdate) << c.what << " " << plan[i].part;
        }
    }
}

// ---- Lookups ---------------------------------------------------------------------------------

TEST(FlashPlan, DirectoryLookupIgnoresCase) {
    FlashRig rig;
    auto dir = Directory(StandardEntries());
    // Lookup compares whole names, ignoring case. "Red", a prefix of RedBoot, still fails, as does
    // the empty name, and -1 means not found.
    const std::pair<const char*, int> cases[] = {
        {"zImage", 1}, {"ZIMAGE", 1}, {"fis directory", 7}, {"RedBoot", 0}, {"Red", -1}, {"", -1}};
    for (auto [name, idx] : cases) EXPECT_EQ(GetIdxByName(name, dir.data(), 8), idx) << name;
    EXPECT_NE(rig.SystemLog().find("unknown partition name [Red]"), std::string::npos);
    EXPECT_EQ(GetIdxByName(nullptr, dir.data(), 8), -1);
    EXPECT_NE(rig.SystemLog().find("parameter error"), std::string::npos);
}

struct DeviceCase {
    bool junior;
    const char* name;
    const char* device;  // null: unknown on this board
};

TEST(FlashPlan, DeviceMapsOfBothBoards) {
    // Device numbers follow each board's partition order. The junior board has no AllLib.tgz or
    // orbocfg, so vendor is mtd3 instead of mtd4 and the rows after it close up. rd.bin is a
    // package file name, not a partition.
    const DeviceCase cases[] = {
        {false, "RedBoot", "/dev/mtd0"},        {false, "rd.gz", "/dev/mtd2"},
        {false, "AllLib.tgz", "/dev/mtd3"},     {false, "vendor", "/dev/mtd4"},
        {false, "orbocfg", "/dev/mtd5"},        {false, "redboot config", "/dev/mtd6"},
        {false, "FIS Directory", "/dev/mtd7"},  {false, "rd.bin", nullptr},
        {true, "vendor", "/dev/mtd3"},          {true, "RedBoot Config", "/dev/mtd4"},
        {true, "FIS Directory", "/dev/mtd5"},   {true, "AllLib.tgz", nullptr},
        {true, "orbocfg", nullptr},
    };
    for (const auto& c : cases) {
        sim::BoardSpec spec;
        spec.junior = c.junior;
        FlashRig rig(spec);
        // Each rig installs the tables of its own board class, so this lookup sees only the board
        // built for this case.
        const char* device = SzUPDTGetDeviceByName(c.name);
        if (c.device == nullptr) {
            EXPECT_EQ(device, nullptr) << c.name;
            EXPECT_NE(rig.SystemLog().find("unknown partition name"), std::string::npos);
        } else {
            ASSERT_NE(device, nullptr) << c.name;
            EXPECT_STREQ(device, c.device) << c.name;
        }
    }
}

TEST(FlashPlan, FixedPartitions) {
    // Four partitions count as fixed, matched ignoring case; a null name counts as not fixed.
    const std::pair<const char*, int> cases[] = {
        {"orbocfg", 1},  {"vendor", 1},  {"RedBoot Config", 1}, {"FIS Directory", 1},
        {"VENDOR", 1},   {"RedBoot", 0}, {"zImage", 0},         {"rd.gz", 0},
        {"AllLib.tgz", 0}, {nullptr, 0}};
    for (auto [name, fixed] : cases) EXPECT_EQ(UPDTIsFixedPartition(name), fixed) << (name ? name : "null");
}

}  // namespace
