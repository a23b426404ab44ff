// ORBOPackageCopyFile: copies a file of a checked package while hashing it, and keeps the copy
// only when it is the listed file.
#include <cerrno>
#include <cstring>
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "orbo_package.h"
#include "package/internal/package.h"

using namespace orbo::sdk;
using namespace orbo::sdk::package;

namespace {

constexpr const char* kFunction = "ORBOPackageCopyFile";

// Who vouched for the listed digest, for the log line.
std::string Signer(const ORBOPACKAGE& p) {
    return p.signature_checked ? " (key " + p.key_id + ")" : " (signature not checked)";
}

int CopyFile(const ORBOPACKAGE& p, const char* name, const char* dest) {
    const std::string what = p.dir_path + ": " + name;
    const ManifestFile* listed = p.manifest.Find(name);
    // When the manifest was checked, a name it does not list is refused; the size and digest
    // checks below run only when the name is found.
    if (p.manifest_checked && listed == nullptr) {
        return Refuse(kFunction, __LINE__, ORBO_PACKAGE_FILE_NOT_LISTED, ERR_KEY_NOT_FOUND,
                      what + ": not listed in " + kManifestName);
    }
    UniqueFd src;
    struct stat st {};
    // OpenEntry refuses links and non-regular files, so only a regular file in the package folder
    // itself is read.
    const EntryStatus status = OpenEntry(p.dir.get(), name, &src, &st);
    if (status != EntryStatus::kOk) {
        // Missing and non-regular entries get their own codes with ERR_BAD_RECORD; any other
        // status is an I/O failure with ERR_OPEN_FAILED.
        const int code = status == EntryStatus::kMissing      ? ORBO_PACKAGE_FILE_MISSING
                         : status == EntryStatus::kNotRegular ? ORBO_PACKAGE_NOT_REGULAR
                                                              : ORBO_PACKAGE_IO;
        return Refuse(kFunction, __LINE__, code,
                      code == ORBO_PACKAGE_IO ? ERR_OPEN_FAILED : ERR_BAD_RECORD,
                      what + ": " + EntryReason(status));
    }
    // The copy goes to a temporary file and is put in place as dest only at Commit, so a refused
    // copy does not replace dest.
    FileRewrite copy(RealPath(dest));
    if (copy.CreateTempForNewFile(0600) != 0) {
        return Refuse(kFunction, __LINE__, ORBO_PACKAGE_IO, ERR_OPEN_FAILED,
                      std::string(dest) + ": no temporary file: " + std::strerror(errno));
    }
    Digest found{};
    unsigned long long size = 0;
    int write_error = 0;
    // Each chunk is hashed and written; a write error stops the read, and write_error keeps the
    // FileRewrite code so the refusal below reports it instead of ERR_IO_FAILED.
    const bool copied = HashFd(src.get(), &found, &size, [&](const unsigned char* d, size_t n) {
        write_error = copy.Write(reinterpret_cast<const char*>(d), n);
        return write_error == 0;
    });
    if (!copied) {
        return Refuse(kFunction, __LINE__, ORBO_PACKAGE_IO,
                      write_error != 0 ? write_error : ERR_IO_FAILED,
                      what + ": copy to " + copy.temp_path() + " failed: " + std::strerror(errno));
    }
    // Synced before comparing and committing, so the copy put in place has been flushed.
    if (int code = copy.Sync(); code != 0) {
        return Refuse(
            kFunction, __LINE__, ORBO_PACKAGE_IO, code,
            what + ": " + copy.temp_path() + " cannot be synced: " + std::strerror(errno));
    }
    // Size is compared before the digest so a short copy gets its own code: listed 100 bytes with
    // 90 copied gives ORBO_PACKAGE_WRONG_SIZE.
    if (listed != nullptr && size != listed->size) {
        return Refuse(kFunction, __LINE__, ORBO_PACKAGE_WRONG_SIZE, ERR_BAD_RECORD,
                      what + ": " + std::to_string(size) + " bytes copied, listed " +
                          std::to_string(listed->size) + Signer(p));
    }
    if (listed != nullptr && found != listed->digest) {
        return Refuse(kFunction, __LINE__, ORBO_PACKAGE_WRONG_DIGEST, ERR_BAD_RECORD,
                      what + ": SHA-256 of the copy expected " + Hex(listed->digest) + ", found " +
                          Hex(found) + Signer(p));
    }
    // Reached only when the copy matches its listing or no listing applies.
    if (int code = copy.Commit(); code != 0) {
        return Refuse(
            kFunction, __LINE__, ORBO_PACKAGE_IO, code,
            what + ": the copy cannot be put in place as " + dest + ": " + std::strerror(errno));
    }
    return ORBO_PACKAGE_OK;
}

}  // namespace

extern "C" int ORBOPackageCopyFile(const ORBOPACKAGE* pPackage, const char* szName,
                                   const char* szDest) {
    return Guarded(-1, [&]() -> int {
        // A name with "/" is refused so szName is always one entry of the package folder, and a
        // package without an open folder cannot be copied from.
        if (pPackage == nullptr || szName == nullptr || szDest == nullptr || *szName == '\0' ||
            *szDest == '\0' || std::strchr(szName, '/') != nullptr || !pPackage->dir.valid()) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        return CopyFile(*pPackage, szName, szDest);
    });
}
