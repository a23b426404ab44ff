// The migration table, the flags from the installed build number, and the step runner.
#include "migration/migration.h"

#include <climits>
#include <cstring>

#include "context.h"
#include "migration/steps.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "orbo_net.h"
#include "progress.h"
#include "settings_files.h"

namespace {

using enum MigrationPoint;

// The files the steps change (appliance paths), each list ended by a null pointer.
constexpr const char* kSettings[] = {kSettingsFile, nullptr};
constexpr const char* kRsyncFiles[] = {"/etc/rsyncd.conf", "/etc/rsyncd.secrets", nullptr};
constexpr const char* kRsyncSecrets[] = {"/etc/rsyncd.secrets", nullptr};
constexpr const char* kAtalkRc[] = {"/usr/orbo/etc/rc.atalk", nullptr};
constexpr const char* kPapdConf[] = {"/usr/orbo/etc/papd.conf", nullptr};
constexpr const char* kProfile[] = {"/etc/profile", nullptr};
constexpr const char* kJumboFrameRc[] = {"/usr/orbo/etc/rc.d/S78JumboFrame.sh", nullptr};
constexpr const char* kManutilConf[] = {"/usr/orbo/etc/manutil.conf", nullptr};
constexpr const char* kWriteableConfig[] = {"/etc/rc", "/etc/fstab", nullptr};
constexpr const char* kPhpIni[] = {"/usr/orbo/etc/php.ini", nullptr};
constexpr const char* kCrontab[] = {"/etc/crontab", nullptr};
constexpr const char* kGroup[] = {"/etc/group", nullptr};
constexpr const char* kPasswd[] = {"/etc/passwd", nullptr};
constexpr const char* kUserConf[] = {"/etc/orbouser.conf", nullptr};
constexpr const char* kAccounts[] = {"/etc/group", "/etc/passwd", "/etc/shadow", nullptr};
constexpr const char* kUsbBackup[] = {kSettingsFile, "/etc/orbolocalbkp.conf", "/etc/crontab",
                                      nullptr};
constexpr const char* kNetBackupSets[] = {"/etc/orbonetbkp.conf", nullptr};
// A new account goes through the user operations: besides the account files they keep the
// per-user settings, the SMB passwords and (for renames) the share lists, the FTP chroot list,
// the rsync credentials and the AppleTalk guest setting in step. The caches under /tmp are
// rebuilt from these text files.
constexpr const char* kFtpAccounts[] = {"/etc/group",
                                        "/etc/passwd",
                                        "/etc/shadow",
                                        "/etc/orbouser.conf",
                                        "/usr/orbo/etc/private/smbpasswd",
                                        "/usr/orbo/etc/smb.conf",
                                        "/usr/orbo/etc/ftpchroot.conf",
                                        "/etc/rsyncd.conf",
                                        "/etc/rsyncd.secrets",
                                        "/etc/orbonetbkp.conf",
                                        kSettingsFile,
                                        nullptr};

constexpr uint32_t kDatabaseFlags =
    kFlagPhotoDbAlterColumns | kFlagPhotoDbVideoTables | kFlagDropMediaServerDb | kFlagDumpPgsqlDb;

// The steps in the order in which they run. Step 6 also moves each network backup
// destination's "configbackup.dss" into its "@app" folder on the volume: backup data, not
// configuration, so it is not in the snapshot.
constexpr MigrationStep kSteps[] = {
    {1, kFlagUpdateFtpPortRange, kBeforeFlash, UpdateFTPPassivePortRange, kUpdtErrFtpPortRange,
     kSettings, true},
    {2, kFlagUpdateRsyncdConf, kBeforeFlash, UpdateRsyncdConf, 0, kRsyncFiles, true},
    {3, kFlagUpdateRsyncdSecrets, kBeforeFlash, CheckAndUpdateRsyncdSecrets, 0, kRsyncSecrets,
     true},
    {4, kFlagUpdateSmmspGroup, kBeforeFlash, UpdateSmmspGroup, 0, kGroup, true},
    {5, kFlagMigrateUsbBackup, kBeforeFlash, MigrateUsbBackup, 0, kUsbBackup, true},
    {6, kFlagMigrateNetBackupSets, kBeforeFlash, MigrateNetBackupSets, 0, kNetBackupSets, true},
    {7, kFlagUpdateCodepageKeys, kBeforeFlash, UpdateCodepageKeys, 0, kSettings, true},
    {8, kFlagChmodPhotoEaDir, kAfterFlash, ChmodPhotoEaDir, 0, nullptr, false},
    {12, kDatabaseFlags, kAfterFlash, UpgradeDatabases, 0, nullptr, false},
    {13, kFlagRemoveAtalkRc, kUpdateConfig, RemoveAtalkRc, 0, kAtalkRc, true},
    {14, kFlagRemovePapdConf, kUpdateConfig, RemovePapdConf, 0, kPapdConf, true},
    {15, kFlagAddFtpAccount, kUpdateConfig, AddFtpSystemAccounts, 0, kFtpAccounts, true},
    {16, kFlagRemoveProfile, kUpdateConfig, RemoveProfile, 0, kProfile, true},
    {17, kFlagRemoveJumboFrameRc, kUpdateConfig, RemoveJumboFrameRc, 0, kJumboFrameRc, true},
    {18, 0, kUpdateConfig, RemoveManutilConf, 0, kManutilConf, true},
    {19, kFlagSaveWriteableConfig, kUpdateConfig, SaveWriteableConfig, 0, kWriteableConfig, true},
    {20, 0, kUpdateConfig, RemovePhpIni, 0, kPhpIni, true},
    {21, 0, kUpdateConfig, CleanCrontab, 0, kCrontab, true},
    {22, kFlagFixMtuValue, kUpdateConfig, FixMtuValue, 0, kSettings, true},
    {23, kFlagMoveMtuToEth0, kUpdateConfig, MoveMtuToEth0, 0, kSettings, true},
    {24, kFlagRewritePasswdHome, kUpdateConfig, RewritePasswdHome, 0, kPasswd, true},
    {25, kFlagCreateUserConf, kUpdateConfig, CreateUserConf, 0, kUserConf, true},
    {26, kFlagAddMailUsers, kUpdateConfig, AddMailAccounts, 0, kAccounts, true},
    {27, kFlagFixLanguageKeys, kUpdateConfig, FixLanguageKeys, 0, kSettings, true},
    {28, kFlagCopyBond0Mtu, kUpdateConfig, CopyBond0Mtu, 0, kSettings, true},
};

// One build gate: the flag is set for low <= b <= high.
struct BuildGate {
    uint32_t flag;
    int low;
    int high;
};

constexpr int kAny = INT_MIN;

// The gates in their order of evaluation.
constexpr BuildGate kGates[] = {
    {kFlagRemoveAtalkRc, kAny, 107},        {kFlagRemovePapdConf, kAny, 210},
    {kFlagAddFtpAccount, kAny, 229},        {kFlagRemoveProfile, kAny, 250},
    {kFlagRemoveJumboFrameRc, kAny, 251},   {kFlagFixMtuValue, kAny, 308},
    {kFlagUpdateFtpPortRange, kAny, 659},   {kFlagPhotoDbAlterColumns, 401, 424},
    {kFlagPhotoDbVideoTables, 401, 481},    {kFlagDropMediaServerDb, kAny, 620},
    {kFlagUpdateRsyncdConf, kAny, 483},     {kFlagDumpPgsqlDb, kAny, 537},
    {kFlagMoveMtuToEth0, kAny, 547},        {kFlagUpdateRsyncdSecrets, kAny, 552},
    {kFlagUpdateSmmspGroup, kAny, 555},     {kFlagMigrateUsbBackup, kAny, 681},
    {kFlagChmodPhotoEaDir, kAny, 702},      {kFlagRewritePasswdHome, kAny, 770},
    {kFlagCreateUserConf, kAny, 770},       {kFlagAddMailUsers, kAny, 775},
    {kFlagMigrateNetBackupSets, kAny, 770}, {kFlagUpdateCodepageKeys, kAny, 807},
    {kFlagFixLanguageKeys, kAny, 826},
};

// The last build that may need bond0's MTU copied from eth0.
constexpr int kLastBuildWithoutBond0Mtu = 842;

// The unit's one active interface (up, neither loopback, point-to-point nor a bonding slave)
// is bond0, and the settings have no "bond0_mtu" yet.
bool LoneBondWithoutMtu() {
    ORBO_NET_IF entries[8] = {};
    if (ORBONetIfEnum(entries, 8, kNetIfNoBondSlaves) != 1) return false;
    if (std::strcmp(entries[0].szName, "bond0") != 0) return false;
    char value[32] = {};
    return OBLIBFileGetKeyValue(kSettingsFile, "bond0_mtu", value, sizeof value, 0) == 0;
}

}  // namespace

std::span<const MigrationStep> UPDTMigrationSteps() {
    return kSteps;
}

bool UPDTStepDue(const MigrationStep& step) {
    return step.flags == 0 || (gUpdateContext.migrationFlags & step.flags) != 0;
}

void UPDTSetConfigFlags(int build) {
    UpdateContext& ctx = gUpdateContext;
    for (const BuildGate& gate : kGates) {
        if (build >= gate.low && build <= gate.high) ctx.SetFlag(gate.flag);
    }
    if (build <= kLastBuildWithoutBond0Mtu && LoneBondWithoutMtu()) ctx.SetFlag(kFlagCopyBond0Mtu);
}

int UPDTRunMigrationPoint(MigrationPoint point) {
    int result = 0;
    for (const MigrationStep& step : kSteps) {
        if (step.point != point || !UPDTStepDue(step)) continue;
        const int status = step.run();
        // One line per step that ran, so the system log tells which steps a run made.
        orbo::platform::Logf(orbo::platform::kLogDebug, "%s(%d): migration step %d %s", __func__,
                             __LINE__, step.number, status == 0 ? "done" : "failed");
        if (status == 0) continue;
        if (step.stopCode != 0) return step.stopCode;
        result = -1;
    }
    return result;
}

int UPDTUpdateConfig() {
    return UPDTRunMigrationPoint(kUpdateConfig) == 0 ? 0 : -1;
}

void UPDTLogIrreversibleSteps() {
    for (const MigrationStep& step : kSteps) {
        if (step.undoable || step.point != kAfterFlash || !UPDTStepDue(step)) continue;
        orbo::platform::Logf(orbo::platform::kLogErr,
                             "%s(%d): the changes of migration step %d (databases, photo folders) "
                             "cannot be undone and stay",
                             __func__, __LINE__, step.number);
    }
}
