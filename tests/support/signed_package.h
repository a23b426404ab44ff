// Test support: signed package folders and keyrings. Keys and signatures are made by the
// packagers' signing core (tools/orbosign/lib), so a package here is what orbosign makes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_root.h"

namespace orbo::test {

// The name of a table case (a struct with a `name`) as its test's name, for
// INSTANTIATE_TEST_SUITE_P.
inline constexpr struct {
    template <typename T>
    std::string operator()(const testing::TestParamInfo<T>& c) const {
        return c.param.name;
    }
} CaseName;

struct TestKey {
    std::string path;  // the private key (PEM)
    std::string pub;   // the public key (PEM), path + ".pub"
    std::string id;    // its key id
};

// A new Ed25519 key pair in the folder `dir` (made when missing) under `name`.
TestKey MakeKey(const std::string& dir, const std::string& name);

// The files of a package: name to content. VERSION is added from model and build.
using PackageFiles = std::map<std::string, std::string>;

// The usual small package: VERSION and three images, one name with a blank, the images'
// content told apart by `seed` but of the same sizes for every seed.
PackageFiles SmallImages(int seed);

// Writes a package folder `dir` (made afresh) holding `files` and a VERSION naming `model`
// and `build`; no MANIFEST.
void WritePackageFiles(const std::string& dir, const PackageFiles& files,
                       const std::string& model = "orbo_x86_DS107",
                       const std::string& build = "1234");
// Writes MANIFEST for what `dir` holds and signs it with `key` (and the line of every key of
// `more` after it), checked as orbosign sign checks.
void SignPackage(const std::string& dir, const TestKey& key, const std::vector<TestKey>& more = {});
// Writes MANIFEST for what `dir` holds, unsigned (MANIFEST.sig removed).
void WriteManifestOnly(const std::string& dir);
// Replaces MANIFEST with `text` as it is and makes `key` its only signature.
void SignManifestText(const std::string& dir, const std::string& text, const TestKey& key);
// The raw Ed25519 signature of `message` by `key`.
std::string RawSignature(const TestKey& key, const std::string& message);

// Installs the unit's keyring in `root`: the public keys of `keys` and, when `revoked` is not
// empty, the revoked list with those ids.
void InstallKeyring(const TempRoot& root, const std::vector<TestKey>& keys,
                    const std::vector<std::string>& revoked = {});

// The entries of a folder with their sizes and modification times, to show it unchanged.
std::string FolderState(const std::string& dir);

}  // namespace orbo::test
