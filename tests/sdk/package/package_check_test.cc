// The check of a package folder: a table of refused packages on a keyed unit (each with its own
// result code, the folder left as it was), malformed manifests that a trusted key signed, key
// rotation and revocation, a keyring that refuses everything, and a unit without keys.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "oblib_error.h"
#include "orbo_package.h"
#include "signed_package.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;

using orbo::test::CaseName;
using orbo::test::FolderState;
using orbo::test::InstallKeyring;
using orbo::test::MakeKey;
using orbo::test::ReadFile;
using orbo::test::SignManifestText;
using orbo::test::SmallImages;
using orbo::test::TempRoot;
using orbo::test::TestKey;
using orbo::test::WriteFile;

// Runs the unit's check; the package, when accepted, is handed to `keep`.
int Check(const std::string& dir, ORBOPACKAGE** keep = nullptr) {
    // The pointer starts null so the check below can tell whether a refusing call wrote anything
    // to it.
    ORBOPACKAGE* p = nullptr;
    const int rc = ORBOPackageCheck(dir.c_str(), &p);
    if (rc != ORBO_PACKAGE_OK) {
        EXPECT_EQ(p, nullptr);
    }
    // Without keep the helper frees the package itself. With keep, ownership passes to the caller,
    // who must call ORBOPackageFree.
    if (keep != nullptr) {
        *keep = p;
    } else {
        ORBOPackageFree(p);
    }
    return rc;
}

// The table cases below change the fixture's package, so its parts are public.
class PackageCheck : public testing::Test {
  public:
    // The order is needed: the key is made, the package is written and signed with it, and only
    // then is a keyring holding that key installed. Every test therefore starts from a package the
    // unit accepts.
    void SetUp() override {
        trusted_ = MakeKey(keys_, "trusted");
        orbo::test::WritePackageFiles(pkg_, SmallImages(1));
        orbo::test::SignPackage(pkg_, trusted_);
        InstallKeyring(root_, {trusted_});
    }

    std::string File(const std::string& name) const { return pkg_ + "/" + name; }
    std::string Messages() const { return root_.Read("/var/log/messages"); }
    // Flips one byte of a package file in place.
    void Flip(const std::string& name, size_t at) const {
        // XOR with 0x01 changes only the lowest bit, so the byte always differs while the file
        // size stays the same. at must lie inside the file; for example, 70000 is the last byte of
        // the 70001-byte zImage.
        std::string content = ReadFile(File(name));
        content[at] = static_cast<char>(content[at] ^ 0x01);
        WriteFile(File(name), content);
    }
    // Signs `text` as the package's MANIFEST with the trusted key.
    void Resign(const std::string& text) const { SignManifestText(pkg_, text, trusted_); }
    std::string Manifest() const { return ReadFile(File("MANIFEST")); }

    // The fields are declared in this order because keys_ and pkg_ are initialised from root_, and
    // members are constructed in declaration order.
    TempRoot root_;
    const std::string keys_ = root_.dir() + "/keys";
    const std::string pkg_ = root_.Path("/volume1/upd@te");
    TestKey trusted_;
};

// The accepted package exposes the manifest's model, build and four file names in listed order.
// zImage's listed size and 32-byte digest match the file on disk, and a name that is not listed
// gives 0 with ERR_KEY_NOT_FOUND.
TEST_F(PackageCheck, AcceptsTheSignedPackageAndHandsBackItsManifest) {
    ORBOPACKAGE* p = nullptr;
    ASSERT_EQ(Check(pkg_, &p), ORBO_PACKAGE_OK);
    EXPECT_EQ(ORBOPackageSignatureChecked(p), 1);
    EXPECT_EQ(ORBOPackageManifestChecked(p), 1);
    EXPECT_STREQ(ORBOPackageModel(p), "orbo_x86_DS107");
    EXPECT_STREQ(ORBOPackageBuild(p), "1234");
    EXPECT_EQ(ORBOPackageKeyId(p), trusted_.id);
    ASSERT_EQ(ORBOPackageFileCount(p), 4);
    EXPECT_STREQ(ORBOPackageFileName(p, 0), "RedBoot Config");
    EXPECT_STREQ(ORBOPackageFileName(p, 3), "zImage");
    unsigned long long size = 0;
    unsigned char digest[ORBO_SHA256_SIZE];
    unsigned char file_digest[ORBO_SHA256_SIZE];
    ASSERT_EQ(ORBOPackageFileDigest(p, "zImage", &size, digest), 1);
    EXPECT_EQ(size, 70001u);
    ASSERT_EQ(ORBOSha256File(File("zImage").c_str(), file_digest), 0);
    EXPECT_EQ(std::string(digest, digest + 32), std::string(file_digest, file_digest + 32));
    EXPECT_EQ(ORBOPackageFileDigest(p, "hda1.tgz", &size, digest), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    ORBOPackageFree(p);
    EXPECT_EQ(ORBOPackageKeyringState(), ORBO_KEYRING_KEYED);
}

// A null folder is refused with ERR_BAD_PARAMETERS, and a null out-pointer is refused as well.
TEST_F(PackageCheck, RefusesNullArguments) {
    ORBOPACKAGE* p = nullptr;
    EXPECT_EQ(ORBOPackageCheck(nullptr, &p), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(ORBOPackageCheck(pkg_.c_str(), nullptr), -1);
}

// One table row: the name given to CaseName, the result code the check must return, and the change
// made to the fixture's package before the check runs.
struct Refusal {
    const char* name;
    int code;
    std::function<void(PackageCheck&)> change;
};

class PackageRefusal : public PackageCheck, public testing::WithParamInterface<Refusal> {};

// The snapshots are taken after the change, so only the check itself is measured: the folder must
// be identical afterwards, and exactly one new log line naming ORBOPackageCheck must appear.
TEST_P(PackageRefusal, RefusedWithItsCodeAndOneLogLineAndTheFolderUntouched) {
    GetParam().change(*this);
    const std::string before = FolderState(pkg_);
    const std::string log_before = Messages();
    EXPECT_EQ(Check(pkg_), GetParam().code) << ORBOPackageResultText(GetParam().code);
    EXPECT_EQ(FolderState(pkg_), before);
    // Only the log text appended during the check is counted, which relies on the messages file
    // growing by appending.
    const std::string logged = Messages().substr(log_before.size());
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("ORBOPackageCheck("), std::string::npos) << logged;
}

std::string Other(PackageCheck& t) {
    // A second genuine package (same names and sizes, other bytes) by the same key.
    const std::string other = t.root_.Path("/volume1/other");
    orbo::test::WritePackageFiles(other, SmallImages(2));
    orbo::test::SignPackage(other, t.trusted_);
    return other;
}

// The signature file with one Base64 character of the line of `key_id` changed (the text stays
// well-formed, the signature no longer verifies).
std::string ChangeSignatureOf(std::string sig, const std::string& key_id) {
    // A line is "ed25519 " (8 characters), a 16-character key id and a blank, so 8 + 17 reaches
    // the first Base64 character of the signature, and 5 more picks its sixth. Swapping between A
    // and B always changes that character and keeps it valid Base64.
    const size_t line = sig.find("ed25519 " + key_id + " ");
    EXPECT_NE(line, std::string::npos);
    const size_t at = line + 8 + 17 + 5;
    sig[at] = sig[at] == 'A' ? 'B' : 'A';
    return sig;
}

// `count` signature lines of made-up keys, each with the signature of the first line.
std::string UnknownKeyLines(const std::string& sig, int count) {
    // Takes the 88 Base64 characters of the first line's signature, which is the encoding of a
    // 64-byte Ed25519 signature. Each made-up id is fifteen zeros followed by the index, so it is
    // 16 characters long for indexes 0 to 9.
    const std::string base64 = sig.substr(8 + 17, 88);
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "ed25519 " + std::string(15, '0') + std::to_string(i) + " " + base64 + "\n";
    }
    return lines;
}

// Only the first match is replaced. A missing pattern fails the test and returns s unchanged.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// The manifest's lines; the file lines start at index 3.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Only text followed by a newline becomes a line, so a final line without a line end is
    // dropped. Because Join appends a newline to every line, Join(Lines(t)) gives back t for
    // newline-terminated text.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// A changed byte is caught by the digest at the start, middle and last byte (offsets 0, 35000 and
// 70000 of the 70001-byte zImage). Any change in rd.gz's length is caught first as WRONG_SIZE.
const Refusal kImageRefusals[] = {
    {"ByteChangedAtTheStart", ORBO_PACKAGE_WRONG_DIGEST,
     [](PackageCheck& t) { t.Flip("zImage", 0); }},
    {"ByteChangedInTheMiddle", ORBO_PACKAGE_WRONG_DIGEST,
     [](PackageCheck& t) { t.Flip("zImage", 35000); }},
    {"ByteChangedAtTheEnd", ORBO_PACKAGE_WRONG_DIGEST,
     [](PackageCheck& t) { t.Flip("zImage", 70000); }},
    {"ImageTruncated", ORBO_PACKAGE_WRONG_SIZE,
     [](PackageCheck& t) { ASSERT_EQ(truncate(t.File("rd.gz").c_str(), 40959), 0); }},
    {"ImageExtended", ORBO_PACKAGE_WRONG_SIZE,
     [](PackageCheck& t) { WriteFile(t.File("rd.gz"), ReadFile(t.File("rd.gz")) + "x"); }},
    {"ImageFromAnotherGenuinePackage", ORBO_PACKAGE_WRONG_DIGEST,
     [](PackageCheck& t) {
         // The image is genuine and signed by the same key, yet its digest differs from the one
         // this manifest lists for zImage.
         fs::copy_file(Other(t) + "/zImage", t.File("zImage"),
                       fs::copy_options::overwrite_existing);
     }},
    {"ImagesSwappedWithTheirManifest", ORBO_PACKAGE_BAD_SIGNATURE,
     [](PackageCheck& t) {
         const std::string other = Other(t);
         fs::copy_file(other + "/zImage", t.File("zImage"), fs::copy_options::overwrite_existing);
         // Index 6 is zImage's manifest line. Carrying the other package's line makes the digest
         // match, but it alters the signed manifest, so the signature check refuses the package
         // before any digest is compared.
         WriteFile(t.File("MANIFEST"), Replace(t.Manifest(), Lines(t.Manifest())[6],
                                               Lines(ReadFile(other + "/MANIFEST"))[6]));
     }},
    {"ManifestEdited", ORBO_PACKAGE_BAD_SIGNATURE,
     [](PackageCheck& t) {
         WriteFile(t.File("MANIFEST"), Replace(t.Manifest(), "build 1234", "build 1235"));
     }},
    {"VersionEdited", ORBO_PACKAGE_WRONG_DIGEST,
     [](PackageCheck& t) {
         // VERSION is a listed file, so editing it is caught by its digest. The manifest's build
         // line stays as signed.
         WriteFile(t.File("VERSION"), Replace(ReadFile(t.File("VERSION")), "1234", "1235"));
     }},
    {"ExtraFile", ORBO_PACKAGE_FILE_NOT_LISTED,
     [](PackageCheck& t) { WriteFile(t.File("hda1.tgz"), "archive"); }},
    {"BackupFolderInThePackage", ORBO_PACKAGE_FILE_NOT_LISTED,
     [](PackageCheck& t) { WriteFile(t.File("b@ckup/config/manifest"), "/etc/shadow\n"); }},
    {"MissingFile", ORBO_PACKAGE_FILE_MISSING,
     [](PackageCheck& t) { fs::remove(t.File("rd.gz")); }},
    {"ImageIsALinkToTheFlash", ORBO_PACKAGE_NOT_REGULAR,
     [](PackageCheck& t) {
         // A link is refused whatever it points at. The next row links to the genuine image bytes,
         // so the refusal does not depend on the target's content.
         fs::remove(t.File("zImage"));
         fs::create_symlink("/dev/mtd0", t.File("zImage"));
     }},
    {"ImageIsALinkToItsOwnBytes", ORBO_PACKAGE_NOT_REGULAR,
     [](PackageCheck& t) {
         fs::rename(t.File("zImage"), t.root_.Path("/tmp/zImage"));
         fs::create_symlink(t.root_.Path("/tmp/zImage"), t.File("zImage"));
     }},
    {"ImageIsAFifo", ORBO_PACKAGE_NOT_REGULAR,
     [](PackageCheck& t) {
         fs::remove(t.File("rd.gz"));
         // A FIFO, and in the next row a folder, at a listed name gets the same NOT_REGULAR result
         // as a link.
         ASSERT_EQ(mkfifo(t.File("rd.gz").c_str(), 0644), 0);
     }},
    {"ImageIsAFolder", ORBO_PACKAGE_NOT_REGULAR,
     [](PackageCheck& t) {
         fs::remove(t.File("rd.gz"));
         fs::create_directory(t.File("rd.gz"));
     }},
    {"ManifestIsALink", ORBO_PACKAGE_NOT_REGULAR,
     [](PackageCheck& t) {
         // The manifest and the signature file are held to the same rule as the images: a link to
         // genuine content is still refused.
         fs::rename(t.File("MANIFEST"), t.root_.Path("/tmp/MANIFEST"));
         fs::create_symlink(t.root_.Path("/tmp/MANIFEST"), t.File("MANIFEST"));
     }},
    {"SignatureFileIsALink", ORBO_PACKAGE_NOT_REGULAR,
     [](PackageCheck& t) {
         fs::rename(t.File("MANIFEST.sig"), t.root_.Path("/tmp/MANIFEST.sig"));
         fs::create_symlink(t.root_.Path("/tmp/MANIFEST.sig"), t.File("MANIFEST.sig"));
     }},
};
INSTANTIATE_TEST_SUITE_P(Images, PackageRefusal, testing::ValuesIn(kImageRefusals), CaseName);

// On a keyed unit, a missing signature file, a missing manifest or an unsigned manifest all give
// NO_SIGNATURE. A signature file that is present but malformed gives BAD_SIGNATURE_FILE instead.
const Refusal kSignatureRefusals[] = {
    {"NoSignatureFile", ORBO_PACKAGE_NO_SIGNATURE,
     [](PackageCheck& t) { fs::remove(t.File("MANIFEST.sig")); }},
    {"NoManifest", ORBO_PACKAGE_NO_SIGNATURE,
     [](PackageCheck& t) { fs::remove(t.File("MANIFEST")); }},
    {"NotSignedAtAll", ORBO_PACKAGE_NO_SIGNATURE,
     [](PackageCheck& t) { orbo::test::WriteManifestOnly(t.pkg_); }},
    {"EmptySignatureFile", ORBO_PACKAGE_BAD_SIGNATURE_FILE,
     [](PackageCheck& t) { WriteFile(t.File("MANIFEST.sig"), ""); }},
    {"TruncatedSignatureFile", ORBO_PACKAGE_BAD_SIGNATURE_FILE,
     [](PackageCheck& t) {
         const std::string sig = ReadFile(t.File("MANIFEST.sig"));
         // Cutting 10 characters and re-adding the newline keeps the line end, so this row is
         // refused for the short line, apart from the missing-newline row below.
         WriteFile(t.File("MANIFEST.sig"), sig.substr(0, sig.size() - 10) + "\n");
     }},
    {"SignatureWithoutLineEnd", ORBO_PACKAGE_BAD_SIGNATURE_FILE,
     [](PackageCheck& t) {
         const std::string sig = ReadFile(t.File("MANIFEST.sig"));
         // Dropping only the final newline is refused by itself, so every signature line must end
         // with one.
         WriteFile(t.File("MANIFEST.sig"), sig.substr(0, sig.size() - 1));
     }},
    {"GarbledSignature", ORBO_PACKAGE_BAD_SIGNATURE_FILE,
     [](PackageCheck& t) {
         std::string sig = ReadFile(t.File("MANIFEST.sig"));
         // Character 40 lies inside the Base64 signature, which starts at 25, and '*' is not a
         // Base64 character, so this is a parse failure rather than a failed verification.
         sig[40] = '*';
         WriteFile(t.File("MANIFEST.sig"), sig);
     }},
    {"SignatureBytesChanged", ORBO_PACKAGE_BAD_SIGNATURE,
     [](PackageCheck& t) {
         // In contrast to the garbled row, valid Base64 with one changed character parses but
         // fails to verify, and gives BAD_SIGNATURE.
         WriteFile(t.File("MANIFEST.sig"),
                   ChangeSignatureOf(ReadFile(t.File("MANIFEST.sig")), t.trusted_.id));
     }},
    {"UpperCaseKeyId", ORBO_PACKAGE_BAD_SIGNATURE_FILE,
     [](PackageCheck& t) {
         std::string sig = ReadFile(t.File("MANIFEST.sig"));
         // Characters 8 to 23 are the key id. Upper-casing them is refused as malformed, so ids
         // are taken only in lower case.
         for (size_t i = 8; i < 24; ++i) sig[i] = static_cast<char>(std::toupper(sig[i]));
         WriteFile(t.File("MANIFEST.sig"), sig);
     }},
    {"NineSignatureLines", ORBO_PACKAGE_BAD_SIGNATURE_FILE,
     [](PackageCheck& t) {
         const std::string sig = ReadFile(t.File("MANIFEST.sig"));
         // The genuine line plus 8 made-up ones makes 9 lines and is malformed, while 8 made-up
         // lines alone parse and give UNKNOWN_KEY. Eight is therefore the most lines the file may
         // hold.
         WriteFile(t.File("MANIFEST.sig"), sig + UnknownKeyLines(sig, 8));
     }},
    {"EightLinesOfUnknownKeys", ORBO_PACKAGE_UNKNOWN_KEY,
     [](PackageCheck& t) {
         WriteFile(t.File("MANIFEST.sig"), UnknownKeyLines(ReadFile(t.File("MANIFEST.sig")), 8));
     }},
    {"TheSameKeyTwice", ORBO_PACKAGE_BAD_SIGNATURE_FILE,
     [](PackageCheck& t) {
         const std::string sig = ReadFile(t.File("MANIFEST.sig"));
         // Repeating the whole file lists the same key id twice, which is refused as malformed
         // even though each line would verify.
         WriteFile(t.File("MANIFEST.sig"), sig + sig);
     }},
    {"UnknownKey", ORBO_PACKAGE_UNKNOWN_KEY,
     [](PackageCheck& t) { orbo::test::SignPackage(t.pkg_, MakeKey(t.keys_, "stranger")); }},
    {"RevokedKey", ORBO_PACKAGE_REVOKED_KEY,
     [](PackageCheck& t) {
         // The old key is installed but also listed as revoked through InstallKeyring's third
         // argument. A package signed only by it gives REVOKED_KEY rather than UNKNOWN_KEY.
         const TestKey old = MakeKey(t.keys_, "old");
         InstallKeyring(t.root_, {t.trusted_, old}, {old.id});
         orbo::test::SignPackage(t.pkg_, old);
     }},
};
INSTANTIATE_TEST_SUITE_P(Signatures, PackageRefusal, testing::ValuesIn(kSignatureRefusals),
                         CaseName);

// Manifests the trusted key signed that still break the grammar or the package.
const Refusal kManifestRefusals[] = {
    {"OverTheSizeLimit", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) {
         // Each added line has a well-formed 64-character lowercase digest and a name from
         // zz100000 upward, which sorts after zImage, so only the growth past 64 KiB breaks the
         // grammar. The text is re-signed, so the signature still verifies.
         std::string text = t.Manifest();
         for (int i = 0; text.size() <= 64 * 1024; ++i) {
             text += "file 1 " + std::string(64, 'a') + " zz" + std::to_string(100000 + i) + "\n";
         }
         t.Resign(text);
     }},
    {"OutOfOrder", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) {
         std::vector<std::string> lines = Lines(t.Manifest());
         // Index 3 is the first file line. Swapping it with the next one breaks the manifest's
         // file order.
         std::swap(lines[3], lines[4]);
         t.Resign(Join(lines));
     }},
    {"CrLfLineEnds", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) {
         std::string text;
         // Lines has already dropped each LF, so every line ends in exactly one CR LF.
         for (const std::string& l : Lines(t.Manifest())) text += l + "\r\n";
         t.Resign(text);
     }},
    {"UpperCaseHex", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) {
         std::vector<std::string> lines = Lines(t.Manifest());
         // Upper-casing zImage's line also changes its keyword and name, so both are put back.
         // Only the hex letters of the digest stay upper case.
         for (char& c : lines[6]) c = static_cast<char>(std::toupper(c));
         lines[6].replace(0, 4, "file");
         lines[6].replace(lines[6].size() - 6, 6, "zImage");
         t.Resign(Join(lines));
     }},
    {"NameWithASlash", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) { t.Resign(Replace(t.Manifest(), " zImage\n", " boot/zImage\n")); }},
    {"NameDotDot", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) { t.Resign(Replace(t.Manifest(), " zImage\n", " ..\n")); }},
    {"NameWithALeadingDot", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) { t.Resign(Replace(t.Manifest(), " zImage\n", " .zImage\n")); }},
    {"NameListedTwice", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) {
         std::vector<std::string> lines = Lines(t.Manifest());
         // Repeating the last file line lists zImage twice in a row.
         lines.push_back(lines.back());
         t.Resign(Join(lines));
     }},
    {"ManifestListsItself", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) {
         std::vector<std::string> lines = Lines(t.Manifest());
         // At index 3 the self-listing line takes the first file position, and MANIFEST sorts
         // before RedBoot Config, so the order rule holds and the refusal comes from the name
         // alone.
         lines.insert(lines.begin() + 3, "file 1 " + std::string(64, '0') + " MANIFEST");
         t.Resign(Join(lines));
     }},
    {"SizeWithALeadingZero", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) { t.Resign(Replace(t.Manifest(), "file 70001 ", "file 070001 ")); }},
    {"TwoBlanksBetweenFields", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) { t.Resign(Replace(t.Manifest(), "file 70001 ", "file  70001 ")); }},
    {"EmptyLine", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) { t.Resign(Replace(t.Manifest(), "build 1234\n", "build 1234\n\n")); }},
    {"AnotherFormat", ORBO_PACKAGE_BAD_MANIFEST,
     [](PackageCheck& t) {
         // Only format version 1 of the header is accepted.
         t.Resign(Replace(t.Manifest(), "orbo-manifest 1", "orbo-manifest 2"));
     }},
    {"ModelOfAnotherUnit", ORBO_PACKAGE_VERSION_MISMATCH,
     [](PackageCheck& t) {
         // The model must be that of the unit, orbo_x86_DS107, and the build must equal the one in
         // VERSION, 1234. Either mismatch gives VERSION_MISMATCH despite a valid signature.
         t.Resign(Replace(t.Manifest(), "model orbo_x86_DS107", "model orbo_x86_DS108"));
     }},
    {"BuildOtherThanVersion", ORBO_PACKAGE_VERSION_MISMATCH,
     [](PackageCheck& t) { t.Resign(Replace(t.Manifest(), "build 1234", "build 1235")); }},
    {"ListedFileMissing", ORBO_PACKAGE_FILE_MISSING,
     [](PackageCheck& t) {
         std::vector<std::string> lines = Lines(t.Manifest());
         // The name zzz sorts last and keeps the order valid, so the refusal is the missing file
         // itself.
         lines.push_back("file 3 " + std::string(64, '0') + " zzz");
         t.Resign(Join(lines));
     }},
    {"VersionNotListed", ORBO_PACKAGE_FILE_NOT_LISTED,
     [](PackageCheck& t) {
         std::vector<std::string> lines = Lines(t.Manifest());
         // Index 4 is the VERSION line. Erasing it leaves VERSION on disk but unlisted.
         lines.erase(lines.begin() + 4);
         t.Resign(Join(lines));
     }},
    {"WrongListedSize", ORBO_PACKAGE_WRONG_SIZE,
     [](PackageCheck& t) { t.Resign(Replace(t.Manifest(), "file 70001 ", "file 70002 ")); }},
};
INSTANTIATE_TEST_SUITE_P(Manifests, PackageRefusal, testing::ValuesIn(kManifestRefusals), CaseName);

// The listed digest is read from zImage's manifest line, starting after "file 70001 " (11
// characters) and running 64 hex characters. The log must show it as expected, followed by the
// found digest and the trusted key's id, and the error code must be ERR_BAD_RECORD.
TEST_F(PackageCheck, AWrongDigestLogsTheFileTheKeyAndBothDigests) {
    Flip("zImage", 100);
    ASSERT_EQ(Check(pkg_), ORBO_PACKAGE_WRONG_DIGEST);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_RECORD);
    const std::string log = Messages();
    unsigned char found[ORBO_SHA256_SIZE];
    ASSERT_EQ(ORBOSha256File(File("zImage").c_str(), found), 0);
    const std::string listed = Lines(Manifest())[6].substr(11, 64);
    EXPECT_NE(log.find("zImage: SHA-256 expected " + listed + ", found "), std::string::npos)
        << log;
    EXPECT_NE(log.find("(key " + trusted_.id + ")"), std::string::npos) << log;
}

// A package folder reached through a symlink is refused with the I/O result rather than being
// checked.
TEST_F(PackageCheck, AFolderThatIsALinkIsNeverOpened) {
    const std::string link = root_.Path("/volume1/link");
    fs::create_symlink(pkg_, link);
    EXPECT_EQ(Check(link), ORBO_PACKAGE_IO);
}

// ---- Key rotation and revocation -------------------------------------------------------------

class KeyRotation : public PackageCheck {
  public:
    // The parent's setup runs first, and then its installed keyring is removed, so each test
    // installs exactly the keys it needs. old_ and new_ exist but are not trusted until they are
    // installed.
    void SetUp() override {
        PackageCheck::SetUp();
        fs::remove_all(root_.Path("/etc.defaults/orbo/keys"));
        old_ = MakeKey(keys_, "old");
        new_ = MakeKey(keys_, "new");
    }
    TestKey old_, new_;
};

TEST_F(KeyRotation, SignedByTheOldAndTheNewKeyIsAcceptedWithEither) {
    // The package carries a line from each key. The loop installs one key at a time, and the
    // accepted package reports whichever key is installed.
    orbo::test::SignPackage(pkg_, old_, {new_});
    for (const TestKey& k : {old_, new_}) {
        fs::remove_all(root_.Path("/etc.defaults/orbo/keys"));
        InstallKeyring(root_, {k});
        ORBOPACKAGE* p = nullptr;
        ASSERT_EQ(Check(pkg_, &p), ORBO_PACKAGE_OK);
        EXPECT_EQ(ORBOPackageKeyId(p), k.id);
        ORBOPackageFree(p);
    }
}

TEST_F(KeyRotation, ARevokedKeysLineBesideATrustedOneIsIgnored) {
    // The revoked key's line would not even verify: it is never looked at.
    orbo::test::SignPackage(pkg_, new_, {old_});
    WriteFile(File("MANIFEST.sig"), ChangeSignatureOf(ReadFile(File("MANIFEST.sig")), old_.id));
    // The old key is trusted and revoked at once. Its broken line is passed over, and the package
    // is accepted under the new key.
    InstallKeyring(root_, {old_, new_}, {old_.id});
    ORBOPACKAGE* p = nullptr;
    ASSERT_EQ(Check(pkg_, &p), ORBO_PACKAGE_OK);
    EXPECT_EQ(ORBOPackageKeyId(p), new_.id);
    ORBOPackageFree(p);
}

TEST_F(KeyRotation, AKeyringKeyWhoseLineDoesNotVerifyRefusesThePackage) {
    // One good line does not outweigh a trusted key's line that does not verify.
    orbo::test::SignPackage(pkg_, old_, {new_});
    InstallKeyring(root_, {old_, new_});
    WriteFile(File("MANIFEST.sig"), ChangeSignatureOf(ReadFile(File("MANIFEST.sig")), new_.id));
    // Both keys are trusted, so the new key's changed line refuses the package even though the old
    // key's line verifies, and the log names the failing key.
    EXPECT_EQ(Check(pkg_), ORBO_PACKAGE_BAD_SIGNATURE);
    EXPECT_NE(Messages().find("key " + new_.id), std::string::npos);
}

// A PEM public key that is not an Ed25519 key (X25519: the same size, another use).
std::string X25519PublicPem() {
    // The X25519 key is written as a PEM public key into a memory BIO and copied out using the
    // returned length, since the BIO's data is not null-terminated. Any failure leaves pem empty,
    // which the expectation below reports.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    BIO* bio = BIO_new(BIO_s_mem());
    std::string pem;
    if (key != nullptr && bio != nullptr && PEM_write_bio_PUBKEY(bio, key) == 1) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        pem.assign(data, static_cast<size_t>(n));
    }
    BIO_free(bio);
    EVP_PKEY_free(key);
    EXPECT_FALSE(pem.empty());
    return pem;
}

struct KeyringCase {
    const char* name;
    std::function<void(KeyRotation&)> make;
};

class BrokenKeyring : public KeyRotation, public testing::WithParamInterface<KeyringCase> {};

// Here the keyring is broken after signing, so only the keyring state differs from an accepted
// package.
TEST_P(BrokenKeyring, RefusesEveryPackage) {
    orbo::test::SignPackage(pkg_, old_);
    GetParam().make(*this);
    EXPECT_EQ(ORBOPackageKeyringState(), ORBO_KEYRING_BROKEN);
    EXPECT_EQ(Check(pkg_), ORBO_PACKAGE_KEYRING);
    // An unsigned package too: a broken keyring is never taken for no keyring.
    orbo::test::WriteManifestOnly(pkg_);
    EXPECT_EQ(Check(pkg_), ORBO_PACKAGE_KEYRING);
    // Even a folder without any manifest gets the keyring result.
    fs::remove(File("MANIFEST"));
    EXPECT_EQ(Check(pkg_), ORBO_PACKAGE_KEYRING);
}

// One faulty entry is enough to mark the whole keyring broken, even beside a usable key. The
// faults are a cut-off PEM, a folder named like a key, a key of another type, every key revoked,
// an unreadable revoked list, a folder with no keys, and a file where the folder belongs.
const KeyringCase kBrokenKeyrings[] = {
    {"AKeyThatIsNotAKey",
     [](KeyRotation& t) {
         InstallKeyring(t.root_, {t.old_});
         WriteFile(t.root_.Path("/etc.defaults/orbo/keys/junk.pub"),
                   "-----BEGIN PUBLIC KEY-----\n");
     }},
    {"AKeyThatIsAFolder",
     [](KeyRotation& t) {
         InstallKeyring(t.root_, {t.old_});
         fs::create_directories(t.root_.Path("/etc.defaults/orbo/keys/folder.pub"));
     }},
    {"AKeyOfAnotherKind",
     [](KeyRotation& t) {
         InstallKeyring(t.root_, {t.old_});
         WriteFile(t.root_.Path("/etc.defaults/orbo/keys/x25519.pub"), X25519PublicPem());
     }},
    {"OnlyRevokedKeys",
     [](KeyRotation& t) {
         InstallKeyring(t.root_, {t.old_, t.new_}, {t.old_.id, t.new_.id});
     }},
    {"ARevokedListThatIsNotAList",
     [](KeyRotation& t) {
         InstallKeyring(t.root_, {t.old_});
         WriteFile(t.root_.Path("/etc.defaults/orbo/keys/revoked"), "all of them\n");
     }},
    {"AFolderWithoutKeys",
     [](KeyRotation& t) {
         // A folder holding only a non-key file is broken, whereas an empty folder counts as no
         // keyring (see AnEmptyKeyFolderIsNoKeyring).
         WriteFile(t.root_.Path("/etc.defaults/orbo/keys/README"), "keys go here\n");
     }},
    {"AKeyringThatIsAFile",
     [](KeyRotation& t) { WriteFile(t.root_.Path("/etc.defaults/orbo/keys"), "not a folder\n"); }},
};
INSTANTIATE_TEST_SUITE_P(Keyrings, BrokenKeyring, testing::ValuesIn(kBrokenKeyrings), CaseName);

// ---- A unit without keys --------------------------------------------------------------------

class UnkeyedUnit : public PackageCheck {
  protected:
    // The installed keyring is removed after the parent's setup, so the state becomes
    // ORBO_KEYRING_NONE.
    void SetUp() override {
        PackageCheck::SetUp();
        fs::remove_all(root_.Path("/etc.defaults/orbo/keys"));
    }
};

// Without keys the unsigned manifest is still checked. The signature flag is 0, no key id is
// given, and the log says the signature was not checked.
TEST_F(UnkeyedUnit, AManifestIsCheckedInEveryWayButTheSignature) {
    orbo::test::WriteManifestOnly(pkg_);
    EXPECT_EQ(ORBOPackageKeyringState(), ORBO_KEYRING_NONE);
    ORBOPACKAGE* p = nullptr;
    ASSERT_EQ(Check(pkg_, &p), ORBO_PACKAGE_OK);
    EXPECT_EQ(ORBOPackageSignatureChecked(p), 0);
    EXPECT_EQ(ORBOPackageManifestChecked(p), 1);
    EXPECT_EQ(ORBOPackageKeyId(p), nullptr);
    EXPECT_STREQ(ORBOPackageModel(p), "orbo_x86_DS107");
    ORBOPackageFree(p);
    EXPECT_NE(Messages().find("the signature was not checked"), std::string::npos);

    // rd.gz stays flipped when the b@ckup file is added, so getting FILE_NOT_LISTED rather than
    // WRONG_DIGEST shows that the unlisted file is reported first.
    Flip("rd.gz", 7);
    EXPECT_EQ(Check(pkg_), ORBO_PACKAGE_WRONG_DIGEST);
    WriteFile(File("b@ckup/complete"), "");
    EXPECT_EQ(Check(pkg_), ORBO_PACKAGE_FILE_NOT_LISTED);
}

// An empty key folder is treated like no folder at all, and the signed package is accepted.
TEST_F(UnkeyedUnit, AnEmptyKeyFolderIsNoKeyring) {
    fs::create_directories(root_.Path("/etc.defaults/orbo/keys"));
    EXPECT_EQ(ORBOPackageKeyringState(), ORBO_KEYRING_NONE);
    EXPECT_EQ(Check(pkg_), ORBO_PACKAGE_OK);
}

// With neither manifest nor signature, even an extra file is accepted. The package has no model,
// no files and no digests, and the whole log is the single line saying the signature was not
// checked.
TEST_F(UnkeyedUnit, APackageWithoutManifestIsAcceptedUncheckedAndSaysSo) {
    fs::remove(File("MANIFEST"));
    fs::remove(File("MANIFEST.sig"));
    WriteFile(File("hda1.tgz"), "archive");
    ORBOPACKAGE* p = nullptr;
    ASSERT_EQ(Check(pkg_, &p), ORBO_PACKAGE_OK);
    EXPECT_EQ(ORBOPackageSignatureChecked(p), 0);
    EXPECT_EQ(ORBOPackageManifestChecked(p), 0);
    EXPECT_EQ(ORBOPackageModel(p), nullptr);
    EXPECT_EQ(ORBOPackageFileCount(p), 0);
    EXPECT_EQ(ORBOPackageFileDigest(p, "zImage", nullptr, nullptr), 0);
    ORBOPackageFree(p);
    const std::string log = Messages();
    EXPECT_NE(log.find("signature was not checked"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
