// Internal: what a checked package holds, the streaming digest behind the public handle, and the
// check itself, shared by the public check operations.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/unique_fd.h"
#include "orbo_package.h"
#include "package/internal/crypto.h"
#include "package/internal/entry.h"
#include "package/internal/keyring.h"
#include "package/internal/manifest.h"

struct ORBOPACKAGE {
    orbo::UniqueFd dir;    // the package folder, open since the check
    std::string dir_path;  // its path as given, for log lines
    bool signature_checked = false;
    bool manifest_checked = false;
    std::string key_id;  // the key whose signature was verified
    orbo::sdk::package::Manifest manifest;
};

struct ORBOSHA256 {
    orbo::sdk::package::Sha256 sha;
};

namespace orbo::sdk::package {

// Logs one system-log line "<function>(<line>): <what>" at err priority (`function` the public
// operation), records `error` (the last-error code) with `line`, and returns `code`.
int Refuse(const char* function, int line, int code, int error, const std::string& what);

// Checks the package folder `dir` (a real path) against `ring` (null: a unit without keys; every
// check but the signature, and a folder without MANIFEST accepted unchecked). Returns
// ORBO_PACKAGE_OK with *out set (the caller's), or the refusal's code, logged and recorded.
int CheckPackage(const char* function, const char* dir, const Keyring* ring, ORBOPACKAGE** out);

// Reads `fd` to its end, hashing every byte, and hands each chunk to `sink` when it is given
// (a false return of `sink` stops the read). *size is the count read. False when reading,
// hashing or the sink failed (errno set for a read).
bool HashFd(int fd, Digest* digest, unsigned long long* size,
            const std::function<bool(const unsigned char* data, size_t len)>& sink = nullptr);

}  // namespace orbo::sdk::package
