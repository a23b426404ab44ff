// The flash engine on a stock Linux kernel, run inside the VM of scripts/vm-test: the mtdram
// driver's partitions through the Linux backend (no simulator in the root). Checks every MTD
// request the mainline driver knows, the appliance-only requests and system calls failing
// cleanly (or succeeding where the flash already is as they ask), and the backup, the patch and
// the rollback through their public calls. The system log is busybox's syslogd, writing to
// /tmp/messages (started by the VM's init).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "execute.h"
#include "flash/backup.h"
#include "flash/commands.h"
#include "flash/flash_phase.h"
#include "flash/mtd.h"
#include "flash/patch.h"
#include "flash/recover_directory.h"
#include "orbo/mtd_requests.h"
#include "orbo/platform.h"
#include "vm_flash.h"

namespace {

using orbo::platform::Get;
namespace mtd = orbo::mtd;
namespace vm = orbo::vm;

// Mainline's MTD types and capability flags (<mtd/mtd-abi.h>).
constexpr uint8_t kMtdRam = 1;
constexpr uint32_t kCapRam = 0x1C00;  // writeable, bit-writeable, no erase needed

// Mainline requests sharing a number with an appliance request, and one the driver refuses
// on this chip.
constexpr unsigned long kMemIsLocked = 0x80084D17;  // _IOR('M', 23, erase record)

std::string Sysfs(const char* device, const char* attribute) {
    const std::string path =
        std::string("/sys/class/mtd/") + (std::strrchr(device, '/') + 1) + "/" + attribute;
    std::string text = vm::ReadAll(path);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A device request on a descriptor opened with `flags`, through the Linux backend or (`driver`)
// straight to the kernel's driver; returns the errno of a failure, or 0.
int RequestErrno(const char* device, int flags, unsigned long request, void* arg,
                 bool driver = false) {
    const int fd = Get().DevOpen(device, flags);
    if (fd < 0) return -1;
    errno = 0;
    const int r = driver ? ioctl(fd, request, arg) : Get().DevIoctl(fd, request, arg);
    const int e = r == 0 ? 0 : errno;
    Get().DevClose(fd);
    return e;
}

// The lines syslogd writes to /tmp/messages after the mark was taken.
class LogMark {
public:
    LogMark() : start_(vm::ReadAll(kMessages).size()) {}
    // True once a new line contains `text`. syslogd writes what it receives a moment later, so
    // this waits for it (at most ten seconds).
    bool Has(const std::string& text) const {
        for (int i = 0; i < 200; ++i) {
            const std::string all = vm::ReadAll(kMessages);
            if (all.size() > start_ && all.find(text, start_) != std::string::npos) return true;
            usleep(50 * 1000);
        }
        return false;
    }

private:
    static constexpr const char* kMessages = "/tmp/messages";
    size_t start_;
};

mtd::InfoRecord Info(const char* device) {
    mtd::InfoRecord info{};
    EXPECT_EQ(ORBOMTDGetDeviceInfo(device, &info, sizeof info), 0) << device;
    return info;
}

TEST(VmKernel, TheLinuxBackendServesTheRoot) {
    EXPECT_STREQ(Get().Name(), "linux");
    struct stat st {};
    EXPECT_NE(stat("/orbosim/board.conf", &st), 0);
}

TEST(VmKernel, DeviceInfoIsTheKernelsRecord) {
    for (const vm::VmPartition& p : {vm::kZImage, vm::kDirectory, vm::kBench}) {
        const mtd::InfoRecord info = Info(p.device);
        EXPECT_EQ(Sysfs(p.device, "name"), p.name);
        EXPECT_EQ(info.type, kMtdRam) << p.device;
        EXPECT_EQ(Sysfs(p.device, "type"), "ram");
        EXPECT_EQ(info.flags, kCapRam) << p.device;
        EXPECT_EQ(info.flags, std::stoul(Sysfs(p.device, "flags"), nullptr, 16)) << p.device;
        EXPECT_EQ(info.size, p.size) << p.device;
        EXPECT_EQ(std::to_string(info.size), Sysfs(p.device, "size"));
        EXPECT_EQ(info.erasesize, vm::kEraseBlock) << p.device;
        EXPECT_EQ(std::to_string(info.erasesize), Sysfs(p.device, "erasesize"));
        EXPECT_EQ(std::to_string(info.writesize), Sysfs(p.device, "writesize"));
        EXPECT_EQ(std::to_string(info.oobsize), Sysfs(p.device, "oobsize"));
    }
    char small[31];
    EXPECT_EQ(ORBOMTDGetDeviceInfo(vm::kZImage.device, small, sizeof small), -1);
    EXPECT_EQ(ORBOMTDGetDeviceInfo("/dev/mtd9", small, 32), -1);  // no such device
}

TEST(VmKernel, EraseWriteAndReadBack) {
    const char* dev = vm::kZImage.device;
    const std::string data = vm::Pattern(vm::kZImage.size, 1);
    ASSERT_TRUE(vm::WriteAt(dev, 0, data));
    ASSERT_EQ(vm::ReadAll(dev), data);
    ASSERT_EQ(ORBOMTDErasePartition(dev), 0);
    EXPECT_EQ(vm::ReadAll(dev), std::string(vm::kZImage.size, '\xFF'));
    // A write in the middle of the device, then one byte at its end: the end is no space.
    const std::string piece = vm::Pattern(5000, 2);
    ASSERT_TRUE(vm::WriteAt(dev, 3 * vm::kEraseBlock + 17, piece));
    EXPECT_EQ(vm::ReadAll(dev).substr(3 * vm::kEraseBlock + 17, piece.size()), piece);
    const int fd = Get().DevOpen(dev, O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(Get().DevSeek(fd, vm::kZImage.size, SEEK_SET), static_cast<off_t>(vm::kZImage.size));
    errno = 0;
    EXPECT_EQ(Get().DevWrite(fd, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(Get().DevClose(fd), 0);
}

struct RegionCase {
    const char* what;
    int flags;
    unsigned long request;
    mtd::EraseRecord region;
    int error;          // the driver's answer; 0: the request succeeds
    int backend_error;  // the Linux backend's answer
};

TEST(VmKernel, RegionRequestsSucceedOrSayWhy) {
    const uint32_t size = vm::kZImage.size;
    const uint32_t block = vm::kEraseBlock;
    const RegionCase cases[] = {
        {"erase of one block", O_RDWR, mtd::kMemErase, {block, block}, 0, 0},
        {"erase of the whole device", O_RDWR, mtd::kMemErase, {0, size}, 0, 0},
        {"erase not on a block boundary", O_RDWR, mtd::kMemErase, {100, block}, EINVAL, EINVAL},
        {"erase of a part of a block", O_RDWR, mtd::kMemErase, {0, block / 2}, EINVAL, EINVAL},
        {"erase beyond the end", O_RDWR, mtd::kMemErase, {size - block, 2 * block}, EINVAL, EINVAL},
        {"erase through a read-only descriptor", O_RDONLY, mtd::kMemErase, {0, block}, EPERM, EPERM},
        // The RAM chip has no lock bits: the driver says the request is not supported. Nothing
        // is locked, so the backend's unlock succeeds; a lock still fails.
        {"lock", O_RDWR, mtd::kMemLock, {0, size}, EOPNOTSUPP, EOPNOTSUPP},
        {"unlock", O_RDWR, mtd::kMemUnlock, {0, size}, EOPNOTSUPP, 0},
        {"lock through a read-only descriptor", O_RDONLY, mtd::kMemLock, {0, size}, EPERM, EPERM},
        {"unlock through a read-only descriptor", O_RDONLY, mtd::kMemUnlock, {0, size}, EPERM, EPERM},
        {"lock query", O_RDONLY, kMemIsLocked, {0, size}, EOPNOTSUPP, EOPNOTSUPP},
    };
    for (const RegionCase& c : cases) {
        mtd::EraseRecord region = c.region;
        EXPECT_EQ(RequestErrno(vm::kZImage.device, c.flags, c.request, &region, true), c.error)
            << c.what << ": " << std::strerror(c.error);
        region = c.region;
        EXPECT_EQ(RequestErrno(vm::kZImage.device, c.flags, c.request, &region), c.backend_error)
            << c.what << " through the backend: " << std::strerror(c.backend_error);
    }
    // The library's operations: a lock is refused, an unlock has nothing to do.
    const LogMark mark;
    EXPECT_EQ(ORBOMTDLockPartition(vm::kZImage.device), -1);
    EXPECT_EQ(ORBOMTDUnlockPartition(vm::kZImage.device), 0);
    EXPECT_EQ(ORBOMTDErasePartition("/dev/mtd9"), -1);
    EXPECT_TRUE(mark.Has("Could not lock/unlock MTD device: /dev/mtd1, errno = 95"));
    EXPECT_TRUE(mark.Has("mtd: partition [zImage] has no lock bits"));
}

struct ApplianceCase {
    const char* what;
    unsigned long request;
};

// The appliance driver's requests share the type 'M' and the numbers 22 to 26 with mainline's
// MEMREADOOB64, MEMISLOCKED, MEMWRITE, OTPERASE and MEMREAD, but differ in direction or record
// size, so the stock driver takes none of them for its own: each is refused as unknown (ENOTTY),
// through read-only and read/write descriptors alike, and nothing on the flash changes.
TEST(VmKernel, ApplianceRequestsAreRefusedAsUnknown) {
    const ApplianceCase cases[] = {
        {"partition geometry (22)", mtd::kMemSetPartitionGeometry},
        {"directory entry (23)", mtd::kMemSetDirectoryEntry},
        {"MSys format (24)", mtd::kMsysFormat},
        {"MSys partitioning (25)", mtd::kMsysPartition},
        {"MSys partition list (26)", mtd::kMsysGetPartitions},
    };
    const std::string before = vm::ReadAll(vm::kZImage.device);
    for (const ApplianceCase& c : cases) {
        uint32_t record[16] = {};
        record[0] = 0xFF800000;
        record[1] = vm::kEraseBlock;
        for (int flags : {O_RDONLY, O_RDWR}) {
            EXPECT_EQ(RequestErrno(vm::kZImage.device, flags, c.request, record, true), ENOTTY)
                << c.what;
            EXPECT_EQ(RequestErrno(vm::kZImage.device, flags, c.request, record), ENOTTY)
                << c.what << " through the backend";
        }
    }
    EXPECT_EQ(vm::ReadAll(vm::kZImage.device), before);
    EXPECT_EQ(ORBOMTDModifyPartitionSize(vm::kZImage.device, 0xFF800000, vm::kEraseBlock), -1);
    FisEntryUpdate entry{};
    std::strcpy(entry.name, "zImage");
    EXPECT_EQ(ORBOMTDModifyFISEntry(vm::kDirectory.device, &entry), -1);
}

// System calls 401 and 405 are unassigned on x86-64: the kernel answers ENOSYS, and the
// flash-type test reads that as "not MSys".
TEST(VmKernel, ApplianceSystemCallsAreMissing) {
    uint32_t word = 0xDEADBEEF;
    errno = 0;
    EXPECT_EQ(Get().FlashTypeCall(&word), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(word, 0xDEADBEEFu);
    errno = 0;
    EXPECT_EQ(Get().MtdDriverBufferCall(1), -1);
    EXPECT_EQ(errno, ENOSYS);
    EXPECT_EQ(ORBOMTDIsMSysFlash(), 0);
}

std::string Entry(const char* name, uint32_t base, uint32_t size, uint32_t datalen) {
    const auto e = mtd::DirectoryEntry::Image(name, base, size, datalen);
    return std::string(reinterpret_cast<const char*>(&e), sizeof e);
}

constexpr uint32_t kZImageBase = 0xFF800000;
constexpr uint32_t kDirectoryBase = 0xFF900000;
constexpr uint32_t kOldLength = 600000;
constexpr uint32_t kNewLength = 700000;

// Writes the directory partition: the entries, then erased flash.
void WriteDirectory(const std::string& entries) {
    ASSERT_EQ(ORBOMTDErasePartition(vm::kDirectory.device), 0);
    ASSERT_TRUE(vm::WriteAt(vm::kDirectory.device, 0, entries));
}

TEST(VmKernel, DirectoryIsReadFromTheDevice) {
    WriteDirectory(Entry("zImage", kZImageBase, vm::kZImage.size, kOldLength) +
                   Entry("FIS Directory", kDirectoryBase, vm::kEraseBlock, 0x200));
    int used = -1;
    ASSERT_EQ(ORBOMTDGetPartitionInfo(vm::kDirectory.device, nullptr, 0, &used), 2);
    ASSERT_EQ(used, 512);
    std::vector<PartitionInfo> entries(2);
    ASSERT_EQ(ORBOMTDGetPartitionInfo(vm::kDirectory.device, entries.data(), used, &used), 2);
    EXPECT_EQ(entries[0].Name(), "zImage");
    EXPECT_EQ(entries[0].FlashBase(), kZImageBase);
    EXPECT_EQ(entries[0].Size(), vm::kZImage.size);
    EXPECT_EQ(entries[0].DataLength(), kOldLength);
    EXPECT_EQ(entries[1].Name(), "FIS Directory");
    // The stored bytes are little-endian whatever the machine.
    const std::string raw = vm::ReadAll(vm::kDirectory.device);
    EXPECT_EQ(raw.substr(16, 4), std::string("\x00\x00\x80\xFF", 4));
    EXPECT_EQ(ORBOMTDGetPartitionInfo(vm::kDirectory.device, entries.data(), 256, &used), -1);

    // Erased flash: no entries. A directory that never ends: the read at the device's end is
    // short, and that is a failure, not a count.
    WriteDirectory("");
    EXPECT_EQ(ORBOMTDGetPartitionInfo(vm::kDirectory.device, nullptr, 0, &used), 0);
    EXPECT_EQ(used, 0);
    WriteDirectory(std::string(vm::kDirectory.size, '\0'));
    EXPECT_EQ(ORBOMTDGetPartitionInfo(vm::kDirectory.device, nullptr, 0, &used), -1);
}

// The update's flash steps on the zImage partition through their public calls: backup, patch,
// rollback. A stock driver cannot move a partition or rewrite a directory entry; it is asked
// to only where the flash already is as the step wants it.
class VmFlashEngine : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(UPDTExecute("/bin/rm -rf /tmp/upd@te /tmp/@orboupdate /tmp/update.progress; "
                              "/bin/mkdir -p /tmp/upd@te"),
                  0);
        UPDTResetContext();
        UPDTUseBoardTables(kTables);
        std::snprintf(gUpdateContext.szWorkDir, sizeof gUpdateContext.szWorkDir, "%s", kWorkDir);
        // The updater's own folder (the backups) on the "volume" /tmp.
        std::snprintf(gUpdateContext.szVolume, sizeof gUpdateContext.szVolume, "%s", "/tmp");
        WriteDirectory(Entry("zImage", kZImageBase, vm::kZImage.size, kOldLength) +
                       Entry("FIS Directory", kDirectoryBase, vm::kEraseBlock, 0x200));
        ASSERT_EQ(ORBOMTDErasePartition(vm::kZImage.device), 0);
        ASSERT_TRUE(vm::WriteAt(vm::kZImage.device, 0, old_image_));
        ASSERT_EQ(UPDTReadFisDirectory(&state_.directory), 0);
        ASSERT_EQ(state_.count(), 2);
        original_ = vm::ReadAll(vm::kZImage.device);
        directory_ = vm::ReadAll(vm::kDirectory.device);
        ASSERT_EQ(original_.size(), vm::kZImage.size);
        // Every partition of the directory is saved whole with dd.
        ASSERT_EQ(UPDTBackupOldPartition(state_.entries(), state_.count()), 0);
        ASSERT_EQ(vm::ReadAll("/tmp/@orboupdate/mtd_zImage"), original_);
        ASSERT_EQ(vm::ReadAll("/tmp/@orboupdate/mtd_FIS Directory"), directory_);
    }
    void TearDown() override { UPDTResetContext(); }

    // The package's new zImage, and the plan writing it at `start` with length `size`.
    void Plan(const std::string& image, uint32_t start, uint32_t size) {
        FILE* f = std::fopen("/tmp/upd@te/zImage", "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(image.data(), 1, image.size(), f), image.size());
        ASSERT_EQ(std::fclose(f), 0);
        PatchInfo& p = gUpdateContext.patchInfo[0];
        p.start = start;
        p.size = size;
        p.datalen = static_cast<uint32_t>(image.size());
        p.fneedupdate = 1;
        PatchInfo& d = gUpdateContext.patchInfo[1];
        d.start = kDirectoryBase;
        d.size = vm::kEraseBlock;
        d.datalen = 0x200;
    }

    // The rollback puts back the partition, byte for byte, and the directory is as it was.
    void ExpectRolledBack() {
        const LogMark mark;
        EXPECT_EQ(UPDTRollBack(state_), 0);
        const std::string restored = vm::ReadAll(vm::kZImage.device);
        ASSERT_EQ(restored.size(), original_.size());
        for (size_t i = 0; i < original_.size(); ++i) {
            ASSERT_EQ(restored[i], original_[i]) << "first difference at offset " << i;
        }
        EXPECT_EQ(vm::ReadAll(vm::kDirectory.device), directory_);
        ASSERT_EQ(state_.restored.size(), 1u);
        EXPECT_EQ(state_.restored[0].device, vm::kZImage.device);
        EXPECT_TRUE(mark.Has("directory entry [zImage] already is 0xFF800000, length 0x00100000, "
                             "data length 0x000927C0: nothing to change"));
    }

    static constexpr const char* kWorkDir = "/tmp/upd@te";
    static constexpr PatchInfo kPlan[] = {{"zImage", "zImage", 0, 0, 0, 0, 0, 0},
                                          {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0}};
    static constexpr DeviceMapEntry kDevices[] = {
        {"zImage", vm::kZImage.device}, {"FIS Directory", vm::kDirectory.device}, {nullptr, nullptr}};
    static constexpr BoardClassTables kTables = {kPlan, 2, kDevices, vm::kDirectory.device};

    const std::string old_image_ = vm::Pattern(kOldLength, 10);
    FlashState state_;
    std::string original_;   // the zImage partition before the patch
    std::string directory_;  // the directory partition before the patch
};

// A new image of the length the directory records, in the same place: the driver is asked for
// nothing it would change, so the patch goes through and the rollback too.
TEST_F(VmFlashEngine, PatchInPlaceWritesVerifiesAndRollsBack) {
    const std::string image = vm::Pattern(kOldLength, 11);
    Plan(image, kZImageBase, vm::kZImage.size);
    const LogMark mark;
    ASSERT_EQ(UPDTDoPatch(state_), 0);
    EXPECT_EQ(vm::ReadAll(vm::kZImage.device),
              image + std::string(vm::kZImage.size - kOldLength, '\xFF'));
    EXPECT_EQ(vm::ReadAll(vm::kDirectory.device), directory_);
    // Both passes counted every byte; the last record is 'P' 100.
    EXPECT_EQ(gUpdateContext.ullBytesTotal, 2ull * kOldLength);
    EXPECT_EQ(gUpdateContext.ullBytesDone, 2ull * kOldLength);
    EXPECT_EQ(vm::ReadAll("/tmp/update.progress").substr(0, 6), "P:100:");
    EXPECT_TRUE(mark.Has("partition [zImage] already is at 0xFF800000, length 0x00100000: nothing to change"));
    EXPECT_TRUE(mark.Has("Try to Verify MTD Partition(/dev/mtd1), [0/3]"));
    EXPECT_TRUE(mark.Has("UPDTDoPatch: Finish updating [zImage]"));
    ExpectRolledBack();
}

// A new image of another length: written and verified, then the directory entry's new data
// length is a change the stock driver cannot make, and the patch fails there.
TEST_F(VmFlashEngine, PatchOfAnotherDataLengthFailsAtTheDirectoryEntry) {
    const std::string image = vm::Pattern(kNewLength, 12);
    Plan(image, kZImageBase, vm::kZImage.size);
    const LogMark mark;
    EXPECT_EQ(UPDTDoPatch(state_), -1);
    EXPECT_EQ(vm::ReadAll(vm::kZImage.device),
              image + std::string(vm::kZImage.size - kNewLength, '\xFF'));
    EXPECT_EQ(vm::ReadAll(vm::kDirectory.device), directory_);
    EXPECT_EQ(vm::ReadAll("/tmp/update.progress").substr(0, 6), "P:100:");
    EXPECT_TRUE(mark.Has("ORBOMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd2 by ioctl, errno = 25"));
    EXPECT_TRUE(mark.Has("UPDTDoPatch: ORBOMTDModifyFISEntry() fail"));
    ExpectRolledBack();
}

// A plan that moves or resizes the partition fails at its first step, before the flash is
// touched.
TEST_F(VmFlashEngine, PatchThatMovesOrResizesFailsUntouched) {
    struct Case {
        const char* what;
        uint32_t start, size;
    } const cases[] = {
        {"moved one block up", kZImageBase + vm::kEraseBlock, vm::kZImage.size - vm::kEraseBlock},
        {"one block shorter", kZImageBase, vm::kZImage.size - vm::kEraseBlock},
    };
    for (const Case& c : cases) {
        Plan(vm::Pattern(kOldLength, 13), c.start, c.size);
        const LogMark mark;
        EXPECT_EQ(UPDTDoPatch(state_), -1) << c.what;
        EXPECT_EQ(vm::ReadAll(vm::kZImage.device), original_) << c.what;
        EXPECT_EQ(vm::ReadAll(vm::kDirectory.device), directory_) << c.what;
        EXPECT_TRUE(mark.Has("Failed to set the mtd info of /dev/mtd1 by ioctl, errno = 25")) << c.what;
        EXPECT_TRUE(mark.Has("UPDTDoPatch: ORBOMTDModifyPartitionSize() fail")) << c.what;
    }
    // A rollback whose directory no longer holds the old entry cannot be completed on a stock
    // kernel: it restores the bytes and fails at the entry.
    WriteDirectory(Entry("zImage", kZImageBase, vm::kZImage.size, kNewLength) +
                   Entry("FIS Directory", kDirectoryBase, vm::kEraseBlock, 0x200));
    ASSERT_TRUE(vm::WriteAt(vm::kZImage.device, 0, vm::Pattern(4096, 14)));
    const LogMark mark;
    EXPECT_EQ(UPDTRollBack(state_), -1);
    EXPECT_EQ(vm::ReadAll(vm::kZImage.device), original_);
    EXPECT_TRUE(mark.Has("UPDTRollBack: ORBOMTDModifyFISEntry() fail"));
}

// The directory repair: the chip has no lock bits, so the unlock has nothing to do; the
// partition is erased and gets the built-in directory, which the directory reader then reads.
TEST_F(VmFlashEngine, DirectoryRepairWritesTheBuiltInDirectory) {
    ASSERT_EQ(RecoverFISDirTable_M20Plus_V284(), 0);
    const std::string raw = vm::ReadAll(vm::kDirectory.device);
    EXPECT_EQ(raw.substr(0, kBuiltinDirectorySize), UPDTBuiltinDirectory());
    EXPECT_EQ(raw.substr(kBuiltinDirectorySize),
              std::string(vm::kDirectory.size - kBuiltinDirectorySize, '\xFF'));
    int used = -1;
    EXPECT_EQ(ORBOMTDGetPartitionInfo(vm::kDirectory.device, nullptr, 0, &used), 6);
    EXPECT_EQ(used, 6 * 256);
}

}  // namespace
