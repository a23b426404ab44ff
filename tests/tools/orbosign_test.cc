// orbosign as a program: keys, signing (also with several keys, and refusing what a package may
// not hold), the library's check through verify, inspect, and a signature made by OpenSSL's
// command line attached.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "orbo_package.h"
#include "run_orbosim.h"
#include "signed_package.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
using orbo::test::OrbosimResult;
using orbo::test::ReadFile;
using orbo::test::TempRoot;
using orbo::test::WriteFile;

// env -u drops ORBO_SYSROOT from the child's environment, so a TempRoot alive in the test process
// does not reach the tool.
OrbosimResult Orbosign(const std::string& args) {
    // The tool runs on the packager's machine: no appliance root.
    return orbo::test::RunTool(ORBOSIGN_BIN, args, "env -u ORBO_SYSROOT ");
}

class OrbosignTool : public testing::Test {
  protected:
    // Each test starts with an empty keyring and a fresh package folder whose name contains a
    // blank, so every command quotes the package path.
    void SetUp() override {
        orbo::test::WritePackageFiles(pkg_, orbo::test::SmallImages(1));
        fs::create_directories(keyring_);
    }
    // A new key KEY (KEY.pub beside it), trusted in keyring_ when asked; its id.
    std::string Keygen(const std::string& name, bool trusted) {
        const OrbosimResult r = Orbosign("keygen " + dir_ + "/" + name);
        EXPECT_EQ(r.status, 0) << r.out;
        // keygen prints the key id as its first output line. The .pub file is copied into the
        // keyring only when the key is meant to be trusted.
        const std::string id = r.out.substr(0, r.out.find('\n'));
        if (trusted) fs::copy_file(dir_ + "/" + name + ".pub", keyring_ + "/" + name + ".pub");
        return id;
    }
    OrbosimResult Verify() const { return Orbosign("verify '" + pkg_ + "' --keys " + keyring_); }

    TempRoot tmp_;
    // tmp_ is declared before these members, and members are initialised in declaration order, so
    // dir_ reads tmp_.dir() only after the temporary folder exists.
    const std::string dir_ = tmp_.dir();
    const std::string pkg_ = dir_ + "/my package";
    const std::string keyring_ = dir_ + "/keyring";
};

TEST_F(OrbosignTool, KeygenWritesAPrivateKeyForTheOwnerAloneAndPrintsTheKeyId) {
    const std::string id = Keygen("release", false);
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/release").c_str(), &st), 0);
    // The 07777 mask also keeps the setuid, setgid and sticky bits, so the mode must be exactly
    // 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(ReadFile(dir_ + "/release.pub").find("BEGIN PUBLIC KEY"), std::string::npos);
    // An existing key is never replaced.
    const std::string before = ReadFile(dir_ + "/release");
    EXPECT_EQ(Orbosign("keygen " + dir_ + "/release").status, 1);
    EXPECT_EQ(ReadFile(dir_ + "/release"), before);
}

TEST_F(OrbosignTool, SignedPackageVerifiesAndAChangedByteIsRefusedWithItsCode) {
    const std::string id = Keygen("release", true);
    OrbosimResult r = Orbosign("sign '" + pkg_ + "' --key " + dir_ + "/release");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(id), std::string::npos);
    r = Orbosign("verify '" + pkg_ + "' --keys " + keyring_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("signed by key " + id), std::string::npos) << r.out;

    std::string image = ReadFile(pkg_ + "/zImage");
    // Flips the lowest bit of byte 123 of zImage. The verify exit status must then equal
    // ORBO_PACKAGE_WRONG_DIGEST, and the output must name the file.
    image[123] = static_cast<char>(image[123] ^ 1);
    WriteFile(pkg_ + "/zImage", image);
    r = Orbosign("verify '" + pkg_ + "' --keys " + keyring_);
    EXPECT_EQ(r.status, ORBO_PACKAGE_WRONG_DIGEST) << r.out;
    EXPECT_NE(r.out.find("wrong digest"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("zImage: SHA-256 expected"), std::string::npos) << r.out;
}

TEST_F(OrbosignTool, VerifyTellsUnknownAndRevokedKeys) {
    // The package is signed by a key that is missing from the keyring, while another key is
    // present: the result is UNKNOWN_KEY. Once the key is trusted but its id is listed in the
    // revoked file, the result is REVOKED_KEY.
    const std::string id = Keygen("release", false);
    Keygen("other", true);
    ASSERT_EQ(Orbosign("sign '" + pkg_ + "' --key " + dir_ + "/release").status, 0);
    EXPECT_EQ(Orbosign("verify '" + pkg_ + "' --keys " + keyring_).status,
              ORBO_PACKAGE_UNKNOWN_KEY);
    fs::copy_file(dir_ + "/release.pub", keyring_ + "/release.pub");
    WriteFile(dir_ + "/revoked", id + "\n");
    EXPECT_EQ(
        Orbosign("verify '" + pkg_ + "' --keys " + keyring_ + " --revoked " + dir_ + "/revoked")
            .status,
        ORBO_PACKAGE_REVOKED_KEY);
}

TEST_F(OrbosignTool, AppendAddsASecondKeysLineAndInspectShowsBoth) {
    const std::string old_id = Keygen("old", false);
    const std::string new_id = Keygen("new", true);
    ASSERT_EQ(Orbosign("sign '" + pkg_ + "' --key " + dir_ + "/old").status, 0);
    ASSERT_EQ(Orbosign("sign '" + pkg_ + "' --key " + dir_ + "/new --append").status, 0);
    EXPECT_EQ(Verify().status, 0);
    const OrbosimResult r = Orbosign("inspect '" + pkg_ + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // rfind(x, 0) == 0 means the inspect output begins with the MANIFEST text, followed by a line
    // for each signature key.
    EXPECT_EQ(r.out.rfind(ReadFile(pkg_ + "/MANIFEST"), 0), 0u) << r.out;
    EXPECT_NE(r.out.find("signature key " + old_id), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("signature key " + new_id), std::string::npos) << r.out;
    // After a change, --append would keep lines over other bytes: refused, nothing written.
    WriteFile(pkg_ + "/hda1.tgz", "archive");
    const std::string sig = ReadFile(pkg_ + "/MANIFEST.sig");
    // The append is refused with exit 1 after hda1.tgz is written, and MANIFEST.sig is
    // byte-for-byte unchanged.
    EXPECT_EQ(Orbosign("sign '" + pkg_ + "' --key " + dir_ + "/new --append").status, 1);
    EXPECT_EQ(ReadFile(pkg_ + "/MANIFEST.sig"), sig);
}

// name becomes the test's name through CaseName, and make alters the fresh package before signing.
struct Unsignable {
    const char* name;
    void (*make)(const std::string& pkg);
};

class OrbosignRefuses : public OrbosignTool, public testing::WithParamInterface<Unsignable> {};

TEST_P(OrbosignRefuses, APackageHoldingWhatAManifestCannotList) {
    Keygen("release", true);
    GetParam().make(pkg_);
    const OrbosimResult r = Orbosign("sign '" + pkg_ + "' --key " + dir_ + "/release");
    EXPECT_EQ(r.status, 1) << r.out;
    // A refused sign leaves neither MANIFEST nor MANIFEST.sig behind.
    EXPECT_FALSE(fs::exists(pkg_ + "/MANIFEST"));
    EXPECT_FALSE(fs::exists(pkg_ + "/MANIFEST.sig"));
}

const Unsignable kUnsignable[] = {
    {"ALink", [](const std::string& pkg) { fs::create_symlink("/dev/mtd0", pkg + "/zImage2"); }},
    {"AFolder", [](const std::string& pkg) { fs::create_directories(pkg + "/b@ckup/complete"); }},
    {"AHiddenFile", [](const std::string& pkg) { WriteFile(pkg + "/.profile", "x"); }},
    {"NoVersion", [](const std::string& pkg) { fs::remove(pkg + "/VERSION"); }},
};
INSTANTIATE_TEST_SUITE_P(Packages, OrbosignRefuses, testing::ValuesIn(kUnsignable),
                         orbo::test::CaseName);

TEST_F(OrbosignTool, AttachAcceptsASignatureMadeByOpenssl) {
    const std::string id = Keygen("hsm", true);
    // manifest writes MANIFEST unsigned. openssl pkeyutl with -rawin signs the file's raw bytes
    // with the hsm key. Until attach runs, verify reports NO_SIGNATURE.
    ASSERT_EQ(Orbosign("manifest '" + pkg_ + "'").status, 0);
    ASSERT_EQ(std::system(("openssl pkeyutl -sign -inkey " + dir_ + "/hsm -rawin -in '" + pkg_ +
                           "/MANIFEST' -out " + dir_ + "/sig.bin")
                              .c_str()),
              0);
    EXPECT_EQ(Verify().status, ORBO_PACKAGE_NO_SIGNATURE);
    OrbosimResult r =
        Orbosign("attach '" + pkg_ + "' --key-id " + id + " --signature " + dir_ + "/sig.bin");
    ASSERT_EQ(r.status, 0) << r.out;
    r = Verify();
    EXPECT_EQ(r.status, 0) << r.out;
    // Not 64 bytes, or not a key id: nothing attached.
    WriteFile(dir_ + "/short.bin", std::string(63, 'x'));
    const std::string sig = ReadFile(pkg_ + "/MANIFEST.sig");
    EXPECT_EQ(
        Orbosign("attach '" + pkg_ + "' --key-id " + id + " --signature " + dir_ + "/short.bin")
            .status,
        1);
    EXPECT_EQ(
        Orbosign("attach '" + pkg_ + "' --key-id XYZ --signature " + dir_ + "/sig.bin").status, 1);
    EXPECT_EQ(ReadFile(pkg_ + "/MANIFEST.sig"), sig);
}

TEST_F(OrbosignTool, UsageErrorsExitWith64) {
    // Usage errors exit with 64: no command, an unknown command, sign without --key, and --keys
    // without a value. -h exits with 0.
    EXPECT_EQ(Orbosign("").status, 64);
    EXPECT_EQ(Orbosign("frobnicate x").status, 64);
    EXPECT_EQ(Orbosign("sign '" + pkg_ + "'").status, 64);
    EXPECT_EQ(Orbosign("verify '" + pkg_ + "' --keys").status, 64);
    EXPECT_EQ(Orbosign("-h").status, 0);
}

}  // namespace
