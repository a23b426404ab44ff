// The network and service setting steps: FTP passive ports, rsync daemon files, code-page and
// language keys, jumbo-frame keys, obsolete files, the saved writable configuration and the
// crontab cleanup.
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "context.h"
#include "execute.h"
#include "migration/durable_file.h"
#include "migration/steps.h"
#include "oblib_error.h"
#include "oblib_file.h"
#include "oblib_file_line.h"
#include "oblib_string.h"
#include "orbo/platform.h"
#include "orbo/shell.h"
#include "orbo/sysroot.h"
#include "orbo_board.h"
#include "settings_files.h"

namespace {

using orbo::platform::kLogDebug;
using orbo::platform::kLogErr;
using orbo::platform::kLogWarning;
using orbo::platform::Logf;
using orbo::sysroot::Resolve;

constexpr const char* kRsyncdConf = "/etc/rsyncd.conf";
constexpr const char* kRsyncdSecrets = "/etc/rsyncd.secrets";
constexpr const char* kCrontab = "/etc/crontab";
// Writes a key as key="value" and a newline; every OBLIBFileSetKeyValue call here passes it.
constexpr const char* kKeyFormat = "%s=\"%s\"\n";
// Logged in place of __func__ by RemoveObsolete and RunSaveCommand, so their lines name the config
// update rather than the helper.
constexpr const char* kUpdateConfig = "UPDTUpdateConfig";
// The rsync secrets belong to root and group 25 and are readable by that group only.
constexpr gid_t kRsyncSecretsGroup = 25;

// A settings key's value ("" when missing or unreadable), read into `cb` bytes.
std::string Setting(const char* key, int cb) {
    // The value lands in a zero-filled buffer of cb bytes; a read result of 0 or below gives "",
    // which callers treat as a missing key, and the resize trims the buffer to the string written.
    std::string value(static_cast<size_t>(cb), '\0');
    if (OBLIBFileGetKeyValue(kSettingsFile, key, value.data(), cb, 0) <= 0) return "";
    value.resize(std::strlen(value.c_str()));
    return value;
}

void SetSecretsMode(const std::string& real) {
    // A failed chmod skips the chown; either failure gives one log line naming the appliance path,
    // not the resolved one, and the caller goes on.
    if (chmod(real.c_str(), 0640) != 0 || chown(real.c_str(), 0, kRsyncSecretsGroup) != 0) {
        Logf(kLogErr, "%s:%d(%s) Failed to set the mode of [%s], errno=(%d)[%s]", __FILE_NAME__,
             __LINE__, __func__, kRsyncdSecrets, errno, std::strerror(errno));
    }
}

// Removes an obsolete file; a file that is already gone is no failure. Any other failure is
// logged as "<what>, errno=(N)[text]" and gives -1. `what` is "Failed to update [path]" unless
// the step names its own text.
int RemoveObsolete(const char* path, const char* what = nullptr) {
    // A file already gone counts as removed, so running a step again after an earlier run still
    // succeeds.
    if (OBLIBFileRemove(path) == 0 || errno == ENOENT) return 0;
    int err = errno;
    std::string text = what != nullptr ? what : std::string("Failed to update [") + path + "]";
    Logf(kLogErr, "%s:%d(%s) %s, errno=(%d)[%s]", __FILE_NAME__, __LINE__, kUpdateConfig,
         text.c_str(), err, std::strerror(err));
    return -1;
}

// Runs one command line of step 19 through the shell. 0, or -1 (logged).
int RunSaveCommand(const std::string& cmd) {
    int status = orbo::shell::Run(cmd);
    if (status == 0) return 0;
    int err = errno;
    Logf(kLogErr, "%s:%d(%s) Failed to execute szCmd=[%s], errno=(%d)[%s]", __FILE_NAME__, __LINE__,
         kUpdateConfig, cmd.c_str(), err, std::strerror(err));
    return -1;
}

// Drops the crontab lines that the basic regular expression `pattern` matches (as grep -v
// would), rewriting the crontab beside itself. A missing crontab stays missing; a crontab
// without such lines is not rewritten. False when it could not be read or rewritten.
bool DropCrontabLines(const char* pattern) {
    const std::string real = Resolve(kCrontab);
    struct stat st {};
    std::string text;
    // stat supplies the owner, group and mode the rewrite copies; a missing crontab is a success,
    // any other stat error a failure.
    if (stat(real.c_str(), &st) != 0) return errno == ENOENT;
    if (!UPDTReadWholeFile(real, &text)) return false;
    regex_t re;
    // REG_NOSUB because only match or no match matters; without REG_EXTENDED the pattern is basic,
    // so "\*" matches a literal asterisk.
    if (regcomp(&re, pattern, REG_NOSUB) != 0) return false;
    std::string kept;
    bool dropped = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        // end takes in the newline; a last line without one runs to the end of the text, and line
        // is never empty since pos < end.
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        // The match sees the line without its newline, as grep would, while a kept line keeps it.
        // Example: "a\nvacuumdb x\nb" with pattern "vacuumdb" leaves "a\nb".
        std::string body = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
        if (regexec(&re, body.c_str(), 0, nullptr, 0) == 0)
            dropped = true;
        else
            kept += line;
        pos = end;
    }
    regfree(&re);
    // The crontab is rewritten only when a line was dropped, and then with its old owner, group
    // and mode.
    return !dropped || UPDTReplaceFile(real, kept, st) == 0;
}

// One key of step 27: reset to `fallback` when its "jpn" does not fit the region.
void FixLanguageKey(const char* key, const char* fallback, bool regionM) {
    // Only the value "jpn" counts: the key is reset on a unit outside region M that has "jpn", and
    // on a region-M unit whose key is not "jpn".
    const bool jpn = OBLIBFileKeyValueIs(kSettingsFile, key, "jpn") == 1;
    if (jpn == regionM) return;
    if (ORBOINFOSetKeyValue(key, fallback) != 0) {
        Logf(kLogErr, "%s:%d Failed to set %s to orboinfo. orboerr=0x%04X", __FILE_NAME__, __LINE__,
             key, OBLIBLastErrorGet());
    }
}

// The language codes of the code-page table: a value that already is one was converted by an
// earlier run and is kept.
constexpr const char* kLanguageCodes[] = {"plk", "rus", "jpn", "chs", "krn", "cht", "trk", "enu"};

void ConvertCodepageKey(const char* key) {
    // Eight bytes hold a code-page number or a three-letter code; a missing or empty key is taken
    // as "850", which maps to "enu".
    char value[8] = {};
    if (OBLIBFileGetKeyValue(kSettingsFile, key, value, sizeof value, 0) <= 0 || value[0] == '\0') {
        std::snprintf(value, sizeof value, "850");
    }
    // A value that already is a language code is left alone, so a second run changes nothing.
    for (const char* code : kLanguageCodes) {
        if (std::strcmp(value, code) == 0) return;
    }
    // atoi gives 0 for a value that is not a number, which maps to "enu". Example: "936" becomes
    // "chs", "1254" becomes "trk".
    const char* code = UPDTCodepageLanguage(std::atoi(value));
    if (ORBOINFOSetKeyValue(key, code) != 0) {
        Logf(kLogErr, "%s (%d) Failed to set key [%s] to value [%s]", __FILE_NAME__, __LINE__, key,
             code);
    }
}

}  // namespace

const char* UPDTCodepageLanguage(int codepage) {
    // Only the seven code pages listed get their own code; 850, 0 and every other value fall to
    // "enu".
    switch (codepage) {
        case 852:
            return "plk";
        case 866:
            return "rus";
        case 932:
            return "jpn";
        case 936:
            return "chs";
        case 949:
            return "krn";
        case 950:
            return "cht";
        case 1254:
            return "trk";
        default:
            return "enu";
    }
}

int UpdateFTPPassivePortRange() {
    char low[128] = {}, high[128] = {};
    // A negative read result fails the step, and step 1 carries a stop code, so that failure ends
    // the update before the flash.
    if (OBLIBFileGetKeyValue(kSettingsFile, "ftplowport", low, sizeof low, 0) < 0) {
        Logf(kLogErr, "%s:%d(%s) OBLIBFileGetKeyValue(SZF_ORBO_INFO, SZK_FTP_LOW_PORT) fail",
             __FILE_NAME__, __LINE__, __func__);
        return -1;
    }
    if (OBLIBFileGetKeyValue(kSettingsFile, "ftphighport", high, sizeof high, 0) < 0) {
        Logf(kLogErr, "%s:%d(%s) OBLIBFileGetKeyValue(SZF_ORBO_INFO, SZK_FTP_HIGH_PORT) fail",
             __FILE_NAME__, __LINE__, __func__);
        return -1;
    }
    const long long lowPort = std::strtoll(low, nullptr, 10);
    const long long highPort = std::strtoll(high, nullptr, 10);
    // The range is capped at 128 ports by moving the high port: 50000 to 50999 gives ftphighport
    // 50127; a high port below the low one is left alone.
    if (highPort - lowPort <= 127) return 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", lowPort + 127);
    if (ORBOINFOSetKeyValue("ftphighport", buf) != 0) {
        Logf(kLogErr, "%s:%d(%s) ORBOINFOSetKeyValue(SZK_FTP_HIGH_PORT, szBuf=[%s]) fail",
             __FILE_NAME__, __LINE__, __func__, buf);
        return -1;
    }
    return 0;
}

int UpdateRsyncdConf() {
    char line[64] = {};
    // A negative result skips rsyncd.conf entirely; 0 makes the step add "use chroot = no" after
    // the "lock file =" line, and the mode is set only when that line is there or was added.
    int found = OBLIBFileGetLine(kRsyncdConf, "use chroot = no", line, sizeof line, 0);
    if (found >= 0) {
        bool modeDue = true;
        if (found == 0 &&
            OBLIBFileAddLine(kRsyncdConf, "lock file =", "use chroot = no", OP_ADD_AFTER) < 0) {
            Logf(kLogErr,
                 "%s %s(%d) : OBLIBFileAddLine(szFile=[%s] szKey=[%s] szLine=[%s] "
                 "flag=OP_FIND_PREFIX) fail",
                 __FILE_NAME__, __func__, __LINE__, kRsyncdConf, "lock file =", "use chroot = no");
            modeDue = false;
        }
        if (modeDue && chmod(Resolve(kRsyncdConf).c_str(), 0644) != 0) {
            Logf(kLogErr, "%s:%d(%s) Failed to set the mode of [%s], errno=(%d)[%s]", __FILE_NAME__,
                 __LINE__, __func__, kRsyncdConf, errno, std::strerror(errno));
        }
    }
    // The secrets file gets its mode and owner whatever happened to rsyncd.conf, and the step
    // always returns 0, so it never counts as failed.
    SetSecretsMode(Resolve(kRsyncdSecrets));
    return 0;
}

int CheckAndUpdateRsyncdSecrets() {
    const std::string real = Resolve(kRsyncdSecrets);
    std::string text;
    struct stat st {};
    // stat supplies owner, group and mode for the replacement; an unreadable file is logged and
    // the step still succeeds.
    if (stat(real.c_str(), &st) != 0 || !UPDTReadWholeFile(real, &text)) {
        Logf(kLogErr, "%s (%s):%d fail to open [%s]! errno=%d/%m", __FILE_NAME__, __func__,
             __LINE__, kRsyncdSecrets, errno);
        return 0;
    }
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Skips the newline; after a last line without one, pos passes the size and ends the loop.
        pos = end + 1;
        // Lines whose trimming fails, that have no "|" or whose value cannot be encoded are not
        // carried into the rewritten file.
        if (OBLIBStrTrimSpace(line.data(), nullptr) < 0) {
            Logf(kLogErr, "%s (%s):%d OBLIBStrTrimSpace() failed! szInput[%s], errno=[0x%04X]",
                 __FILE_NAME__, __func__, __LINE__, line.c_str(), OBLIBLastErrorGet());
            continue;
        }
        line.resize(std::strlen(line.c_str()));
        const size_t bar = line.find('|');
        if (bar == std::string::npos) continue;
        const std::string head = line.substr(0, bar);
        const std::string value = line.substr(bar + 1);
        std::string decoded(value.size() + 1, '\0');
        int cbDecoded = static_cast<int>(decoded.size());
        // A value that already decodes as Base64 is kept unchanged, so a second run leaves the
        // file alone; any other value is encoded.
        if (OBLIBBase64Decode(value.c_str(), static_cast<int>(value.size()), decoded.data(),
                              &cbDecoded) == 1) {
            Logf(kLogDebug, "%s (%s):%d value of %zu bytes is Base64 of %d bytes", __FILE_NAME__,
                 __func__, __LINE__, value.size(), cbDecoded);
            out += head + "|" + value + "\n";
            continue;
        }
        const char* encoded =
            SzBase64EncodeOneLine(value.c_str(), static_cast<int>(value.size()) + 1);
        if (encoded == nullptr) {
            // The account alone: the password hash after its ":" is never logged.
            Logf(kLogErr, "%s (%s):%d SzBase64EncodeOneLine() failed! inputBuf(auth:secret) = [%s]",
                 __FILE_NAME__, __func__, __LINE__, head.substr(0, head.find(':')).c_str());
            continue;
        }
        Logf(kLogDebug, "%s (%s):%d value of %zu bytes encoded in %zu", __FILE_NAME__, __func__,
             __LINE__, value.size(), std::strlen(encoded));
        out += head + "|" + encoded + "\n";
    }
    // Kept lines are rebuilt trimmed and ended by "\n", so a file differing only in spacing or a
    // final newline is still rewritten.
    if (out == text) return 0;  // already in the current form
    // A failed replacement leaves the old file, is logged as a warning, and does not fail the
    // step.
    if (UPDTReplaceFile(real, out, st) != 0) {
        Logf(kLogWarning, "%s (%s):%d rename %s file failed! errno=%d/%m", __FILE_NAME__, __func__,
             __LINE__, kRsyncdSecrets, errno);
        return 0;
    }
    SetSecretsMode(real);
    return 0;
}

int UpdateCodepageKeys() {
    ConvertCodepageKey("codepage");
    ConvertCodepageKey("codepage_mediaservice");
    OBLIBFileRemoveKey(kSettingsFile, "codepage_apple");
    return 0;
}

int RemoveAtalkRc() {
    return RemoveObsolete("/usr/orbo/etc/rc.atalk");
}

int RemovePapdConf() {
    return RemoveObsolete("/usr/orbo/etc/papd.conf");
}

int RemoveProfile() {
    return RemoveObsolete("/etc/profile", "Failed to remove /etc/profile");
}

int RemoveJumboFrameRc() {
    return RemoveObsolete("/usr/orbo/etc/rc.d/S78JumboFrame.sh",
                          "Failed to remove /usr/orbo/etc/rc.d");
}

int RemoveManutilConf() {
    return RemoveObsolete("/usr/orbo/etc/manutil.conf");
}

int SaveWriteableConfig() {
    int result = 0;
    // A failed removal marks the result but does not stop the copy.
    if (RemoveObsolete("/etc/rc", "Failed to remove /etc/rc") < 0) result = -1;
    if (RemoveObsolete("/etc/fstab", "Failed to remove /etc/fstab") < 0) result = -1;
    // The copy lands in "s@vedconfig" on the data volume named in the update context.
    const std::string saved = std::string(gUpdateContext.szVolume) + "/s@vedconfig";
    // Not into a folder someone else chose: a link or another user's folder there goes aside.
    if (UPDTClearFixedName(saved, true) != 0) return -1;
    // The volume reaches the shell only as one quoted word; the globs stay outside the quotes.
    const std::string folder = UPDTShellPath(saved);
    if (RunSaveCommand(UPDTShellPath("/bin/mkdir") + " -p " + folder) < 0) result = -1;
    // cp -a keeps modes, owners and times; an empty source folder leaves its glob unexpanded, so
    // cp fails and the step gives -1.
    if (RunSaveCommand(UPDTShellPath("/bin/cp") + " -a " + UPDTShellPath("/writeable/configs") +
                       "/* " + UPDTShellPath("/writeable/logs") + "/* " + folder) < 0) {
        result = -1;
    }
    return result;
}

int RemovePhpIni() {
    (void)RemoveObsolete("/usr/orbo/etc/php.ini", "Failed to remove /usr/orbo/etc/php.ini");
    return 0;
}

int CleanCrontab() {
    // Each pattern is its own read and rewrite pass; failures are only logged.
    if (!DropCrontabLines("vacuumdb")) {
        Logf(kLogErr, "%s(%d) Failed to remove vacuumdb from crontab.", __func__, __LINE__);
    }
    // In the regular expression "\*" is a literal asterisk, while each "." matches any character.
    if (!DropCrontabLines("/bin/rm -f /var/log/\\*.html")) {
        Logf(kLogErr, "%s(%d) Failed to remove \"rm -f /var/log/\\*.html\" from crontab.", __func__,
             __LINE__);
    }
    return 0;
}

int FixMtuValue() {
    const std::string value = Setting("MTUValue", 32);
    // Only 4074 becomes 4000 and 9000 becomes 8000; any other value, or a missing key, is left as
    // it is.
    const char* mapped = value == "4074" ? "4000" : value == "9000" ? "8000" : nullptr;
    if (mapped != nullptr &&
        OBLIBFileSetKeyValue(kSettingsFile, "MTUValue", mapped, kKeyFormat) < 0) {
        Logf(kLogErr, "%s(%d) Failed to update MTUValue in /etc/orboinfo.conf.", __func__,
             __LINE__);
    }
    return 0;
}

int MoveMtuToEth0() {
    // Step 22 comes first in the table, so a value it mapped is what moves to eth0_mtu.
    const std::string value = Setting("MTUValue", 32);
    if (!value.empty() &&
        OBLIBFileSetKeyValue(kSettingsFile, "eth0_mtu", value.c_str(), kKeyFormat) < 0) {
        Logf(kLogErr, "%s(%d) Failed to update MTUValue in /etc/orboinfo.conf.", __func__,
             __LINE__);
    }
    // MTUValue is removed even when writing eth0_mtu failed or the value was empty.
    OBLIBFileRemoveKey(kSettingsFile, "MTUValue");
    return 0;
}

int FixLanguageKeys() {
    // 77 ('M'): region M; 0, or -1 for an unreadable serial: not region M.
    const bool regionM = ORBOSerialRegionGet() == 77;
    FixLanguageKey("language", "def", regionM);
    FixLanguageKey("maillang", "enu", regionM);
    FixLanguageKey("codepage", "enu", regionM);
    return 0;
}

int CopyBond0Mtu() {
    // An empty or missing eth0_mtu leaves bond0_mtu unset; a failed write is logged and the step
    // still succeeds.
    const std::string value = Setting("eth0_mtu", 32);
    if (!value.empty() &&
        OBLIBFileSetKeyValue(kSettingsFile, "bond0_mtu", value.c_str(), kKeyFormat) < 0) {
        Logf(kLogErr, "%s:%d Failed to update [%s] in /etc/orboinfo.conf.", __FILE_NAME__, __LINE__,
             "bond0_mtu");
    }
    return 0;
}
