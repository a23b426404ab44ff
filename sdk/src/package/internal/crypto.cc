// Internal: SHA-256, Ed25519 verification and key ids through libcrypto.
#include "package/internal/crypto.h"

#include <openssl/evp.h>

#include <algorithm>

namespace orbo::sdk::package {

// ok_ is declared after ctx_, so its initialiser sees the context just made. A null context leaves
// ok_ false and skips the init.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()), ok_(ctx_ != nullptr) {
    if (ok_) ok_ = EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
}

// EVP_MD_CTX_free accepts a null context, so a failed construction needs no special case.
Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

void Sha256::Update(const void* data, size_t len) {
    // Once ok_ is false, later updates are ignored. Zero-length input is skipped entirely.
    if (ok_ && len > 0) ok_ = EVP_DigestUpdate(ctx_, data, len) == 1;
}

bool Sha256::Final(Digest* out) {
    unsigned int n = 0;
    // A digest is reported only if the whole stream succeeded and libcrypto wrote exactly 32
    // bytes.
    bool done = ok_ && EVP_DigestFinal_ex(ctx_, out->data(), &n) == 1 && n == out->size();
    // After Final, ok_ reflects only whether the context restarted, not the stream just finished.
    ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
    return done;
}

bool Sha256Of(std::string_view data, Digest* out) {
    unsigned int n = 0;
    return EVP_Digest(data.data(), data.size(), out->data(), &n, EVP_sha256(), nullptr) == 1 &&
           n == out->size();
}

// Two digits per byte, high nibble first; for example, byte 0xA7 gives "a7". len 0 gives an empty
// string.
std::string Hex(const unsigned char* data, size_t len) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (size_t i = 0; i < len; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return out;
}

namespace {

// Upper-case digits return -1, so "0A" is not accepted as hex.
int LowerHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// For example, "0aff" with out_len 2 gives {0x0a, 0xff}. On a bad digit the call returns false,
// and out may already be partly written.
bool ParseLowerHex(std::string_view text, unsigned char* out, size_t out_len) {
    if (text.size() != 2 * out_len) return false;
    for (size_t i = 0; i < out_len; ++i) {
        const int hi = LowerHexValue(text[2 * i]);
        const int lo = LowerHexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// The 8 bytes are decoded only to validate the text and are then discarded.
bool IsKeyId(std::string_view text) {
    unsigned char bytes[8];
    return ParseLowerHex(text, bytes, sizeof bytes);
}

bool KeyIdOf(EVP_PKEY* key, std::string* id) {
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) return false;
    unsigned char raw[32];
    size_t len = sizeof raw;
    // The length check refuses anything but exactly 32 raw bytes before hashing.
    if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != sizeof raw) return false;
    Digest d;
    if (!Sha256Of(std::string_view(reinterpret_cast<const char*>(raw), len), &d)) return false;
    *id = Hex(d.data(), 8);
    return true;
}

bool VerifyEd25519(EVP_PKEY* key, std::string_view message, const Signature& sig) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return false;
    // Ed25519 is used in the one-shot form with no separate digest, hence the null digest type.
    // The context is freed on every path.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, sig.data(), sig.size(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

std::string EncodeSignature(const Signature& sig) {
    // 64 bytes need 22 groups of four characters, 88 in all, plus the NUL that EVP_EncodeBlock
    // writes.
    unsigned char text[4 * ((64 + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(text, sig.data(), static_cast<int>(sig.size()));
    return std::string(reinterpret_cast<const char*>(text), n > 0 ? static_cast<size_t>(n) : 0);
}

bool DecodeSignature(std::string_view text, Signature* sig) {
    // 64 bytes are 21 groups of three and one byte: 88 characters ending in "==".
    constexpr size_t kTextSize = 4 * ((64 + 2) / 3);
    if (text.size() != kTextSize) return false;
    // EVP_DecodeBlock counts the padding positions as output bytes, so 88 characters decode to 66
    // bytes, not 64.
    unsigned char bytes[3 * kTextSize / 4];
    if (EVP_DecodeBlock(bytes, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) != static_cast<int>(sizeof bytes)) {
        return false;
    }
    Signature decoded;
    // Only the first 64 bytes are kept; the two trailing ones come from the "==" padding.
    std::copy(bytes, bytes + decoded.size(), decoded.begin());
    // Only the one canonical text of these bytes (no blanks, the right padding, unused bits 0).
    if (EncodeSignature(decoded) != text) return false;
    *sig = decoded;
    return true;
}

}  // namespace orbo::sdk::package
