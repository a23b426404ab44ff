// Internal: the keyring a package is checked against: PEM Ed25519 public keys ("*.pub") in a
// folder and a list of revoked key ids.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "package/internal/crypto.h"

namespace orbo::sdk::package {

// The unit's keyring, inside the firmware (appliance paths).
inline constexpr const char kUnitKeyDir[] = "/etc.defaults/orbo/keys";
inline constexpr const char kUnitRevoked[] = "/etc.defaults/orbo/keys/revoked";

struct TrustedKey {
    std::string id;
    std::string file;  // the name of its file in the keyring folder
    PKey key;
};

struct Keyring {
    std::vector<TrustedKey> trusted;  // keys of the folder that are not revoked
    std::set<std::string> revoked;    // revoked key ids

    const TrustedKey* Find(const std::string& id) const;
};

enum class KeyringState {
    kNone,   // no folder, or an empty one: the unit has no keys
    kKeyed,  // at least one trusted key
    kBroken  // a key or the revoked list cannot be read, or no key is left trusted
};

// Loads the keyring from the folder `dir` and the revoked list `revoked` (real paths; an empty
// `revoked`, or a missing file, revokes nothing). With `must_be_keyed`, a missing or empty
// folder is broken too. On kBroken *why says what is wrong, naming the file; on kIo-like
// failures errno is kept in the text.
KeyringState LoadKeyring(const std::string& dir, const std::string& revoked, bool must_be_keyed,
                         Keyring* ring, std::string* why);

// The unit's keyring (kUnitKeyDir and kUnitRevoked inside the system root).
KeyringState LoadUnitKeyring(Keyring* ring, std::string* why);

}  // namespace orbo::sdk::package
