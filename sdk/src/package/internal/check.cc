// Internal: the check of a package folder: MANIFEST.sig and MANIFEST first, then every entry.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/dir_scan.h"
#include "base/error.h"
#include "orbo/platform.h"
#include "package/internal/package.h"
#include "text/kv_line.h"

namespace orbo::sdk::package {

using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;

namespace {

// HashFd reads in chunks of this size. For example, a 600 KiB file takes three reads of 256, 256
// and 88 KiB, and the short last read ends the loop.
constexpr size_t kReadChunk = 256 * 1024;

// The value of the first line with key `key` in the key/value text `text` (as the settings
// reader takes it: the first such line decides, blanks and one pair of quotes trimmed).
bool FirstKeyValue(std::string_view text, std::string_view key, std::string* value) {
    // Walks the text line by line. A last line with no newline is still parsed, because find gives
    // npos and substr(0, npos) takes the rest.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const KvLine kv = ParseKvLine(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (kv.comment || !kv.has_key || kv.key != key) continue;
        // A first matching line with no value ends the search with false, so a later line with the
        // same key is never consulted.
        if (!kv.has_value) return false;
        value->assign(kv.value);
        return true;
    }
    return false;
}

// One check: the folder, the keyring and what has been learnt so far.
class Check {
  public:
    // Only the pointers to the function name and the keyring are kept, so both must outlive Run.
    // The folder name is copied. A null ring means a unit without keys.
    Check(const char* function, const char* dir, const Keyring* ring)
        : function_(function), dir_(dir), ring_(ring) {}

    // Returns ORBO_PACKAGE_OK and hands a new ORBOPACKAGE to *out only on success. On every
    // refusal *out is left untouched and the half-built package is freed.
    int Run(ORBOPACKAGE** out);

  private:
    // Maps ORBO_PACKAGE_IO to ERR_IO_FAILED and every other code to ERR_BAD_RECORD. It returns the
    // package code, so every check can simply return Fail(...).
    int Fail(int line, int code, const std::string& what) {
        return Refuse(function_, line, code,
                      code == ORBO_PACKAGE_IO ? ERR_IO_FAILED : ERR_BAD_RECORD,
                      dir_ + ": " + what + Signer());
    }
    // "(key <id>)" once a signature was verified, "(signature not checked)" on a unit without
    // keys.
    std::string Signer() const {
        // key_id_ is set only once CheckSignatures succeeds. A refusal before that, on a unit with
        // keys, therefore carries no suffix, and later entry failures name the key.
        if (!key_id_.empty()) return " (key " + key_id_ + ")";
        return ring_ == nullptr ? " (signature not checked)" : "";
    }
    // The one line that says a unit without keys did not check the signature.
    void LogUnsigned(int line, const char* what) const {
        // `what` is spliced in before "the signature was not checked", so it must read as the
        // start of that sentence.
        Logf(kLogWarning, "%s(%d): %s: %s the signature was not checked (a unit without keys)",
             function_, line, dir_.c_str(), what);
    }
    int EntryFailure(int line, const char* name, EntryStatus status, int missing_code);
    int CheckSignatures(std::string_view manifest_text, const std::string& sig_text);
    int CheckEntries(const Manifest& m);
    // With keep non-null, the bytes hashed are also collected there. Only the VERSION file is read
    // this way.
    int CheckFile(const ManifestFile& f, std::string* keep);

    const char* function_;
    std::string dir_;
    const Keyring* ring_;
    // Opened by Run. Every entry is examined with fstatat/openat relative to this descriptor
    // rather than by path, and on success it is moved into the package.
    UniqueFd dir_fd_;
    // The id of the first key, in signature-file order, whose signature verified.
    std::string key_id_;
};

// kMissing takes the caller's code and kTooLarge depends on which package file it is. Everything
// else is an I/O failure. Run passes 0 as missing_code only after it has already handled kMissing
// itself.
int Check::EntryFailure(int line, const char* name, EntryStatus status, int missing_code) {
    int code = ORBO_PACKAGE_IO;
    if (status == EntryStatus::kMissing) code = missing_code;
    if (status == EntryStatus::kNotRegular) code = ORBO_PACKAGE_NOT_REGULAR;
    if (status == EntryStatus::kTooLarge) {
        code = std::strcmp(name, kSignatureName) == 0 ? ORBO_PACKAGE_BAD_SIGNATURE_FILE
                                                      : ORBO_PACKAGE_BAD_MANIFEST;
    }
    return Fail(line, code, std::string(name) + ": " + EntryReason(status));
}

// Expects ring_ to be non-null. Lines from revoked or unknown keys are skipped, but every line
// from a trusted key must verify. One bad signature refuses the package even if another key's
// signature is good.
int Check::CheckSignatures(std::string_view manifest_text, const std::string& sig_text) {
    std::vector<SignatureLine> lines;
    std::string why;
    if (!ParseSignatures(sig_text, &lines, &why)) {
        return Fail(__LINE__, ORBO_PACKAGE_BAD_SIGNATURE_FILE,
                    std::string(kSignatureName) + ": " + why);
    }
    bool revoked_seen = false;
    std::string verified;
    for (const SignatureLine& l : lines) {
        if (ring_->revoked.count(l.key_id) != 0) {
            revoked_seen = true;
            continue;
        }
        const TrustedKey* key = ring_->Find(l.key_id);
        if (key == nullptr) continue;  // unknown key: its line is ignored
        // The signature covers the raw MANIFEST bytes exactly as read, before any parsing.
        if (!VerifyEd25519(key->key.get(), manifest_text, l.signature)) {
            return Fail(__LINE__, ORBO_PACKAGE_BAD_SIGNATURE,
                        std::string(kSignatureName) + ": the signature of key " + l.key_id + " (" +
                            key->file + ") does not verify " + kManifestName);
        }
        if (verified.empty()) verified = l.key_id;
    }
    // Nothing verified. For example, lines from a revoked key a and an unknown key b give
    // ORBO_PACKAGE_REVOKED_KEY with "(a, b)"; without any revoked line the code is
    // ORBO_PACKAGE_UNKNOWN_KEY.
    if (verified.empty()) {
        std::string ids;
        for (const SignatureLine& l : lines) ids += (ids.empty() ? "" : ", ") + l.key_id;
        return Fail(__LINE__, revoked_seen ? ORBO_PACKAGE_REVOKED_KEY : ORBO_PACKAGE_UNKNOWN_KEY,
                    std::string(kSignatureName) + ": signed only by " +
                        (revoked_seen ? "unknown or revoked" : "unknown") + " keys (" + ids + ")");
    }
    key_id_ = verified;
    return ORBO_PACKAGE_OK;
}

// Three checks in order: the stat size against the listed size, which fails before any byte is
// read; then the number of bytes actually read, in case the file changed after fstat; then the
// SHA-256 digest.
int Check::CheckFile(const ManifestFile& f, std::string* keep) {
    UniqueFd fd;
    struct stat st {};
    const EntryStatus status = OpenEntry(dir_fd_.get(), f.name.c_str(), &fd, &st);
    if (status != EntryStatus::kOk) {
        // OpenEntry never reports kTooLarge, so here a refusal is missing, not a regular file, or
        // I/O.
        return EntryFailure(__LINE__, f.name.c_str(), status, ORBO_PACKAGE_FILE_MISSING);
    }
    const auto listed = static_cast<unsigned long long>(f.size);
    if (static_cast<unsigned long long>(st.st_size) != listed) {
        return Fail(
            __LINE__, ORBO_PACKAGE_WRONG_SIZE,
            f.name + ": size " + std::to_string(st.st_size) + ", listed " + std::to_string(listed));
    }
    Digest found{};
    unsigned long long size = 0;
    // The sink always returns true, so only a failed read or a libcrypto failure makes read_ok
    // false.
    const bool read_ok = HashFd(fd.get(), &found, &size, [&](const unsigned char* d, size_t n) {
        if (keep != nullptr) keep->append(reinterpret_cast<const char*>(d), n);
        return true;
    });
    if (!read_ok) return Fail(__LINE__, ORBO_PACKAGE_IO, f.name + ": " + std::strerror(errno));
    if (size != listed) {
        return Fail(
            __LINE__, ORBO_PACKAGE_WRONG_SIZE,
            f.name + ": " + std::to_string(size) + " bytes read, listed " + std::to_string(listed));
    }
    if (found != f.digest) {
        return Fail(__LINE__, ORBO_PACKAGE_WRONG_DIGEST,
                    f.name + ": SHA-256 expected " + Hex(f.digest) + ", found " + Hex(found));
    }
    return ORBO_PACKAGE_OK;
}

// Order: first any folder entry the manifest does not list, then VERSION against the manifest's
// model and build, then every other listed file.
int Check::CheckEntries(const Manifest& m) {
    // Every entry of the folder must be listed (the two package files aside).
    std::vector<std::string> unlisted;
    // The entry kind is ignored, so subfolders and links must be listed too. A listed one then
    // fails in CheckFile as not a regular file.
    if (!ScanDirFd(dir_fd_.get(), [&](int, std::string_view name, EntryKind) {
            if (name != kManifestName && name != kSignatureName && m.Find(name) == nullptr) {
                unlisted.emplace_back(name);
            }
        })) {
        return Fail(__LINE__, ORBO_PACKAGE_IO,
                    std::string("the folder cannot be read: ") + std::strerror(errno));
    }
    if (!unlisted.empty()) {
        // Sorted so that the name reported is the alphabetically first unlisted entry, whatever
        // order the folder returns.
        std::sort(unlisted.begin(), unlisted.end());
        return Fail(__LINE__, ORBO_PACKAGE_FILE_NOT_LISTED,
                    unlisted.front() + ": not listed in " + kManifestName);
    }
    // VERSION first: the model and build must be the package's own.
    const ManifestFile* version = m.Find(kVersionName);
    if (version == nullptr) {
        return Fail(__LINE__, ORBO_PACKAGE_FILE_MISSING,
                    std::string(kVersionName) + ": not listed in " + kManifestName);
    }
    std::string version_text;
    // VERSION is hashed like any entry and its text kept, so its keys are read only from bytes
    // that match the manifest digest.
    if (int rc = CheckFile(*version, &version_text); rc != ORBO_PACKAGE_OK) return rc;
    std::string unique, build;
    // A missing unique key, or one with no value, also fails; the message then shows an empty
    // value.
    if (!FirstKeyValue(version_text, "unique", &unique) || unique != m.model) {
        return Fail(__LINE__, ORBO_PACKAGE_VERSION_MISMATCH,
                    std::string(kVersionName) + ": unique \"" + unique + "\", " + kManifestName +
                        " model \"" + m.model + "\"");
    }
    if (!FirstKeyValue(version_text, "buildnumber", &build) || build != m.build) {
        return Fail(__LINE__, ORBO_PACKAGE_VERSION_MISMATCH,
                    std::string(kVersionName) + ": buildnumber \"" + build + "\", " +
                        kManifestName + " build \"" + m.build + "\"");
    }
    for (const ManifestFile& f : m.files) {
        // Compared by address, so VERSION is not hashed a second time.
        if (&f == version) continue;
        if (int rc = CheckFile(f, nullptr); rc != ORBO_PACKAGE_OK) return rc;
    }
    return ORBO_PACKAGE_OK;
}

int Check::Run(ORBOPACKAGE** out) {
    // O_NOFOLLOW makes the open fail when the last component of the folder path is a symbolic
    // link; that is reported as an I/O refusal.
    dir_fd_.reset(open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir_fd_.valid()) {
        return Fail(__LINE__, ORBO_PACKAGE_IO,
                    std::string("the package folder cannot be opened: ") + std::strerror(errno));
    }
    std::string sig_text, manifest_text;
    // Both package files are read before the keyring branch, so each path knows whether either is
    // missing, too large or not a regular file.
    const EntryStatus sig =
        ReadEntry(dir_fd_.get(), kSignatureName, kMaxSignatureFileSize, &sig_text);
    const EntryStatus manifest =
        ReadEntry(dir_fd_.get(), kManifestName, kMaxManifestSize, &manifest_text);
    auto package = std::make_unique<ORBOPACKAGE>();
    package->dir_path = dir_;
    if (ring_ != nullptr) {
        // With keys, a missing MANIFEST.sig or MANIFEST means an unsigned package, not an I/O
        // error.
        if (sig == EntryStatus::kMissing || manifest == EntryStatus::kMissing) {
            return Fail(__LINE__, ORBO_PACKAGE_NO_SIGNATURE,
                        std::string(sig == EntryStatus::kMissing ? kSignatureName : kManifestName) +
                            ": missing; the package is not signed");
        }
        if (sig != EntryStatus::kOk) return EntryFailure(__LINE__, kSignatureName, sig, 0);
        if (manifest != EntryStatus::kOk) {
            return EntryFailure(__LINE__, kManifestName, manifest, 0);
        }
        // Signatures are verified before ParseManifest runs, so the parser only ever sees signed
        // text.
        if (int rc = CheckSignatures(manifest_text, sig_text); rc != ORBO_PACKAGE_OK) return rc;
        package->signature_checked = true;
        package->key_id = key_id_;
    } else {
        // A unit without keys: MANIFEST.sig is not read, but it may not be a link or folder.
        if (sig != EntryStatus::kOk && sig != EntryStatus::kMissing &&
            sig != EntryStatus::kTooLarge) {
            // An oversized MANIFEST.sig is tolerated here because it is never read, but a link,
            // folder or I/O failure still refuses the package.
            return EntryFailure(__LINE__, kSignatureName, sig, 0);
        }
        // With no keys and no MANIFEST, the package is returned with manifest_checked unset and
        // only a warning logged.
        if (manifest == EntryStatus::kMissing) {
            LogUnsigned(__LINE__, "no MANIFEST: the package is not checked, and");
            package->dir = std::move(dir_fd_);
            *out = package.release();
            return ORBO_PACKAGE_OK;
        }
        if (manifest != EntryStatus::kOk) {
            return EntryFailure(__LINE__, kManifestName, manifest, 0);
        }
    }
    std::string why;
    if (!ParseManifest(manifest_text, &package->manifest, &why)) {
        return Fail(__LINE__, ORBO_PACKAGE_BAD_MANIFEST, std::string(kManifestName) + ": " + why);
    }
    // Reached on both paths. manifest_checked is set only after every entry passed.
    if (int rc = CheckEntries(package->manifest); rc != ORBO_PACKAGE_OK) return rc;
    package->manifest_checked = true;
    if (ring_ == nullptr) LogUnsigned(__LINE__, "checked by its MANIFEST, but");
    package->dir = std::move(dir_fd_);
    *out = package.release();
    return ORBO_PACKAGE_OK;
}

}  // namespace

// Logs the message, records the error against this file and the caller's line, and returns the
// package code unchanged.
int Refuse(const char* function, int line, int code, int error, const std::string& what) {
    Logf(kLogErr, "%s(%d): %s", function, line, what.c_str());
    OBLIBLastErrorSet(error, __FILE_NAME__, line);
    return code;
}

// A null ring checks the package without signatures, as a unit without keys.
int CheckPackage(const char* function, const char* dir, const Keyring* ring, ORBOPACKAGE** out) {
    return Check(function, dir, ring).Run(out);
}

// Resets *size, then hashes and passes each chunk to the sink. It relies on ReadFull returning
// fewer bytes than asked only at end of file, so a short chunk ends the loop without an extra
// read.
bool HashFd(int fd, Digest* digest, unsigned long long* size,
            const std::function<bool(const unsigned char* data, size_t len)>& sink) {
    std::vector<unsigned char> buf(kReadChunk);
    Sha256 sha;
    *size = 0;
    for (;;) {
        const long n = ReadFull(fd, buf.data(), buf.size());
        if (n < 0) return false;
        if (n == 0) break;
        sha.Update(buf.data(), static_cast<size_t>(n));
        *size += static_cast<unsigned long long>(n);
        // A sink that returns false stops the read, and the whole call fails.
        if (sink && !sink(buf.data(), static_cast<size_t>(n))) return false;
        if (static_cast<size_t>(n) < buf.size()) break;
    }
    // False if any libcrypto step failed on the way, even though every chunk was read.
    return sha.Final(digest);
}

}  // namespace orbo::sdk::package
