// The packagers' side of signed packages: keys, manifests and signature lines.
#include "package_signing.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "oblib_file.h"
#include "orbo/unique_fd.h"
#include "orbo_package.h"
#include "package/internal/crypto.h"
#include "package/internal/entry.h"
#include "package/internal/manifest.h"
#include "package/internal/package.h"

namespace orbo::sign {

namespace pkg = orbo::sdk::package;
namespace fs = std::filesystem;

namespace {

// Stores `what` in *error and returns false, so callers can end with `return Fail(...)` or `ok ||
// Fail(...)`.
bool Fail(std::string* error, const std::string& what) {
    *error = what;
    return false;
}

// Reads errno when it is called, so it must run before any later call that can change errno;
// WriteFileReplacing and WriteNewFile build their message before calling unlink for this reason.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Writes all of `content`, gives the file `mode` and syncs it.
bool WriteAllAndSync(int fd, const std::string& content, mode_t mode) {
    // Sets the mode with fchmod rather than at creation, because mkostemp creates files as 0600
    // and open's mode is reduced by the umask; this way the file ends up with exactly `mode`.
    if (fchmod(fd, mode) != 0) return false;
    for (size_t done = 0; done < content.size();) {
        // Loops because write may write only part of the buffer. EINTR is retried, and a zero
        // return counts as failure so the loop cannot spin forever.
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // Flushes the data to disk before the caller renames or closes the file, so the final name
    // never points at unwritten content.
    return fsync(fd) == 0;
}

// Writes `content` to `path` through a fresh temporary file beside it, synced and renamed.
bool WriteFileReplacing(const std::string& path, const std::string& content, mode_t mode,
                        std::string* error) {
    // mkostemp replaces the six trailing X's with a unique suffix. The temporary file sits in the
    // same folder as `path` so that rename swaps it in with one step.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Fail(error, Errno(path));
    UniqueFd owner(fd);
    const bool ok = WriteAllAndSync(fd, content, mode);
    // Releases the fd from UniqueFd and closes it directly, so close's result can be checked and
    // the fd is not closed twice.
    const int close_rc = ::close(owner.release());
    // On any failure the temporary file is removed and `path` keeps its old content, or stays
    // absent.
    if (!ok || close_rc != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        const std::string message = Errno(path);
        unlink(temp.c_str());
        return Fail(error, message);
    }
    return true;
}

// A new file that must not exist yet, written whole.
bool WriteNewFile(const std::string& path, const std::string& content, mode_t mode,
                  std::string* error) {
    // O_EXCL makes creation fail if anything already has that name, so an existing key file is
    // never overwritten. O_NOFOLLOW refuses a symlink in the last component.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return Fail(error, Errno(path));
    UniqueFd owner(fd);
    // Because of short-circuiting, the fd is released and closed only after a successful write; if
    // the write fails, `owner` still holds it.
    const bool ok = WriteAllAndSync(fd, content, mode) && ::close(owner.release()) == 0;
    if (!ok) {
        const std::string message = Errno(path);
        // Removes the partial file, which this call itself created thanks to O_EXCL.
        unlink(path.c_str());
        return Fail(error, message);
    }
    return true;
}

// Returns whatever ReadPath placed in `text`, with the outcome in *status. Callers must check the
// status before trusting the text.
std::string ReadText(const std::string& path, size_t max_size, pkg::EntryStatus* status) {
    std::string text;
    *status = pkg::ReadPath(path, max_size, &text);
    return text;
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// BIO_get_mem_data returns the length and a pointer into the BIO's own buffer, so the bytes are
// copied out before the BIO is freed.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Accepts only PEM text of at most 16 KiB that holds an Ed25519 key. An RSA PEM, for example,
// parses without error but is rejected by the base-id check.
pkg::PKey LoadPrivateKey(const std::string& path, std::string* error) {
    pkg::EntryStatus status;
    const std::string pem = ReadText(path, 16 * 1024, &status);
    if (status != pkg::EntryStatus::kOk) {
        *error = path + ": " + pkg::EntryReason(status);
        return nullptr;
    }
    // The memory BIO reads straight from `pem`, which is declared first and so outlives `bio`.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    pkg::PKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) {
        *error = path + ": not a PEM Ed25519 private key";
        return nullptr;
    }
    return key;
}

bool PublicPem(EVP_PKEY* key, std::string* pem) {
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) return false;
    *pem = BioText(bio.get());
    return true;
}

// The value of `key` in the package's VERSION, as the updater reads it.
bool VersionValue(const std::string& dir, const char* key, std::string* value) {
    // A result of zero or less from OBLIBFileGetKeyValue is taken as a missing value. The value
    // found is limited to what fits in `buf`.
    char buf[256];
    const std::string path = dir + "/" + pkg::kVersionName;
    if (OBLIBFileGetKeyValue(path.c_str(), key, buf, sizeof buf, 0) <= 0) return false;
    value->assign(buf);
    return true;
}

}  // namespace

// Renders both PEM texts and the key id in memory before creating any file, so an encoding failure
// leaves the disk untouched.
bool GenerateKey(const std::string& key_path, std::string* key_id, std::string* error) {
    pkg::PKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return Fail(error, "no Ed25519 key could be made");
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    std::string pub;
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1 ||
        !PublicPem(key.get(), &pub) || !pkg::KeyIdOf(key.get(), key_id)) {
        return Fail(error, "the key cannot be written as PEM");
    }
    if (!WriteNewFile(key_path, BioText(bio.get()), 0600, error)) return false;
    // Removes the private key if the public file cannot be written, so a retry does not hit the
    // O_EXCL refusal on `key_path`.
    if (!WriteNewFile(key_path + ".pub", pub, 0644, error)) {
        unlink(key_path.c_str());
        return false;
    }
    return true;
}

bool PrivateKeyId(const std::string& key_path, std::string* key_id, std::string* error) {
    pkg::PKey key = LoadPrivateKey(key_path, error);
    return key && pkg::KeyIdOf(key.get(), key_id);
}

bool PublicKeyId(const std::string& pub_path, std::string* key_id, std::string* error) {
    pkg::EntryStatus status;
    const std::string pem = ReadText(pub_path, 16 * 1024, &status);
    if (status != pkg::EntryStatus::kOk) {
        return Fail(error, pub_path + ": " + pkg::EntryReason(status));
    }
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    pkg::PKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || !pkg::KeyIdOf(key.get(), key_id)) {
        return Fail(error, pub_path + ": not a PEM Ed25519 public key");
    }
    return true;
}

// Reads the model and build from VERSION first. It then opens the folder once with O_NOFOLLOW and
// opens each entry relative to that fd through OpenEntry. MANIFEST and MANIFEST.sig are skipped
// because they describe and sign the other files.
bool BuildManifest(const std::string& dir, std::string* text, std::string* error) {
    pkg::Manifest m;
    if (!VersionValue(dir, "unique", &m.model) || !pkg::ValidModel(m.model)) {
        return Fail(error, dir + "/VERSION: no valid \"unique\" (1 to 64 printable characters)");
    }
    if (!VersionValue(dir, "buildnumber", &m.build) || !pkg::ValidBuild(m.build)) {
        return Fail(error, dir + "/VERSION: no valid \"buildnumber\" (1 to 20 digits)");
    }
    UniqueFd dir_fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_fd.valid()) return Fail(error, Errno(dir));
    std::error_code ec;
    // When the folder cannot be opened, the iterator starts at its end, the loop body never runs,
    // and `ec` is checked after the loop.
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name == pkg::kManifestName || name == pkg::kSignatureName) continue;
        if (!pkg::ValidFileName(name)) {
            return Fail(error, dir + "/" + name + ": a name a manifest cannot list");
        }
        UniqueFd fd;
        struct stat st {};
        const pkg::EntryStatus status = pkg::OpenEntry(dir_fd.get(), name.c_str(), &fd, &st);
        if (status != pkg::EntryStatus::kOk) {
            return Fail(error, dir + "/" + name + ": " + pkg::EntryReason(status) +
                                   " (a package holds regular files only)");
        }
        pkg::ManifestFile f;
        f.name = name;
        unsigned long long size = 0;
        // The size comes from hashing the open file, not from `st`, so the digest and the size
        // describe the same bytes.
        if (!pkg::HashFd(fd.get(), &f.digest, &size)) return Fail(error, Errno(dir + "/" + name));
        f.size = size;
        m.files.push_back(std::move(f));
    }
    if (ec) return Fail(error, dir + ": " + ec.message());
    // directory_iterator has no fixed order. Sorting by name makes the same folder always produce
    // the same text, which the equality checks in WriteManifest and SignPackage rely on. For
    // example, files "b" and "a" are listed as a, b.
    std::sort(
        m.files.begin(), m.files.end(),
        [](const pkg::ManifestFile& a, const pkg::ManifestFile& b) { return a.name < b.name; });
    *text = pkg::FormatManifest(m);
    // The limit is checked on the formatted text, because its length depends on the names as well
    // as on the number of files.
    if (text->size() > pkg::kMaxManifestSize) {
        return Fail(error, dir + ": the manifest would pass 64 KiB (too many files)");
    }
    return true;
}

bool WriteManifest(const std::string& dir, const std::string& text, std::string* error) {
    const std::string path = dir + "/" + pkg::kManifestName;
    pkg::EntryStatus status;
    const std::string old = ReadText(path, pkg::kMaxManifestSize, &status);
    // When the text is unchanged, neither MANIFEST nor MANIFEST.sig is touched, so the existing
    // signature lines stay valid.
    if (status == pkg::EntryStatus::kOk && old == text) return true;
    if (!WriteFileReplacing(path, text, 0644, error)) return false;
    const std::string sig = dir + "/" + pkg::kSignatureName;
    // A missing MANIFEST.sig (ENOENT) is not an error here.
    if (unlink(sig.c_str()) != 0 && errno != ENOENT) return Fail(error, Errno(sig));
    return true;
}

bool ReadSignatures(const std::string& dir, std::vector<SignatureEntry>* lines,
                    std::string* error) {
    const std::string path = dir + "/" + pkg::kSignatureName;
    pkg::EntryStatus status;
    const std::string text = ReadText(path, pkg::kMaxSignatureFileSize, &status);
    // The output is cleared before any return, so a missing file yields an empty list.
    lines->clear();
    if (status == pkg::EntryStatus::kMissing) return true;
    if (status != pkg::EntryStatus::kOk) return Fail(error, path + ": " + pkg::EntryReason(status));
    std::vector<pkg::SignatureLine> parsed;
    std::string why;
    if (!pkg::ParseSignatures(text, &parsed, &why)) return Fail(error, path + ": " + why);
    for (const pkg::SignatureLine& l : parsed) lines->push_back({l.key_id, l.signature});
    return true;
}

// With keep_others false, the list starts empty and the new line becomes the only one.
bool AddSignature(const std::string& dir, const SignatureEntry& entry, bool keep_others,
                  std::string* error) {
    std::vector<SignatureEntry> lines;
    if (keep_others && !ReadSignatures(dir, &lines, error)) return false;
    // Drops any earlier line of the same key before the limit check. With kMaxSignatureLines lines
    // that include this key, one is removed and the new one takes its place; a new key added to a
    // full file is refused.
    std::erase_if(lines, [&](const SignatureEntry& l) { return l.key_id == entry.key_id; });
    if (lines.size() >= pkg::kMaxSignatureLines) {
        return Fail(error, dir + "/" + pkg::kSignatureName + ": already holds " +
                               std::to_string(pkg::kMaxSignatureLines) + " signatures");
    }
    lines.push_back(entry);
    std::string text;
    for (const SignatureEntry& l : lines) {
        text += pkg::FormatSignatureLine({l.key_id, l.signature});
    }
    return WriteFileReplacing(dir + "/" + pkg::kSignatureName, text, 0644, error);
}

bool SignWithKey(const std::string& key_path, const std::string& message, SignatureEntry* entry,
                 std::string* error) {
    pkg::PKey key = LoadPrivateKey(key_path, error);
    if (!key || !pkg::KeyIdOf(key.get(), &entry->key_id)) return false;
    // EVP_MD_CTX_free accepts null, so the context is freed on every path.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // `len` goes in as the buffer size of 64 and comes back as the signature length; any length
    // other than 64 counts as failure.
    size_t len = entry->signature.size();
    const bool ok = ctx != nullptr &&
                    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestSign(ctx, entry->signature.data(), &len,
                                   reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1 &&
                    len == entry->signature.size();
    EVP_MD_CTX_free(ctx);
    // Returns true when signing worked; otherwise sets *error and returns false.
    return ok || Fail(error, key_path + ": signing failed");
}

// An append is refused unless MANIFEST already equals the rebuilt text. Otherwise WriteManifest
// would delete MANIFEST.sig, and no other signature would survive.
bool SignPackage(const std::string& dir, const std::string& key_path, bool append,
                 std::string* key_id, std::string* error) {
    std::string text;
    if (!BuildManifest(dir, &text, error)) return false;
    if (append) {
        pkg::EntryStatus status;
        const std::string old =
            ReadText(dir + "/" + pkg::kManifestName, pkg::kMaxManifestSize, &status);
        if (status != pkg::EntryStatus::kOk || old != text) {
            return Fail(error, dir +
                                   ": the folder is not what its MANIFEST lists; sign it "
                                   "again without --append");
        }
    }
    SignatureEntry entry;
    // Signs before writing anything, so a bad key leaves the folder unchanged.
    if (!SignWithKey(key_path, text, &entry, error)) return false;
    // MANIFEST must be written before the signature is added: a changed manifest deletes
    // MANIFEST.sig, and the reverse order would delete the new line.
    if (!WriteManifest(dir, text, error) || !AddSignature(dir, entry, append, error)) return false;
    *key_id = entry.key_id;

    // The result must pass the library's check against this key alone.
    pkg::PKey key = LoadPrivateKey(key_path, error);
    std::string pub;
    if (!key || !PublicPem(key.get(), &pub)) return false;
    // mkdtemp replaces the X's and creates a private folder. It holds only this key's public PEM,
    // named after its key id, so the check trusts no other key.
    std::string keyring = (fs::temp_directory_path() / "orbosign.XXXXXX").string();
    if (mkdtemp(keyring.data()) == nullptr) return Fail(error, Errno(keyring));
    const bool written = WriteNewFile(keyring + "/" + entry.key_id + ".pub", pub, 0644, error);
    ORBOPACKAGE* checked = nullptr;
    const int rc =
        written ? ORBOPackageCheckWithKeyring(dir.c_str(), keyring.c_str(), nullptr, &checked) : -1;
    ORBOPackageFree(checked);
    std::error_code ignored;
    // The temporary keyring is removed whether the check ran or not, before any result is
    // returned.
    fs::remove_all(keyring, ignored);
    if (!written) return false;
    if (rc != ORBO_PACKAGE_OK) {
        return Fail(error, dir + ": the signed package does not pass the check: " +
                               ORBOPackageResultText(rc) + " (" + std::to_string(rc) + ")");
    }
    return true;
}

// Encodes the 64 signature bytes in the form MANIFEST.sig lines carry.
std::string SignatureText(const Signature& signature) {
    return pkg::EncodeSignature(signature);
}

}  // namespace orbo::sign
