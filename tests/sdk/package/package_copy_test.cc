// The hashing copy of a checked package's file, the streaming SHA-256, and OpenSSL's own
// command line as the oracle of the digests and signatures the package formats carry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "oblib_error.h"
#include "orbo_package.h"
#include "signed_package.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

using orbo::test::CaseName;
using orbo::test::InstallKeyring;
using orbo::test::MakeKey;
using orbo::test::ReadFile;
using orbo::test::SmallImages;
using orbo::test::TempRoot;
using orbo::test::TestKey;
using orbo::test::WriteFile;

// Each byte becomes two lowercase hex digits, high nibble first, so the result is 2n characters
// long and can be compared directly with openssl's lowercase output. For example, 0xA7 is 167: 167
// >> 4 is 10, giving 'a', and 167 & 15 is 7, giving '7', so the result is "a7".
std::string Hex(const unsigned char* d, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[d[i] >> 4];
        out += digits[d[i] & 15];
    }
    return out;
}

// Runs a shell command; its standard output, and its exit status in *status.
std::string Shell(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    // When popen fails, *status is left untouched. Every caller sets status to -1 beforehand, so
    // its check on status still fails.
    if (p == nullptr) return out;
    char buf[4096];
    // Reading stops only when fread returns 0, and exactly n bytes are appended each time. Binary
    // output such as DER therefore survives, embedded NULs included.
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    // pclose returns a wait status. A command killed by a signal reports -1, and only a normal
    // exit passes its own code through. Standard error is not captured unless the command
    // redirects it itself.
    const int st = pclose(p);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// Files other than the named ones in a folder.
int Leftovers(const std::string& dir, const std::string& keep) {
    int n = 0;
    // A bool adds 0 or 1. Every entry whose name is not `keep` counts, whether file or folder, so
    // any temporary file a copy leaves behind makes the count nonzero.
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename() != keep;
    return n;
}

// Each test starts from a signed package of three small images, a keyring holding the signing key,
// an empty state folder and a handle p_ from a successful check. The key is made before signing,
// and the keyring is installed before the check.
class PackageCopy : public testing::Test {
  protected:
    void SetUp() override {
        key_ = MakeKey(root_.dir() + "/keys", "k");
        orbo::test::WritePackageFiles(pkg_, SmallImages(3));
        orbo::test::SignPackage(pkg_, key_);
        InstallKeyring(root_, {key_});
        fs::create_directories(state_);
        // A failing ASSERT here ends SetUp, and gtest then skips the test body.
        ASSERT_EQ(ORBOPackageCheck(pkg_.c_str(), &p_), ORBO_PACKAGE_OK);
    }
    void TearDown() override { ORBOPackageFree(p_); }

    // root_ is declared before pkg_ and state_, so it is built before their initialisers call
    // root_.Path.
    TempRoot root_;
    const std::string pkg_ = root_.Path("/volume1/pkg");
    const std::string state_ = root_.Path("/volume1/@orboupdate");
    TestKey key_;
    // Starting at nullptr gives TearDown a defined value even when SetUp stops before the check
    // stores a handle.
    ORBOPACKAGE* p_ = nullptr;
};

TEST_F(PackageCopy, CopiesAListedFileWhoseBytesAreTheListedOnes) {
    const std::string dest = state_ + "/zImage";
    ASSERT_EQ(ORBOPackageCopyFile(p_, "zImage", dest.c_str()), ORBO_PACKAGE_OK);
    EXPECT_EQ(ReadFile(dest), ReadFile(pkg_ + "/zImage"));
    struct stat st {};
    ASSERT_EQ(stat(dest.c_str(), &st), 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the permissions, so
    // the copy must be exactly owner read and write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Leftovers(state_, "zImage"), 0);
    // The appliance path of the same place works too.
    ASSERT_EQ(ORBOPackageCopyFile(p_, "rd.gz", "/volume1/@orboupdate/rd.gz"), ORBO_PACKAGE_OK);
    // The appliance path given above is read back through state_, its place inside the temporary
    // root.
    EXPECT_EQ(ReadFile(state_ + "/rd.gz"), ReadFile(pkg_ + "/rd.gz"));
}

// One refusal case: `name` labels the case, `code` is the result the copy must return, and
// `change` damages the package folder after the check.
struct CopyRefusal {
    const char* name;
    int code;
    void (*change)(const std::string& pkg);
};

// Through the fixture, each parameter gets its own freshly signed and checked package.
class PackageCopyRefusal : public PackageCopy, public testing::WithParamInterface<CopyRefusal> {};

// A file changed after the check never reaches its destination: the old file stays and no
// temporary file is left.
TEST_P(PackageCopyRefusal, LeavesTheDestinationAsItWas) {
    const std::string dest = state_ + "/zImage";
    // A destination that already exists shows that a refused copy neither replaces nor truncates
    // it.
    WriteFile(dest, "the copy of an earlier run");
    // The damage comes after SetUp's check, so p_ still holds what was checked before the change.
    GetParam().change(pkg_);
    EXPECT_EQ(ORBOPackageCopyFile(p_, "zImage", dest.c_str()), GetParam().code);
    EXPECT_EQ(ReadFile(dest), "the copy of an earlier run");
    EXPECT_EQ(Leftovers(state_, "zImage"), 0);
}

const CopyRefusal kCopyRefusals[] = {
    {"ByteChangedAfterTheCheck", ORBO_PACKAGE_WRONG_DIGEST,
     [](const std::string& pkg) {
         std::string c = ReadFile(pkg + "/zImage");
         // Flipping bit 0x40 of byte 500 leaves the size as it was, so only the digest can catch
         // the change; zImage must be at least 501 bytes long.
         c[500] = static_cast<char>(c[500] ^ 0x40);
         WriteFile(pkg + "/zImage", c);
     }},
    {"TruncatedAfterTheCheck", ORBO_PACKAGE_WRONG_SIZE,
     [](const std::string& pkg) { ASSERT_EQ(truncate((pkg + "/zImage").c_str(), 10), 0); }},
    {"LinkAfterTheCheck", ORBO_PACKAGE_NOT_REGULAR,
     [](const std::string& pkg) {
         fs::remove(pkg + "/zImage");
         // The link keeps the listed name, and the expected NOT_REGULAR code shows the copy looks
         // at the file's type before it reads anything through the link.
         fs::create_symlink("/dev/mtd0", pkg + "/zImage");
     }},
    {"RemovedAfterTheCheck", ORBO_PACKAGE_FILE_MISSING,
     [](const std::string& pkg) { fs::remove(pkg + "/zImage"); }},
};
INSTANTIATE_TEST_SUITE_P(Changes, PackageCopyRefusal, testing::ValuesIn(kCopyRefusals), CaseName);

TEST_F(PackageCopy, ANameTheManifestDoesNotListIsNotCopied) {
    WriteFile(pkg_ + "/updater", "#!/bin/sh\n");
    EXPECT_EQ(ORBOPackageCopyFile(p_, "updater", (state_ + "/updater").c_str()),
              ORBO_PACKAGE_FILE_NOT_LISTED);
    EXPECT_FALSE(fs::exists(state_ + "/updater"));
    // From inside the package folder, this name leads back to the listed zImage, yet it fails as a
    // bad parameter, with -1 and the library's last error, rather than with a package code.
    EXPECT_EQ(ORBOPackageCopyFile(p_, "../pkg/zImage", (state_ + "/x").c_str()), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST_F(PackageCopy, TheFolderCheckedIsTheFolderCopiedFrom) {
    // The path now names another folder: the copy still reads the one that was checked.
    fs::rename(pkg_, pkg_ + ".checked");
    // A different set of images now sits at the old path, so equal bytes would expose a copy that
    // opens the path again.
    orbo::test::WritePackageFiles(pkg_, SmallImages(4));
    ASSERT_EQ(ORBOPackageCopyFile(p_, "zImage", (state_ + "/zImage").c_str()), ORBO_PACKAGE_OK);
    EXPECT_EQ(ReadFile(state_ + "/zImage"), ReadFile(pkg_ + ".checked/zImage"));
}

// No keyring is installed and the package is not signed. The check still succeeds but reports the
// manifest as unchecked, and then even a file no manifest lists is copied unchanged to an
// appliance path.
TEST(PackageCopyUnchecked, AnUncheckedPackageCopiesItsFilesAsTheyAre) {
    TempRoot root;
    const std::string pkg = root.Path("/volume1/pkg");
    orbo::test::WritePackageFiles(pkg, SmallImages(5));
    WriteFile(pkg + "/hda1.tgz", "archive");
    ORBOPACKAGE* p = nullptr;
    ASSERT_EQ(ORBOPackageCheck(pkg.c_str(), &p), ORBO_PACKAGE_OK);
    ASSERT_EQ(ORBOPackageManifestChecked(p), 0);
    EXPECT_EQ(ORBOPackageCopyFile(p, "hda1.tgz", "/volume1/OrboUpgrade.tar.gz"), ORBO_PACKAGE_OK);
    EXPECT_EQ(root.Read("/volume1/OrboUpgrade.tar.gz"), "archive");
    ORBOPackageFree(p);
}

// ---- SHA-256, and OpenSSL's command as the oracle ----------------------------------------------

TEST(Sha256, StreamingFileAndOpensslAgree) {
    TempRoot root;
    std::string data;
    // 300000 bytes of a non-repeating pattern, truncated to char, make the file span many reads.
    for (int i = 0; i < 300000; ++i) data += static_cast<char>(i * 7 + (i >> 9));
    root.Write("/tmp/data", data);
    unsigned char whole[ORBO_SHA256_SIZE], streamed[ORBO_SHA256_SIZE];
    ASSERT_EQ(ORBOSha256File("/tmp/data", whole), 0);
    ORBOSHA256* ctx = ORBOSha256New();
    ASSERT_NE(ctx, nullptr);
    // 4093 is 63 blocks of 64 plus 61, so each update leaves a partial block for the next one. The
    // 300000 bytes become 73 full chunks and a last one of 1211.
    for (size_t at = 0; at < data.size(); at += 4093) {
        ASSERT_EQ(ORBOSha256Update(ctx, data.data() + at, std::min<size_t>(4093, data.size() - at)),
                  0);
    }
    ASSERT_EQ(ORBOSha256Final(ctx, streamed), 0);
    EXPECT_EQ(Hex(whole, 32), Hex(streamed, 32));
    // The context starts afresh: the empty string's digest.
    ASSERT_EQ(ORBOSha256Final(ctx, streamed), 0);
    EXPECT_EQ(Hex(streamed, 32),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    ORBOSha256Free(ctx);
    int status = -1;
    // With -r, openssl prints the hex digest first, so its first 64 characters are the 32-byte
    // digest.
    const std::string out = Shell("openssl dgst -sha256 -r " + root.Path("/tmp/data"), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(out.substr(0, 64), Hex(whole, 32));
    // A missing file yields -1, with ERR_OPEN_FAILED as the last error.
    EXPECT_EQ(ORBOSha256File("/tmp/missing", whole), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
}

TEST(PackageOracle, OpensslVerifiesTheSignatureAndAgreesWithEveryListedDigest) {
    TempRoot root;
    const TestKey key = MakeKey(root.dir() + "/keys", "k");
    const std::string pkg = root.Path("/volume1/pkg");
    orbo::test::WritePackageFiles(pkg, SmallImages(6));
    orbo::test::SignPackage(pkg, key);
    // The signature file's Base64, decoded by openssl, verifies MANIFEST with the public key.
    const std::string sig = ReadFile(pkg + "/MANIFEST.sig");
    // The 25-character prefix is "ed25519 " (8), then the 16-hex-digit key id (8 bytes, as checked
    // below), then one space; the Base64 text follows.
    ASSERT_EQ(sig.substr(0, 25), "ed25519 " + key.id + " ");
    WriteFile(root.dir() + "/sig.b64", sig.substr(25));
    int status = -1;
    Shell("openssl base64 -d -in " + root.dir() + "/sig.b64 -out " + root.dir() + "/sig.bin",
          &status);
    ASSERT_EQ(status, 0);
    // With -rawin, openssl verifies the raw MANIFEST bytes rather than a digest. 2>&1 puts
    // openssl's message into the failure text.
    const std::string verify =
        Shell("openssl pkeyutl -verify -pubin -inkey " + key.pub + " -rawin -in " + pkg +
                  "/MANIFEST -sigfile " + root.dir() + "/sig.bin 2>&1",
              &status);
    EXPECT_EQ(status, 0) << verify;
    // The key id is the first 8 bytes of SHA-256 of the raw key (the last 32 bytes of its DER).
    const std::string der_digest = Shell("openssl pkey -pubin -in " + key.pub +
                                             " -outform DER | tail -c 32 | "
                                             "openssl dgst -sha256 -r",
                                         &status);
    ASSERT_EQ(status, 0);
    // 16 hex characters are the first 8 bytes of the digest.
    EXPECT_EQ(der_digest.substr(0, 16), key.id);
    // Every digest of MANIFEST is openssl's.
    ORBOPACKAGE* p = nullptr;
    // The keyring is installed only now, after signing and before the check reads the signature.
    InstallKeyring(root, {key});
    ASSERT_EQ(ORBOPackageCheck(pkg.c_str(), &p), ORBO_PACKAGE_OK);
    for (int i = 0; i < ORBOPackageFileCount(p); ++i) {
        const std::string name = ORBOPackageFileName(p, i);
        unsigned char digest[ORBO_SHA256_SIZE];
        ASSERT_EQ(ORBOPackageFileDigest(p, name.c_str(), nullptr, digest), 1);
        // The name is single-quoted so the shell passes it as one word.
        const std::string out =
            Shell("openssl dgst -sha256 -r '" + pkg + "/" + name + "'", &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(out.substr(0, 64), Hex(digest, 32)) << name;
    }
    ORBOPackageFree(p);
}

// This reverses the oracle: openssl signs the MANIFEST the package code writes, and the package
// check must accept it.
TEST(PackageOracle, ASignatureMadeByOpensslIsAccepted) {
    TempRoot root;
    const TestKey key = MakeKey(root.dir() + "/keys", "k");
    const std::string pkg = root.Path("/volume1/pkg");
    orbo::test::WritePackageFiles(pkg, SmallImages(7));
    orbo::test::WriteManifestOnly(pkg);
    int status = -1;
    Shell("openssl pkeyutl -sign -inkey " + key.path + " -rawin -in " + pkg + "/MANIFEST -out " +
              root.dir() + "/sig.bin",
          &status);
    ASSERT_EQ(status, 0);
    const std::string base64 = Shell("openssl base64 -A -in " + root.dir() + "/sig.bin", &status);
    ASSERT_EQ(status, 0);
    // The signature file is rebuilt in the same layout the earlier test reads: algorithm, key id,
    // Base64, each separated by a space.
    WriteFile(pkg + "/MANIFEST.sig", "ed25519 " + key.id + " " + base64 + "\n");
    InstallKeyring(root, {key});
    ORBOPACKAGE* p = nullptr;
    ASSERT_EQ(ORBOPackageCheck(pkg.c_str(), &p), ORBO_PACKAGE_OK);
    // The handle reports the id of the key the signature named.
    EXPECT_EQ(ORBOPackageKeyId(p), key.id);
    ORBOPackageFree(p);
}

}  // namespace
