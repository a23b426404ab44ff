// Power cuts during an update: the updater is killed (as a power failure ends it) at a flash
// operation, or while dd copies a partition, and the unit, still running, is updated again.
// A rerun with the same package completes; a rerun whose writes fail rolls the flash back to
// the firmware from before the first run, byte for byte, directory entries included.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "flash_support.h"
#include "orbo/board_desc.h"
#include "orbo/flash_faults.h"
#include "orbo/platform.h"
#include "simflash.h"
#include "simpackage.h"

namespace {

namespace sim = orbo::sim;
using orbo::platform::FlashFault;
using orbo::test::Appliance;
using orbo::test::FlashSnapshot;
using orbo::test::SnapshotDifference;

constexpr int kKilled = 128 + 9;

// Where the power fails: at the n-th call of a flash operation, or during the n-th dd command
// (a backup, or on MSys flash a partition write), after half of its output was written.
struct Cut {
    std::string name;
    FlashFault at;   // op empty: a dd cut
    int dd = 0;      // the dd command (from 1) that the power cut ends
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

class Unit {
public:
    Unit(const sim::BoardSpec& spec, const sim::PackageSpec& package)
        : appliance_(spec, package.version), package_(package) {
        std::string error;
        if (!sim::WritePackage(appliance_.root().Path("/volume1/upd@te"), package, &error)) {
            ADD_FAILURE() << error;
        }
    }

    // Replaces the board's fault plan (and starts its counts afresh).
    void SetFaults(const std::vector<FlashFault>& faults) const {
        const std::string desc = orbo::platform::BoardDescription::PathInRoot(root().dir());
        orbo::platform::BoardDescription board;
        std::string error;
        ASSERT_TRUE(board.Load(desc, &error)) << error;
        board.EraseSection("flash faults");
        for (const auto& f : faults) {
            board.Set("flash faults", orbo::platform::FlashFaultKey(f),
                      orbo::platform::FormatFlashFault(f));
        }
        ASSERT_TRUE(board.Save(desc, &error)) << error;
        std::remove(root().Path("/orbosim/flash.counts").c_str());
    }

    // Makes the n-th dd command the last: it writes half of its output, then the power fails
    // for the updater and every command it started (its process group).
    void CutDuringDd(int n) const {
        const std::string dd = root().Path("/bin/dd");
        const std::string real = std::filesystem::read_symlink(dd).string();
        dd_target_ = real;
        const std::string counter = root().Path("/orbosim/dd.count");
        std::filesystem::remove(dd);
        root().Write("/bin/dd",
                     "#!/bin/sh\n"
                     "n=$(( $(cat '" + counter + "' 2>/dev/null || echo 0) + 1 ))\n"
                     "echo $n > '" + counter + "'\n"
                     "" + real + " \"$@\" || exit $?\n"
                     "[ $n -eq " + std::to_string(n) + " ] || exit 0\n"
                     "for a in \"$@\"; do case \"$a\" in of=*) out=\"${a#of=}\";; esac; done\n"
                     "size=$(/usr/bin/stat -c %s \"$out\")\n"
                     "/usr/bin/truncate -s $((size / 2)) \"$out\"\n"
                     "kill -9 0\n");
        chmod(dd.c_str(), 0755);
    }
    void RestoreDd() const {
        if (dd_target_.empty()) return;
        const std::string dd = root().Path("/bin/dd");
        std::filesystem::remove(dd);
        std::filesystem::create_symlink(dd_target_, dd);
    }

    int Run() const { return appliance_.Run({}).status; }

    FlashSnapshot Snapshot() const {
        orbo::platform::ResetForTesting();
        // Shell tools may have left partition files short; the simulator completes them at its
        // next access, as the driver would show them.
        int fd = orbo::platform::Get().DevOpen("/dev/mtd0", O_RDONLY);
        if (fd >= 0) orbo::platform::Get().DevClose(fd);
        return orbo::test::TakeSnapshot(root().dir());
    }
    const orbo::test::TempRoot& root() const { return appliance_.root(); }
    const Appliance& appliance() const { return appliance_; }
    const sim::PackageSpec& package() const { return package_; }

private:
    Appliance appliance_;
    sim::PackageSpec package_;
    mutable std::string dd_target_;
};

// Runs the update with the power cut, and checks that it happened.
void UpdateUntilTheCut(const Unit& u, const Cut& c) {
    if (c.at.op.empty()) {
        u.CutDuringDd(c.dd);
    } else {
        u.SetFaults({c.at});
    }
    ASSERT_EQ(u.Run(), kKilled) << u.appliance().SystemLog();
    if (!c.at.op.empty()) {
        ASSERT_NE(u.appliance().KernelCalls().find("power cut during " + c.at.op), std::string::npos);
    }
    u.SetFaults({});
    u.RestoreDd();
}

// Every written partition holds its image, followed by erased flash.
void ExpectImagesOnFlash(const Unit& u, const FlashSnapshot& after,
                         const std::vector<std::pair<std::string, int>>& written) {
    for (const auto& [file, mtd] : written) {
        const std::string& image = u.package().images.at(file);
        const std::string& now = after.bytes.at(mtd);
        ASSERT_GE(now.size(), image.size());
        EXPECT_EQ(now.substr(0, image.size()), image) << file;
        EXPECT_EQ(now.find_first_not_of('\xFF', image.size()), std::string::npos) << file;
    }
}

// ---- RedBoot flash ---------------------------------------------------------------------------

// zImage (mtd1, 8 writes of 16 KiB), rd.bin (mtd2, 12 writes), AllLib.tgz (mtd3, 4 writes); the
// directory is mtd7.
sim::PackageSpec RedBootPackage() {
    sim::PackageSpec p;
    p.images["zImage"] = sim::PackageImage("zImage", 0x20000);
    p.images["rd.bin"] = sim::PackageImage("rd.bin", 0x30000);
    p.images["AllLib.tgz"] = sim::PackageImage("AllLib.tgz", 0x10000);
    return p;
}

const std::vector<std::pair<std::string, int>> kRedBootWritten = {
    {"zImage", 1}, {"rd.bin", 2}, {"AllLib.tgz", 3}};

std::vector<Cut> RedBootCuts() {
    std::vector<Cut> cuts;
    auto at = [](const std::string& op, int mtd, int nth) {
        return FlashFault{op, "/dev/mtd" + std::to_string(mtd), nth, 0, "cut", false};
    };
    const int writes[] = {0, 8, 12, 4};
    for (int mtd = 1; mtd <= 3; ++mtd) {
        const std::string d = "mtd" + std::to_string(mtd) + "_";
        cuts.push_back({d + "resize", at("resize", mtd, 1)});
        cuts.push_back({d + "unlock", at("unlock", mtd, 1)});
        cuts.push_back({d + "erase", at("erase", mtd, 1)});
        cuts.push_back({d + "first_write", at("write", mtd, 1)});
        cuts.push_back({d + "last_write", at("write", mtd, writes[mtd])});
        cuts.push_back({d + "verify", at("read", mtd, 1)});
        cuts.push_back({d + "directory_entry", at("direntry", 7, mtd)});
    }
    // The backups: the first, a middle one and the last of the eight partitions.
    for (int n : {1, 4, 8}) cuts.push_back({"backup_" + std::to_string(n), {}, n});
    return cuts;
}

class RedBootPowerCut : public testing::TestWithParam<Cut> {};

TEST_P(RedBootPowerCut, ARerunWithTheSamePackageCompletes) {
    Unit u({}, RedBootPackage());
    UpdateUntilTheCut(u, GetParam());
    ASSERT_EQ(u.Run(), 0) << u.appliance().SystemLog();
    ExpectImagesOnFlash(u, u.Snapshot(), kRedBootWritten);
    EXPECT_FALSE(u.root().Exists("/volume1/@orboupdate"));
}

TEST_P(RedBootPowerCut, AFailedRerunRestoresTheFirmwareFromBeforeTheFirstRun) {
    Unit u({}, RedBootPackage());
    const FlashSnapshot original = u.Snapshot();
    UpdateUntilTheCut(u, GetParam());
    u.SetFaults({{"write", "/dev/mtd1", 1, 0, "fail", true}});
    ASSERT_EQ(u.Run(), 20) << u.appliance().SystemLog();
    EXPECT_EQ(SnapshotDifference(original, u.Snapshot()), "");
    EXPECT_FALSE(u.root().Exists("/volume1/@orboupdate"));
}

INSTANTIATE_TEST_SUITE_P(Cuts, RedBootPowerCut, testing::ValuesIn(RedBootCuts()),
                         [](const auto& p) { return p.param.name; });

TEST(PowerCut, ACompleteSetIsKeptAndLoggedOnce) {
    // Cut after the backups were sealed, before the first erase: the rerun keeps the set.
    Unit u({}, RedBootPackage());
    UpdateUntilTheCut(u, {"", {"resize", "/dev/mtd1", 1, 0, "cut", false}});
    ASSERT_TRUE(u.root().Exists("/volume1/@orboupdate/complete"));
    const std::string marker = u.root().Read("/volume1/@orboupdate/complete");
    ASSERT_EQ(u.Run(), 0) << u.appliance().SystemLog();
    const std::string kept = "The backups of an interrupted update are kept";
    EXPECT_EQ(orbo::test::Count(u.appliance().SystemLog(), kept), 1);
    EXPECT_EQ(orbo::test::Count(u.appliance().UpdateLog(), kept), 1);
    // The set names every partition of the directory with its entry, backup length and digest.
    EXPECT_EQ(marker.rfind("orbo backup set 2\n", 0), 0u) << marker;
    EXPECT_NE(marker.find("FF840000 00180000 "), std::string::npos) << marker;
    EXPECT_TRUE(std::regex_search(marker, std::regex(" 65536 [0-9a-f]{64} FIS Directory\n")))
        << marker;
}

TEST(PowerCut, AnUnsealedSetIsMadeAgain) {
    // Cut during the third backup: no marker, the flash untouched; the rerun backs up afresh.
    Unit u({}, RedBootPackage());
    UpdateUntilTheCut(u, {"", {}, 3});
    EXPECT_FALSE(u.root().Exists("/volume1/@orboupdate/complete"));
    ASSERT_EQ(u.Run(), 0) << u.appliance().SystemLog();
    EXPECT_EQ(u.appliance().SystemLog().find("interrupted update are kept"), std::string::npos);
}

TEST(PowerCut, ASealedSetThatIsNotWholeStopsTheUpdateAndStays) {
    Unit u({}, RedBootPackage());
    const FlashSnapshot original = u.Snapshot();
    UpdateUntilTheCut(u, {"", {"write", "/dev/mtd1", 1, 0, "cut", false}});
    // Something shortened a backup afterwards: it is never replaced by the flash as it is now.
    std::filesystem::resize_file(u.root().Path("/volume1/@orboupdate/mtd_zImage"), 100);
    EXPECT_EQ(u.Run(), 15);
    EXPECT_TRUE(u.root().Exists("/volume1/@orboupdate/complete"));
    EXPECT_EQ(std::filesystem::file_size(u.root().Path("/volume1/@orboupdate/mtd_zImage")), 100u);
}

TEST(PowerCut, AFailedRerunPutsBackTheConfigurationFromBeforeTheFirstRun) {
    // Cut after the pre-flash steps changed the settings: before the set was sealed (during the
    // third backup) and after it (at the first resize). The rerun keeps the first run's
    // snapshot; its failed patch brings back the unit's configuration as it was before.
    for (const Cut& cut : {Cut{"backup_3", {}, 3},
                           Cut{"resize", {"resize", "/dev/mtd1", 1, 0, "cut", false}}}) {
        SCOPED_TRACE(cut.name);
        sim::BoardSpec spec;
        spec.build = "229";
        Unit u(spec, RedBootPackage());
        const std::string settings = u.root().Read("/etc/orboinfo.conf");
        const std::string secrets = u.root().Read("/etc/rsyncd.secrets");
        UpdateUntilTheCut(u, cut);
        ASSERT_NE(u.root().Read("/etc/orboinfo.conf"), settings) << "the steps before the flash ran";
        u.SetFaults({{"erase", "/dev/mtd1", 1, 0, "", true}});
        EXPECT_EQ(u.Run(), 20) << u.appliance().SystemLog();
        EXPECT_EQ(u.root().Read("/etc/orboinfo.conf"), settings);
        EXPECT_EQ(u.root().Read("/etc/rsyncd.secrets"), secrets);
        EXPECT_TRUE(u.root().Exists("/etc/profile"));
    }
}

TEST(PowerCut, TheSetsMarkerCoversTheConfigurationSnapshot) {
    Unit u({}, RedBootPackage());
    UpdateUntilTheCut(u, {"", {"resize", "/dev/mtd1", 1, 0, "cut", false}});
    const std::string marker = u.root().Read("/volume1/@orboupdate/complete");
    EXPECT_NE(marker.find("\nconfig snapshot\n"), std::string::npos) << marker;
    // A saved settings file that went missing makes the set not whole: it stays as it is.
    std::filesystem::remove(u.root().Path("/volume1/@orboupdate/config/0"));
    EXPECT_EQ(u.Run(), 15);
    EXPECT_TRUE(u.root().Exists("/volume1/@orboupdate/complete"));
}

// ---- The updater's own folder ----------------------------------------------------------------

// Every file below a real folder, with its bytes, mode and owner.
std::map<std::string, std::string> TreeOf(const std::string& dir) {
    std::map<std::string, std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat st {};
        lstat(e.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
        if (S_ISREG(st.st_mode)) what += orbo::test::ReadFile(e.path().string());
        tree[e.path().string().substr(dir.size())] = what;
    }
    return tree;
}

TEST(StateFolder, AnInterruptedRunsSetIsFoundFromAnotherFolderAndAnotherVolume) {
    Unit u({}, RedBootPackage());
    const FlashSnapshot original = u.Snapshot();
    UpdateUntilTheCut(u, {"", {"erase", "/dev/mtd1", 1, 0, "cut", false}});
    ASSERT_TRUE(u.root().Exists("/volume1/@orboupdate/complete"));
    // The same package, unpacked on another volume, run with -v naming that volume; its writes
    // fail, and the rollback still restores the firmware from before the first run.
    u.root().Write("/volume2/.keep", "");
    ASSERT_EQ(std::system(("cp -a '" + u.root().Path("/volume1/upd@te") + "' '" +
                           u.root().Path("/volume2/other") + "'")
                              .c_str()),
              0);
    u.SetFaults({{"write", "/dev/mtd1", 1, 0, "fail", true}});
    orbo::test::RunOptions from_there;
    from_there.argv0 = u.root().Path("/volume2/other/updater");
    EXPECT_EQ(u.appliance().Run({"-v", "/volume2"}, from_there).status, 20)
        << u.appliance().SystemLog();
    EXPECT_EQ(SnapshotDifference(original, u.Snapshot()), "");
    EXPECT_FALSE(u.root().Exists("/volume1/@orboupdate"));
    EXPECT_FALSE(u.root().Exists("/volume2/@orboupdate"));
}

TEST(StateFolder, ASuccessfulRunsSetIsNeverTakenForAnInterruptedOne) {
    Unit u({}, RedBootPackage());
    // The set stays (its removal fails) after a run that succeeded: its marker went first.
    const std::string rm = u.root().Path("/bin/rm");
    std::filesystem::remove(rm);
    u.root().Write("/bin/rm", "#!/bin/sh\nexit 1\n", 0755);
    ASSERT_EQ(u.Run(), 0) << u.appliance().SystemLog();
    EXPECT_TRUE(u.root().Exists("/volume1/@orboupdate/mtd_zImage"));
    EXPECT_FALSE(u.root().Exists("/volume1/@orboupdate/complete"));
    // A later package whose writes fail rolls back to what the flash holds now, not to the
    // firmware the left-over backups hold.
    const FlashSnapshot updated = u.Snapshot();
    sim::PackageSpec next = RedBootPackage();
    next.version["buildnumber"] = "901";
    next.images["zImage"] = sim::PackageImage("zImage", 0x21000);
    std::string error;
    ASSERT_TRUE(sim::WritePackage(u.root().Path("/volume1/upd@te"), next, &error)) << error;
    u.root().Write("/etc.defaults/VERSION", "majorversion=\"2\"\nminorversion=\"1\"\n"
                                            "buildphase=\"0\"\nbuildnumber=\"900\"\n");
    u.SetFaults({{"write", "/dev/mtd1", 1, 0, "fail", true}});
    EXPECT_EQ(u.Run(), 20) << u.appliance().SystemLog();
    EXPECT_EQ(u.appliance().SystemLog().find("interrupted update are kept"), std::string::npos);
    EXPECT_EQ(SnapshotDifference(updated, u.Snapshot()), "");
}

TEST(StateFolder, TwoSealedSetsStopTheRunAndStayAsTheyAre) {
    Unit u({}, RedBootPackage());
    UpdateUntilTheCut(u, {"", {"erase", "/dev/mtd1", 1, 0, "cut", false}});
    u.root().Write("/volume2/.keep", "");
    ASSERT_EQ(std::system(("cp -a '" + u.root().Path("/volume1/@orboupdate") + "' '" +
                           u.root().Path("/volume2/@orboupdate") + "'")
                              .c_str()),
              0);
    const auto before = TreeOf(u.root().Path("/volume1/@orboupdate"));
    EXPECT_EQ(u.Run(), 15);
    EXPECT_EQ(TreeOf(u.root().Path("/volume1/@orboupdate")), before);
    EXPECT_TRUE(u.root().Exists("/volume2/@orboupdate/complete"));
}

TEST(StateFolder, AMarkerThatCannotBeReadStopsTheRunAndChangesNothing) {
    sim::BoardSpec spec;
    spec.build = "229";
    Unit u(spec, RedBootPackage());
    const FlashSnapshot original = u.Snapshot();
    const std::string settings = u.root().Read("/etc/orboinfo.conf");
    u.root().Write("/volume1/@orboupdate/complete/x", "");
    chmod(u.root().Path("/volume1/@orboupdate").c_str(), 0700);
    EXPECT_EQ(u.Run(), 15) << u.appliance().SystemLog();
    EXPECT_EQ(u.root().Read("/etc/orboinfo.conf"), settings);
    EXPECT_EQ(SnapshotDifference(original, u.Snapshot()), "");
    EXPECT_TRUE(u.root().Exists("/volume1/@orboupdate/complete/x"));
}

TEST(StateFolder, AnUntrustedFolderIsMovedAsideAndNeverReadAsASet) {
    struct Case {
        const char* name;
        void (*plant)(const orbo::test::TempRoot& root);
    } cases[] = {
        {"open to others",
         [](const orbo::test::TempRoot& root) {
             root.Write("/volume1/@orboupdate/complete", "orbo backup set 2\n");
             chmod(root.Path("/volume1/@orboupdate").c_str(), 0777);
         }},
        {"a link", [](const orbo::test::TempRoot& root) {
             root.Write("/volume1/elsewhere/complete", "orbo backup set 2\n");
             std::filesystem::create_directory_symlink(root.Path("/volume1/elsewhere"),
                                                       root.Path("/volume1/@orboupdate"));
         }},
        {"a file", [](const orbo::test::TempRoot& root) {
             root.Write("/volume1/@orboupdate", "not a folder");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Unit u({}, RedBootPackage());
        c.plant(u.root());
        ASSERT_EQ(u.Run(), 0) << u.appliance().SystemLog();
        ExpectImagesOnFlash(u, u.Snapshot(), kRedBootWritten);
        EXPECT_NE(u.appliance().SystemLog().find("cannot be trusted as the update's own folder"),
                  std::string::npos);
        bool aside = false;
        for (const auto& e : std::filesystem::directory_iterator(u.root().Path("/volume1"))) {
            aside |= e.path().filename().string().rfind("@orboupdate.aside.", 0) == 0;
        }
        EXPECT_TRUE(aside);
    }
}

// A package folder that carries what looks like the updater's own state: a configuration
// snapshot naming files of the unit, a sealed backup set with partition images. It is only
// what the package carries: nothing of it is restored or written to the flash.
TEST(StateFolder, StateInThePackageFolderIsNeverRead) {
    sim::PackageSpec package = RedBootPackage();
    package.images["zImage"] = sim::PackageImage("zImage", 0x1000000);  // outgrows the flash
    Unit u({}, package);
    const std::string forged = "/volume1/upd@te/b@ckup";
    u.root().Write(forged + "/config/manifest",
                   "orbo config snapshot 1\n0 file 11 /etc/cron.d/evil\n1 absent 0 /etc/shadow\n");
    u.root().Write(forged + "/config/0", "* * * * * root /tmp/x\n", 04755);
    u.root().Write(forged + "/complete", "orbo backup set 2\nFFE00000 00200000 00001000 4096 " +
                                             std::string(64, '0') + " zImage\nconfig snapshot\n");
    u.root().Write(forged + "/mtd_zImage", std::string(4096, 'E'));
    const FlashSnapshot original = u.Snapshot();
    const std::string shadow = u.root().Read("/etc/shadow");
    EXPECT_EQ(u.Run(), 19) << u.appliance().SystemLog();
    EXPECT_FALSE(u.root().Exists("/etc/cron.d/evil"));
    EXPECT_EQ(u.root().Read("/etc/shadow"), shadow);
    EXPECT_EQ(SnapshotDifference(original, u.Snapshot()), "");
    // A rollback after a failed write restores the unit's own firmware, not the package's.
    u.SetFaults({{"write", "/dev/mtd2", 1, 0, "fail", true}});
    package.images["zImage"] = sim::PackageImage("zImage", 0x20000);
    std::string error;
    ASSERT_TRUE(sim::WritePackage(u.root().Path("/volume1/upd@te"), package, &error)) << error;
    EXPECT_EQ(u.Run(), 20) << u.appliance().SystemLog();
    EXPECT_EQ(SnapshotDifference(original, u.Snapshot()), "");
    EXPECT_EQ(u.root().Read("/etc/shadow"), shadow);
    EXPECT_TRUE(u.root().Exists(forged + "/complete"));
}

TEST(StateFolder, ASnapshotNamingAFileNoStepChangesIsRefusedWhole) {
    sim::BoardSpec spec;
    spec.build = "229";
    Unit u(spec, RedBootPackage());
    UpdateUntilTheCut(u, {"", {"resize", "/dev/mtd1", 1, 0, "cut", false}});
    const std::string manifest = u.root().Read("/volume1/@orboupdate/config/manifest");
    u.root().Write("/volume1/@orboupdate/config/99", "* * * * * root /tmp/x\n", 0600);
    u.root().Write("/volume1/@orboupdate/config/manifest",
                   manifest + "99 file 22 /etc/cron.d/evil\n", 0600);
    const std::string settings = u.root().Read("/etc/orboinfo.conf");
    u.SetFaults({{"write", "/dev/mtd1", 1, 0, "fail", true}});
    EXPECT_EQ(u.Run(), 20) << u.appliance().SystemLog();
    EXPECT_FALSE(u.root().Exists("/etc/cron.d/evil"));
    EXPECT_EQ(u.root().Read("/etc/orboinfo.conf"), settings) << "nothing restored from it";
    EXPECT_NE(u.appliance().SystemLog().find("names [/etc/cron.d/evil], which no step changes"),
              std::string::npos);
}

TEST(StateFolder, AFailedRunChangesNothingInThePackageFolder) {
    sim::PackageSpec package = RedBootPackage();
    package.archive = "archive bytes";
    Unit u({}, package);
    const auto before = TreeOf(u.root().Path("/volume1/upd@te"));
    UpdateUntilTheCut(u, {"", {"erase", "/dev/mtd1", 1, 0, "cut", false}});
    u.SetFaults({{"write", "/dev/mtd1", 1, 0, "fail", true}});
    EXPECT_EQ(u.Run(), 20);
    u.SetFaults({});
    ASSERT_EQ(u.Run(), 0) << u.appliance().SystemLog();
    EXPECT_EQ(TreeOf(u.root().Path("/volume1/upd@te")), before);
    EXPECT_EQ(u.root().Read("/volume1/OrboUpgrade.tar.gz"), "archive bytes");
}

// ---- MSys flash ------------------------------------------------------------------------------

// zImage one block larger than its partition: the medium is re-partitioned, and all eight
// partitions are written with dd (the package's images, the others from their backups).
sim::PackageSpec MsysPackage() {
    sim::PackageSpec p;
    p.images["zImage"] = sim::PackageImage("zImage", 113 * 16384);
    p.images["rd.bin"] = sim::PackageImage("rd.bin", 200 * 16384);
    return p;
}

sim::BoardSpec MsysBoard() {
    sim::BoardSpec spec;
    spec.flash_kind = "msys";
    return spec;
}

std::vector<Cut> MsysCuts() {
    std::vector<Cut> cuts = {
        {"query", {"query", "/dev/mtd0", 1, 0, "cut", false}},
        {"format", {"format", "/dev/mtd0", 1, 0, "cut", false}},
        {"partition", {"partition", "/dev/mtd0", 1, 0, "cut", false}},
    };
    // dd commands 1 to 8 are the backups, 9 to 16 the partition writes.
    for (int n = 1; n <= 16; ++n) cuts.push_back({"dd_" + std::to_string(n), {}, n});
    return cuts;
}

class MsysPowerCut : public testing::TestWithParam<Cut> {};

TEST_P(MsysPowerCut, ARerunWithTheSamePackageCompletes) {
    Unit u(MsysBoard(), MsysPackage());
    const FlashSnapshot original = u.Snapshot();
    UpdateUntilTheCut(u, GetParam());
    ASSERT_EQ(u.Run(), 0) << u.appliance().SystemLog();
    const FlashSnapshot after = u.Snapshot();
    ExpectImagesOnFlash(u, after, {{"zImage", 1}, {"rd.bin", 2}});
    // The partitions without an image hold their old data.
    for (int mtd : {0, 3, 4, 5, 6, 7}) {
        const std::string& was = original.bytes.at(mtd);
        const std::string& now = after.bytes.at(mtd);
        EXPECT_EQ(now.substr(0, std::min(was.size(), now.size())),
                  was.substr(0, std::min(was.size(), now.size())))
            << "mtd" << mtd;
    }
}

TEST_P(MsysPowerCut, AFailedRerunRestoresTheMediumFromBeforeTheFirstRun) {
    Unit u(MsysBoard(), MsysPackage());
    const FlashSnapshot original = u.Snapshot();
    UpdateUntilTheCut(u, GetParam());
    // The package's rd.bin becomes unreadable: its dd fails.
    std::filesystem::remove(u.root().Path("/volume1/upd@te/rd.bin"));
    std::filesystem::create_directory(u.root().Path("/volume1/upd@te/rd.bin"));
    ASSERT_EQ(u.Run(), 20) << u.appliance().SystemLog();
    EXPECT_EQ(SnapshotDifference(original, u.Snapshot()), "");
    EXPECT_FALSE(u.root().Exists("/volume1/@orboupdate"));
}

INSTANTIATE_TEST_SUITE_P(Cuts, MsysPowerCut, testing::ValuesIn(MsysCuts()),
                         [](const auto& p) { return p.param.name; });

}  // namespace
