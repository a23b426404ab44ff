// The updater program through its flash phase on simulated boards: complete updates of the
// standard, junior and MSys boards, rebalancing, group updates, the build-284 directory
// repair, and a fault matrix over the simulated flash's fault plan. Every run's progress
// records are traced (flash_progress_trace.cc).
#include <fcntl.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "flash_support.h"
#include "orbo/platform.h"
#include "simflash.h"
#include "simpackage.h"

namespace {

using orbo::test::Appliance;
using orbo::test::Schedule;
using orbo::test::Written;
namespace sim = orbo::sim;

// The standard board's erase block of 64 KiB; partition lengths and bases move in these units, so
// an image one byte over 0x180000 needs 0x190000.
constexpr uint32_t kBlock = 0x10000;

// The updater's exit status and its progress records in order, each a letter, a colon and a
// number, e.g. "P:-20".
struct Outcome {
    int status = -1;
    std::vector<std::string> progress;
};

// A board with a package unpacked in /volume1/upd@te.
class Board {
  public:
    // The appliance is built with the package's version values, and sim::WritePackage then writes
    // the image files into the package folder; a failure there is reported with ADD_FAILURE so the
    // test goes on and fails.
    explicit Board(const sim::BoardSpec& spec, const sim::PackageSpec& package = {},
                   const std::string& dir = "/volume1/upd@te")
        : appliance_(spec, package.version), package_(package) {
        // A folder other than the default gets its own copy of the version file, so the updater
        // finds it in the folder it is run on.
        if (dir != "/volume1/upd@te") appliance_.WritePackage(package.version, 0644, dir);
        std::string error;
        if (!sim::WritePackage(appliance_.root().Path(dir), package, &error)) {
            ADD_FAILURE() << error;
        }
    }

    // Runs the updater, tracing its progress records.
    Outcome Run(const std::vector<std::string>& args = {}) {
        // The trace collects what the preloaded library records; LD_PRELOAD is set only around the
        // run, so the child inherits it and later processes of the test do not.
        orbo::test::ProgressTrace trace(appliance_.root().Path("/orbosim/progress.trace"));
        setenv("LD_PRELOAD", FLASH_PROGRESS_TRACE, 1);
        auto run = appliance_.Run(args);
        unsetenv("LD_PRELOAD");
        // Settles the flash before returning, so any snapshot taken afterwards sees the partition
        // files at full length.
        Settle();
        return {run.status, trace.Records()};
    }

    // The flash as it is now. Shell tools may have left MSys partition files short; the
    // simulator completes them at its next access, as the driver would show them.
    void Settle() const {
        // Drops the platform's cached state so the next open really reaches the simulator, whose
        // access to /dev/mtd0 completes short MSys files.
        orbo::platform::ResetForTesting();
        int fd = orbo::platform::Get().DevOpen("/dev/mtd0", O_RDONLY);
        if (fd >= 0) orbo::platform::Get().DevClose(fd);
    }
    orbo::test::FlashSnapshot Snapshot() const {
        Settle();
        return orbo::test::TakeSnapshot(appliance_.root().dir());
    }
    // Takes a whole snapshot on each call; the index is the mtd number, e.g. 1 for zImage on the
    // standard board.
    std::string Partition(int index) const { return Snapshot().bytes[index]; }
    std::vector<sim::DirectoryEntryView> Directory(int device) const {
        return sim::ParseDirectory(Partition(device));
    }
    // at() throws for a file the package does not contain, which fails the test.
    const std::string& Image(const std::string& file) const { return package_.images.at(file); }
    const Appliance& appliance() const { return appliance_; }
    bool Exists(const std::string& path) const { return appliance_.root().Exists(path); }

  private:
    Appliance appliance_;
    sim::PackageSpec package_;
};

// Each image gets its bytes from sim::PackageImage for its name and size; the other package fields
// keep their defaults.
sim::PackageSpec Package(const std::vector<std::pair<std::string, size_t>>& images) {
    sim::PackageSpec p;
    for (const auto& [file, size] : images) p.images[file] = sim::PackageImage(file, size);
    return p;
}

// Skips the letter and the colon: "P:65" gives 65 and "P:-20" gives -20.
int Value(const std::string& record) {
    return std::stoi(record.substr(2));
}

// Checks a run's progress: `head` first, then the write and verify records (from 60, never
// falling, at most 100), then `tail`.
void ExpectProgress(const std::vector<std::string>& records, const std::string& head,
                    const std::string& tail) {
    auto h = Schedule(head);
    auto t = Schedule(tail);
    // Asserted, so the head and tail slices below never step outside the records.
    ASSERT_GE(records.size(), h.size() + t.size()) << ::testing::PrintToString(records);
    EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + h.size()), h);
    EXPECT_EQ(std::vector<std::string>(records.end() - t.size(), records.end()), t)
        << ::testing::PrintToString(records);
    // The middle records may not fall below 60, the value the expected heads end with.
    int last = 60;
    // Only the records between head and tail: their count varies with the image sizes, so they are
    // checked by rule, each a P record not lower than the one before and at most 100.
    for (auto it = records.begin() + h.size(); it != records.end() - t.size(); ++it) {
        EXPECT_EQ(it->substr(0, 2), "P:") << *it;
        EXPECT_GE(Value(*it), last) << *it;
        EXPECT_LE(Value(*it), 100) << *it;
        last = Value(*it);
    }
}

// ---- Complete updates ------------------------------------------------------------------------

TEST(FlashUpdate, AStandardBoardGetsEveryImageOfThePackage) {
    // Seven images for /dev/mtd0 to /dev/mtd6; the FIS directory is /dev/mtd7.
    Board b({}, Package({{"RedBoot.msys", 0x30000},
                         {"zImage", 0x150000},
                         {"rd.bin", 0x300000},
                         {"AllLib.tgz", 0x1C0000},
                         {"vendor", 0x10000},
                         {"orbocfg", 0x40000},
                         {"RedBoot Config", 0x8000}}));
    // Taken before the run for the old partition sizes and bases, which the checks below compare
    // against.
    const auto before = b.Snapshot();
    Outcome o = b.Run();
    ASSERT_EQ(o.status, 0) << b.appliance().SystemLog();
    ExpectProgress(o.progress,
                   "A 0, A 10, A 100, P 0, P 10, P 20, P 30, P 35, P 40, P 45, P 50, P 55, P 60, "
                   "P 65, P 60",
                   "P 100, C 0, C 100, R 0, R 0");

    // Which mtd device each image file must end up on.
    const std::pair<int, const char*> written[] = {
        {0, "RedBoot.msys"}, {1, "zImage"},  {2, "rd.bin"},        {3, "AllLib.tgz"},
        {4, "vendor"},       {5, "orbocfg"}, {6, "RedBoot Config"}};
    auto after = b.Snapshot();
    auto dir = sim::ParseDirectory(after.bytes[7]);
    // Seven partitions plus the directory's own entry.
    ASSERT_EQ(dir.size(), 8u);
    for (auto [mtd, file] : written) {
        const std::string& image = b.Image(file);
        // The new image written into a partition of its old length.
        EXPECT_EQ(after.bytes[mtd], Written(image, before.bytes.at(mtd).size())) << file;
        EXPECT_EQ(dir[static_cast<size_t>(mtd)].datalen, image.size()) << file;
        // Every image fits, so no partition base moves.
        EXPECT_EQ(dir[static_cast<size_t>(mtd)].base, before.layout[static_cast<size_t>(mtd)].base);
    }
    EXPECT_EQ(dir[7].datalen, 0x800u) << "the directory's own entry stays";
    EXPECT_FALSE(b.Exists("/volume1/@orboupdate")) << "the backups are removed";
    // On the standard board a completed update leaves the clean-shutdown marker.
    EXPECT_TRUE(b.Exists("/.NormalShutdown"));
    auto texts = b.appliance().UpdateLogTexts();
    // The update log ends with the completion message.
    EXPECT_EQ(texts.back(), "Congratulation!! The update has been completed!!");
}

TEST(FlashUpdate, AJuniorBoardUsesItsSixPartitions) {
    sim::BoardSpec spec;
    spec.junior = true;
    Board b(spec, Package({{"RedBoot.msys", 0x3B000},
                           {"zImage", 0x1F0000},
                           {"rd.bin", 0x500000},
                           {"vendor", 0x8000}}));
    const auto before = b.Snapshot();
    Outcome o = b.Run();
    ASSERT_EQ(o.status, 0) << b.appliance().SystemLog();
    ExpectProgress(o.progress,
                   "A 0, A 10, A 100, P 0, P 10, P 20, P 30, P 35, P 40, P 45, P 50, P 55, P 60",
                   "P 100, C 0, C 100, R 0, R 0");
    auto after = b.Snapshot();
    const std::pair<int, const char*> written[] = {
        {0, "RedBoot.msys"}, {1, "zImage"}, {2, "rd.bin"}, {3, "vendor"}};
    // The junior board's directory is /dev/mtd5, with six entries.
    auto dir = sim::ParseDirectory(after.bytes[5]);
    ASSERT_EQ(dir.size(), 6u);
    for (auto [mtd, file] : written) {
        EXPECT_EQ(after.bytes[mtd], Written(b.Image(file), before.bytes.at(mtd).size())) << file;
        EXPECT_EQ(dir[static_cast<size_t>(mtd)].datalen, b.Image(file).size()) << file;
    }
    // /dev/mtd4 is left byte for byte as it was.
    EXPECT_EQ(after.bytes[4], before.bytes.at(4)) << "RedBoot Config is not in the package";
    // The system log names the directory device the junior board uses.
    EXPECT_NE(b.appliance().SystemLog().find("This is junior, gszDevMtdPartition=[/dev/mtd5]"),
              std::string::npos);
}

// The MSys progress is compared whole, because the write phase here has a fixed set of records.
TEST(FlashUpdate, AnMsysBoardIsWrittenWithDd) {
    sim::BoardSpec spec;
    spec.flash_kind = "msys";
    sim::PackageSpec package = Package({{"zImage", 0x150000}, {"rd.bin", 0x400000}});
    package.archive = "archive";
    Board b(spec, package);
    const auto before = b.Snapshot();
    Outcome o = b.Run();
    ASSERT_EQ(o.status, 0) << b.appliance().SystemLog();
    EXPECT_EQ(o.progress,
              Schedule("A 0, A 10, A 100, P 0, P 10, P 20, P 30, P 35, P 40, P 45, P 50, P 55, "
                       "P 60, P 65, P 60, P 70, P 75, P 100, C 0, C 100, R 0, R 0"));
    auto after = b.Snapshot();
    // No erase on MSys: the rest of a partition keeps its old bytes.
    EXPECT_EQ(after.bytes[1], Written(b.Image("zImage"), 112 * 16384, before.bytes.at(1)));
    // 320 blocks of 16384 bytes hold rd.bin's 0x400000; the bytes after the image are the
    // partition's old ones.
    EXPECT_EQ(after.bytes[2], Written(b.Image("rd.bin"), 320 * 16384, before.bytes.at(2)));
    // /dev/mtd3 has no image in the package and stays untouched.
    EXPECT_EQ(after.bytes[3], before.bytes.at(3));
    // The layout records zImage's real length as its data length.
    EXPECT_EQ(after.layout[1].datalen, 0x150000u);
    EXPECT_FALSE(b.Exists("/volume1/@orboupdate"));
    EXPECT_TRUE(b.Exists("/volume1/OrboUpgrade.tar.gz"));
    EXPECT_FALSE(b.Exists("/.NormalShutdown")) << "no clean-shutdown marker on MSys";
}

TEST(FlashUpdate, AnMsysPlanThatDoesNotFitRepartitionsAndRewritesEverything) {
    sim::BoardSpec spec;
    spec.flash_kind = "msys";
    // zImage two blocks too big for its 112; AllLib.tgz (no image) has the largest spare.
    Board b(spec, Package({{"zImage", 113 * 16384 + 1}, {"rd.bin", 0x400000}}));
    const auto before = b.Snapshot();
    Outcome o = b.Run();
    ASSERT_EQ(o.status, 0) << b.appliance().SystemLog();
    // The re-partition adds its own run of P records between 65 and 100, and a second P 100.
    EXPECT_EQ(o.progress,
              Schedule("A 0, A 10, A 100, P 0, P 10, P 20, P 30, P 35, P 40, P 45, P 50, P 55, "
                       "P 60, P 65, P 60, P 65, P 70, P 75, P 80, P 85, P 90, P 95, P 100, P 100, "
                       "C 0, C 100, R 0, R 0"));
    auto after = b.Snapshot();
    // 113 full blocks plus one byte need 114 blocks of 16384 bytes, two more than the 112 before.
    EXPECT_EQ(after.layout[1].length, 114u * 16384);
    EXPECT_EQ(after.layout[3].length, (320u - 2) * 16384) << "the donor gave two blocks";
    // rd.bin now starts at block 130 of 16384 bytes.
    EXPECT_EQ(after.layout[2].base, 130u * 16384);
    // Only the image's own bytes are compared, since what follows it in the regrown partition is
    // not fixed here.
    EXPECT_EQ(after.bytes[1].substr(0, b.Image("zImage").size()), b.Image("zImage"));
    // Partitions without an image come back from their backups, cut to their new size.
    EXPECT_EQ(after.bytes[0], before.bytes.at(0));
    // The donor holds the first part of its old bytes, shortened by the two blocks it gave.
    EXPECT_EQ(after.bytes[3], before.bytes.at(3).substr(0, after.bytes[3].size()));
    // The directory on /dev/mtd7 comes back exactly as it was.
    EXPECT_EQ(after.bytes[7], before.bytes.at(7));
    EXPECT_NE(b.appliance().SystemLog().find("NEED RE-PARTITION!!"), std::string::npos);
}

// ---- Rebalancing and group updates -----------------------------------------------------------

TEST(FlashUpdate, AnImageOneBlockTooBigTakesABlockFromTheLargestSpare) {
    // zImage is one byte over its 0x180000 partition; rd.bin's 0x380000 partition has the largest
    // spare (0x180000), so it gives one block: its base moves from 0xFF9C0000 to 0xFF9D0000 and
    // its length drops to 0x370000.
    Board b({}, Package({{"zImage", 0x180000 + 1}, {"rd.bin", 0x200000}}));
    Outcome o = b.Run();
    ASSERT_EQ(o.status, 0) << b.appliance().SystemLog();
    auto after = b.Snapshot();
    EXPECT_EQ(after.layout[1].length, 0x180000u + kBlock);
    EXPECT_EQ(after.layout[2].base, 0xFF9C0000u + kBlock);
    EXPECT_EQ(after.layout[2].length, 0x380000u - kBlock);
    EXPECT_EQ(after.layout[3].base, 0xFFD40000u) << "AllLib.tgz stays";
    // The directory entries record the same new lengths and base as the layout.
    auto dir = sim::ParseDirectory(after.bytes[7]);
    EXPECT_EQ(dir[1].length, 0x190000u);
    EXPECT_EQ(dir[2].base, 0xFF9D0000u);
    EXPECT_EQ(dir[2].length, 0x370000u);
    EXPECT_EQ(after.bytes[1], Written(b.Image("zImage"), 0x190000));
    EXPECT_EQ(after.bytes[2], Written(b.Image("rd.bin"), 0x370000));
}

// Only zImage is in the package, so the neighbour that would have to give a block has no image to
// write into its moved partition.
TEST(FlashUpdate, ARebalanceWithoutTheMovedPartitionsImageRollsBack) {
    Board b({}, Package({{"zImage", 0x180000 + 1}}));
    const auto before = b.Snapshot();
    Outcome o = b.Run();
    EXPECT_EQ(o.status, 20);
    EXPECT_EQ(o.progress.back(), "P:-20");
    // An empty difference means every partition and the layout are exactly as before the run.
    EXPECT_EQ(orbo::test::SnapshotDifference(before, b.Snapshot()), "");
}

// With -g the head lacks A 100 and P 30 to P 55, the analysis and backup steps.
TEST(FlashUpdate, AGroupUpdateSkipsAnalysisAndBackup) {
    Board b({}, Package({{"zImage", 0x100000}, {"rd.bin", 0x100000}}));
    Outcome o = b.Run({"-g"});
    ASSERT_EQ(o.status, 0) << b.appliance().SystemLog();
    ExpectProgress(o.progress, "A 0, A 10, P 0, P 10, P 20, P 60", "P 100, C 0, C 100, R 0, R 0");
    // No backup was made: its function never appears in the system log.
    EXPECT_EQ(b.appliance().SystemLog().find("UPDTBackupOldPartition"), std::string::npos);
    EXPECT_EQ(b.Partition(1), Written(b.Image("zImage"), 0x180000));
}

// The erase fault hits rd.bin on /dev/mtd2, after zImage has already been written.
TEST(FlashUpdate, AFailedGroupUpdateIsNotRolledBack) {
    sim::BoardSpec spec;
    spec.flash.faults = {{"erase", "/dev/mtd2", 1, 0, "", true}};
    Board b(spec, Package({{"zImage", 0x100000}, {"rd.bin", 0x100000}}));
    Outcome o = b.Run({"-g"});
    EXPECT_EQ(o.status, 20);
    EXPECT_EQ(o.progress.back(), "P:-20");
    EXPECT_EQ(b.Partition(1), Written(b.Image("zImage"), 0x180000)) << "zImage stays new";
    // Without backups there is nothing to roll back to, and the log shows no rollback.
    EXPECT_EQ(b.appliance().SystemLog().find("UPDTRollBack"), std::string::npos);
}

// ---- The build-284 directory repair ----------------------------------------------------------

// The junior board of build 284 with the layout its built-in directory describes, and a
// damaged directory.
sim::BoardSpec Build284(const std::string& build) {
    // A junior board with a 2 MiB flash at 0xFFE00000; each part gives its name, length, data
    // length and base.
    sim::BoardSpec spec;
    spec.junior = true;
    spec.build = build;
    spec.model = "korvanta_powerpc_m20+_1hd";
    spec.flash.base = 0xFFE00000;
    spec.flash.size = 0x200000;
    spec.flash.parts = {{"RedBoot", 0x40000, 0x3A448, 0xFFF00000u},
                        {"zImage", 0xD0000, 0xC5EDA, 0xFFE00000u},
                        {"rd.gz", 0xB0000, 0xAEE2C, 0xFFF40000u},
                        {"vendor", 0x10000, 0x10000, 0xFFED0000u},
                        {"RedBoot Config", 0x10000, 0x10000, 0xFFEE0000u},
                        {"FIS Directory", 0x10000, 0x600, 0xFFFF0000u}};
    // The directory holds only zImage's entry, then zeros.
    spec.flash.directory = sim::DirectoryEntryBytes("zImage", 0xFFE00000, 0xD0000, 0xC5EDA) +
                           std::string(256, '\0');  // the rest of the table lost
    return spec;
}

// The package names the same M20 model so the model check passes.
sim::PackageSpec Package284() {
    sim::PackageSpec p = Package({{"zImage", 0xC0000}, {"rd.bin", 0xA0000}});
    p.version["unique"] = "korvanta_powerpc_m20+_1hd";
    p.version["buildnumber"] = "300";
    return p;
}

// The repair rebuilds all six entries in the order of the built-in layout; the flash phase then
// sets zImage and rd.gz to the new image sizes, while RedBoot keeps 0x3A448.
TEST(FlashUpdate, TheJuniorBuild284DirectoryIsRepairedBeforeTheFlashPhase) {
    Board b(Build284("284"), Package284());
    Outcome o = b.Run();
    ASSERT_EQ(o.status, 0) << b.appliance().SystemLog();
    auto dir = b.Directory(5);
    ASSERT_EQ(dir.size(), 6u);
    const char* names[] = {"RedBoot", "zImage",         "rd.gz",
                           "vendor",  "RedBoot Config", "FIS Directory"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(dir[i].name, names[i]);
    EXPECT_EQ(dir[1].datalen, 0xC0000u);
    EXPECT_EQ(dir[2].datalen, 0xA0000u);
    EXPECT_EQ(dir[0].datalen, 0x3A448u);
    EXPECT_EQ(b.Partition(1), Written(b.Image("zImage"), 0xD0000));
    // The order of kernel calls shows the directory was erased and locked before the flash phase's
    // first SETGEOMETRY.
    std::string calls = b.appliance().KernelCalls();
    size_t erase = calls.find("ioctl /dev/mtd5 MEMERASE");
    size_t lock = calls.find("ioctl /dev/mtd5 MEMLOCK");
    size_t patch = calls.find("SETGEOMETRY");
    ASSERT_NE(erase, std::string::npos);
    EXPECT_LT(erase, lock);
    EXPECT_LT(lock, patch) << "repaired and locked before the flash phase";
}

// Build 285 does not get the repair, so the one-entry directory leads to status 19 at planning.
TEST(FlashUpdate, WithoutTheRepairTheDamagedDirectoryCannotBePlanned) {
    Board b(Build284("285"), Package284());
    Outcome o = b.Run();
    EXPECT_EQ(o.status, 19);
    EXPECT_EQ(o.progress.back(), "P:-19");
}

// Quotes, $(), backticks, a semicolon and a trailing backslash, all in one folder name the updater
// must keep as one word.
TEST(FlashUpdate, AWorkDirectoryWithShellCharactersStaysOneWord) {
    const std::string dir = "/volume1/pkg \"a\" $(touch HACKED) `touch HACKED2`;'x' \\";
    sim::PackageSpec package = Package({{"zImage", 0x20000}});
    package.archive = "archive";
    Board b({}, package, dir);
    Outcome o = b.Run();
    ASSERT_EQ(o.status, 0) << b.appliance().SystemLog();
    // The 0x20000 image lands in zImage's partition of 0x180000.
    EXPECT_EQ(b.Partition(1), Written(b.Image("zImage"), 0x180000));
    EXPECT_FALSE(b.Exists("/volume1/@orboupdate")) << "made and removed";
    EXPECT_NE(b.appliance().SystemLog().find("UPDTBackupOldPartition"), std::string::npos);
    EXPECT_TRUE(b.Exists("/volume1/OrboUpgrade.tar.gz"));
    // Walks the whole root: a command substitution that ran would have left HACKED or HACKED2
    // somewhere in it.
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(b.appliance().root().dir())) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name != "HACKED" && name != "HACKED2") << e.path();
    }
}

// With no directory bytes the entries cannot be read: status 18 and the flash stays as it was.
TEST(FlashUpdate, AnEmptyDirectoryCannotBeRead) {
    sim::BoardSpec spec;
    spec.flash.directory = "";  // erased: the first entry ends the directory
    Board b(spec, Package({{"zImage", 0x10000}}));
    const auto before = b.Snapshot();
    Outcome o = b.Run();
    EXPECT_EQ(o.status, 18);
    EXPECT_EQ(o.progress.back(), "P:-18");
    EXPECT_EQ(orbo::test::SnapshotDifference(before, b.Snapshot()), "");
}

// ---- Closing steps -----------------------------------------------------------------------------

TEST(FlashUpdate, WithoutInitrdTheSystemPartitionIsMountedForTheMarker) {
    // Without an initrd the marker goes onto hda1: the last shell call mounts it at /tmpRoot.
    sim::BoardSpec spec;
    spec.initrd = false;
    Board b(spec, Package({{"zImage", 0x10000}}));
    ASSERT_EQ(b.Run().status, 0) << b.appliance().SystemLog();
    auto calls = sim::StandinCalls(b.appliance().root().dir());
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "mount " + b.appliance().root().Path("/dev/hda1") + " " +
                                b.appliance().root().Path("/tmpRoot"));
    EXPECT_TRUE(b.Exists("/tmpRoot/.NormalShutdown"));
}

// The archive's destination is planted both as a link to a folder and as a real folder; each time
// the planted entry is moved aside, a regular file takes the name, and nothing lands in
// /var/elsewhere.
TEST(FlashUpdate, TheArchiveNeverMovesIntoAFolderPlantedAtItsName) {
    for (bool link : {true, false}) {
        sim::PackageSpec package = Package({{"zImage", 0x10000}});
        package.archive = "archive bytes";
        Board b(sim::BoardSpec{}, package);
        const orbo::test::TempRoot& root = b.appliance().root();
        std::filesystem::create_directories(root.Path("/var/elsewhere"));
        if (link) {
            std::filesystem::create_directory_symlink(root.Path("/var/elsewhere"),
                                                      root.Path("/volume1/OrboUpgrade.tar.gz"));
        } else {
            std::filesystem::create_directories(root.Path("/volume1/OrboUpgrade.tar.gz"));
        }
        ASSERT_EQ(b.Run().status, 0) << b.appliance().SystemLog();
        // symlink_status checks the entry itself, so a link to a file would not pass.
        EXPECT_TRUE(std::filesystem::is_regular_file(
            std::filesystem::symlink_status(root.Path("/volume1/OrboUpgrade.tar.gz"))))
            << link;
        EXPECT_EQ(root.Read("/volume1/OrboUpgrade.tar.gz"), "archive bytes") << link;
        EXPECT_TRUE(std::filesystem::is_empty(root.Path("/var/elsewhere"))) << link;
        EXPECT_NE(b.appliance().SystemLog().find("OrboUpgrade.tar.gz was moved aside to"),
                  std::string::npos)
            << link;
    }
}

// A failing erase of /dev/mtd1 ends the run with 20 and no archive; hda1.tgz stays in the package
// folder either way.
TEST(FlashUpdate, TheArchiveIsCopiedOnlyAfterSuccessOnRedBoot) {
    for (bool fail : {false, true}) {
        sim::BoardSpec spec;
        if (fail) spec.flash.faults = {{"erase", "/dev/mtd1", 1, 0, "", true}};
        sim::PackageSpec package = Package({{"zImage", 0x10000}});
        package.archive = "archive bytes";
        Board b(spec, package);
        EXPECT_EQ(b.Run().status, fail ? 20 : 0);
        EXPECT_EQ(b.Exists("/volume1/OrboUpgrade.tar.gz"), !fail);
        EXPECT_TRUE(b.Exists("/volume1/upd@te/hda1.tgz")) << "copied, never moved";
        // The rollback's erase fails as well: the backups stay, the only copy of the firmware.
        EXPECT_EQ(b.Exists("/volume1/@orboupdate"), fail);
    }
}

// ---- The fault matrix ------------------------------------------------------------------------

struct FaultCase {
    std::string name;
    std::vector<sim::FlashFault> faults;
    int status;          // exit status; the last progress record follows from it
    bool restored;       // a failed run: the flash is as before it
    const char* logged;  // a system-log text the run leaves, or null
};

// Names the case in gtest output.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FlashFaults : public ::testing::TestWithParam<FaultCase> {};

// Two partitions to write: zImage (/dev/mtd1) and rd.gz (/dev/mtd2); directory /dev/mtd7.
TEST_P(FlashFaults, EndWithTheirCodeAndLeaveTheFlashAsSpecified) {
    const FaultCase& c = GetParam();
    sim::BoardSpec spec;
    spec.flash.faults = c.faults;
    // Both images fit their partitions (0x123456 in 0x180000, 0x234567 in 0x380000), so no
    // rebalance takes part.
    Board b(spec, Package({{"zImage", 0x123456}, {"rd.bin", 0x234567}}));
    const auto before = b.Snapshot();
    Outcome o = b.Run();
    EXPECT_EQ(o.status, c.status) << b.appliance().SystemLog();
    ASSERT_FALSE(o.progress.empty());
    // A run that succeeds ends with R:0 and both partitions hold their new images.
    if (c.status == 0) {
        EXPECT_EQ(o.progress.back(), "R:0");
        EXPECT_EQ(b.Partition(1), Written(b.Image("zImage"), 0x180000));
        EXPECT_EQ(b.Partition(2), Written(b.Image("rd.bin"), 0x380000));
    } else {
        // A failed run's last record is P: followed by its negated exit status.
        EXPECT_EQ(o.progress.back(), "P:-" + std::to_string(c.status));
    }
    // Runs that recovered on a retry change the flash, so only cases marked restored are compared
    // with the snapshot.
    if (c.restored) {
        EXPECT_EQ(orbo::test::SnapshotDifference(before, b.Snapshot()), "");
    }
    if (c.logged != nullptr) {
        EXPECT_NE(b.appliance().SystemLog().find(c.logged), std::string::npos) << c.logged;
    }
    // The backups go after a success or a rollback that restored everything; a rollback that
    // failed leaves them, the only copy of the firmware.
    const bool rollback_failed =
        c.logged != nullptr && std::string(c.logged) == "UPDTRollBack() fail";
    // Backups are kept only when the rollback failed.
    EXPECT_EQ(b.Exists("/volume1/@orboupdate"), rollback_failed);
}

// Directory faults end with 18, or 19 when the third open of /dev/mtd7 fails while the plan is
// prepared; the rest are built for each of the two written partitions.
std::vector<FaultCase> FaultCases() {
    std::vector<FaultCase> cases = {
        {"directory_open",
         {{"open", "/dev/mtd7", 1, 0, "", false}},
         18,
         true,
         "fail to get partition info"},
        {"directory_count_read", {{"read", "/dev/mtd7", 1, 0, "short", false}}, 18, true, nullptr},
        {"directory_entries_read",
         {{"read", "/dev/mtd7", 10, 0, "short", false}},
         18,
         true,
         nullptr},
        {"plan_device_info",
         {{"open", "/dev/mtd7", 3, 0, "", false}},
         19,
         true,
         "fail to initialize patch info"},
    };
    // The same cases for zImage on /dev/mtd1 and rd.gz on /dev/mtd2, named with an "mtd1_" or
    // "mtd2_" prefix.
    for (int mtd : {1, 2}) {
        std::string d = "/dev/mtd" + std::to_string(mtd);
        std::string n = "mtd" + std::to_string(mtd) + "_";
        // once and thrice differ in the fourth fault field: with 0 a retry succeeds and the run
        // ends 0 with "[1/3]" logged; with 3 all three attempts fail, the run ends 20 and the
        // flash is rolled back.
        auto once = [&](const char* op, const char* mode = "") {
            return std::vector<sim::FlashFault>{{op, d, 1, 0, mode, false}};
        };
        auto thrice = [&](const char* op, const char* mode = "") {
            return std::vector<sim::FlashFault>{{op, d, 1, 3, mode, false}};
        };
        // A resize fault is not retried: it fails the run with 20 at once.
        cases.push_back(
            {n + "resize", once("resize"), 20, true, "ORBOMTDModifyPartitionSize() fail"});
        for (const char* op : {"unlock", "erase"}) {
            // The flash has changed after a successful retry, so restored stays false.
            cases.push_back({n + op + "_first", once(op), 0, false, "[1/3]"});
            cases.push_back({n + op + "_all", thrice(op), 20, true, "3 counts failed"});
        }
        for (const char* mode : {"fail", "corrupt", "short"}) {
            cases.push_back(
                {n + "write_" + mode + "_first", once("write", mode), 0, false, "[1/3]"});
            // A corrupt write still completes the copy: every write of the three attempts.
            auto all = std::string(mode) == "corrupt"
                           ? std::vector<sim::FlashFault>{{"write", d, 1, 0, mode, true}}
                           : thrice("write", mode);
            cases.push_back({n + "write_" + mode + "_all", all, 20, true, "3 counts failed"});
        }
        // A short read during verification is retried like a write.
        cases.push_back({n + "verify_read_first", once("read", "short"), 0, false, "[1/3]"});
        cases.push_back(
            {n + "verify_read_all", thrice("read", "short"), 20, true, "3 counts failed"});
        // The third field picks the directory entry of the partition being written.
        cases.push_back({n + "directory_entry",
                         {{"direntry", "/dev/mtd7", mtd, 0, "", false}},
                         20,
                         true,
                         "ORBOMTDModifyFISEntry() fail"});
    }
    // A rollback that fails stops: zImage's unlock in the rollback (its second) is refused.
    cases.push_back(
        {"rollback_fails",
         {{"erase", "/dev/mtd2", 1, 3, "", false}, {"unlock", "/dev/mtd1", 2, 0, "", false}},
         20,
         false,
         "UPDTRollBack() fail"});
    return cases;
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Plan, FlashFaults, ::testing::ValuesIn(FaultCases()),
                         [](const auto& p) { return std::string(p.param.name); });

struct MsysFaultCase {
    const char* name;
    std::vector<sim::FlashFault> faults;
    bool bad_image;  // the package's rd.bin is a folder: dd fails after the re-partition
    int status;
    bool restored;  // the medium is as before the run
    const char* logged;
};

void PrintTo(const MsysFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class MsysFaults : public ::testing::TestWithParam<MsysFaultCase> {};

// A package that needs a re-partition (format, then partition), written over /dev/mtd0..7.
TEST_P(MsysFaults, EndWithTheirCodeAndRestoreTheMedium) {
    // One MSys run per case; the fault plan is installed before the board is built.
    const MsysFaultCase& c = GetParam();
    sim::BoardSpec spec;
    spec.flash_kind = "msys";
    spec.flash.faults = c.faults;
    // 113 blocks of 16384 bytes do not fit zImage's 112, so the run must re-partition.
    sim::PackageSpec package = Package({{"zImage", 113 * 16384}});
    package.archive = "archive";
    Board b(spec, package);
    // The folder is made after the package is written; dd of rd.bin then fails.
    if (c.bad_image) {
        std::filesystem::create_directory(b.appliance().root().Path("/volume1/upd@te/rd.bin"));
    }
    const auto before = b.Snapshot();
    Outcome o = b.Run();
    EXPECT_EQ(o.status, c.status) << b.appliance().SystemLog();
    // Every MSys case fails, so the last record is always P: with the negated status.
    EXPECT_EQ(o.progress.back(), "P:-" + std::to_string(c.status));
    EXPECT_NE(b.appliance().SystemLog().find(c.logged), std::string::npos) << c.logged;
    if (c.restored) {
        EXPECT_EQ(orbo::test::SnapshotDifference(before, b.Snapshot()), "");
    }
    // After a failed patch the archive moves and the backups go, unless the rollback failed:
    // then they stay, the only copy of the firmware. An earlier failure keeps the archive where
    // it is (no backup was made yet).
    EXPECT_EQ(b.Exists("/volume1/OrboUpgrade.tar.gz"), c.status == 20);
    // The backup folder survives only where the rollback failed.
    EXPECT_EQ(b.Exists("/volume1/@orboupdate"), std::string(c.logged) == "UPDTRollBack() fail");
}

// A failed query ends with 18 before any change; format, partition and write failures end with 20
// and a restored medium; in rollback_format the second format, the rollback's, fails, so the
// medium stays changed.
INSTANTIATE_TEST_SUITE_P(
    Plan, MsysFaults,
    ::testing::Values(
        MsysFaultCase{"query",
                      {{"query", "/dev/mtd0", 1, 0, "", false}},
                      false,
                      18,
                      true,
                      "fail to get partition information, errno = 5"},
        MsysFaultCase{"format",
                      {{"format", "/dev/mtd0", 1, 0, "", false}},
                      false,
                      20,
                      true,
                      "failed to format, errno = 5"},
        MsysFaultCase{"partition",
                      {{"partition", "/dev/mtd0", 1, 0, "", false}},
                      false,
                      20,
                      true,
                      "failed to partition, errno = 5"},
        MsysFaultCase{
            "write_after_repartition", {}, true, 20, true, "fail to patch new binaries!!"},
        MsysFaultCase{"rollback_format",
                      {{"format", "/dev/mtd0", 2, 0, "", false}},
                      true,
                      20,
                      false,
                      "UPDTRollBack() fail"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
