// Internal: SHA-256, Ed25519 verification, key ids and the text forms of digests and signatures,
// all through OpenSSL's libcrypto.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orbo::sdk::package {

using Digest = std::array<unsigned char, 32>;
using Signature = std::array<unsigned char, 64>;

struct PKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

// Streaming SHA-256 through an EVP digest context. A failure inside libcrypto (or a context that
// could not be made) makes ok() false for good.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool ok() const { return ok_; }
    void Update(const void* data, size_t len);
    // The digest of everything added since the start; the context starts afresh. False when
    // libcrypto failed anywhere on the way.
    bool Final(Digest* out);

  private:
    EVP_MD_CTX* ctx_;
    bool ok_;
};

// SHA-256 of a byte string in one call; false when libcrypto fails.
bool Sha256Of(std::string_view data, Digest* out);

// Lower-case hex of `len` bytes.
std::string Hex(const unsigned char* data, size_t len);
inline std::string Hex(const Digest& d) {
    return Hex(d.data(), d.size());
}
// Reads exactly out_len bytes from 2 * out_len lower-case hex digits; false for anything else.
bool ParseLowerHex(std::string_view text, unsigned char* out, size_t out_len);

// Whether `text` is a key id: 16 lower-case hex digits.
bool IsKeyId(std::string_view text);
// The key id of an Ed25519 public key: the first 8 bytes of SHA-256 of its raw 32 bytes, in
// lower-case hex. False (id untouched) for a key that is not Ed25519.
bool KeyIdOf(EVP_PKEY* key, std::string* id);

// Verifies an Ed25519 signature over `message` (one-shot EVP_DigestVerify).
bool VerifyEd25519(EVP_PKEY* key, std::string_view message, const Signature& sig);

// The Base64 text of a signature (88 characters, "=" padding), and the strict reverse: exactly
// the text EncodeSignature would give, nothing else.
std::string EncodeSignature(const Signature& sig);
bool DecodeSignature(std::string_view text, Signature* sig);

}  // namespace orbo::sdk::package
