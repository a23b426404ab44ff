// Internal: the package formats, MANIFEST and MANIFEST.sig, read strictly and written in the one
// form the reader accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "package/internal/crypto.h"

namespace orbo::sdk::package {

inline constexpr const char kManifestName[] = "MANIFEST";
inline constexpr const char kSignatureName[] = "MANIFEST.sig";
inline constexpr const char kVersionName[] = "VERSION";
inline constexpr const char kManifestHeader[] = "orbo-manifest 1";
inline constexpr size_t kMaxManifestSize = 64 * 1024;
inline constexpr size_t kMaxSignatureLines = 8;
// "ed25519 " + key id + " " + 88 Base64 characters + LF.
inline constexpr size_t kSignatureLineSize = 8 + 16 + 1 + 88 + 1;
inline constexpr size_t kMaxSignatureFileSize = kMaxSignatureLines * kSignatureLineSize;
inline constexpr size_t kMaxNameSize = 64;
inline constexpr size_t kMaxModelSize = 64;
inline constexpr size_t kMaxBuildSize = 20;

struct ManifestFile {
    std::string name;
    uint64_t size = 0;
    Digest digest{};
};

struct Manifest {
    std::string model;
    std::string build;
    std::vector<ManifestFile> files;  // sorted by name in byte order, each name once

    // The entry of `name`, or null.
    const ManifestFile* Find(std::string_view name) const;
};

// Whether `name` may be listed: 1 to 64 printable ASCII characters, no "/", not beginning with
// "." or a blank, not ending with a blank, and not one of the two package files themselves.
bool ValidFileName(std::string_view name);
// Whether `model` may stand on the model line (1 to 64 printable characters, no blank at either
// end) and `build` on the build line (1 to 20 decimal digits).
bool ValidModel(std::string_view model);
bool ValidBuild(std::string_view build);

// Reads MANIFEST text. False, with a short reason in *why ("line 4: digest is not 64 lower-case
// hex digits"), when the text breaks the grammar anywhere.
bool ParseManifest(std::string_view text, Manifest* out, std::string* why);
// The MANIFEST text of a manifest whose fields are valid and whose files are sorted and unique.
std::string FormatManifest(const Manifest& m);

struct SignatureLine {
    std::string key_id;
    Signature signature{};
};

// Reads MANIFEST.sig text: one to eight lines, each key id once. False with a reason otherwise.
bool ParseSignatures(std::string_view text, std::vector<SignatureLine>* out, std::string* why);
// One line of MANIFEST.sig, its LF included.
std::string FormatSignatureLine(const SignatureLine& line);

}  // namespace orbo::sdk::package
