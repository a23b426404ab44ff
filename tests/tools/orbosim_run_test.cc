// orbosim run and orbosim flash: the real updater on a simulated appliance, and the flash map.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_orbosim.h"
#include "temp_root.h"

namespace {

using Result = orbo::test::OrbosimResult;
using orbo::test::Orbosim;

class OrbosimRun : public testing::Test {
  protected:
    void SetUp() override {
        // Each test makes a default board, then writes an update package VERSION at
        // /volume1/upd@te with build_ as its build number.
        ASSERT_EQ(Orbosim("board " + root_.dir()).status, 0);
        root_.Write("/volume1/upd@te/VERSION",
                    "unique=\"korvanta_powerpc_2hd\"\nmajorversion=\"2\"\nminorversion=\"0\"\n"
                    "buildphase=\"0\"\nbuildnumber=\"" +
                        build_ + "\"\nextractsize=\"1000\"\n");
    }
    std::string Pkg() const { return root_.Path("/volume1/upd@te"); }
    orbo::test::TempRoot root_;
    std::string build_ = "843";
};

TEST_F(OrbosimRun, RunsTheRealUpdaterAndReportsItsOutcome) {
    // --plain prints progress as "progress PHASE:VALUE" lines and ends with a "result:" line
    // giving the code and its name. Going by the expected message, the board's installed build is
    // 842.
    Result r = Orbosim("run --plain " + root_.dir() + " " + Pkg());
    EXPECT_EQ(r.status, 0) << r.out;
    // The updater ran named as the package's program; nothing was put into the package.
    EXPECT_NE(r.out.find("running " + Pkg() + "/updater"), std::string::npos) << r.out;
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(Pkg())) {
        entries.push_back(e.path().filename().string());
    }
    // The package folder must still hold only VERSION, so anything the run makes goes elsewhere.
    EXPECT_EQ(entries, std::vector<std::string>{"VERSION"});
    EXPECT_NE(r.out.find("progress R:0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("result: 0 (upgrade_success)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Upgrade from version 2.0.0.842 to version 2.0.0.843"), std::string::npos);
    EXPECT_NE(r.out.find("Congratulation!! The update has been completed!!"), std::string::npos);
}

// The rows of the live bar as a terminal leaves them: what follows the last carriage return of
// each line.
std::vector<std::string> BarRows(const std::string& out) {
    // Lines with no carriage return are skipped. Trailing blanks left by redraws are trimmed, so
    // "\r  A ... 50%\r  A ... done   " gives "  A ... done".
    std::vector<std::string> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        size_t cr = line.rfind('\r');
        if (cr == std::string::npos) continue;
        std::string row = line.substr(cr + 1);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        rows.push_back(row);
    }
    return rows;
}

TEST_F(OrbosimRun, TheBarEndsEveryPhaseTheRunWentThroughComplete) {
    Result r = Orbosim("run --bar " + root_.dir() + " " + Pkg());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string full(40, '#');
    // Each phase row must end with all 40 '#' and "done": A, P, C and R in that order.
    EXPECT_EQ(BarRows(r.out),
              (std::vector<std::string>{"  A analysis         [" + full + "] done",
                                        "  P flash partitions [" + full + "] done",
                                        "  C configuration    [" + full + "] done",
                                        "  R result           [" + full + "] done"}))
        << r.out;
}

TEST_F(OrbosimRun, TheBarOfAFailedRunStopsAtItsCode) {
    // Build 842 matches the installed build, so the package is refused during analysis. The run
    // exits with 10, and the only bar row shows the negative code.
    root_.Write("/volume1/upd@te/VERSION",
                "unique=\"korvanta_powerpc_2hd\"\nmajorversion=\"2\"\nminorversion=\"0\"\n"
                "buildphase=\"0\"\nbuildnumber=\"842\"\nextractsize=\"1000\"\n");
    Result r = Orbosim("run --bar " + root_.dir() + " " + Pkg());
    EXPECT_EQ(r.status, 10) << r.out;
    auto rows = BarRows(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_NE(rows[0].find(" -10 (failed)"), std::string::npos) << rows[0];
}

TEST_F(OrbosimRun, RefusedPackageEndsWithItsCodeAndRecord) {
    root_.Write("/volume1/upd@te/VERSION",
                "unique=\"korvanta_powerpc_2hd\"\nmajorversion=\"2\"\nminorversion=\"0\"\n"
                "buildphase=\"0\"\nbuildnumber=\"842\"\nextractsize=\"1000\"\n");
    // The same refusal in plain mode appears as progress A:-10 and the result named error_version.
    Result r = Orbosim("run --plain " + root_.dir() + " " + Pkg());
    EXPECT_EQ(r.status, 10) << r.out;
    EXPECT_NE(r.out.find("progress A:-10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("result: 10 (error_version)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Failed to accomplish the update! (errno = 10)"), std::string::npos);
}

TEST_F(OrbosimRun, PassesUpdaterOptionsAndRefusesBadUse) {
    // Everything after -- goes to the updater. The unknown -x makes the updater exit with 255. A
    // missing package argument or a nonexistent root is refused by orbosim with 2.
    Result r = Orbosim("run --plain " + root_.dir() + " " + Pkg() + " -- -x");
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_NE(r.out.find("command line error"), std::string::npos) << r.out;
    EXPECT_EQ(Orbosim("run " + root_.dir()).status, 2);
    EXPECT_EQ(Orbosim("run /nonexistent " + Pkg()).status, 2);
}

TEST_F(OrbosimRun, PackageAndPlanShowTheRebalanceWithoutTouchingTheFlash) {
    // zImage one erase block larger than its partition: rd.gz gives a block and moves.
    std::string pkg = root_.dir() + "/pkg";
    // 0x180000 + 0x10000 = 0x190000 bytes, which is 1638400, one 64 KiB erase block past the
    // partition.
    Result made = Orbosim("package " + pkg + " --build 843 --image zImage=" +
                          std::to_string(0x180000 + 0x10000) + " --image AllLib.tgz=1000");
    ASSERT_EQ(made.status, 0) << made.out;
    EXPECT_NE(orbo::test::ReadFile(pkg + "/VERSION").find("buildnumber=\"843\""),
              std::string::npos);
    EXPECT_EQ(orbo::test::ReadFile(pkg + "/zImage").size(), 0x190000u);
    std::string before = orbo::test::ReadFile(root_.Path("/dev/mtd7"));
    Result plan = Orbosim("plan " + root_.dir() + " " + pkg);
    // plan exits with 1 while the package lacks rd.bin. It describes zImage as growing and rd.gz
    // as moving and shrinking.
    EXPECT_EQ(plan.status, 1) << plan.out;  // rd.gz moves, but the package has no rd.bin
    EXPECT_NE(plan.out.find("grows"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("moves shrinks"), std::string::npos) << plan.out;
    EXPECT_NE(plan.out.find("partition rd.gz moves but the package has no rd.bin"),
              std::string::npos)
        << plan.out;
    // Repackaging the same folder replaces its contents; this time rd.bin is included, so plan
    // exits with 0.
    ASSERT_EQ(Orbosim("package " + pkg + " --build 843 --image zImage=" +
                      std::to_string(0x180000 + 0x10000) + " --image rd.bin=1000")
                  .status,
              0);
    EXPECT_FALSE(root_.Exists("/pkg/AllLib.tgz"));  // an earlier package's file is gone
    plan = Orbosim("plan " + root_.dir() + " " + pkg);
    EXPECT_EQ(plan.status, 0) << plan.out;
    EXPECT_NE(plan.out.find("erase blocks move between partitions"), std::string::npos);
    // /dev/mtd7 is compared before and after planning to show that plan writes nothing to the
    // flash.
    EXPECT_EQ(orbo::test::ReadFile(root_.Path("/dev/mtd7")), before);  // nothing written
    // A non-numeric image size is refused with 2.
    EXPECT_EQ(Orbosim("package " + pkg + " --image zImage=lots").status, 2);
}

TEST_F(OrbosimRun, FlashMapTableAndPicture) {
    std::string svg = root_.dir() + "/map.svg";
    // The table must list /dev/mtd0 to /dev/mtd7, the FIS Directory, and a line saying that it
    // matches.
    Result r = Orbosim("flash " + root_.dir() + " --svg " + svg);
    ASSERT_EQ(r.status, 0) << r.out;
    for (int i = 0; i < 8; ++i) {
        EXPECT_NE(r.out.find("/dev/mtd" + std::to_string(i) + " "), std::string::npos) << i;
    }
    EXPECT_NE(r.out.find("FIS Directory"), std::string::npos);
    EXPECT_NE(r.out.find("matches"), std::string::npos);
    std::string picture = orbo::test::ReadFile(svg);
    EXPECT_EQ(picture.rfind("<svg", 0), 0u);
    EXPECT_NE(picture.find("</svg>"), std::string::npos);
    size_t groups = 0;
    // Counts "<g>" openings; ++pos steps past each match so the search moves on. One group is
    // expected per mtd device.
    for (size_t pos = 0; (pos = picture.find("<g>", pos)) != std::string::npos; ++pos) ++groups;
    EXPECT_EQ(groups, 8u);
}

}  // namespace
