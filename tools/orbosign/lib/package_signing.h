// The packagers' side of signed packages: Ed25519 key files, the MANIFEST of a package folder,
// its signature lines in MANIFEST.sig. orbosign is a command line over these; orbosim signs the
// packages it writes with them. The formats are the library's (sdk/include/orbo_package.h).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace orbo::sign {

using Signature = std::array<unsigned char, 64>;

struct SignatureEntry {
    std::string key_id;
    Signature signature{};
};

// Makes a new Ed25519 key: the private key as PEM in `key_path` (created, never replaced, mode
// 0600) and the public key as PEM in `key_path`.pub (0644). *key_id gets its key id. False with
// *error on failure (nothing left behind).
bool GenerateKey(const std::string& key_path, std::string* key_id, std::string* error);

// The key id of the private key in `key_path` and of the public key in `pub_path`.
bool PrivateKeyId(const std::string& key_path, std::string* key_id, std::string* error);
bool PublicKeyId(const std::string& pub_path, std::string* key_id, std::string* error);

// The MANIFEST text of the package folder `dir` as it is now: every entry but MANIFEST and
// MANIFEST.sig, each a regular file (links, folders and other kinds are refused), hashed; the
// model and build from its VERSION ("unique" and "buildnumber"). False with *error otherwise.
bool BuildManifest(const std::string& dir, std::string* text, std::string* error);

// Writes `dir`/MANIFEST (through a temporary file and a rename). When its content changes, the
// signature lines of the old content no longer hold, and MANIFEST.sig is removed.
bool WriteManifest(const std::string& dir, const std::string& text, std::string* error);

// The signature lines of `dir`/MANIFEST.sig (none when it is missing). False with *error when
// it cannot be read or breaks its format.
bool ReadSignatures(const std::string& dir, std::vector<SignatureEntry>* lines, std::string* error);
// Puts the line of entry.key_id into `dir`/MANIFEST.sig: replacing that key's line, added after
// the others when `keep_others`, else as the only line. At most eight lines.
bool AddSignature(const std::string& dir, const SignatureEntry& entry, bool keep_others,
                  std::string* error);

// Signs `message` with the private key in `key_path`.
bool SignWithKey(const std::string& key_path, const std::string& message, SignatureEntry* entry,
                 std::string* error);

// The whole signing of a package folder: writes its MANIFEST (with `append`, the existing
// MANIFEST must already be the folder's, and its other signature lines are kept), signs it with
// the key in `key_path`, adds the line, and checks the folder with the library's check against
// that key alone. *key_id gets the key's id. False with *error (for a refused check, the
// check's result text and code).
bool SignPackage(const std::string& dir, const std::string& key_path, bool append,
                 std::string* key_id, std::string* error);

// The Base64 text of a signature as MANIFEST.sig holds it.
std::string SignatureText(const Signature& signature);

}  // namespace orbo::sign
