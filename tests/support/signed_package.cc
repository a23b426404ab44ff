// Test support: signed package folders and keyrings.
#include "signed_package.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "package_signing.h"

namespace fs = std::filesystem;

namespace orbo::test {

// The public key sits at the private key's path plus ".pub", and GenerateKey fills in the id. If
// generation fails, the test fails non-fatally and the key keeps an empty id.
TestKey MakeKey(const std::string& dir, const std::string& name) {
    fs::create_directories(dir);
    TestKey k{dir + "/" + name, dir + "/" + name + ".pub", ""};
    std::string error;
    EXPECT_TRUE(orbo::sign::GenerateKey(k.path, &k.id, &error)) << error;
    return k;
}

// Three files of fixed sizes. Each byte is computed from the byte index, the file index and the
// seed, shifted right by 3 and cut to a char, so the same seed always gives the same content.
// Example: byte 0 of the first file with seed 0 is 0.
PackageFiles SmallImages(int seed) {
    PackageFiles files;
    const char* names[] = {"zImage", "rd.gz", "RedBoot Config"};
    const size_t sizes[] = {70001, 40960, 4096};
    for (size_t i = 0; i < 3; ++i) {
        std::string content(sizes[i], '\0');
        for (size_t b = 0; b < content.size(); ++b) {
            content[b] =
                static_cast<char>((b * 131 + i * 17 + static_cast<size_t>(seed) * 7919) >> 3);
        }
        files[names[i]] = content;
    }
    return files;
}

void WritePackageFiles(const std::string& dir, const PackageFiles& files, const std::string& model,
                       const std::string& build) {
    // The whole folder is removed first, so no file of an earlier package is left behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteFile(dir + "/VERSION", "majorversion=\"2\"\nminorversion=\"1\"\nbuildnumber=\"" + build +
                                    "\"\nunique=\"" + model + "\"\nextractsize=\"1024\"\n");
    // Files are written after VERSION, so an entry named VERSION in files replaces it.
    for (const auto& [name, content] : files) WriteFile(dir + "/" + name, content);
}

void SignPackage(const std::string& dir, const TestKey& key, const std::vector<TestKey>& more) {
    std::string id, error;
    // The first key signs with the flag false and each of `more` with it true, in order. ASSERT
    // returns from this function on the first failure, so later keys are skipped.
    ASSERT_TRUE(orbo::sign::SignPackage(dir, key.path, false, &id, &error)) << error;
    for (const TestKey& k : more) {
        ASSERT_TRUE(orbo::sign::SignPackage(dir, k.path, true, &id, &error)) << error;
    }
}

void WriteManifestOnly(const std::string& dir) {
    std::string text, error;
    ASSERT_TRUE(orbo::sign::BuildManifest(dir, &text, &error)) << error;
    ASSERT_TRUE(orbo::sign::WriteManifest(dir, text, &error)) << error;
    // Leaves an unsigned MANIFEST; fs::remove does not throw when no signature exists.
    fs::remove(dir + "/MANIFEST.sig");
}

void SignManifestText(const std::string& dir, const std::string& text, const TestKey& key) {
    // The manifest is the given text, not one built from the folder, so it can disagree with the
    // files while still carrying a valid signature over exactly this text.
    WriteFile(dir + "/MANIFEST", text);
    orbo::sign::SignatureEntry entry;
    std::string error;
    ASSERT_TRUE(orbo::sign::SignWithKey(key.path, text, &entry, &error)) << error;
    ASSERT_TRUE(orbo::sign::AddSignature(dir, entry, false, &error)) << error;
}

std::string RawSignature(const TestKey& key, const std::string& message) {
    orbo::sign::SignatureEntry entry;
    std::string error;
    EXPECT_TRUE(orbo::sign::SignWithKey(key.path, message, &entry, &error)) << error;
    // The signature's bytes as a string; empty when signing failed.
    return std::string(entry.signature.begin(), entry.signature.end());
}

void InstallKeyring(const TempRoot& root, const std::vector<TestKey>& keys,
                    const std::vector<std::string>& revoked) {
    const std::string dir = root.Path("/etc.defaults/orbo/keys");
    fs::create_directories(dir);
    for (const TestKey& k : keys)
        fs::copy_file(k.pub, dir + "/" + k.id + ".pub", fs::copy_options::overwrite_existing);
    // With no revoked ids, no revoked file is written, so one left from an earlier call stays.
    if (!revoked.empty()) {
        std::string text;
        for (const std::string& id : revoked) text += id + "\n";
        WriteFile(dir + "/revoked", text);
    }
}

std::string FolderState(const std::string& dir) {
    std::string state;
    std::vector<std::string> lines;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st {};
        // lstat describes a symlink itself rather than its target. Only the folder's direct
        // entries are listed.
        lstat(e.path().c_str(), &st);
        lines.push_back(e.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_mode));
    }
    // Sorting makes the text independent of directory order, so two calls on an unchanged folder
    // compare equal.
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines) state += l + "\n";
    return state;
}

}  // namespace orbo::test
