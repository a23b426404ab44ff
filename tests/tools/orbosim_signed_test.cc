// orbosim and signed packages: the keyring orbosim board installs, the packages orbosim package
// --sign writes (checked by orboverify, carrying their own updater), and orbosim run on a keyed
// unit, which starts the update through orboverify --run and never writes into the package.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "orbo/platform.h"
#include "orbo_package.h"
#include "run_orbosim.h"
#include "signed_package.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
using orbo::test::Orbosim;
using orbo::test::ReadFile;
using Result = orbo::test::OrbosimResult;

// Every byte of a folder's entries with their names, sizes, times and modes.
std::string FolderBytes(const std::string& dir) {
    std::string state = orbo::test::FolderState(dir);
    for (const auto& e : fs::directory_iterator(dir)) {
        state += e.path().filename().string() + ":" + ReadFile(e.path().string()) + "\n";
    }
    return state;
}

// The simulated flash: the board description and the bytes of the chip and every partition.
std::string FlashBytes(const orbo::test::TempRoot& root) {
    std::string state = root.Read("/orbosim/board.conf") + root.Read("/orbosim/flash.chip");
    for (int n = 0; fs::exists(root.Path("/dev/mtd" + std::to_string(n))); ++n) {
        state += root.Read("/dev/mtd" + std::to_string(n));
    }
    return state;
}

// Runs orboverify on `dir` against the unit `root`.
Result Orboverify(const orbo::test::TempRoot& root, const std::string& dir) {
    return orbo::test::RunTool(ORBOVERIFY_BIN, dir, "ORBO_SYSROOT=" + root.dir() + " ");
}

// A keyed unit (the default board, keys "packager" and "retired", "retired" revoked) and the
// packager's signed package of build 843 with a kernel image in /volume1/upd@te.
class OrbosimSigned : public testing::Test {
  protected:
    void SetUp() override {
        packager_ = orbo::test::MakeKey(keys_.dir(), "packager");
        retired_ = orbo::test::MakeKey(keys_.dir(), "retired");
        Result board = Orbosim("board " + root_.dir() + " --keys " + keys_.dir() + " --revoked " +
                               retired_.id);
        ASSERT_EQ(board.status, 0) << board.out;
        Result made = Orbosim("package " + Pkg() + " --build 843 --extractsize 1000" +
                              " --image zImage=100000 --sign " + packager_.path);
        ASSERT_EQ(made.status, 0) << made.out;
        EXPECT_NE(made.out.find("signed by key " + packager_.id), std::string::npos) << made.out;
    }
    std::string Pkg() const { return root_.Path("/volume1/upd@te"); }

    orbo::test::TempRoot keys_;  // the packagers' folder, outside the unit
    orbo::test::TempRoot root_;
    orbo::test::TestKey packager_, retired_;
};

TEST_F(OrbosimSigned, BoardInstallsTheKeyringAndItsRevokedList) {
    const std::string keyring = root_.Path("/etc.defaults/orbo/keys");
    EXPECT_EQ(ReadFile(keyring + "/packager.pub"), ReadFile(packager_.pub));
    EXPECT_EQ(ReadFile(keyring + "/retired.pub"), ReadFile(retired_.pub));
    EXPECT_FALSE(fs::exists(keyring + "/packager"));  // a private key never reaches the unit
    EXPECT_EQ(ReadFile(keyring + "/revoked"), retired_.id + "\n");
    orbo::platform::ResetForTesting();
    EXPECT_EQ(ORBOPackageKeyringState(), ORBO_KEYRING_KEYED);

    // Installed again, the keyring is made afresh: no revoked list, nothing left behind.
    fs::remove(retired_.pub);
    ASSERT_EQ(Orbosim("board " + root_.dir() + " --keys " + keys_.dir()).status, 0);
    EXPECT_FALSE(fs::exists(keyring + "/retired.pub"));
    EXPECT_FALSE(fs::exists(keyring + "/revoked"));

    for (const std::string& args :
         {" --revoked " + retired_.id, " --keys " + keys_.dir() + " --revoked ABCDEF0123456789",
          " --keys " + keys_.dir() + " --revoked " + retired_.id + ",", std::string(" --keys"),
          " --keys " + root_.Path("/tmp")}) {
        Result r = Orbosim("board " + root_.dir() + args);
        EXPECT_NE(r.status, 0) << args;
        EXPECT_NE(r.out.find("orbosim board:"), std::string::npos) << args << r.out;
    }
    EXPECT_EQ(ReadFile(keyring + "/packager.pub"), ReadFile(packager_.pub));  // refused: kept
}

TEST_F(OrbosimSigned, SignedPackagePassesOrboverifyAndCarriesItsOwnUpdater) {
    struct stat st {};
    ASSERT_EQ(lstat((Pkg() + "/updater").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(ReadFile(Pkg() + "/updater") == ReadFile(UPDATER_BIN));
    const std::string manifest = ReadFile(Pkg() + "/MANIFEST");
    EXPECT_EQ(manifest.rfind("orbo-manifest 1\nmodel korvanta_powerpc_2hd\nbuild 843\n", 0), 0u)
        << manifest;
    for (const char* name : {" VERSION\n", " updater\n", " zImage\n"}) {
        EXPECT_NE(manifest.find(name), std::string::npos) << name << manifest;
    }
    Result r = Orboverify(root_, Pkg());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("signed by key " + packager_.id), std::string::npos) << r.out;
    // The plan reads a signed package as any other.
    EXPECT_EQ(Orbosim("plan " + root_.dir() + " " + Pkg()).status, 0);

    // Signed by the revoked key alone, the package is refused (5, revoked key).
    ASSERT_EQ(Orbosim("package " + Pkg() + " --build 843 --sign " + retired_.path).status, 0);
    EXPECT_EQ(Orboverify(root_, Pkg()).status, ORBO_PACKAGE_REVOKED_KEY);
}

TEST_F(OrbosimSigned, RunOnAKeyedUnitUpdatesThroughOrboverifyAndLeavesThePackageAlone) {
    const std::string package = FolderBytes(Pkg());
    const std::string flash = FlashBytes(root_);
    Result r = Orbosim("run --plain " + root_.dir() + " " + Pkg());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("running orboverify --run " + Pkg()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("progress R:0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("result: 0 (upgrade_success)"), std::string::npos) << r.out;
    EXPECT_EQ(FolderBytes(Pkg()), package);
    EXPECT_NE(FlashBytes(root_), flash);
    // orboverify checked the package before the copy of its updater ran.
    EXPECT_NE(r.out.find("accepted: signed by key " + packager_.id), std::string::npos) << r.out;
}

TEST_F(OrbosimSigned, TamperedPackageIsRefusedWithNothingTouched) {
    const std::string tampered = root_.Path("/volume1/upd@te-tampered");
    fs::copy(Pkg(), tampered);
    std::string image = ReadFile(tampered + "/zImage");
    image[image.size() / 2] ^= 0x01;
    orbo::test::WriteFile(tampered + "/zImage", image);
    const std::string package = FolderBytes(tampered);
    const std::string flash = FlashBytes(root_);
    const std::string settings = root_.Read("/etc/orboinfo.conf");

    Result r = Orbosim("run --plain " + root_.dir() + " " + tampered);
    EXPECT_EQ(r.status, 25) << r.out;
    EXPECT_NE(r.out.find("progress A:-25\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("result: 25 (error_package_signature)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wrong digest"), std::string::npos) << r.out;
    EXPECT_EQ(root_.Read("/tmp/update.progress").rfind("A:-25:", 0), 0u);
    EXPECT_EQ(FolderBytes(tampered), package);
    EXPECT_EQ(FlashBytes(root_), flash);
    EXPECT_EQ(root_.Read("/etc/orboinfo.conf"), settings);
    EXPECT_FALSE(root_.Exists("/volume1/@orboupdate/updater.run"));  // nothing of it ran

    // The package's own updater runs there: another one is refused before anything starts.
    fs::remove(root_.Path("/tmp/update.progress"));
    r = Orbosim("run --plain --updater " + std::string(UPDATER_BIN) + " " + root_.dir() + " " +
                Pkg());
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("keyed unit"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("--updater cannot be used"), std::string::npos) << r.out;
    EXPECT_FALSE(root_.Exists("/tmp/update.progress"));
    EXPECT_EQ(FlashBytes(root_), flash);
}

}  // namespace
