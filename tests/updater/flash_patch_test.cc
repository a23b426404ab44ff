// The patch step in-process on simulated boards: copy and verify, the progress of the write
// and verify passes, retries, the rollback, and the directory repair.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "flash/backup.h"
#include "flash/flash_phase.h"
#include "flash/patch.h"
#include "flash/patch_plan.h"
#include "flash/recover_directory.h"
#include "flash_support.h"
#include "oblib_error.h"
#include "progress.h"
#include "simflash.h"

namespace {

using orbo::test::Count;
using orbo::test::FlashRig;
using orbo::test::ProgressTrace;
namespace sim = orbo::sim;

// One erase block, the erase size the device information reports.
constexpr uint32_t kBlock = 0x10000;

// A board whose partitions start unlocked, so the tests can erase and copy without unlocking
// first.
sim::BoardSpec Unlocked() {
    sim::BoardSpec spec;
    spec.flash.locked = false;
    return spec;
}

// Reads the directory and makes the plan, as the flash phase does.
FlashState Plan(const FlashRig& rig) {
    // The directory must be read and the plan made before the patch, backup or rollback steps are
    // called, since each takes this state.
    FlashState state;
    state.directory = rig.ReadDirectory();
    EXPECT_EQ(UPDTInitPatchInfo(state.entries(), state.count()), 0);
    return state;
}

// ---- Copy and verify -------------------------------------------------------------------------

struct CopyCase {
    // Case name, size of the package image, length recorded in the plan, expected result, and the
    // log text expected on failure.
    const char* what;
    size_t image;      // bytes of the package file
    uint64_t planned;  // the length the plan recorded
    int result;
    const char* logged;
};

TEST(FlashPatch, CopyTakesExactlyThePlannedLength) {
    const CopyCase cases[] = {
        {"the planned image", 40000, 40000, 0, nullptr},
        {"an image that shrank", 40000, 50000, -1,
         "read file [zImage] only 40000 bytes, 50000 bytes needed"},
        {"an image that grew", 50000, 40000, -1, "read file [zImage] holds more than 40000 bytes"},
    };
    for (const auto& c : cases) {
        FlashRig rig(Unlocked());
        const std::string image = sim::PackageImage("zImage", c.image);
        rig.WritePackage({.images = {{"zImage", image}}});
        // Erasing first leaves 0xFF wherever the copy does not write.
        ASSERT_EQ(ORBOMTDErasePartition("/dev/mtd1"), 0);
        // The copy must read exactly the planned length: a file shorter than planned or longer
        // than planned fails.
        EXPECT_EQ(UPDTCopyFile("zImage", "/dev/mtd1", c.planned, kCopyBlockSize), c.result) << c.what;
        std::string flash = sim::ReadPartitionFile(rig.root().dir(), 1);
        if (c.result == 0) {
            // Written gives the image as the flash holds it across the partition's size.
            EXPECT_EQ(flash, orbo::test::Written(image, flash.size())) << c.what;
        } else {
            EXPECT_NE(rig.SystemLog().find(c.logged), std::string::npos) << c.what;
            // Nothing beyond the planned length reaches the flash.
            EXPECT_EQ(flash.substr(c.planned), std::string(flash.size() - c.planned, '\xFF'))
                << c.what;
        }
    }
}

TEST(FlashPatch, CopyAndVerifyRefuseMissingArgumentsSilently) {
    FlashRig rig(Unlocked());
    // A null name, a null device, a zero length and a zero verify block size each return -1
    // without any log line.
    EXPECT_EQ(UPDTCopyFile(nullptr, "/dev/mtd1", 1, 16384), -1);
    EXPECT_EQ(UPDTCopyFile("zImage", nullptr, 1, 16384), -1);
    EXPECT_EQ(UPDTCopyFile("zImage", "/dev/mtd1", 0, 16384), -1);
    EXPECT_EQ(UPDTVerifyFile("zImage", "/dev/mtd1", 1, 0), -1);
    EXPECT_EQ(rig.SystemLog(), "");
    // A package file that cannot be opened is logged with errno 2.
    EXPECT_EQ(UPDTCopyFile("nosuch", "/dev/mtd1", 1, 16384), -1);
    EXPECT_NE(rig.SystemLog().find("open [nosuch] error: (2)"), std::string::npos);
}

TEST(FlashPatch, VerifyNamesTheOffsetOfTheFirstDifferingBlock) {
    FlashRig rig(Unlocked());
    std::string image = sim::PackageImage("rd.bin", 0x5000);
    rig.WritePackage({.images = {{"rd.bin", image}}});
    ASSERT_EQ(ORBOMTDErasePartition("/dev/mtd2"), 0);
    ASSERT_EQ(UPDTCopyFile("rd.bin", "/dev/mtd2", image.size(), kCopyBlockSize), 0);
    EXPECT_EQ(UPDTVerifyFile("rd.bin", "/dev/mtd2", image.size(), kVerifyBlockSize), 0);
    // The device differs in its second 8 KiB block.
    std::string changed = image;
    // Byte 0x2345 lies in the 8 KiB block from 0x2000 to 0x3FFF, so the report gives 0x2000 and
    // not the byte's own offset.
    changed[0x2345] ^= 0x40;
    // The package file is changed, not the flash, so the two differ where the byte was flipped.
    rig.WritePackage({.images = {{"rd.bin", changed}}});
    EXPECT_EQ(UPDTVerifyFile("rd.bin", "/dev/mtd2", image.size(), kVerifyBlockSize), -1);
    EXPECT_NE(rig.SystemLog().find("compare file [rd.bin] vs [/dev/mtd2] error at offset 0x2000"),
              std::string::npos);
}

// ---- The patch step --------------------------------------------------------------------------

TEST(FlashPatch, ProgressIsRecomputedAtEveryAttemptAndBlock) {
    // Two partitions of 1 MiB each: 4 MiB to write and verify in all.
    FlashRig rig;
    // Two partitions of 1 MiB each.
    rig.WritePackage({.images = {{"zImage", sim::PackageImage("zImage", 1 << 20)},
                                 {"rd.bin", sim::PackageImage("rd.bin", 1 << 20)}}});
    auto dir = Plan(rig);
    ProgressTrace trace(rig.root().Path("/orbosim/progress.trace"));
    ASSERT_EQ(UPDTDoPatch(dir), 0);
    // Every byte counts twice, once written and once verified: 2 × 1 MiB × 2 = 4 MiB.
    EXPECT_EQ(gUpdateContext.ullBytesTotal, 4u << 20);
    EXPECT_EQ(gUpdateContext.ullBytesDone, 4u << 20);
    auto records = trace.Records();
    ASSERT_FALSE(records.empty());
    // The patch step reports from 60 to 100. After the first partition's 2 MiB of 4 MiB, it stands
    // at 60 + 40 × 2 / 4 = 80.
    EXPECT_EQ(records.front(), "P:60");
    EXPECT_EQ(records.back(), "P:100");
    // The first partition ends at 80; the second starts at 80 and its first block says 80 too.
    auto second = std::find(records.begin(), records.end(), "P:80");
    ASSERT_NE(second, records.end());
    // The first 80 and the two records after it must all exist.
    ASSERT_GE(records.end() - second, 3);
    EXPECT_EQ(*(second + 1), "P:80") << "the attempt start of the second partition";
    EXPECT_EQ(*(second + 2), "P:80") << "its first write block";
    // In a run without failures the progress never goes down.
    for (size_t i = 1; i < records.size(); ++i) {
        EXPECT_GE(std::stoi(records[i].substr(2)), std::stoi(records[i - 1].substr(2))) << i;
    }
}

TEST(FlashPatch, AFailedVerifyIsRetriedFromTheErase) {
    sim::BoardSpec spec;
    // The first write to mtd1 is corrupted, so the first verify fails.
    spec.flash.faults = {{"write", "/dev/mtd1", 1, 0, "corrupt", false}};
    FlashRig rig(spec);
    const std::string image = sim::PackageImage("zImage", 100000);
    rig.WritePackage({.images = {{"zImage", image}}});
    auto dir = Plan(rig);
    ProgressTrace trace(rig.root().Path("/orbosim/progress.trace"));
    ASSERT_EQ(UPDTDoPatch(dir), 0);
    std::string log = rig.SystemLog();
    // The mismatch is found in the first block, at offset 0x0.
    EXPECT_NE(log.find("compare file [" + rig.PackagePath() + "/zImage] vs [/dev/mtd1] error at offset 0x0"),
              std::string::npos);
    for (const char* step : {"Erase", "Write", "Verify"}) {
        EXPECT_NE(log.find(std::string("Try to ") + step + " MTD Partition(/dev/mtd1), [1/3]..."),
                  std::string::npos)
            << step;
    }
    // Two erases of mtd1: the failed attempt and the retry that starts over from the erase.
    EXPECT_EQ(Count(rig.KernelCalls(), "ioctl /dev/mtd1 MEMERASE"), 2);
    // The retry leaves the full, correct image on the flash.
    EXPECT_EQ(sim::ReadPartitionFile(rig.root().dir(), 1), orbo::test::Written(image, 0x180000));
    // The progress falls back to the partition's start for the second attempt.
    auto records = trace.Records();
    // Finds the first record above 60, then expects 60 again after it, where the second attempt
    // starts.
    auto higher = std::find_if(records.begin(), records.end(),
                               [](const std::string& r) { return r != "P:60"; });
    ASSERT_NE(higher, records.end());
    EXPECT_NE(std::find(higher, records.end(), "P:60"), records.end());
}

TEST(FlashPatch, ThreeFailedAttemptsStopThePatchWithTheEarlierPartitionsWritten) {
    sim::BoardSpec spec;
    // The erase of mtd2 fails on every call, so all three attempts fail at the erase.
    spec.flash.faults = {{"erase", "/dev/mtd2", 1, 0, "", true}};
    FlashRig rig(spec);
    const std::string z = sim::PackageImage("zImage", 70000);
    rig.WritePackage({.images = {{"zImage", z}, {"rd.bin", sim::PackageImage("rd.bin", 9000)}}});
    auto dir = Plan(rig);
    EXPECT_EQ(UPDTDoPatch(dir), -1);
    EXPECT_NE(rig.SystemLog().find("Try to Update [/dev/mtd2] 3 counts failed ..."),
              std::string::npos);
    EXPECT_EQ(Count(rig.SystemLog(), "UPDTDoPatch: ORBOMTDErasePartition() fail"), 3);
    // zImage, patched before mtd2, keeps its new image.
    EXPECT_EQ(sim::ReadPartitionFile(rig.root().dir(), 1), orbo::test::Written(z, 0x180000));
    auto entries = sim::ParseDirectory(sim::ReadPartitionFile(rig.root().dir(), 7));
    // zImage's directory entry takes the new data length of 70000. rd.gz's entry keeps the
    // standard board's value.
    EXPECT_EQ(entries[1].datalen, 70000u) << "the written partition's entry is updated";
    EXPECT_EQ(entries[2].datalen, 0x2F1A30u) << "the failed one's is not";
}

TEST(FlashPatch, ThePlanIsRebalancedBeforeWriting) {
    FlashRig rig;
    // zImage one block too big; rd.gz (the next row) has the largest spare and moves.
    const std::string z = sim::PackageImage("zImage", 0x180000 + 1);
    const std::string r = sim::PackageImage("rd.bin", 0x200000);
    rig.WritePackage({.images = {{"zImage", z}, {"rd.bin", r}}});
    auto dir = Plan(rig);
    ASSERT_EQ(UPDTDoPatch(dir), 0);
    EXPECT_NE(rig.SystemLog().find("NEED RESIZE THE PARTITION"), std::string::npos);
    auto layout = sim::ReadFlashLayout(rig.root().dir());
    // zImage grows by one block. rd.gz's base moves up by that block and its length shrinks by it,
    // so the two stay contiguous.
    EXPECT_EQ(layout[1].length, 0x180000u + kBlock);
    EXPECT_EQ(layout[2].base, 0xFF9C0000u + kBlock);
    EXPECT_EQ(layout[2].length, 0x380000u - kBlock);
    // zImage is now compared over 0x190000 bytes, its grown size.
    EXPECT_EQ(sim::ReadPartitionFile(rig.root().dir(), 1), orbo::test::Written(z, 0x190000));
    EXPECT_EQ(sim::ReadPartitionFile(rig.root().dir(), 2), orbo::test::Written(r, 0x370000));
    auto entries = sim::ParseDirectory(sim::ReadPartitionFile(rig.root().dir(), 7));
    // rd.gz's directory entry follows the new geometry.
    EXPECT_EQ(entries[2].base, 0xFF9D0000u);
    EXPECT_EQ(entries[2].length, 0x370000u);
}

// ---- The rollback ----------------------------------------------------------------------------

TEST(FlashPatch, RollbackRestoresEveryPlannedPartitionAndItsEntry) {
    sim::BoardSpec spec;
    // A write fault on mtd2 makes the patch fail after zImage was already resized and written.
    spec.flash.faults = {{"write", "/dev/mtd2", 1, 3, "", false}};
    FlashRig rig(spec);
    rig.WritePackage({.images = {{"zImage", sim::PackageImage("zImage", 0x180000 + 1)},
                                 {"rd.bin", sim::PackageImage("rd.bin", 0x20000)}}});
    // The snapshot taken before the plan is what the rollback must restore exactly: contents,
    // layout and directory.
    const auto before = rig.Snapshot();
    auto dir = Plan(rig);
    // The rollback restores from the backup, so the backup has to come before the patch.
    ASSERT_EQ(UPDTBackupOldPartition(dir.entries(), dir.count()), 0);
    ASSERT_EQ(UPDTDoPatch(dir), -1);
    ASSERT_EQ(UPDTRollBack(dir), 0);
    EXPECT_EQ(orbo::test::SnapshotDifference(before, rig.Snapshot()), "");
    // RedBoot is in the directory but is skipped when restoring.
    EXPECT_NE(rig.SystemLog().find("UPDTRollBack: skip recoverying [RedBoot]"), std::string::npos);
}

TEST(FlashPatch, ARollbackPutsAGrownPartitionBackBeforeItsDonorGrowsAgain) {
    // rd.gz grows by a block that zImage (the row before it) gives: zImage ends a block early
    // and rd.gz starts there. Going back, zImage can only grow once rd.gz has moved away.
    sim::BoardSpec spec;
    spec.flash.faults = {{"write", "/dev/mtd2", 1, 3, "", false}};
    FlashRig rig(spec);
    rig.WritePackage({.images = {{"zImage", sim::PackageImage("zImage", 0x10000)},
                                 {"rd.bin", sim::PackageImage("rd.bin", 0x380000 + 1)}}});
    const auto before = rig.Snapshot();
    auto dir = Plan(rig);
    ASSERT_EQ(UPDTBackupOldPartition(dir.entries(), dir.count()), 0);
    ASSERT_EQ(UPDTDoPatch(dir), -1);
    EXPECT_EQ(gUpdateContext.patchInfo[1].delta, -1);
    EXPECT_EQ(gUpdateContext.patchInfo[2].delta, 1);
    // rd.gz's base has moved down one block into the space zImage gave up.
    EXPECT_EQ(sim::ReadFlashLayout(rig.root().dir())[2].base, 0xFF9C0000u - kBlock);
    ASSERT_EQ(UPDTRollBack(dir), 0) << rig.SystemLog();
    EXPECT_EQ(orbo::test::SnapshotDifference(before, rig.Snapshot()), "");
    std::string calls = rig.KernelCalls();
    // Every geometry request in the call log must have succeeded.
    for (size_t at = calls.find("SETGEOMETRY"); at != std::string::npos;
         at = calls.find("SETGEOMETRY", at + 1)) {
        std::string line = calls.substr(at, calls.find('\n', at) - at);
        EXPECT_NE(line.find("-> 0"), std::string::npos) << line;
    }
    // Growing zImage back to 0x180000 at 0xFF840000 is never refused, which shows rd.gz was moved
    // back first.
    EXPECT_EQ(calls.find("SETGEOMETRY 0xFF840000 0x00180000 -> errno"), std::string::npos)
        << "no request was refused for an overlap";
}

// A rollback stops at its first failure: a restore command that fails, or a backup that is not
// the one the set was sealed with (never written to the flash). The later partitions stay as
// the patch left them.
TEST(FlashPatch, ARollbackStopsAtAFailedRestoreOrABackupThatIsNotTheSealedOne) {
    // Two ways to stop: the restore command fails, or the saved zImage backup was changed.
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "backup changed" : "restore fails");
        sim::BoardSpec spec;
        spec.flash.faults = {{"write", "/dev/mtd2", 1, 3, "", false}};
        FlashRig rig(spec);
        const std::string z = sim::PackageImage("zImage", 30000);
        rig.WritePackage(
            {.images = {{"zImage", z}, {"rd.bin", sim::PackageImage("rd.bin", 0x20000)}}});
        const auto before = rig.Snapshot();
        auto dir = Plan(rig);
        ASSERT_EQ(UPDTBackupOldPartition(dir.entries(), dir.count()), 0);
        ASSERT_EQ(UPDTDoPatch(dir), -1);
        const std::string patched = rig.Snapshot().bytes.at(1);
        if (damaged) {
            const std::string backup = rig.root().Path("/volume1/@orboupdate/mtd_zImage");
            std::string bytes = orbo::test::ReadFile(backup);
            // Flipping one bit in the middle of the backup makes it differ from the one the set
            // was sealed with.
            bytes[bytes.size() / 2] ^= 1;
            orbo::test::WriteFile(backup, bytes);
        } else {
            // A dd that always exits with 1 makes the restore command fail.
            std::filesystem::remove(rig.root().Path("/bin/dd"));
            rig.root().Write("/bin/dd", "#!/bin/sh\nexit 1\n", 0755);
        }
        EXPECT_EQ(UPDTRollBack(dir), -1);
        auto after = rig.Snapshot();
        // zImage: erased for its restore, or left as the patch wrote it; rd.gz is left as the
        // patch left it (erased).
        EXPECT_EQ(after.bytes[1] == std::string(after.bytes[1].size(), '\xFF'), !damaged);
        if (damaged) {
            EXPECT_EQ(after.bytes[1], patched);
        }
        // rd.gz is not reached and stays as erased as the failed patch left it.
        EXPECT_EQ(after.bytes[2], std::string(0x380000, '\xFF'));
        EXPECT_NE(after.bytes[2], before.bytes.at(2));
        // The restore command runs once when it fails, and never when the backup check fails
        // first.
        EXPECT_EQ(Count(rig.SystemLog(), "UPDTRollBack("), damaged ? 0 : 1)
            << "restore commands run";
        if (damaged) {
            EXPECT_NE(rig.SystemLog().find("is not the one sealed"), std::string::npos);
        }
    }
}

TEST(FlashPatch, TheBackupSavesEveryPartitionOfTheDirectory) {
    FlashRig rig;
    auto dir = Plan(rig);
    ProgressTrace trace(rig.root().Path("/orbosim/progress.trace"));
    ASSERT_EQ(UPDTBackupOldPartition(dir.entries(), dir.count()), 0);
    // Each of the eight partitions is saved under mtd_ plus its directory name, byte for byte.
    for (int i = 0; i < 8; ++i) {
        std::string name(dir.directory[static_cast<size_t>(i)].Name());
        EXPECT_EQ(rig.root().Read("/volume1/@orboupdate/mtd_" + name),
                  sim::ReadPartitionFile(rig.root().dir(), i))
            << name;
    }
    // Progress goes from 30 to 65 in steps of 5, one step per partition.
    EXPECT_EQ(trace.Records(), orbo::test::Schedule("P 30, P 35, P 40, P 45, P 50, P 55, P 60, P 65"));
    // The output path is quoted, so a name with a space such as RedBoot Config stays one argument;
    // dd copies in 16 KiB blocks.
    EXPECT_NE(rig.SystemLog().find("of=\"" + rig.root().Path("/volume1/@orboupdate") +
                                   "/mtd_RedBoot Config\" bs=16384]"),
              std::string::npos);
}

TEST(FlashPatch, ADirectoryNameOutsideTheTablesNeverReachesACommand) {
    std::string dir = sim::DirectoryEntryBytes("zImage", 0xFF840000, 0x180000, 0x1000) +
                      sim::DirectoryEntryBytes("x\";rm -rf /;\"", 0xFF9C0000, 0x10000, 0x10);
    sim::BoardSpec spec;
    spec.flash.directory = dir;
    FlashRig rig(spec);
    auto entries = rig.ReadDirectory();
    ASSERT_EQ(entries.size(), 2u);
    // The backup fails at the unknown name. Only the first entry's command is logged, so the name
    // never reaches a command.
    EXPECT_EQ(UPDTBackupOldPartition(entries.data(), 2), -1);
    std::string log = rig.SystemLog();
    EXPECT_NE(log.find("unknown partition name [x\";rm -rf /;\"]"), std::string::npos);
    EXPECT_EQ(Count(log, "command=["), 1);
}

// ---- The directory repair --------------------------------------------------------------------

TEST(FlashPatch, TheRepairWritesAll1536BytesThroughPartialWrites) {
    sim::BoardSpec spec;
    spec.junior = true;
    // On the junior board every write to the directory device mtd5 is short, so the repair has to
    // keep writing until all bytes are in.
    spec.flash.faults = {{"write", "/dev/mtd5", 1, 0, "short", true}};
    FlashRig rig(spec);
    ASSERT_EQ(RecoverFISDirTable_M20Plus_V284(), 0);
    std::string bytes = sim::ReadPartitionFile(rig.root().dir(), 5);
    // The built-in directory is written in full, and the rest of the device stays erased.
    EXPECT_EQ(bytes.substr(0, kBuiltinDirectorySize), UPDTBuiltinDirectory());
    EXPECT_EQ(bytes.substr(kBuiltinDirectorySize),
              std::string(bytes.size() - kBuiltinDirectorySize, '\xFF'));
    auto entries = sim::ParseDirectory(bytes);
    // 1536 bytes are six 256-byte records, and the erased bytes after them end the directory.
    ASSERT_EQ(entries.size(), 6u) << "the rest reads as the end of the directory";
    EXPECT_EQ(entries[1].name, "zImage");
    EXPECT_EQ(entries[1].base, 0xFFE00000u);
    EXPECT_EQ(entries[5].datalen, 0x600u);
    // At least five short writes show the data went in pieces.
    EXPECT_GE(Count(rig.KernelCalls(), "fault write /dev/mtd5"), 5) << "written in pieces";
    // The repair leaves the directory locked again.
    EXPECT_TRUE(sim::ReadFlashLayout(rig.root().dir())[5].locked);
}

TEST(FlashPatch, TheRepairLocksTheDirectoryAgainWhenItFails) {
    struct Case {
        const char* op;
        const char* logged;
        int lastError;
    } cases[] = {
        {"unlock", "ORBOMTDUnlockPartition(/dev/mtd5) fail", 0},
        {"erase", "ORBOMTDErasePartition(/dev/mtd5) fail", 0},
        {"open", "open(/dev/mtd5) fail", ERR_OPEN_FAILED},
        {"write", "write(/dev/mtd5) fail", ERR_IO_FAILED},
    };
    for (const auto& c : cases) {
        sim::BoardSpec spec;
        spec.junior = true;
        // The repair's own open is the third of the device (after unlock and erase).
        spec.flash.faults = {{c.op, "/dev/mtd5", std::string(c.op) == "open" ? 3 : 1, 0, "", false}};
        FlashRig rig(spec);
        // Clearing the last error first means a stale code cannot make the check below pass.
        OBLIBLastErrorSetCode(0);
        EXPECT_EQ(RecoverFISDirTable_M20Plus_V284(), -1) << c.op;
        EXPECT_NE(rig.SystemLog().find(c.logged), std::string::npos) << c.op;
        // Only the open and write failures set a last-error code.
        if (c.lastError != 0) {
            EXPECT_EQ(OBLIBLastErrorGet(), c.lastError) << c.op;
        }
        std::string calls = rig.KernelCalls();
        // Whichever step fails, the device is locked again over its whole 64 KiB.
        EXPECT_NE(calls.find("ioctl /dev/mtd5 MEMLOCK 0x00000000 0x00010000 -> 0"), std::string::npos)
            << c.op;
    }
}

}  // namespace
