// ErrUPDTIAnalyze_WholeSystem and the system partition checks.
#include "analysis.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>

#include "context.h"
#include "migration/migration.h"
#include "oblib_error.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_board.h"
#include "orbo_raid.h"
#include "progress.h"
#include "settings_files.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::Logf;

constexpr const char* kWriteable = "/writeable";
constexpr const char* kFallbackDefaultFs = "reiserfs";
constexpr const char* kJuniorM20Model = "korvanta_powerpc_m20+_1hd";
constexpr int kModelCompareLength = 32;
// Both model identifiers keep every character the comparison looks at (ReadKey's size counts
// the terminator).
constexpr size_t kModelKept = kModelCompareLength + 1;
constexpr uint64_t kWriteableMinFreeBytes = 2ull * 1024 * 1024;

// The four early single-disk models whose writable configuration is saved.
constexpr const char* kEarlySingleDiskModels[] = {
    "velmora_ixp420_1hd", "korvanta_ixp420_1hd", "korvanta_powerpc_m20+_1hd",
    "velmora_powerpc_1hd"};

// Old-build limits.
constexpr int kBuildSaveWriteable = 261;
constexpr int kBuildRecoverFisDirectory = 284;
constexpr int kBuildLastWithoutDriverBuffer = 350;

// Partition geometry of the stand-alone (non-RAID) disk.
constexpr long long kShortSystemPartitionSectors = 273042;
constexpr uint32_t kResizedSystemPartitionKb = 265041;
constexpr uint32_t kShortSystemPartitionKb = 136521;
constexpr unsigned long long kResizableDataStartSector = 1333331;

// One key of a key/value file, as the analysis keeps it: at most `kept` - 1 characters of the
// value. False when the key is missing (or the file cannot be read).
bool ReadKey(const char* file, const char* key, size_t kept, std::string* value) {
    int need = OBLIBFileGetKeyValue(file, key, nullptr, 0, 0);
    if (need <= 0) return false;
    std::string buf(static_cast<size_t>(need), '\0');
    if (OBLIBFileGetKeyValue(file, key, buf.data(), need, 0) <= 0) return false;
    buf.resize(std::strlen(buf.c_str()));
    if (buf.size() > kept - 1) buf.resize(kept - 1);
    *value = std::move(buf);
    return true;
}

// A version as read from a VERSION file.
struct Version {
    std::string major, minor, phase, build;
    int Major() const { return static_cast<int>(std::strtol(major.c_str(), nullptr, 10)); }
    int Build() const { return static_cast<int>(std::strtol(build.c_str(), nullptr, 10)); }
};

// How the log names the four version keys of the installed firmware and of the package.
constexpr const char* kInstalledKeyNames[4] = {"major version", "minor version", "buildphase",
                                               "buildnumber"};
constexpr const char* kPackageKeyNames[4] = {"new major version", "new minor version",
                                             "new build phase", "new build number"};

// Reads the four version keys of `file` in order. False after logging the first missing one
// under its name in `names`, for the operation `func`.
bool ReadVersion(const char* file, Version* v, const char* const names[4], const char* func) {
    struct Field {
        const char* key;
        size_t kept;
        std::string* out;
    };
    const Field fields[] = {{"majorversion", 4, &v->major},
                            {"minorversion", 4, &v->minor},
                            {"buildphase", 16, &v->phase},
                            {"buildnumber", 8, &v->build}};
    for (int i = 0; i < 4; ++i) {
        if (!ReadKey(file, fields[i].key, fields[i].kept, fields[i].out)) {
            Logf(kLogErr, "%s(%d): fail to read %s", func, __LINE__, names[i]);
            return false;
        }
    }
    return true;
}

bool IsEarlySingleDiskModel(const std::string& model) {
    for (const char* m : kEarlySingleDiskModels) {
        if (strcasecmp(model.c_str(), m) == 0) return true;
    }
    return false;
}

bool DirectoryOpens(const char* path) {
    DIR* d = opendir(orbo::sysroot::Resolve(path).c_str());
    if (d == nullptr) return false;
    closedir(d);
    return true;
}

// Makes sure "defaultfs" is set in /etc/orboinfo.conf. False when it had to be written and the
// write failed.
bool EnsureDefaultFs() {
    constexpr const char* kKey = "defaultfs";
    std::string fs;
    if (ReadKey(kSettingsFile, kKey, 79, &fs)) return true;
    Logf(kLogErr, "%s:%d(%s): can not get [%s] in [%s]", __FILE_NAME__, __LINE__, __func__, kKey,
         kSettingsFile);
    if (!ReadKey(kDefaultsFile, kKey, 79, &fs)) {
        Logf(kLogErr, "%s:%d(%s): can not get [%s] in [%s]", __FILE_NAME__, __LINE__, __func__,
             kKey, kDefaultsFile);
        fs = kFallbackDefaultFs;
    }
    if (OBLIBFileSetKeyValue(kSettingsFile, kKey, fs.c_str(), "%s=\"%s\"\n") < 0) {
        Logf(kLogErr, "%s:%d(%s): can not set [%s=%s] to %s", __FILE_NAME__, __LINE__, __func__,
             kKey, fs.c_str(), kSettingsFile);
        return false;
    }
    return true;
}

// The rules for old installed builds. 0, or the result code that refuses the package.
int ApplyOldBuildRules(int build, const std::string& model) {
    UpdateContext& ctx = gUpdateContext;
    if (build <= kBuildSaveWriteable) {
        // Builds this old have no driver-buffer call; it is not used (nor released) this run.
        ctx.fMtdDriverBuffer = 0;
        if (IsEarlySingleDiskModel(model) && DirectoryOpens(kWriteable)) {
            ctx.SetFlag(kFlagSaveWriteableConfig);
            if (!EnsureDefaultFs()) return kUpdtErrDefaultFs;
            orbo::platform::FsStats st;
            if (orbo::platform::Get().FsStat(kWriteable, &st) == 0 &&
                st.free_bytes < kWriteableMinFreeBytes) {
                return kUpdtErrSpace;
            }
        }
    } else if (build == kBuildRecoverFisDirectory) {
        if (ctx.fJunior && strncasecmp(model.c_str(), kJuniorM20Model, kModelCompareLength) == 0) {
            ctx.SetFlag(kFlagRecoverFisDirectory);
        }
        ctx.fMtdDriverBuffer = 0;
    } else if (build <= kBuildLastWithoutDriverBuffer) {
        ctx.fMtdDriverBuffer = 0;
    }
    return kUpdtSuccess;
}

}  // namespace

int ErrUPDTIAnalyze_WholeSystem() {
    const UpdateContext& ctx = gUpdateContext;
    const std::string packageVersion = std::string(ctx.szWorkDir) + "/" + "VERSION";

    // 1. The package's VERSION file: a regular, owner-readable, non-empty file.
    struct stat st {};
    if (stat(orbo::sysroot::Resolve(packageVersion).c_str(), &st) != 0 ||
        (st.st_mode & 0xF100) != 0x8100 || st.st_size == 0) {
        Logf(kLogErr, "%s(%d): the file [%s]", __func__, __LINE__, packageVersion.c_str());
        return kUpdtErrReadPatchVersion;
    }

    // 2-4. The installed model and version.
    std::string orgModel;
    if (!ReadKey(kDefaultsFile, "unique", kModelKept, &orgModel)) return kUpdtErrReadModel;
    Version org;
    if (!ReadVersion(kInstalledVersionFile, &org, kInstalledKeyNames, __func__)) {
        return kUpdtErrReadVersion;
    }
    if (org.Major() == 0 || org.Build() == 0) {
        Logf(kLogErr, "%s(%d): buildnumber or major version == 0", __func__, __LINE__);
        return kUpdtErrReadVersion;
    }

    // 5-7. The package's model, version and size.
    std::string newModel;
    if (!ReadKey(packageVersion.c_str(), "unique", kModelKept, &newModel)) {
        return kUpdtErrReadPatchModel;
    }
    Version pkg;
    if (!ReadVersion(packageVersion.c_str(), &pkg, kPackageKeyNames, __func__)) {
        return kUpdtErrReadPatchVersion;
    }
    std::string extractSize;
    if (!ReadKey(packageVersion.c_str(), "extractsize", 127, &extractSize)) {
        Logf(kLogErr, "%s(%d): fail to get patch size", __func__, __LINE__);
        return kUpdtErrReadPatchVersion;
    }
    if (pkg.Major() == 0 || pkg.Build() == 0) {
        Logf(kLogErr, "%s(%d): buildnumber or major version == 0", __func__, __LINE__);
        return kUpdtErrReadPatchVersion;
    }

    // 8-10. Version and model rules.
    if (org.Major() < 2 || pkg.Major() < 2) {
        Logf(kLogErr, "%s:%d orgMajorVersion=%d", __FILE_NAME__, __LINE__, org.Major());
        return kUpdtErrPatch;
    }
    if (org.Build() >= pkg.Build()) {
        Logf(kLogErr, "%s(%d): orgBuildNumber = %d, newBuildNumber=%d", __func__, __LINE__,
             org.Build(), pkg.Build());
        return kUpdtErrVersion;
    }
    if (orgModel.empty() || newModel.empty() ||
        strncasecmp(orgModel.c_str(), newModel.c_str(), kModelCompareLength) != 0) {
        Logf(kLogErr, "%s(%d): szOrgCompany = [%s], szNewCompany=[%s]", __func__, __LINE__,
             orgModel.c_str(), newModel.c_str());
        return kUpdtErrCompany;
    }

    // 11. Old installed builds.
    if (int rc = ApplyOldBuildRules(org.Build(), orgModel); rc != kUpdtSuccess) return rc;

    // 12. Room on the system partition.
    if (UPDTIsSystemPartitionSufficient(std::strtoll(extractSize.c_str(), nullptr, 10)) == 0) {
        UPDTSetExtraMessage(kExtraMsgSystemVolume);
        return kUpdtErrSpace;
    }

    // 13. The migration flags from the installed build (only when running from the installed
    // root).
    if (!gUpdateContext.fNoInitrd) UPDTSetConfigFlags(org.Build());

    // 14. The version line.
    char line[128];
    std::snprintf(line, sizeof line, "Upgrade from version %s.%s.%s.%s to version %s.%s.%s.%s",
                  org.major.c_str(), org.minor.c_str(), org.phase.c_str(), org.build.c_str(),
                  pkg.major.c_str(), pkg.minor.c_str(), pkg.phase.c_str(), pkg.build.c_str());
    UPDTLog(line);
    return kUpdtSuccess;
}

int UPDTIsSystemPartitionSufficient(long long neededKb) {
    uint32_t capacityKb;
    if (ORBOIsRaidSupported() == 1) {
        ORBO_RAID_INFO* info = nullptr;
        int rc = ORBORaidInfoGet("/dev/md0", &info);
        if (rc != 1) {
            Logf(kLogErr, "%s:%d Failed to get RAID info, err=%d, errno=0x%X", __FILE_NAME__,
                 __LINE__, rc, OBLIBLastErrorGet());
            return 0;
        }
        capacityKb = static_cast<uint32_t>(info->arraySize / 1024);
        ORBORaidInfoFree(info);
    } else {
        unsigned long long start = 0;
        unsigned int type = 0;
        long long sectors = ORBODiskPartitionGet(1, "/dev/hda", &start, &type);
        if (sectors < 0) {
            Logf(kLogErr, "%s:%d RCPartitionConfigs(/dev/hda1) failed", __FILE_NAME__, __LINE__);
            return 0;
        }
        if (sectors == kShortSystemPartitionSectors) {
            capacityKb = UPDTIsSystemPartitionResizable() ? kResizedSystemPartitionKb
                                                          : kShortSystemPartitionKb;
        } else {
            capacityKb = static_cast<uint32_t>(sectors / 2);
        }
    }
    // needed + headroom <= capacity, written so that no "extractsize" can overflow it.
    if (neededKb <= static_cast<long long>(capacityKb) - kSystemPartitionHeadroomKb) return 1;
    long long wanted = neededKb > INT64_MAX - kSystemPartitionHeadroomKb
                           ? INT64_MAX
                           : neededKb + kSystemPartitionHeadroomKb;
    Logf(kLogErr, "%s:%d System Partition is not sufficient. (%lu < %lld)", __FILE_NAME__,
         __LINE__, static_cast<unsigned long>(capacityKb), wanted);
    return 0;
}

int UPDTIsSystemPartitionResizable() {
    unsigned long long start = 0;
    unsigned int type = 0;
    if (ORBODiskPartitionGet(3, "/dev/hda", &start, &type) < 0) {
        Logf(kLogErr, "%s:%d RCPartitionConfigs(/dev/hda3) failed", __FILE_NAME__, __LINE__);
        return 0;
    }
    if (start > kResizableDataStartSector) return 1;
    Logf(kLogErr, "%s:%d System Partition is not resizeable. (%lu)", __FILE_NAME__, __LINE__,
         static_cast<unsigned long>(start));
    return 0;
}
