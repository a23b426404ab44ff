// The backup-set steps: the old USB backup job becomes the local backup set "MyBackupSet", and
// every network backup set is written again in the current form with its configuration backup
// moved into the destination's "@app" folder.
#include <dirent.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "migration/steps.h"
#include "oblib_error.h"
#include "oblib_file.h"
#include "oblib_file_line.h"
#include "oblib_string.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_backup.h"
#include "orbo_schedule.h"
#include "orbo_share.h"
#include "settings_files.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::Logf;
using orbo::sysroot::Resolve;

constexpr const char* kLocalBkpConf = "/etc/orbolocalbkp.conf";
constexpr const char* kOldUsbTool = "/usr/orbo/bin/orbousbbkp";
constexpr const char* kLocalBkpTool = "/usr/orbo/bin/orbolocalbkp";
constexpr const char* kNetBackupRoot = "/var/services/NetBackup";
constexpr const char* kUsbSetName = "MyBackupSet";
// The bytes allowed per share name when sizing the share-list buffer; the buffer is "maxshares"
// times 493.
constexpr int kShareNameRoom = 493;
constexpr const char* kKeyFailed =
    "%s:%d OBLIBFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], orboerr=[0x%04X]";

// Reads a key into `cb` bytes. False (logged) when the read fails; a missing key is "".
bool ReadKey(const char* file, const char* key, std::vector<char>* value, size_t cb) {
    // Fills all `cb` bytes with zeros first, so a missing key leaves an empty string and not
    // leftover text.
    value->assign(cb, '\0');
    if (OBLIBFileGetKeyValue(file, key, value->data(), static_cast<int>(cb), 0) >= 0) return true;
    Logf(kLogErr, kKeyFailed, __FILE_NAME__, __LINE__, file, key, OBLIBLastErrorGet());
    return false;
}

// All local shares joined by "," into `out` (at most its size); failures are logged.
void JoinLocalShares(std::vector<char>* out) {
    OBLIBSzList* list = PslOBLIBSzListAlloc(512);
    if (list == nullptr) {
        Logf(kLogErr, "%s:%d Out of memory!! size=[512]", __FILE_NAME__, __LINE__);
        return;
    }
    if (ORBOShareEnum(&list, ORBO_SHARE_KIND_LOCAL) < 0) {
        Logf(kLogErr, "%s:%d Fail to enum local shares!! orboerr=[0x%04X]", __FILE_NAME__,
             __LINE__, OBLIBLastErrorGet());
    } else {
        std::vector<const char*> names;
        // The names point into `list`, so they are used only before OBLIBSzListFree at the end.
        for (int i = 0; SzOBLIBSzListGet(list, i) != nullptr; ++i)
            names.push_back(SzOBLIBSzListGet(list, i));
        char* joined = nullptr;
        int cbJoined = 0;
        if (OBLIBStrJoin(names.data(), static_cast<int>(names.size()), ",", &joined, &cbJoined) !=
            0) {
            Logf(kLogErr, "%s:%d OBLIBStrJoin() failed!! orboerr=[0x%04X]", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
        } else if (std::strlen(joined) < out->size()) {
            std::strcpy(out->data(), joined);
        } else {
            Logf(kLogErr, "%s:%d the local share list does not fit %zu bytes", __FILE_NAME__,
                 __LINE__, out->size());
        }
        std::free(joined);
    }
    OBLIBSzListFree(list);
}

// The crontab job of the old USB backup tool: its own command, or the command with arguments
// (a job is keyed by its whole command line). Returns 1 found, 0 none, -1 failure.
int FindUsbBackupSchedule(ORBOSCHEDULE* schedule) {
    int rc = ORBOScheduleGet(kOldUsbTool, schedule);
    // Any nonzero result of the lookup by the bare command is returned as it stands. Only 0 goes
    // on to a search by the command followed by arguments.
    if (rc != 0) return rc;
    std::string prefix = std::string(kOldUsbTool) + " ";
    char line[ORBO_SCHEDULE_CMD_SIZE + 256] = {};
    if (OBLIBFileGetLine("/etc/crontab", prefix.c_str(), line, sizeof line, 0) <= 0) return 0;
    const char* cmd = std::strstr(line, prefix.c_str());
    // The command is taken from where the prefix starts in the crontab line, dropping the fields
    // before it. It must fit szCmd, or the job counts as not found.
    if (cmd == nullptr || std::strlen(cmd) >= ORBO_SCHEDULE_CMD_SIZE) return 0;
    return ORBOScheduleGet(cmd, schedule);
}

void MoveUsbBackupSchedule() {
    ORBOSCHEDULE schedule {};
    const int found = FindUsbBackupSchedule(&schedule);
    if (found < 0) {
        Logf(kLogErr, "%s:%d Failed to get backup schedule. szCmd=[%s] errno=[0x%04X]",
             __FILE_NAME__, __LINE__, kOldUsbTool, OBLIBLastErrorGet());
        return;
    }
    if (found == 0) return;
    // Copied before szCmd is overwritten, because the old job is removed by this command.
    const std::string oldCmd = schedule.szCmd;
    // Keeps the job's other fields and replaces only the command, which becomes the local backup
    // tool run on "MyBackupSet".
    std::snprintf(schedule.szCmd, sizeof schedule.szCmd, "%s -a \"%s\"", kLocalBkpTool,
                  kUsbSetName);
    // The old job stays when the new one could not be written, so the backup keeps a schedule.
    if (ORBOScheduleSet(&schedule) != 0) {
        Logf(kLogErr, "%s:%d ORBOScheduleSet() failed!! szCmd=[%s], errno=[0x%04X]", __FILE_NAME__,
             __LINE__, schedule.szCmd, OBLIBLastErrorGet());
        return;
    }
    // Removal comes only after the new job is in place. A failed removal leaves both jobs, and it
    // is only logged.
    if (ORBOScheduleRemove(oldCmd.c_str()) != 0) {
        Logf(kLogErr, "%s:%d ORBOScheduleRemove() failed!! szCmd=[%s], orboerr=[0x%04X]",
             __FILE_NAME__, __LINE__, oldCmd.c_str(), OBLIBLastErrorGet());
    }
}

// "YYYYMMDDhhmmss-..." as "YYYY/MM/DD hh:mm"; numbers that cannot be read stay 0.
std::string LastBackupTime(const char* id) {
    if (id[0] == '\0') return "";
    int t[6] = {};
    // The first twelve digits fill the five shown fields; seconds are read but not shown. sscanf
    // stops at the first field it cannot read, and that field and the ones after it stay 0. The
    // 17-byte buffer holds the 16 characters plus the terminator when every field has its expected
    // width.
    std::sscanf(id, "%04d%02d%02d%02d%02d%02d-", &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]);
    char text[17];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d", t[0], t[1], t[2], t[3], t[4]);
    return text;
}

// Moves "configbackup.dss" of one destination folder into its "@app" folder.
void MoveConfigBackup(const char* entry) {
    const std::string dir = Resolve(std::string(kNetBackupRoot) + "/" + entry);
    const std::string file = dir + "/configbackup.dss";
    const std::string app = dir + "/@app";
    struct stat st {};
    // No file means nothing to move. lstat is used, so a link by that name is moved as the link
    // itself.
    if (lstat(file.c_str(), &st) != 0) return;
    if (stat(app.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            Logf(kLogErr, "%s:%d Failed to stat [%s], errno=[%d/%m]", __FILE_NAME__, __LINE__,
                 app.c_str(), errno);
            return;
        }
        // Mode 0777 is set again by chmod because mkdir's mode is reduced by the umask. A failed
        // chmod is logged, and the move still goes ahead.
        if (mkdir(app.c_str(), 0777) != 0) {
            Logf(kLogErr, "%s:%d Failed to mkdir!! szPath=[%s], errno=[%d/%m]", __FILE_NAME__,
                 __LINE__, app.c_str(), errno);
            return;
        }
        if (chmod(app.c_str(), 0777) != 0) {
            Logf(kLogErr, "%s:%d Failed to chmod!! szPath=[%s], errno=[%d/%m]", __FILE_NAME__,
                 __LINE__, app.c_str(), errno);
        }
    } else if (!S_ISDIR(st.st_mode)) {
        // Renaming into something that is not a folder would fail or overwrite it.
        Logf(kLogErr, "%s:%d [%s] is not a folder", __FILE_NAME__, __LINE__, app.c_str());
        return;
    }
    const std::string target = app + "/configbackup.dss";
    // rename replaces any file of the same name already in "@app".
    if (std::rename(file.c_str(), target.c_str()) != 0) {
        Logf(kLogErr, "%s:%d Failed to move [%s], errno=[%d/%m]", __FILE_NAME__, __LINE__,
             file.c_str(), errno);
    }
}

}  // namespace

int MigrateUsbBackup() {
    struct stat st {};
    // An existing local backup configuration skips the whole step, so nothing is read or changed
    // on a later run.
    if (stat(Resolve(kLocalBkpConf).c_str(), &st) == 0) return 0;
    std::vector<char> maxShares;
    if (!ReadKey(kDefaultsFile, "maxshares", &maxShares, 32)) return 0;
    // A missing or zero "maxshares" still leaves room for one share name.
    const long count = std::strtol(maxShares.data(), nullptr, 10);
    // For example, a "maxshares" of 256 gives 256 × 493 = 126208 bytes, while a missing value, "0"
    // or "1" gives 493.
    const size_t cbShares = static_cast<size_t>(count > 1 ? count : 1) * kShareNameRoom;
    std::vector<char> shares, id, result;
    if (!ReadKey(kSettingsFile, "usbbkpshares", &shares, cbShares)) return 0;
    // An empty "usbbkpshares" is replaced by every local share, joined by commas.
    if (shares[0] == '\0') JoinLocalShares(&shares);
    if (!ReadKey(kSettingsFile, "usbbkpid", &id, 28)) return 0;
    if (!ReadKey(kSettingsFile, "usbbkpresult", &result, 64)) return 0;
    std::string lastTime = LastBackupTime(id.data());

    // The fields point into the local vectors and strings, which stay alive until
    // ORBOLocalBkpConfSetOne returns.
    ORBOLocalBkpConf conf {};
    conf.destType = ORBO_BKP_DEST_USBBKP;
    conf.fIncrBkp = 0;
    conf.szSetName = const_cast<char*>(kUsbSetName);
    conf.szDestId = id.data();
    conf.szDestShare = const_cast<char*>("usbbackup");
    conf.szShares = shares.data();
    conf.szApps = const_cast<char*>("");
    conf.szLastBkpTime = lastTime.data();
    conf.szLastBkpResult = result.data();
    // On failure the step returns before the old keys are removed, so the USB settings and their
    // schedule stay as they were.
    if (ORBOLocalBkpConfSetOne(nullptr, &conf) != 0) {
        Logf(kLogErr, "%s:%d ORBOLocalBkpConfSetOne() failed!! orboerr=[0x%04X]", __FILE_NAME__,
             __LINE__, OBLIBLastErrorGet());
        return 0;
    }
    // A null value with prefix match removes each old key's line. A failure is logged and the step
    // still goes on.
    for (const char* key : {"usbbkpshares", "usbbkpid", "usbbkpresult"}) {
        const std::string prefix = std::string(key) + "=";
        if (OBLIBFileSetLine(kSettingsFile, prefix.c_str(), nullptr, OP_FIND_PREFIX) < 0) {
            Logf(kLogErr, "%s:%d File to remove the line [%s]!! szFile=[%s],  orboerr=[0x%04X]",
                 __FILE_NAME__, __LINE__, key, kSettingsFile, OBLIBLastErrorGet());
        }
    }
    // The schedule is moved last, only after the new set has been written.
    MoveUsbBackupSchedule();
    return 0;
}

int MigrateNetBackupSets() {
    void* list = nullptr;
    // Even when the listing fails, the folder pass below still runs.
    if (ORBOBackupConfGetAll(&list, BACKUP_TYPE_NETBKP) < 0) {
        Logf(kLogErr,
             "%s:%d ORBOBackupConfGetAll() failed!! bkptype=[BACKUP_TYPE_NETBKP], "
             "orboerr=[0x%04X]",
             __FILE_NAME__, __LINE__, OBLIBLastErrorGet());
    } else if (list != nullptr) {
        for (ORBONetBkpConf** set = static_cast<ORBONetBkpConf**>(list); *set != nullptr; ++set) {
            // Each set is copied and written again under its own name, with szShares set to that
            // name. The copy's other pointers still point into the list.
            ORBONetBkpConf conf = **set;
            std::string name = conf.szSetName;
            conf.szShares = name.data();
            if (ORBONetBkpConfSetOne(name.c_str(), &conf) != 0) {
                Logf(kLogErr, "%s:%d ORBONetBkpConfSetOne() failed!! szOldBkpset=[%s], "
                     "orboerr=[0x%04X]",
                     __FILE_NAME__, __LINE__, name.c_str(), OBLIBLastErrorGet());
            }
        }
        // Freed only after the loop, because each copy's pointers point into the list's entries.
        ORBOBackupConfFree(list, BACKUP_TYPE_NETBKP);
    }
    DIR* dir = opendir(Resolve(kNetBackupRoot).c_str());
    if (dir == nullptr) return 0;
    // Each entry except "." and ".." is tried, files included. MoveConfigBackup returns quietly
    // when the entry holds no "configbackup.dss".
    while (struct dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        MoveConfigBackup(e->d_name);
    }
    closedir(dir);
    return 0;
}
