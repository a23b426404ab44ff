// Flash device access on the simulated flash: the directory reader in its two modes, the
// device information, erase and lock, the driver's requests and the flash-type test.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "flash/mtd.h"
#include "flash_support.h"
#include "simflash.h"

namespace {

using orbo::test::FlashRig;
namespace sim = orbo::sim;

// A standard board whose directory partition holds these bytes.
sim::BoardSpec WithDirectory(const std::string& bytes) {
    // Starts from the default board and replaces only the directory partition's bytes, so the
    // other partitions keep their standard layout.
    sim::BoardSpec spec;
    spec.flash.directory = bytes;
    return spec;
}

// Builds n directory records of 256 bytes each, one per 64 KiB step from 0xFF800000; for n = 2,
// part0 sits at 0xFF800000 and part1 at 0xFF810000, each 0x10000 long with data length 0x100.
std::string Entries(int n) {
    std::string bytes;
    for (int i = 0; i < n; ++i) {
        bytes += sim::DirectoryEntryBytes("part" + std::to_string(i), 0xFF800000 + i * 0x10000,
                                          0x10000, 0x100);
    }
    return bytes;
}

// One directory layout and what the reader should report for it; count -1 means the read is
// expected to fail.
struct DirectoryCase {
    const char* what;
    std::string bytes;  // the directory partition's start (then 0xFF)
    int count;          // entries, or -1
};

TEST(FlashMtd, TheDirectoryIsReadUpToItsErasedEntry) {
    // Empty bytes leave the partition all 0xFF, so the first record reads as erased and the count
    // is 0. 256 records of 256 bytes fill 64 KiB with no erased record left to end on.
    const DirectoryCase cases[] = {
        {"an erased first entry", "", 0},
        {"eight entries", Entries(8), 8},
        {"one entry", Entries(1), 1},
        {"a full partition without an end", Entries(256), -1},
    };
    for (const auto& c : cases) {
        FlashRig rig(WithDirectory(c.bytes));
        int used = -1;
        // A null buffer with length 0 asks only for the count; the bytes needed come back in used.
        EXPECT_EQ(ORBOMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &used), c.count) << c.what;
        // With no erased record the reader runs off the partition's end, and only a read failure
        // is logged.
        if (c.count < 0) {
            EXPECT_NE(rig.SystemLog().find("failed to read from /dev/mtd7(errno = 0)"),
                      std::string::npos);
            continue;
        }
        // Each record takes 256 bytes, so eight entries need 2048.
        EXPECT_EQ(used, c.count * 256) << c.what;
        // One spare record keeps the buffer larger than used.
        std::vector<PartitionInfo> entries(static_cast<size_t>(c.count) + 1);
        int used2 = -1;
        // Skipped for count 0, because a buffer with length 0 is itself a parameter error.
        if (c.count > 0) {
            EXPECT_EQ(ORBOMTDGetPartitionInfo("/dev/mtd7", entries.data(), used, &used2), c.count);
            // The records come back byte for byte as the partition holds them.
            EXPECT_EQ(std::memcmp(entries.data(), c.bytes.data(), c.bytes.size()), 0) << c.what;
            // One record less than counted does not fit (none at all is a parameter error).
            EXPECT_EQ(ORBOMTDGetPartitionInfo("/dev/mtd7", entries.data(), used - 256, &used2), -1);
            // For one entry, used - 256 is 0, which with a buffer is the parameter error; for
            // eight, 1792 bytes hold only seven records.
            EXPECT_NE(rig.SystemLog().find(c.count > 1 ? "not enough memory" : "parameter error"),
                      std::string::npos)
                << c.what;
        }
    }
}

TEST(FlashMtd, DirectoryReaderParameters) {
    FlashRig rig;
    PartitionInfo buf[8];
    int used = 0;
    // Null path, null result pointer, a buffer with length 0, no buffer with a length, and a
    // negative length are each refused and logged, five in all.
    EXPECT_EQ(ORBOMTDGetPartitionInfo(nullptr, nullptr, 0, &used), -1);
    EXPECT_EQ(ORBOMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, nullptr), -1);
    EXPECT_EQ(ORBOMTDGetPartitionInfo("/dev/mtd7", buf, 0, &used), -1);
    EXPECT_EQ(ORBOMTDGetPartitionInfo("/dev/mtd7", nullptr, 256, &used), -1);
    EXPECT_EQ(ORBOMTDGetPartitionInfo("/dev/mtd7", buf, -1, &used), -1);
    EXPECT_EQ(orbo::test::Count(rig.SystemLog(), "parameter error"), 5);
    // mtd9 does not exist on the board, so the open fails with errno 6.
    EXPECT_EQ(ORBOMTDGetPartitionInfo("/dev/mtd9", nullptr, 0, &used), -1);
    EXPECT_NE(rig.SystemLog().find("fail to open mtd device, errno = 6"), std::string::npos);
}

TEST(FlashMtd, DeviceInfoNeedsA32ByteBuffer) {
    FlashRig rig;
    unsigned char buf[40];
    // 0xAA in every byte shows which bytes the call clears.
    std::memset(buf, 0xAA, sizeof buf);
    // 31 bytes are one too few, so the call is refused and logged under its own name.
    EXPECT_EQ(ORBOMTDGetDeviceInfo("/dev/mtd1", buf, 31), -1);
    EXPECT_NE(rig.SystemLog().find("ORBOMTDGetDeviceInfo("), std::string::npos);
    ASSERT_EQ(ORBOMTDGetDeviceInfo("/dev/mtd1", buf, 40), 0);
    orbo::mtd::InfoRecord info;
    std::memcpy(&info, buf, sizeof info);
    // These are the sizes of the zImage partition on the standard board.
    EXPECT_EQ(info.size, 0x180000u);
    EXPECT_EQ(info.erasesize, 0x10000u);
    EXPECT_EQ(buf[32], 0) << "the whole buffer is cleared first";
    // Exactly 32 bytes are enough.
    EXPECT_EQ(ORBOMTDGetDeviceInfo("/dev/mtd1", buf, 32), 0);
    EXPECT_EQ(ORBOMTDGetDeviceInfo(nullptr, buf, 32), -1);
}

TEST(FlashMtd, EraseLockAndUnlockTheWholeDevice) {
    FlashRig rig;
    // The standard board keeps mtd4 locked, so erasing it first fails with errno 30.
    EXPECT_EQ(ORBOMTDErasePartition("/dev/mtd4"), -1) << "locked";
    EXPECT_NE(rig.SystemLog().find("Could not erase MTD device: /dev/mtd4, errno = 30"),
              std::string::npos);
    ASSERT_EQ(ORBOMTDUnlockPartition("/dev/mtd4"), 0);
    ASSERT_EQ(ORBOMTDErasePartition("/dev/mtd4"), 0);
    // After the erase, the whole 64 KiB device reads 0xFF.
    EXPECT_EQ(sim::ReadPartitionFile(rig.root().dir(), 4), std::string(0x10000, '\xFF'));
    ASSERT_EQ(ORBOMTDLockPartition("/dev/mtd4"), 0);
    EXPECT_TRUE(sim::ReadFlashLayout(rig.root().dir())[4].locked);
    const std::string calls = rig.KernelCalls();
    // Unlock, erase and lock each cover offset 0 through the device's full 0x10000 bytes.
    EXPECT_NE(calls.find("ioctl /dev/mtd4 MEMUNLOCK 0x00000000 0x00010000 -> 0"), std::string::npos);
    EXPECT_NE(calls.find("ioctl /dev/mtd4 MEMERASE 0x00000000 0x00010000 -> 0"), std::string::npos);
    EXPECT_NE(calls.find("ioctl /dev/mtd4 MEMLOCK 0x00000000 0x00010000 -> 0"), std::string::npos);
}

TEST(FlashMtd, AFailedDeviceInfoStopsTheEraseBeforeAnythingChanges) {
    FlashRig rig;
    // mtd12 does not exist; the erase fails when it opens the device for its size, before any
    // erase request.
    EXPECT_EQ(ORBOMTDErasePartition("/dev/mtd12"), -1);
    EXPECT_NE(rig.SystemLog().find("fail to open mtd device /dev/mtd12"), std::string::npos);
    EXPECT_EQ(ORBOMTDILock(nullptr, 1), -1);
}

TEST(FlashMtd, TheEntryUpdateCarriesAtMost15NameCharacters) {
    // A directory whose second entry has a 15-character name.
    std::string dir = sim::DirectoryEntryBytes("zImage", 0xFF840000, 0x180000, 0x1000) +
                      sim::DirectoryEntryBytes("abcdefghijklmno", 0xFF9C0000, 0x10000, 0x10);
    FlashRig rig(WithDirectory(dir));
    FisEntryUpdate r{};
    // Only sizeof r.name bytes are copied, so the name has no terminating zero.
    std::memcpy(r.name, "abcdefghijklmnopqr", sizeof r.name);  // 16 characters, no end
    r.base = 0xFF9C0000;
    r.length = 0x20000;
    r.datalen = 0x42;
    ASSERT_EQ(ORBOMTDModifyFISEntry("/dev/mtd7", &r), 0);
    // The request cuts the unterminated name to 15 characters, which match the second entry.
    EXPECT_NE(rig.KernelCalls().find("SETDIRENTRY [abcdefghijklmno] 0xFF9C0000 0x00020000"),
              std::string::npos);
    auto entries = sim::ParseDirectory(sim::ReadPartitionFile(rig.root().dir(), 7));
    ASSERT_EQ(entries.size(), 2u);
    // The entry takes the new length and data length.
    EXPECT_EQ(entries[1].length, 0x20000u);
    EXPECT_EQ(entries[1].datalen, 0x42u);
    EXPECT_EQ(ORBOMTDModifyFISEntry("/dev/mtd7", nullptr), -1);
    // No entry has this name, so the request fails with errno 2 and is logged.
    std::memcpy(r.name, "nosuch\0", 7);
    EXPECT_EQ(ORBOMTDModifyFISEntry("/dev/mtd7", &r), -1);
    EXPECT_NE(rig.SystemLog().find(
                  "ORBOMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd7 by ioctl, errno = 2"),
              std::string::npos);
}

TEST(FlashMtd, ThePartitionSizeRequest) {
    FlashRig rig;
    // mtd2 accepts a base one block higher and a length one block shorter.
    EXPECT_EQ(ORBOMTDModifyPartitionSize("/dev/mtd2", 0xFF9D0000, 0x370000), 0);
    EXPECT_EQ(sim::ReadFlashLayout(rig.root().dir())[2].base, 0xFF9D0000u);
    // A request for a one-block partition at 0xFF800000 is refused with errno 22.
    EXPECT_EQ(ORBOMTDModifyPartitionSize("/dev/mtd2", 0xFF800000, 0x10000), -1);
    EXPECT_NE(rig.SystemLog().find("Failed to set the mtd info of /dev/mtd2 by ioctl, errno = 22"),
              std::string::npos);
}

// The board's flash kind, how its flash-type request answers, and the result expected.
struct FlashTypeCase {
    const char* kind;
    const char* call;
    int msys;
};

TEST(FlashMtd, TheFlashTypeTest) {
    // MSys is reported only when the board is msys and the request succeeds; errno 38 reports 0
    // even on an msys board.
    const FlashTypeCase cases[] = {{"redboot", "present", 0},
                                   {"msys", "present", 1},
                                   {"msys", "errno 38", 0}};
    for (const auto& c : cases) {
        sim::BoardSpec spec;
        spec.flash_kind = c.kind;
        spec.flash_type_call = c.call;
        FlashRig rig(spec);
        EXPECT_EQ(ORBOMTDIsMSysFlash(), c.msys) << c.kind << " " << c.call;
    }
}

}  // namespace
