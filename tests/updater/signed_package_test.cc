// Signed packages on a keyed unit: a package that is unsigned, tampered with or signed by a key
// the unit does not trust is refused before anything of it is used (result 25, 'A' -25, the
// flash, the configuration and the updater's own folder untouched), by the updater and by
// orboverify; a genuine one updates the unit, and the bytes that reach the flash are the signed
// ones even when a file changes after the check.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance.h"
#include "emulator.h"
#include "flash_support.h"
#include "orbo/platform.h"
#include "package_signing.h"
#include "simpackage.h"

namespace {

namespace fs = std::filesystem;
namespace sim = orbo::sim;
using orbo::test::Appliance;
using orbo::test::FlashSnapshot;
using orbo::test::ReadFile;
using orbo::test::SnapshotDifference;
using orbo::test::WriteFile;

constexpr const char* kPackage = "/volume1/upd@te";
constexpr const char* kKeyring = "/etc.defaults/orbo/keys";

sim::PackageSpec Package(const std::string& build = "900") {
    sim::PackageSpec p;
    p.version["buildnumber"] = build;
    p.images["zImage"] = sim::PackageImage("zImage" + build, 0x20000);
    p.images["rd.bin"] = sim::PackageImage("rd.bin" + build, 0x30000);
    p.archive = "archive " + build;
    return p;
}

// A keyed unit: keys "trusted" and "revoked" in its keyring ("revoked" listed as revoked), and
// a key "stranger" it does not know; a package signed by "trusted" unpacked in kPackage.
class SignedUnit {
  public:
    SignedUnit() : appliance_(sim::BoardSpec{}, Package().version) {
        fs::create_directories(Real(kKeys));
        for (const char* name : {"trusted", "revoked", "stranger"}) {
            std::string id, error;
            EXPECT_TRUE(orbo::sign::GenerateKey(Key(name), &id, &error)) << error;
            ids_[name] = id;
        }
        for (const char* name : {"trusted", "revoked"}) {
            fs::create_directories(Real(kKeyring));
            fs::copy_file(Key(name) + ".pub", Real(kKeyring) + "/" + name + ".pub");
        }
        WriteFile(Real(kKeyring) + "/revoked", ids_["revoked"] + "\n");
        Unpack(kPackage, Package());
        original_ = Snapshot();
        settings_ = appliance_.root().Read("/etc/orboinfo.conf");
    }

    std::string Real(const std::string& path) const { return appliance_.root().Path(path); }
    // The packagers' keys (kept in the test's root, outside anything the unit reads).
    std::string Key(const std::string& name) const { return Real(kKeys) + "/" + name; }
    const std::string& Id(const std::string& name) { return ids_[name]; }

    // Writes a package into `dir` (an appliance path) and signs it with "trusted". The updater
    // program is not part of it: the installed updater runs it.
    void Unpack(const std::string& dir, const sim::PackageSpec& package) const {
        std::string error, id;
        ASSERT_TRUE(sim::WritePackage(Real(dir), package, &error)) << error;
        fs::remove(Real(dir) + "/updater");
        ASSERT_TRUE(orbo::sign::SignPackage(Real(dir), Key("trusted"), false, &id, &error))
            << error;
    }
    void Sign(const std::string& key, bool append) const {
        std::string error, id;
        ASSERT_TRUE(orbo::sign::SignPackage(Real(kPackage), Key(key), append, &id, &error))
            << error;
    }

    int Run(const std::vector<std::string>& args = {}) const {
        orbo::test::RunOptions options;
        options.argv0 = Real(kPackage) + "/updater";
        return appliance_.Run(args, options).status;
    }
    FlashSnapshot Snapshot() const {
        orbo::platform::ResetForTesting();
        return orbo::test::TakeSnapshot(appliance_.root().dir());
    }
    // Nothing of the unit was changed: its flash, its settings, no updater folder.
    void ExpectUntouched() const {
        EXPECT_EQ(SnapshotDifference(original_, Snapshot()), "");
        EXPECT_EQ(appliance_.root().Read("/etc/orboinfo.conf"), settings_);
        EXPECT_FALSE(appliance_.root().Exists("/volume1/@orboupdate"));
        EXPECT_FALSE(appliance_.root().Exists("/volume1/OrboUpgrade.tar.gz"));
    }
    const Appliance& appliance() const { return appliance_; }

  private:
    static constexpr const char* kKeys = "/orbosim/packager-keys";
    Appliance appliance_;
    std::map<std::string, std::string> ids_;
    FlashSnapshot original_;
    std::string settings_;
};

// Runs orboverify (through a cross build's emulator, which it also hands to the updater it
// starts) with the unit's root; its exit status.
int RunOrboverify(const std::vector<std::string>& args) {
    std::vector<std::string> named = {ORBOVERIFY_PROGRAM};
    named.insert(named.end(), args.begin(), args.end());
    const orbo::test::Command command = orbo::test::EmulatedCommand(named, ORBOVERIFY_PROGRAM);
    const std::string emulator = orbo::test::JoinWords(orbo::test::Emulator());
    std::vector<char*> argv = command.Argv();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        if (!emulator.empty()) setenv("ORBOSIM_EMULATOR", emulator.c_str(), 1);
        execvp(command.file.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Edit(const std::string& path, const std::function<void(std::string&)>& change) {
    std::string text = ReadFile(path);
    change(text);
    WriteFile(path, text);
}

struct Refusal {
    const char* name;
    std::function<void(SignedUnit&)> tamper;
};

const std::vector<Refusal>& Refusals() {
    static const std::vector<Refusal> cases = {
        {"a byte of an image changed at its start",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/zImage", [](std::string& t) { t[0] ^= 1; });
         }},
        {"in its middle",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/zImage", [](std::string& t) { t[t.size() / 2] ^= 1; });
         }},
        {"at its end",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/zImage", [](std::string& t) { t.back() ^= 1; });
         }},
        {"an image cut short",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/zImage", [](std::string& t) { t.pop_back(); });
         }},
        {"an image extended",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/zImage", [](std::string& t) { t += '\0'; });
         }},
        {"images of two genuine packages swapped",
         [](SignedUnit& u) {
             u.Unpack("/volume1/other", Package("901"));
             fs::copy_file(u.Real("/volume1/other/zImage"), u.Real(kPackage) + "/zImage",
                           fs::copy_options::overwrite_existing);
         }},
        {"the manifest edited",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/MANIFEST",
                  [](std::string& t) { t.replace(t.find("build 900"), 9, "build 901"); });
         }},
        {"VERSION edited",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/VERSION", [](std::string& t) { t += "extra=\"1\"\n"; });
         }},
        {"signed by a key the unit does not know",
         [](SignedUnit& u) { u.Sign("stranger", false); }},
        {"signed by a revoked key", [](SignedUnit& u) { u.Sign("revoked", false); }},
        {"no signature", [](SignedUnit& u) { fs::remove(u.Real(kPackage) + "/MANIFEST.sig"); }},
        {"an empty signature file",
         [](SignedUnit& u) { WriteFile(u.Real(kPackage) + "/MANIFEST.sig", ""); }},
        {"a signature cut short",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/MANIFEST.sig",
                  [](std::string& t) { t.erase(t.size() - 10); });
         }},
        {"a signature garbled",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/MANIFEST.sig", [](std::string& t) {
                 char& c = t[t.size() - 20];
                 c = c == 'A' ? 'B' : 'A';
             });
         }},
        {"an extra file", [](SignedUnit& u) { WriteFile(u.Real(kPackage) + "/extra", "x"); }},
        {"a missing file", [](SignedUnit& u) { fs::remove(u.Real(kPackage) + "/rd.bin"); }},
        {"an image that is a link to /dev/mtd0",
         [](SignedUnit& u) {
             fs::remove(u.Real(kPackage) + "/zImage");
             fs::create_symlink(u.Real("/dev/mtd0"), u.Real(kPackage) + "/zImage");
         }},
        {"an image that is a FIFO",
         [](SignedUnit& u) {
             fs::remove(u.Real(kPackage) + "/zImage");
             ASSERT_EQ(mkfifo((u.Real(kPackage) + "/zImage").c_str(), 0644), 0);
         }},
        {"a b@ckup folder in the package",
         [](SignedUnit& u) {
             WriteFile(u.Real(kPackage) + "/b@ckup/complete", "orbo backup set 2\n");
         }},
        {"a manifest over 64 KiB",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/MANIFEST",
                  [](std::string& t) { t += std::string(65536, 'x'); });
         }},
        {"a manifest with CRLF line ends",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/MANIFEST", [](std::string& t) {
                 for (size_t at = 0; (at = t.find('\n', at)) != std::string::npos; at += 2) {
                     t.insert(at, 1, '\r');
                 }
             });
         }},
        {"a manifest with upper-case hex",
         [](SignedUnit& u) {
             Edit(u.Real(kPackage) + "/MANIFEST", [](std::string& t) {
                 const size_t line = t.find("\nfile ");
                 const size_t digest = t.find(' ', t.find(' ', line + 6) + 1) - 64;
                 for (size_t i = digest; i < digest + 64; ++i)
                     t[i] = static_cast<char>(toupper(t[i]));
             });
         }},
    };
    return cases;
}

TEST(SignedPackage, EveryRefusalTouchesNothing) {
    for (const Refusal& c : Refusals()) {
        SCOPED_TRACE(c.name);
        SignedUnit u;
        c.tamper(u);
        if (testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(u.Run(), 25) << u.appliance().SystemLog();
        EXPECT_EQ(u.appliance().Progress().substr(0, 6), "A:-25:");
        EXPECT_NE(u.appliance().root().Read("/tmp/update.message").find("was refused"),
                  std::string::npos);
        u.ExpectUntouched();
    }
}

TEST(SignedPackage, AGenuinePackageUpdatesTheUnitAlsoSignedByASecondKey) {
    SignedUnit u;
    // Signed by a key the unit does not know as well (a new key it will learn with this
    // firmware): the trusted signature is enough.
    u.Sign("stranger", true);
    ASSERT_EQ(u.Run(), 0) << u.appliance().SystemLog();
    const FlashSnapshot after = u.Snapshot();
    EXPECT_EQ(after.bytes.at(1).substr(0, 0x20000), Package().images.at("zImage"));
    EXPECT_EQ(u.appliance().root().Read("/volume1/OrboUpgrade.tar.gz"), "archive 900");
}

TEST(SignedPackage, LinesOfUnknownKeysAreIgnoredAndALineOfATrustedKeyMustVerify) {
    SignedUnit u;
    u.Sign("revoked", true);
    const std::string sig = u.Real(kPackage) + "/MANIFEST.sig";
    const std::string lines = ReadFile(sig);
    // The revoked key's line named as an unknown key's: ignored beside the trusted signature.
    std::string unknown = lines;
    unknown.replace(unknown.find(u.Id("revoked")), 16, std::string(16, '0'));
    WriteFile(sig, unknown);
    EXPECT_EQ(u.Run(), 0) << u.appliance().SystemLog();
}

TEST(SignedPackage, ALineOfATrustedKeyThatDoesNotVerifyRefusesThePackage) {
    SignedUnit u;
    u.Sign("stranger", true);
    const std::string sig = u.Real(kPackage) + "/MANIFEST.sig";
    // The stranger's signature presented as the trusted key's (that key's own line dropped).
    std::string lines;
    std::istringstream in(ReadFile(sig));
    for (std::string line; std::getline(in, line);) {
        if (line.find(u.Id("trusted")) != std::string::npos) continue;
        const size_t id = line.find(u.Id("stranger"));
        if (id != std::string::npos) line.replace(id, 16, u.Id("trusted"));
        lines += line + "\n";
    }
    WriteFile(sig, lines);
    EXPECT_EQ(u.Run(), 25) << u.appliance().SystemLog();
    u.ExpectUntouched();
}

// An image replaced after the check (by a program the update starts before the flash is
// written) never stays on the flash: the patch compares what it writes and reads back with the
// signed digest, fails its attempts, and the rollback restores the unit's firmware.
TEST(SignedPackage, AnImageReplacedAfterTheCheckNeverStaysOnTheFlash) {
    SignedUnit u;
    const std::string forged = u.Real("/volume1/forged.bin");
    WriteFile(forged, std::string(0x20000, 'F'));
    // The partition backups are made with dd before the patch: the stand-in dd replaces the
    // package's zImage (same size) on its first call, then does its work.
    const std::string dd = u.Real("/bin/dd");
    const std::string real_dd = fs::read_symlink(dd).string();
    fs::remove(dd);
    WriteFile(dd, "#!/bin/sh\n[ -e '" + forged + ".done' ] || { cat '" + forged + "' > '" +
                      u.Real(kPackage) + "/zImage'; : > '" + forged + ".done'; }\nexec " + real_dd +
                      " \"$@\"\n");
    chmod(dd.c_str(), 0755);
    const FlashSnapshot original = u.Snapshot();
    EXPECT_EQ(u.Run(), 20) << u.appliance().SystemLog();
    EXPECT_NE(u.appliance().SystemLog().find("are not the signed image"), std::string::npos);
    EXPECT_EQ(SnapshotDifference(original, u.Snapshot()), "");
}

// The archive goes to the volume only as the manifest lists it: one changed after the check
// (here by the stand-in dd of the backups, which runs before the archive is copied) is left
// behind, and the update itself completes.
TEST(SignedPackage, AnArchiveChangedAfterTheCheckIsNotCopied) {
    SignedUnit u;
    const std::string dd = u.Real("/bin/dd");
    const std::string real_dd = fs::read_symlink(dd).string();
    fs::remove(dd);
    WriteFile(dd, "#!/bin/sh\nprintf 'changed' > '" + u.Real(kPackage) + "/hda1.tgz'\nexec " +
                      real_dd + " \"$@\"\n");
    chmod(dd.c_str(), 0755);
    ASSERT_EQ(u.Run(), 0) << u.appliance().SystemLog();
    EXPECT_FALSE(u.appliance().root().Exists("/volume1/OrboUpgrade.tar.gz"));
    EXPECT_NE(u.appliance().SystemLog().find("fail to copy [hda1.tgz]"), std::string::npos);
}

// A group update keeps no backups: it writes the flash from copies of the signed images made in
// the updater's own folder, and removes only those copies afterwards, never a sealed set an
// interrupted update left there.
TEST(SignedPackage, AGroupUpdateWritesFromCheckedCopiesAndLeavesASealedSetAlone) {
    SignedUnit u;
    u.appliance().root().Write("/volume1/@orboupdate/complete", "orbo backup set 2\n", 0600);
    chmod(u.Real("/volume1/@orboupdate").c_str(), 0700);
    ASSERT_EQ(u.Run({"-g"}), 0) << u.appliance().SystemLog();
    EXPECT_EQ(u.Snapshot().bytes.at(1).substr(0, 0x20000), Package().images.at("zImage"));
    EXPECT_TRUE(u.appliance().root().Exists("/volume1/@orboupdate/complete"));
    EXPECT_FALSE(u.appliance().root().Exists("/volume1/@orboupdate/images"));
    EXPECT_NE(u.appliance().SystemLog().find("@orboupdate/images/zImage"), std::string::npos)
        << "written from the copy";
}

TEST(SignedPackage, OrboverifyRunsOnlyTheCheckedCopyOfThePackagesUpdater) {
    SignedUnit u;
    // The package carries its updater (this build's), listed and signed.
    fs::copy_file(UPDATER_PROGRAM, u.Real(kPackage) + "/updater");
    u.Sign("trusted", false);
    const auto verify = [](const std::vector<std::string>& args) { return RunOrboverify(args); };
    EXPECT_EQ(verify({kPackage}), 0);
    // Tampered: refused before anything runs.
    Edit(u.Real(kPackage) + "/rd.bin", [](std::string& t) { t[7] ^= 1; });
    EXPECT_EQ(verify({kPackage}), 12);  // wrong digest
    EXPECT_EQ(verify({"--run", kPackage}), 25);
    EXPECT_EQ(u.appliance().Progress().substr(0, 6), "A:-25:");
    u.ExpectUntouched();
    // Whole again: the copy runs as the package's program, with the package folder as its
    // work folder.
    Edit(u.Real(kPackage) + "/rd.bin", [](std::string& t) { t[7] ^= 1; });
    EXPECT_EQ(verify({"--run", kPackage}), 0) << u.appliance().SystemLog();
    EXPECT_EQ(u.appliance().Progress().substr(0, 4), "R:0:");
    EXPECT_EQ(u.Snapshot().bytes.at(1).substr(0, 0x20000), Package().images.at("zImage"));
}

}  // namespace
