// The simulated flash behind the platform boundary: NOR semantics, locks, the driver's
// partition-geometry and directory-entry requests with the chip behind the partition files,
// MSys requests, the fault plan, and the board builder's flash options.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orbo/mtd_requests.h"
#include "orbo/platform.h"
#include "simboard.h"
#include "simflash.h"
#include "temp_root.h"

namespace {

using orbo::platform::Get;
namespace mtd = orbo::mtd;
namespace sim = orbo::sim;

// Erase block size of every default partition, as MEMGETINFO reports it below: 64 KiB, so 0x180000
// is 24 blocks and /dev/mtd4 is exactly one block.
constexpr uint32_t kBlock = 0x10000;

// Fixture that builds a simulated board into a temporary root and closes every descriptor opened
// through Open when the test ends.
class SimFlash : public testing::Test {
protected:
    // Builds the board and then resets the platform, so later Get() calls start with fresh
    // per-process state against the board just written. Calling it again rebuilds the board from
    // scratch.
    void Build(const sim::BoardSpec& spec = {}) {
        std::string error;
        // An ASSERT in a void helper returns only from Build, not from the test. The calling test
        // keeps running after a failed build.
        ASSERT_TRUE(sim::BuildBoard(root_.dir(), spec, &error)) << error;
        orbo::platform::ResetForTesting();
    }
    // Opens a device, failing the test when it cannot.
    int Open(const std::string& device, int flags = O_RDWR) {
        // Negative descriptors are kept in fds_ as well; TearDown skips them.
        int fd = Get().DevOpen(device, flags);
        EXPECT_GE(fd, 0) << device << ": errno " << errno;
        fds_.push_back(fd);
        return fd;
    }
    // Packs two 32-bit values into an EraseRecord, read as start and length, for the erase, lock
    // and unlock requests. errno is left as DevIoctl set it.
    int Request(int fd, unsigned long request, uint32_t a, uint32_t b) {
        mtd::EraseRecord r{a, b};
        return Get().DevIoctl(fd, request, &r);
    }
    // Returns the partition file's bytes for /dev/mtdN, the view a dd of the device would give.
    std::string Partition(int index) const { return sim::ReadPartitionFile(root_.dir(), index); }
    // The whole chip image, 8 MiB in the default layouts; offset 0 is address 0xFF800000.
    std::string Chip() const { return root_.Read("/orbosim/flash.chip"); }
    void TearDown() override {
        for (int fd : fds_) {
            if (fd >= 0) Get().DevClose(fd);
        }
    }

    orbo::test::TempRoot root_;
    std::vector<int> fds_;
};

// Seeks, then reads up to len bytes. A short read shortens the result and a failed read gives an
// empty string. The seek's result is not checked.
std::string At(int fd, off_t off, size_t len) {
    std::string out(len, '\0');
    Get().DevSeek(fd, off, SEEK_SET);
    ssize_t n = Get().DevRead(fd, out.data(), len);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// Returns DevWrite's count, or -1 with errno set by the platform.
ssize_t Put(int fd, off_t off, const std::string& bytes) {
    Get().DevSeek(fd, off, SEEK_SET);
    return Get().DevWrite(fd, bytes.data(), bytes.size());
}

// ---- NOR flash -------------------------------------------------------------------------------

struct NorCase {
    // Case name, printed with each failure.
    const char* name;
    // Whether the whole partition is erased to 0xFF before the two writes.
    bool erase;
    // Written in this order to offset 0. stored is the expected byte only for erased cases;
    // unerased cases expect old & first & second.
    uint8_t first, second, stored;
};

TEST_F(SimFlash, WritesOnlyClearBits) {
    const NorCase cases[] = {
        {"erased then one write", true, 0x5A, 0xFF, 0x5A},
        {"two writes store the AND", true, 0x0F, 0xF0, 0x00},
        {"a write cannot set a cleared bit", true, 0x00, 0xFF, 0x00},
        {"unerased data ANDs with the write", false, 0xFF, 0xFF, 0x00},
    };
    for (const auto& c : cases) {
        // Rebuilt for each case, so every case starts from the default partition contents.
        Build();
        int fd = Open("/dev/mtd1");
        // Partitions start locked, so without this unlock the erase and writes fail with EROFS.
        ASSERT_EQ(Request(fd, mtd::kMemUnlock, 0, 0x180000), 0);
        // Taken before any erase; only the unerased case uses it.
        std::string old = Partition(1);
        if (c.erase) {
            ASSERT_EQ(Request(fd, mtd::kMemErase, 0, 0x180000), 0) << c.name;
        }
        ASSERT_EQ(Put(fd, 0, std::string(1, static_cast<char>(c.first))), 1) << c.name;
        ASSERT_EQ(Put(fd, 0, std::string(1, static_cast<char>(c.second))), 1) << c.name;
        // Example: erased, then 0x0F, then 0xF0 gives 0xFF & 0x0F & 0xF0 = 0x00. With no erase and
        // two 0xFF writes, the old byte must survive.
        uint8_t want = c.erase ? c.stored : static_cast<uint8_t>(old[0] & c.first & c.second);
        EXPECT_EQ(static_cast<uint8_t>(At(fd, 0, 1)[0]), want) << c.name;
        EXPECT_EQ(static_cast<uint8_t>(Partition(1)[0]), want) << c.name << " (dd sees it)";
    }
}

TEST_F(SimFlash, EraseSetsTheRegionTo0xFF) {
    Build();
    int fd = Open("/dev/mtd2");
    ASSERT_EQ(Request(fd, mtd::kMemUnlock, 0, 0x380000), 0);
    // Erases only the second block; the first and third blocks keep default bytes that are not all
    // 0xFF.
    ASSERT_EQ(Request(fd, mtd::kMemErase, kBlock, kBlock), 0);
    std::string bytes = Partition(2);
    EXPECT_NE(bytes.substr(0, kBlock), std::string(kBlock, '\xFF'));
    EXPECT_EQ(bytes.substr(kBlock, kBlock), std::string(kBlock, '\xFF'));
    EXPECT_NE(bytes.substr(2 * kBlock, kBlock), std::string(kBlock, '\xFF'));
    // Regions that are not whole blocks inside the device are refused.
    for (auto [start, len] : {std::pair<uint32_t, uint32_t>{1, kBlock}, {0, kBlock + 1},
                              {0, 0x390000}, {0x380000, kBlock}}) {
        errno = 0;
        EXPECT_EQ(Request(fd, mtd::kMemErase, start, len), -1);
        EXPECT_EQ(errno, EINVAL) << start << "+" << len;
    }
}

TEST_F(SimFlash, ALockedPartitionRefusesEraseAndWrite) {
    // Erase and write are both refused with EROFS until an unlock covers the region.
    Build();  // partitions start locked
    int fd = Open("/dev/mtd1");
    errno = 0;
    EXPECT_EQ(Request(fd, mtd::kMemErase, 0, 0x180000), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(Put(fd, 0, "x"), -1);
    EXPECT_EQ(errno, EROFS);
    ASSERT_EQ(Request(fd, mtd::kMemUnlock, 0, 0x180000), 0);
    EXPECT_EQ(Request(fd, mtd::kMemErase, 0, 0x180000), 0);
    // The unlock is written to the flash layout in the root, not only held in this process.
    EXPECT_FALSE(sim::ReadFlashLayout(root_.dir())[1].locked);
    ASSERT_EQ(Request(fd, mtd::kMemLock, 0, 0x180000), 0);
    EXPECT_EQ(Put(fd, 0, "x"), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_TRUE(sim::ReadFlashLayout(root_.dir())[1].locked) << "the lock state is saved";
}

TEST_F(SimFlash, DeviceInfoAndAccessModes) {
    Build();
    // A read-only descriptor can query, but cannot change, the device.
    int ro = Open("/dev/mtd2", O_RDONLY);
    mtd::InfoRecord info{};
    ASSERT_EQ(Get().DevIoctl(ro, mtd::kMemGetInfo, &info), 0);
    EXPECT_EQ(info.type, mtd::kTypeNorFlash);
    EXPECT_EQ(info.size, 0x380000u);
    EXPECT_EQ(info.erasesize, kBlock);
    errno = 0;
    // Unlock on a read-only descriptor gives EPERM, while a plain write on it gives EBADF.
    EXPECT_EQ(Request(ro, mtd::kMemUnlock, 0, 0x380000), -1) << "changing requests need write access";
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(Put(ro, 0, "x"), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(Get().DevOpen("/dev/mtd9", O_RDONLY), -1);
    EXPECT_EQ(errno, ENXIO);
    // A write at the end of the device finds no space; one across the end is cut.
    int rw = Open("/dev/mtd4");
    ASSERT_EQ(Request(rw, mtd::kMemUnlock, 0, kBlock), 0);
    EXPECT_EQ(Put(rw, kBlock - 2, "abcd"), 2);
    EXPECT_EQ(Put(rw, kBlock, "a"), -1);
    EXPECT_EQ(errno, ENOSPC);
}

// ---- The driver's partition geometry and directory -----------------------------------------

TEST_F(SimFlash, MovingAPartitionShowsTheChipAtItsNewPlace) {
    Build();
    const std::string zimage = Partition(1);
    const std::string rdgz = Partition(2);
    int z = Open("/dev/mtd1");
    int r = Open("/dev/mtd2");
    // rbase = zbase + 0x180000: rd.gz begins where zImage ends.
    const uint32_t zbase = 0xFF840000, rbase = 0xFF9C0000;

    // zImage cannot grow into rd.gz while rd.gz is there.
    mtd::GeometryRecord grow{zbase, 0x180000 + kBlock};
    errno = 0;
    EXPECT_EQ(Get().DevIoctl(z, mtd::kMemSetPartitionGeometry, &grow), -1);
    EXPECT_EQ(errno, EINVAL);

    // rd.gz gives its first block away: its device starts one block later.
    mtd::GeometryRecord shrink{rbase + kBlock, 0x380000 - kBlock};
    ASSERT_EQ(Get().DevIoctl(r, mtd::kMemSetPartitionGeometry, &shrink), 0);
    // The partition file now shows the chip from rbase + kBlock on, which is the old contents
    // without their first block.
    EXPECT_EQ(Partition(2), rdgz.substr(kBlock));
    // zImage takes it: its last block holds what was rd.gz's first block.
    ASSERT_EQ(Get().DevIoctl(z, mtd::kMemSetPartitionGeometry, &grow), 0);
    EXPECT_EQ(Partition(1), zimage + rdgz.substr(0, kBlock));
    // Descriptor z was opened before the move and still reads the grown range at offset 0x180000.
    EXPECT_EQ(At(z, 0x180000, 4), rdgz.substr(0, 4)) << "an open device sees its new bytes";

    // Back again: the bytes come back with them (the chip kept them).
    mtd::GeometryRecord zold{zbase, 0x180000}, rold{rbase, 0x380000};
    ASSERT_EQ(Get().DevIoctl(z, mtd::kMemSetPartitionGeometry, &zold), 0);
    ASSERT_EQ(Get().DevIoctl(r, mtd::kMemSetPartitionGeometry, &rold), 0);
    EXPECT_EQ(Partition(1), zimage);
    EXPECT_EQ(Partition(2), rdgz);

    // Geometry changes are saved in the flash layout file.
    auto layout = sim::ReadFlashLayout(root_.dir());
    EXPECT_EQ(layout[1].base, zbase);
    EXPECT_EQ(layout[2].length, 0x380000u);
}

TEST_F(SimFlash, ThePartitionFilesFollowWritesThroughTheChipOnAMove) {
    Build();
    int r = Open("/dev/mtd2");
    ASSERT_EQ(Request(r, mtd::kMemUnlock, 0, 0x380000), 0);
    ASSERT_EQ(Request(r, mtd::kMemErase, 0, 0x380000), 0);
    // Written through the partition file, not yet seen at any other base.
    ASSERT_EQ(Put(r, 0, "new bytes"), 9);
    // Moving it one block later and back keeps what was written (the file went to the chip).
    mtd::GeometryRecord later{0xFF9C0000 + kBlock, 0x380000 - kBlock}, back{0xFF9C0000, 0x380000};
    // The move copies the file's bytes into the chip first. Without that, moving back would show
    // the old chip contents.
    ASSERT_EQ(Get().DevIoctl(r, mtd::kMemSetPartitionGeometry, &later), 0);
    ASSERT_EQ(Get().DevIoctl(r, mtd::kMemSetPartitionGeometry, &back), 0);
    EXPECT_EQ(Partition(2).substr(0, 9), "new bytes");
    // 0x1C0000 is rd.gz's base 0xFF9C0000 minus the chip's start at 0xFF800000.
    EXPECT_EQ(Chip().substr(0x1C0000, 9), "new bytes");
}

TEST_F(SimFlash, ALayoutThatOverlapsOrLeavesTheFlashIsRefused) {
    Build();
    int z = Open("/dev/mtd1");
    struct Case {
        const char* what;
        uint32_t base, length;
    } cases[] = {
        {"over RedBoot", 0xFF800000, 0x180000},
        {"below the chip", 0xFF7F0000, 0x10000},
        {"past the chip's end", 0xFFFF0000, 0x20000},
        {"not on a block", 0xFF840100, 0x180000},
        {"not whole blocks", 0xFF840000, 0x17FFFF},
        {"empty", 0xFF840000, 0},
    };
    for (const auto& c : cases) {
        mtd::GeometryRecord g{c.base, c.length};
        errno = 0;
        EXPECT_EQ(Get().DevIoctl(z, mtd::kMemSetPartitionGeometry, &g), -1) << c.what;
        EXPECT_EQ(errno, EINVAL) << c.what;
    }
    // Every refused request leaves zImage's saved base unchanged.
    EXPECT_EQ(sim::ReadFlashLayout(root_.dir())[1].base, 0xFF840000u);
}

TEST_F(SimFlash, TheDirectoryEntryRequestRewritesTheNamedEntry) {
    Build();
    const auto before = sim::ParseDirectory(Partition(7));
    // /dev/mtd7 is the FIS Directory in the default layout.
    int dir = Open("/dev/mtd7");
    mtd::EntryUpdateRecord r{};
    // The entry is chosen by name; base, length and data length are replaced.
    std::snprintf(r.name, sizeof r.name, "%s", "rd.gz");
    r.base = 0xFF9D0000;
    r.length = 0x370000;
    r.datalen = 0x123456;
    ASSERT_EQ(Get().DevIoctl(dir, mtd::kMemSetDirectoryEntry, &r), 0);
    auto after = sim::ParseDirectory(Partition(7));
    ASSERT_EQ(after.size(), before.size());
    // Entries other than rd.gz keep their base and data length. Their lengths are not compared.
    for (size_t i = 0; i < after.size(); ++i) {
        if (after[i].name == "rd.gz") {
            EXPECT_EQ(after[i].base, 0xFF9D0000u);
            EXPECT_EQ(after[i].length, 0x370000u);
            EXPECT_EQ(after[i].datalen, 0x123456u);
        } else {
            EXPECT_EQ(after[i].base, before[i].base) << after[i].name;
            EXPECT_EQ(after[i].datalen, before[i].datalen) << after[i].name;
        }
    }
    std::snprintf(r.name, sizeof r.name, "%s", "nosuch");
    errno = 0;
    // An unknown name gives ENOENT.
    EXPECT_EQ(Get().DevIoctl(dir, mtd::kMemSetDirectoryEntry, &r), -1);
    EXPECT_EQ(errno, ENOENT);
    int other = Open("/dev/mtd1");
    std::snprintf(r.name, sizeof r.name, "%s", "rd.gz");
    // Any device other than the directory gives ENOTTY.
    EXPECT_EQ(Get().DevIoctl(other, mtd::kMemSetDirectoryEntry, &r), -1);
    EXPECT_EQ(errno, ENOTTY) << "only the directory device takes the request";
}

TEST_F(SimFlash, AShortPartitionFileIsCompletedFromTheChip) {
    Build();
    const std::string old = Partition(3);
    // dd truncates its output: the file now holds only what it wrote.
    orbo::test::WriteFile(root_.Path("/dev/mtd3"), "written by dd");
    // Opening the device is what completes the file; the descriptor itself is not used.
    int fd = Open("/dev/mtd3", O_RDONLY);
    (void)fd;
    std::string now = Partition(3);
    ASSERT_EQ(now.size(), old.size());
    EXPECT_EQ(now.substr(0, 13), "written by dd");
    // Bytes after the 13 written ones come back from the chip.
    EXPECT_EQ(now.substr(13), old.substr(13));
    // A longer file is cut back to the partition.
    orbo::test::WriteFile(root_.Path("/dev/mtd4"), std::string(kBlock + 100, 'x'));
    Open("/dev/mtd4", O_RDONLY);
    // A file longer than the partition is cut to its length, here kBlock.
    EXPECT_EQ(Partition(4).size(), kBlock);
}

// ---- MSys ------------------------------------------------------------------------------------

TEST_F(SimFlash, MsysAnswersItsThreeRequestsOnMtd0) {
    sim::BoardSpec spec;
    spec.flash_kind = "msys";
    Build(spec);
    int fd = Open("/dev/mtd0");
    mtd::MsysPartitionList list{};
    ASSERT_EQ(Get().DevIoctl(fd, mtd::kMsysGetPartitions, &list), 0);
    // Partition lengths in 16384-byte units; together they make 828 units.
    const uint32_t blocks[] = {16, 112, 320, 320, 4, 48, 4, 4};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(list.pair[i].length, blocks[i] * 16384) << i;
    EXPECT_EQ(list.pair[1].datalen, 0x14E2C4u);

    errno = 0;
    // The unit count goes in the pointer argument itself; 966 is refused with EINVAL and 967 is
    // accepted.
    EXPECT_EQ(Get().DevIoctl(fd, mtd::kMsysFormat, reinterpret_cast<void*>(uintptr_t{966})), -1);
    EXPECT_EQ(errno, EINVAL) << "the medium formats into 967 units only";
    ASSERT_EQ(Get().DevIoctl(fd, mtd::kMsysFormat, reinterpret_cast<void*>(uintptr_t{967})), 0);
    // After formatting, partition 1 reads as all 0xFF.
    EXPECT_EQ(Partition(1), std::string(112 * 16384, '\xFF'));

    // These sizes add up to 968 units and are refused with ENOSPC.
    uint32_t too_many[8] = {600, 300, 30, 30, 4, 1, 1, 2};
    EXPECT_EQ(Get().DevIoctl(fd, mtd::kMsysPartition, too_many), -1);
    EXPECT_EQ(errno, ENOSPC);
    // These sizes add up to 828 units: eight more for partition 1, eight fewer for partition 2.
    uint32_t sizes[8] = {16, 120, 312, 320, 4, 48, 4, 4};
    ASSERT_EQ(Get().DevIoctl(fd, mtd::kMsysPartition, sizes), 0);
    auto layout = sim::ReadFlashLayout(root_.dir());
    EXPECT_EQ(layout[1].length, 120u * 16384);
    // MSys bases are offsets from 0. Partition 2 starts after 16 + 120 = 136 units.
    EXPECT_EQ(layout[2].base, 136u * 16384);
    EXPECT_EQ(Partition(2), std::string(312 * 16384, '\xFF'));
    ASSERT_EQ(Get().DevIoctl(fd, mtd::kMsysGetPartitions, &list), 0);
    // A repartitioned partition is all 0xFF and reports a data length of 0.
    EXPECT_EQ(list.pair[2].datalen, 0u);

    // Only /dev/mtd0 takes them, and MSys has no NOR requests.
    int one = Open("/dev/mtd1");
    EXPECT_EQ(Get().DevIoctl(one, mtd::kMsysGetPartitions, &list), -1);
    EXPECT_EQ(errno, ENOTTY);
    // On MSys, the NOR erase request gives ENOTTY too.
    EXPECT_EQ(Request(one, mtd::kMemErase, 0, 16384), -1);
    EXPECT_EQ(errno, ENOTTY);
}

TEST_F(SimFlash, MsysDataLengthIsWhatTheLastShortWriteLeft) {
    sim::BoardSpec spec;
    spec.flash_kind = "msys";
    Build(spec);
    const std::string old = Partition(2);
    // A truncating write that leaves the partition file 40000 bytes long.
    orbo::test::WriteFile(root_.Path("/dev/mtd2"), std::string(40000, 'i'));  // dd of an image
    int fd = Open("/dev/mtd0");
    mtd::MsysPartitionList list{};
    ASSERT_EQ(Get().DevIoctl(fd, mtd::kMsysGetPartitions, &list), 0);
    // The data length is the length the truncated file was left with.
    EXPECT_EQ(list.pair[2].datalen, 40000u);
    // Beyond the written bytes, the old contents remain, filled back in from the chip.
    EXPECT_EQ(Partition(2), std::string(40000, 'i') + old.substr(40000)) << "MSys keeps the tail";
}

// ---- The fault plan --------------------------------------------------------------------------

struct FaultCase {
    // N alone fires on call N only; N-M on calls N to M; always from N onward. MODE is used by
    // reads and writes.
    const char* rule;               // OP,DEVICE,N[-M][,MODE][,always]
    // Index n holds the outcome of call n + 1.
    std::vector<bool> fails;        // outcome of calls 1, 2, ...
};

TEST_F(SimFlash, FaultsFireOnTheirCalls) {
    const FaultCase cases[] = {
        {"erase,/dev/mtd1,2", {false, true, false, false}},
        {"erase,/dev/mtd1,2,always", {false, true, true, true}},
        {"erase,/dev/mtd1,1-3", {true, true, true, false}},
        {"unlock,/dev/mtd1,1", {true, false, false}},
        {"erase,/dev/mtd2,1", {false, false}},  // another device
    };
    for (const auto& c : cases) {
        sim::BoardSpec spec;
        // Unlocked, so an erase is not refused with EROFS before the fault plan is consulted.
        spec.flash.locked = false;
        std::vector<std::string> args = {"--flash-fault", c.rule};
        std::string error;
        size_t i = 0;
        // Returns 1 when it takes the option and its value. error explains a refusal.
        ASSERT_EQ(sim::ParseFlashOption(args, i, &spec.flash, &error), 1) << error;
        Build(spec);
        // The request is named by the text before the first comma. Anything but erase is sent as
        // unlock.
        std::string op = std::string(c.rule).substr(0, std::string(c.rule).find(','));
        unsigned long request = op == "erase" ? mtd::kMemErase : mtd::kMemUnlock;
        for (size_t n = 0; n < c.fails.size(); ++n) {
            // Each call in a fresh process state: the counts live in the root.
            orbo::platform::ResetForTesting();
            int fd = Get().DevOpen("/dev/mtd1", O_RDWR);
            ASSERT_GE(fd, 0);
            errno = 0;
            int rc = Request(fd, request, 0, 0x180000);
            EXPECT_EQ(rc == -1, c.fails[n]) << c.rule << " call " << n + 1;
            if (c.fails[n]) {
                // A fired fault fails the request with EIO.
                EXPECT_EQ(errno, EIO);
            }
            Get().DevClose(fd);
        }
    }
}

TEST_F(SimFlash, WriteAndReadFaults) {
    sim::BoardSpec spec;
    spec.flash.locked = false;
    // Fields: operation, device, first call, last call (0 here), mode, always.
    spec.flash.faults = {{"write", "/dev/mtd3", 1, 0, "corrupt", false},
                         {"write", "/dev/mtd4", 1, 0, "short", false},
                         {"write", "/dev/mtd1", 3, 0, "fail", false},
                         {"read", "/dev/mtd2", 1, 0, "short", false}};
    Build(spec);

    int three = Open("/dev/mtd3");
    // /dev/mtd3 is 0x200000 long in the default layout.
    ASSERT_EQ(Request(three, mtd::kMemErase, 0, 0x200000), 0);
    EXPECT_EQ(Put(three, 0, "ab"), 2) << "a corrupt write reports success";
    // 'a' is 0x61; with bit 0 flipped it is 0x60, the backquote.
    EXPECT_EQ(At(three, 0, 2), std::string("`b")) << "its first byte lands with bit 0 flipped";

    int four = Open("/dev/mtd4");
    ASSERT_EQ(Request(four, mtd::kMemErase, 0, kBlock), 0);
    // Half of 4 is 2. The other two bytes stay erased, as the next line checks.
    EXPECT_EQ(Put(four, 0, "abcd"), 2) << "a short write stores and reports half";
    EXPECT_EQ(At(four, 0, 4), std::string("ab\xFF\xFF"));

    int one = Open("/dev/mtd1");
    ASSERT_EQ(Request(one, mtd::kMemErase, 0, 0x180000), 0);
    EXPECT_EQ(Put(one, 0, "a"), 1);
    EXPECT_EQ(Put(one, 1, "b"), 1);
    errno = 0;
    // Only the third write fails. It stores nothing, so byte 2 stays 0xFF.
    EXPECT_EQ(Put(one, 2, "c"), -1) << "the third write fails";
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(At(one, 0, 3), std::string("ab\xFF"));

    int two = Open("/dev/mtd2", O_RDONLY);
    // The first read gets 128 of 256 bytes; the second read is not faulted.
    EXPECT_EQ(At(two, 0, 256).size(), 128u) << "a short read returns half";
    EXPECT_EQ(At(two, 0, 256).size(), 256u);
    // Each fired fault is recorded in calls.log with its operation, device, call number and mode.
    EXPECT_NE(root_.Read("/orbosim/calls.log").find("fault read /dev/mtd2 #1 short"),
              std::string::npos);
}

TEST_F(SimFlash, ARebuiltBoardCountsAfresh) {
    sim::BoardSpec spec;
    // Fails only the first unlock on /dev/mtd1. The empty mode is used for an unlock fault.
    spec.flash.faults = {{"unlock", "/dev/mtd1", 1, 0, "", false}};
    Build(spec);
    int fd = Open("/dev/mtd1");
    EXPECT_EQ(Request(fd, mtd::kMemUnlock, 0, 0x180000), -1);
    EXPECT_EQ(Request(fd, mtd::kMemUnlock, 0, 0x180000), 0);
    // Rebuilding resets the fault counts in the root, so the first unlock fails again.
    Build(spec);
    fd = Open("/dev/mtd1");
    EXPECT_EQ(Request(fd, mtd::kMemUnlock, 0, 0x180000), -1);
}

// ---- The board builder's flash ---------------------------------------------------------------

TEST_F(SimFlash, TheDefaultLayoutsMatchTheBoardClasses) {
    struct Case {
        bool junior;
        std::vector<std::string> names;
        int directory;
    } cases[] = {
        {false,
         {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor", "orbocfg", "RedBoot Config",
          "FIS Directory"},
         7},
        {true, {"RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config", "FIS Directory"}, 5},
    };
    for (const auto& c : cases) {
        sim::BoardSpec spec;
        spec.junior = c.junior;
        Build(spec);
        auto layout = sim::ReadFlashLayout(root_.dir());
        auto dir = sim::ParseDirectory(Partition(c.directory));
        ASSERT_EQ(layout.size(), c.names.size());
        ASSERT_EQ(dir.size(), c.names.size());
        // The chip begins at 0xFF800000, and each partition must start where the one before ended.
        uint64_t end = 0xFF800000;
        for (size_t i = 0; i < layout.size(); ++i) {
            EXPECT_EQ(layout[i].name, c.names[i]);
            EXPECT_EQ(dir[i].name, c.names[i]);
            EXPECT_EQ(dir[i].base, layout[i].base) << c.names[i];
            EXPECT_EQ(dir[i].length, layout[i].length) << c.names[i];
            EXPECT_EQ(layout[i].base, end) << c.names[i] << " follows the one before";
            EXPECT_TRUE(layout[i].locked);
            // 64 bits, because the last partition ends at 0x100000000, which does not fit in 32
            // bits.
            end = uint64_t{layout[i].base} + layout[i].length;
        }
        EXPECT_EQ(end, 0x100000000ull) << "8 MiB ending at the top of the address space";
        std::string chip = Chip();
        EXPECT_EQ(chip.size(), 8u << 20);
        // In both layouts zImage starts 0x40000 into the chip, so the chip and partition 1 share
        // those bytes.
        EXPECT_EQ(chip.substr(0x40000, 0x1000), Partition(1).substr(0, 0x1000));
        // The default zImage contents depend on the directory's data length and the partition's
        // length.
        EXPECT_EQ(Partition(1), sim::DefaultPartitionBytes("zImage", dir[1].datalen, dir[1].length));
    }
}

TEST_F(SimFlash, TheBuilderRefusesABadLayout) {
    struct Case {
        const char* what;
        std::vector<sim::FlashPartSpec> parts;
    } cases[] = {
        {"overlap", {{"a", 0x20000, 0, 0xFF800000u}, {"b", 0x20000, 0, 0xFF810000u}}},
        {"past the chip", {{"a", 0x900000, 0, {}}}},
        {"not whole blocks", {{"a", 0x18000, 0, {}}}},
        {"a 16-character name", {{"0123456789abcdef", 0x10000, 0, {}}}},
    };
    for (const auto& c : cases) {
        sim::BoardSpec spec;
        spec.flash.parts = c.parts;
        std::string error;
        // Every refusal comes with a nonempty error.
        EXPECT_FALSE(sim::BuildBoard(root_.dir(), spec, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

struct OptionCase {
    std::vector<std::string> args;
    // 1: the option was taken; -1: refused; 0: not a flash option, as for --junior.
    int result;
};

TEST_F(SimFlash, FlashOptions) {
    const OptionCase cases[] = {
        {{"--erase-block", "0x20000"}, 1},
        {{"--erase-block", "0"}, -1},
        {{"--flash-part", "zImage=0x100000,0x8000"}, 1},
        {{"--flash-part", "zImage=0x100000,0x8000,0xFF900000"}, 1},
        {{"--flash-part", "zImage"}, -1},
        {{"--flash-part", "zImage=big"}, -1},
        {{"--flash-fault", "erase,/dev/mtd1,2,always"}, 1},
        {{"--flash-fault", "write,/dev/mtd1,1-3,corrupt"}, 1},
        {{"--flash-fault", "write,/dev/mtd1,3-1"}, -1},
        {{"--flash-fault", "erase,/dev/mtd1,1,corrupt"}, -1},
        {{"--flash-fault", "explode,/dev/mtd1,1"}, -1},
        {{"--flash-fault", "erase,/etc/passwd,1"}, -1},
        {{"--flash-unlocked"}, 1},
        {{"--flash-size"}, -1},
        {{"--junior"}, 0},
    };
    for (const auto& c : cases) {
        sim::FlashSpec spec;
        std::string error;
        size_t i = 0;
        EXPECT_EQ(sim::ParseFlashOption(c.args, i, &spec, &error), c.result) << c.args[0];
        if (c.result == 1) {
            // On success i is left at the last argument taken: 1 for an option with a value, 0 for
            // --flash-unlocked.
            EXPECT_EQ(i + 1, c.args.size()) << c.args[0];
        }
    }
}

}  // namespace
