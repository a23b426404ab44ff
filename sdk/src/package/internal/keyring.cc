// Internal: loading a keyring, failing closed.
#include "package/internal/keyring.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/dir_scan.h"
#include "base/path.h"
#include "package/internal/entry.h"

namespace orbo::sdk::package {
namespace {

// Caps for ReadEntry and ReadPath: a key file over 16 KiB or a revoked list over 64 KiB comes back
// too large, which LoadKeyring treats as a broken keyring.
constexpr size_t kMaxKeyFileSize = 16 * 1024;
constexpr size_t kMaxRevokedSize = 64 * 1024;
constexpr std::string_view kKeySuffix = ".pub";

// A PEM public key that must be Ed25519.
PKey ReadPublicKey(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return nullptr;
    PKey key(PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    // A PEM key of another type is dropped here, so the caller gets null and reports the file as
    // not an Ed25519 key.
    if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    return key;
}

// The revoked list: key ids one a line; empty lines and "#" comments are allowed, anything else
// makes the list unreadable.
bool ParseRevoked(std::string_view text, std::set<std::string>* ids, std::string* why) {
    size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its LF: with no LF left, the rest is taken as the line and the
        // loop ends after it, so "a LF b" gives "a" and "b".
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (!IsKeyId(line)) {
            *why = "line " + std::to_string(line_no) + " is not a key id";
            return false;
        }
        ids->emplace(line);
    }
    return true;
}

}  // namespace

const TrustedKey* Keyring::Find(const std::string& id) const {
    for (const TrustedKey& k : trusted) {
        if (k.id == id) return &k;
    }
    return nullptr;
}

KeyringState LoadKeyring(const std::string& dir, const std::string& revoked, bool must_be_keyed,
                         Keyring* ring, std::string* why) {
    *ring = Keyring();
    UniqueFd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.valid()) {
        // Only a missing folder may mean a unit without keys; any other open error, or ENOENT with
        // must_be_keyed, is broken.
        if (errno == ENOENT && !must_be_keyed) return KeyringState::kNone;
        *why = dir + ": " + std::strerror(errno);
        return KeyringState::kBroken;
    }
    std::vector<std::string> key_files;
    size_t entries = 0;
    // Only names longer than ".pub" and ending in it are key files, so "a.pub" is read and ".pub"
    // alone is not.
    if (!ScanDirFd(dir_fd.get(), [&](int, std::string_view name, EntryKind) {
            ++entries;
            if (name.size() > kKeySuffix.size() && name.ends_with(kKeySuffix)) {
                key_files.emplace_back(name);
            }
        })) {
        *why = dir + ": " + std::strerror(errno);
        return KeyringState::kBroken;
    }
    // Every entry the scan reports is counted, not only key files, so a folder holding just the
    // revoked list is not empty here and ends broken with no key.
    if (entries == 0) {
        if (!must_be_keyed) return KeyringState::kNone;
        *why = dir + ": no keys";
        return KeyringState::kBroken;
    }
    // The revoked list is read before the keys so each key can be checked against it; a missing
    // file revokes nothing, while a link, an oversized file or a read error breaks the keyring.
    if (!revoked.empty()) {
        std::string text;
        const EntryStatus status = ReadPath(revoked, kMaxRevokedSize, &text);
        if (status != EntryStatus::kOk && status != EntryStatus::kMissing) {
            *why = revoked + ": " + EntryReason(status);
            return KeyringState::kBroken;
        }
        std::string bad;
        if (status == EntryStatus::kOk && !ParseRevoked(text, &ring->revoked, &bad)) {
            *why = revoked + ": " + bad;
            return KeyringState::kBroken;
        }
    }
    // Sorting fixes the order whatever the scan gives: when two files hold the same key, the first
    // by name is kept, with its file name.
    std::sort(key_files.begin(), key_files.end());
    size_t revoked_keys = 0;
    for (const std::string& name : key_files) {
        std::string pem;
        const EntryStatus status = ReadEntry(dir_fd.get(), name.c_str(), kMaxKeyFileSize, &pem);
        if (status != EntryStatus::kOk) {
            *why = dir + "/" + name + ": " + EntryReason(status);
            return KeyringState::kBroken;
        }
        TrustedKey k;
        k.file = name;
        k.key = ReadPublicKey(pem);
        if (!k.key || !KeyIdOf(k.key.get(), &k.id)) {
            *why = dir + "/" + name + ": not a PEM Ed25519 public key";
            return KeyringState::kBroken;
        }
        // Revoked keys are only counted, to tell "every key is revoked" from "no key" below.
        if (ring->revoked.count(k.id) != 0) {
            ++revoked_keys;
            continue;
        }
        if (ring->Find(k.id) == nullptr) ring->trusted.push_back(std::move(k));
    }
    if (ring->trusted.empty()) {
        *why = dir + (revoked_keys > 0 ? ": every key is revoked" : ": no key");
        return KeyringState::kBroken;
    }
    return KeyringState::kKeyed;
}

KeyringState LoadUnitKeyring(Keyring* ring, std::string* why) {
    return LoadKeyring(RealPath(kUnitKeyDir), RealPath(kUnitRevoked), false, ring, why);
}

}  // namespace orbo::sdk::package
