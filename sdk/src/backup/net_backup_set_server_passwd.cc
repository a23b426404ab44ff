// ORBONetBackupSetServerPasswd: keeps the rsync daemon's account list and secrets file in step
// with one network-backup account, with the daemon stopped meanwhile.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "backup/rsyncd.h"
#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/file_rewrite.h"
#include "files/line_match.h"
#include "oblib_file_line.h"
#include "oblib_unicode.h"
#include "orbo/platform.h"
#include "orbo_backup.h"
#include "orbo_board.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

constexpr const char kAuthUsersKey[] = "auth users =";
constexpr const char kAuthUsersPrefix[] = "auth users = ";
constexpr const char kSecretsFileLine[] = "secrets file = /etc/rsyncd.secrets";
// The daemon is given this long to let go of its port before it is started again.
constexpr unsigned kRestartPauseSeconds = 2;

struct Change {
    int action;
    std::string old_name;  // daemon names ("admin" is "root"); empty when not given
    std::string new_name;
    const char* passwd;
};

bool IsAccountName(const char* s) {
    return s != nullptr && s[0] != '\0' && std::strpbrk(s, "\r\n:,") == nullptr;
}

bool IsCredential(const char* s) { return s != nullptr && std::strpbrk(s, "\r\n") == nullptr; }

std::string_view TrimBlanks(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The index of `name` in `users` ignoring case, or -1.
int FindUser(const std::vector<std::string>& users, const std::string& name) {
    for (size_t i = 0; i < users.size(); ++i) {
        if (OBLIBUnicodeUTF8StrCaseCmp(users[i].c_str(), name.c_str()) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Applies the change to the account list; false when the list stays as it is.
bool ChangeUsers(const Change& c, std::vector<std::string>* users) {
    const int old_at = c.old_name.empty() ? -1 : FindUser(*users, c.old_name);
    const int new_at = c.new_name.empty() ? -1 : FindUser(*users, c.new_name);
    switch (c.action) {
        case NETBKP_ACTION_ADD:
            if (new_at >= 0) return false;
            users->push_back(c.new_name);
            return true;
        case NETBKP_ACTION_MODIFY:
            if (old_at >= 0 && (new_at < 0 || new_at == old_at)) {
                if ((*users)[static_cast<size_t>(old_at)] == c.new_name) return false;
                (*users)[static_cast<size_t>(old_at)] = c.new_name;
            } else if (old_at >= 0) {
                // The new name is listed already: the old entry goes, nothing is listed twice.
                users->erase(users->begin() + old_at);
            } else if (new_at < 0) {
                users->push_back(c.new_name);
            } else {
                return false;
            }
            return true;
        default:
            if (old_at < 0) return false;
            users->erase(users->begin() + old_at);
            return true;
    }
}

// The lines of a text, each with its line end (the last one may have none).
std::vector<std::string> SplitLines(FILE* f, bool* failed) {
    std::vector<std::string> lines;
    LineReader reader(f);
    const char* line;
    size_t len;
    while (reader.Next(&line, &len)) lines.emplace_back(line, len);
    *failed = reader.error();
    return lines;
}

// Whether a line (its line end not counted) matches a key as OBLIBFileGetLine matches it.
bool LineMatches(const std::string& line, const char* key) {
    const std::string bare(WithoutLineEnd(line));
    return OBLIBFileLineMatch(bare.c_str(), key, 0) == 1;
}

// The daemon's configuration: the "auth users" line (however long the list grows) changed and
// the secrets file named, in one rewrite, so that a crash leaves the old file or the new one.
int UpdateRsyncdConf(const Change& c) {
    FileRewrite rw(RealPath(kRsyncdConf));
    int code = rw.OpenSource();
    bool failed = false;
    std::vector<std::string> lines;
    if (code == 0) {
        lines = SplitLines(rw.source(), &failed);
        if (failed) code = ERR_IO_FAILED;
    }
    if (code != 0) {
        Logf(kLogErr, "%s %s(%d): OBLIBFileGetLine(szStrFile=[%s], szKey=[auth users]) failed",
             __FILE_NAME__, __func__, __LINE__, kRsyncdConf);
        OBLIB_SET_ERROR(code);
        return -1;
    }
    bool changed = false;
    std::vector<std::string> appended;
    size_t at = 0;
    while (at < lines.size() && !LineMatches(lines[at], kAuthUsersKey)) ++at;
    if (at == lines.size()) {
        if (c.action != NETBKP_ACTION_DELETE) appended.push_back(kAuthUsersPrefix + c.new_name);
    } else {
        const std::string line(WithoutLineEnd(lines[at]));
        std::vector<std::string> users;
        std::string_view rest = std::string_view(line).substr(line.find('=') + 1);
        while (!rest.empty()) {
            const size_t comma = rest.find(',');
            const std::string_view user = TrimBlanks(rest.substr(0, comma));
            if (!user.empty()) users.emplace_back(user);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        if (ChangeUsers(c, &users)) {
            std::string joined = kAuthUsersPrefix;
            for (size_t i = 0; i < users.size(); ++i) {
                if (i > 0) joined += ',';
                joined += users[i];
            }
            lines[at] = joined + lines[at].substr(WithoutLineEnd(lines[at]).size());
            changed = true;
        }
    }
    bool named = false;
    for (const std::string& line : lines) named = named || LineMatches(line, kSecretsFileLine);
    if (!named) appended.push_back(kSecretsFileLine);
    if (!changed && appended.empty()) return 0;
    std::string text;
    for (const std::string& line : lines) text += line;
    if (!text.empty() && text.back() != '\n') text += '\n';
    for (const std::string& line : appended) text += line + "\n";
    code = rw.CreateTemp();
    if (code == 0) code = rw.Write(text);
    if (code == 0) code = rw.Commit();
    if (code != 0) {
        Logf(kLogErr, "%s %s(%d): rewriting %s failed", __FILE_NAME__, __func__, __LINE__,
             kRsyncdConf);
        OBLIB_SET_ERROR(code);
        return -1;
    }
    return 0;
}

// Gives the secrets file its owner and mode (0640, root, the daemon's group).
int SecureSecrets(const std::string& path) {
    if (chown(path.c_str(), kRsyncdSecretsUid, kRsyncdSecretsGid) != 0 ||
        chmod(path.c_str(), kRsyncdSecretsMode) != 0) {
        const int err = errno;
        Logf(kLogErr, "%s %s(%d): securing %s failed! error_code[%d]=[%s]", __FILE_NAME__,
             __func__, __LINE__, kRsyncdSecrets, err, std::strerror(err));
        OBLIB_SET_ERROR(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

// A new secrets file holding one line: the temporary file it is made in has its owner before
// the line is written and is never readable by others.
int CreateSecrets(const std::string& path, const std::string& line) {
    FileRewrite rw(path);
    int code = rw.CreateTempForNewFile(kRsyncdSecretsMode);
    if (code != 0) {
        const int err = errno;
        Logf(kLogErr, "%s %s(%d): ORBOFOpen(%s, \"w\") failed! error_code[%d]=[%s]",
             __FILE_NAME__, __func__, __LINE__, kRsyncdSecrets, err, std::strerror(err));
        OBLIB_SET_ERROR(code);
        return -1;
    }
    if (fchown(fileno(rw.temp()), kRsyncdSecretsUid, kRsyncdSecretsGid) != 0) code = ERR_WRITE_FAILED;
    if (code == 0) code = rw.Write(line + "\n");
    if (code == 0) code = rw.Commit();
    if (code != 0) {
        const int err = errno;
        Logf(kLogErr, "%s: %s(%d) - writing %s failed! error_code[%d]=[%s]", __FILE_NAME__,
             __func__, __LINE__, kRsyncdSecrets, err, std::strerror(err));
        OBLIB_SET_ERROR(code);
        return -1;
    }
    return 0;
}

// The account's secrets line.
int SetSecrets(const Change& c) {
    const std::string path = RealPath(kRsyncdSecrets);
    if (c.action == NETBKP_ACTION_DELETE) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && SecureSecrets(path) != 0) return -1;
        return NetBackupDelSecret(c.old_name.c_str());
    }
    const std::string line = c.new_name + ":" + c.passwd;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT) return CreateSecrets(path, line) == 0 ? SecureSecrets(path) : -1;
        Logf(kLogErr, "%s %s(%d): stat(%s) failed! error_code[%d]=[%s]", __FILE_NAME__, __func__,
             __LINE__, kRsyncdSecrets, err, std::strerror(err));
        OBLIB_SET_ERROR(ERR_STAT_FAILED);
        return -1;
    }
    // The file is made private before it takes the new line: a rewrite copies its mode.
    if (SecureSecrets(path) != 0) return -1;
    // The line replaced is the old name's on a rename, else the account's own (an account
    // added again keeps one line). A line the new name already had goes first: the daemon takes
    // the first line of a name, and a stale credential must not stay valid.
    const std::string key = (c.old_name.empty() ? c.new_name : c.old_name) + ":";
    int rc = 1;
    if (!c.old_name.empty() && c.old_name != c.new_name) {
        rc = OBLIBFileSetLine(kRsyncdSecrets, (c.new_name + ":").c_str(), nullptr, OP_FIND_PREFIX);
    }
    if (rc >= 0) rc = OBLIBFileSetLine(kRsyncdSecrets, key.c_str(), line.c_str(), OP_FIND_PREFIX);
    if (rc == 0) rc = OBLIBFileAddLine(kRsyncdSecrets, nullptr, line.c_str(), OP_ADD_AFTER);
    if (rc != 1) {
        if (c.old_name.empty()) {
            Logf(kLogErr, "%s %s(%d):can not add %s's password", __FILE_NAME__, __func__, __LINE__,
                 c.new_name.c_str());
        } else {
            Logf(kLogErr, "%s %s(%d):can not set %s's password", __FILE_NAME__, __func__, __LINE__,
                 c.new_name.c_str());
        }
        return -1;
    }
    return SecureSecrets(path);
}

int RunDaemonScript(const char* verb) {
    return OBLIBProcExec(kRsyncdScript, verb, nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" int ORBONetBackupSetServerPasswd(const char* szOldName, const char* szNewName,
                                            const char* szPasswd, int action) {
    return Guarded(-1, [&]() -> int {
        bool ok = false;
        switch (action) {
            case NETBKP_ACTION_ADD:
                ok = IsAccountName(szNewName) && IsCredential(szPasswd);
                break;
            case NETBKP_ACTION_MODIFY:
                ok = IsAccountName(szOldName) && IsAccountName(szNewName) && IsCredential(szPasswd);
                break;
            case NETBKP_ACTION_DELETE:
                ok = IsAccountName(szOldName);
                break;
            default:
                break;
        }
        if (!ok) {
            Logf(kLogErr, "%s %s(%d) : bad parameters", __FILE_NAME__, __func__, __LINE__);
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        Change c{action, {}, {}, szPasswd};
        if (action != NETBKP_ACTION_ADD) c.old_name = RsyncAccount(szOldName);
        if (action != NETBKP_ACTION_DELETE) c.new_name = RsyncAccount(szNewName);

        // A hold left by a killed change is taken over: this change starts the daemon again.
        RsyncdHold hold;
        if (hold.RunShared(kRsyncdScript, "stop") != 0) {
            Logf(kLogErr, "%s %s(%d): failed to stop S84rsyncd.sh.", __FILE_NAME__, __func__,
                 __LINE__);
        }
        int rc = UpdateRsyncdConf(c);
        if (rc == 0) rc = SetSecrets(c);
        // Backups to this appliance go on whether or not the change was made: the daemon is
        // started again in both cases (the error of a failed change stays the one recorded).
        const int saved = OBLIBLastErrorGet();
        for (unsigned left = kRestartPauseSeconds; left > 0;) left = sleep(left);
        if (RunDaemonScript("start") != 0) {
            Logf(kLogErr, "%s:%d(%s): failed to start S84rsyncd.sh.", __FILE_NAME__, __LINE__,
                 __func__);
            if (rc != 0) OBLIBLastErrorSetCode(saved);
        }
        return rc == 0 ? 0 : -1;
    });
}
