// The system account steps: the "smmsp" group member, the FTP and mail service accounts (with
// user-made accounts and groups of those names moved aside), the home folders of
// "/etc/passwd" and "/etc/orbouser.conf".
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "migration/durable_file.h"
#include "migration/steps.h"
#include "oblib_error.h"
#include "oblib_file.h"
#include "oblib_file_line.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo_group.h"
#include "orbo_log.h"
#include "orbo_user.h"
#include "settings_files.h"

namespace {

using orbo::platform::kLogErr;
using orbo::platform::Logf;
using orbo::sysroot::Resolve;

constexpr const char* kGroupFile = "/etc/group";
constexpr const char* kPasswdFile = "/etc/passwd";
constexpr const char* kShadowFile = "/etc/shadow";
constexpr const char* kUserConf = "/etc/orbouser.conf";
constexpr const char* kMailFile = "/etc/mail";
constexpr const char* kHomeRoot = "/var/services/homes";
constexpr int kLastSystemId = 1024;  // ids up to here are system accounts; 1024 is "admin"
constexpr int kGuestUid = 1025;
constexpr int kUsersGid = 100;

// The system's account lookups by name (the system root's own files, as getpwnam and getgrnam
// read them on the appliance): the id of the first entry with that name, or -1 when none.
// The id of the first entry named `name` of an account file read with `next`, or -1.
template <typename Entry, typename Name, typename Id>
long FindId(const char* file, const char* name, Entry* (*next)(FILE*), Name nameOf, Id idOf) {
    FILE* f = std::fopen(Resolve(file).c_str(), "re");
    if (f == nullptr) return -1;
    long found = -1;
    while (Entry* e = next(f)) {
        if (std::strcmp(nameOf(*e), name) == 0) {
            found = static_cast<long>(idOf(*e));
            break;
        }
    }
    std::fclose(f);
    return found;
}

long UserId(const char* name) {
    return FindId(
        kPasswdFile, name, fgetpwent, [](const passwd& e) { return e.pw_name; },
        [](const passwd& e) { return e.pw_uid; });
}

}  // namespace

bool UPDTUserIds(const char* name, uid_t* uid, gid_t* gid) {
    const long u = UserId(name);
    const long g = FindId(
        kPasswdFile, name, fgetpwent, [](const passwd& e) { return e.pw_name; },
        [](const passwd& e) { return e.pw_gid; });
    if (u < 0 || g < 0) return false;
    *uid = static_cast<uid_t>(u);
    *gid = static_cast<gid_t>(g);
    return true;
}

namespace {

long GroupId(const char* name) {
    return FindId(
        kGroupFile, name, fgetgrent, [](const group& e) { return e.gr_name; },
        [](const group& e) { return e.gr_gid; });
}

// How a failed add is logged: "file:line" or, for the FTP step's shadow lines, "file (line)".
enum class AddLog { kColon, kParen };

// Adds one fixed line as the first line of an account file. False (logged) when it failed.
bool AddAccountLine(const char* file, const char* line, AddLog log = AddLog::kColon) {
    if (OBLIBFileAddLine(file, nullptr, line, 0) == 1) return true;
    if (log == AddLog::kParen)
        Logf(kLogErr, "%s (%d) Failed to OBLIBFileAddLine in to %s.", __FILE_NAME__, __LINE__,
             file);
    else
        Logf(kLogErr, "%s:%d Failed to OBLIBFileAddLine in to %s.", __FILE_NAME__, __LINE__, file);
    return false;
}

// One fixed account: its group line (null: none), its passwd and shadow lines (null: no user).
struct FixedAccount {
    const char* name;
    const char* groupLine;
    const char* passwdLine;
    const char* shadowLine;
};

// Adds the user's passwd line, then its shadow line, when no such user exists.
bool AddFixedUser(const FixedAccount& a, AddLog shadowLog) {
    if (a.passwdLine == nullptr || UserId(a.name) >= 0) return true;
    if (!AddAccountLine(kPasswdFile, a.passwdLine)) return false;
    return AddAccountLine(kShadowFile, a.shadowLine, shadowLog);
}

// The first name made from `format` with `base` and 1..`last` that `taken` does not know.
std::string FreeName(const char* base, int last, long (*taken)(const char*)) {
    for (int i = 1; i <= last; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%d", base, i);
        if (taken(name) < 0) return name;
    }
    return "";
}

// The event record of an account or group moved aside.
void LogMovedAside(unsigned int event, const char* oldName, const char* newName) {
    ORBOLogSet1(ORBO_LOG_CLASS_MAN, 1, event, oldName, newName, "", "");
}

// Step 15, item 1: a group "ftp" made on the appliance moves to the first free "ftpN".
bool MoveFtpGroupAside() {
    const long gid = GroupId("ftp");
    if (gid < 0 || gid <= kLastSystemId) return true;
    const std::string free = FreeName("ftp", 63, GroupId);
    if (free.empty()) return false;
    ORBOGROUP* group = nullptr;
    if (ORBOGroupGet("ftp", &group) != 0 || group == nullptr) {
        Logf(kLogErr, "%s (%d) Failed to ORBOGroupGet() group [ftp].", __FILE_NAME__, __LINE__);
        std::free(group);
        return false;
    }
    ORBOGROUP* copy = nullptr;
    const bool built = ORBOGroupAlloc2(&copy, free.c_str(), group->gid, group->members) == 0;
    if (built && ORBOGroupSet(nullptr, copy) == 0) {
        LogMovedAside(ORBO_LOG_EVENT_GROUP_ADD, "ftp", free.c_str());
    }
    std::free(copy);
    std::free(group);
    return built;
}

// Step 15, item 3 onwards: the fixed FTP group and accounts.
constexpr FixedAccount kFtpGroup = {"ftp", "ftp:x:21:nobody,ftp,nobody", nullptr, nullptr};
constexpr FixedAccount kFtpUsers[] = {
    {"anonymous", nullptr, "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin",
     "anonymous:*:10933:0:99999:7:::"},
    {"ftp", nullptr, "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin",
     "ftp:*:10933:0:99999:7:::"},
};

constexpr FixedAccount kMailGroups[] = {
    {"postfix", "postfix:x:125:postfix", nullptr, nullptr},
    {"maildrop", "maildrop:x:126:", nullptr, nullptr},
    {"dovecot", "dovecot:x:143:dovecot", nullptr, nullptr},
};
constexpr FixedAccount kMailUsers[] = {
    {"postfix", nullptr, "postfix:x:125:125:Postfix User:/nonexist:/sbin/nologin",
     "postfix:*:10933:0:99999:7:::"},
    {"dovecot", nullptr, "dovecot:x:143:143:Dovecot User:/nonexist:/sbin/nologin",
     "dovecot:*:10933:0:99999:7:::"},
};

bool AddFixedGroup(const FixedAccount& a) {
    return GroupId(a.name) >= 0 || AddAccountLine(kGroupFile, a.groupLine);
}

int AddFtpAccounts() {
    if (!MoveFtpGroupAside()) return -1;
    if (RenameConflictingUser("ftp") != 0 || RenameConflictingUser("anonymous") != 0) return -1;
    if (!AddFixedGroup(kFtpGroup)) return -1;
    for (const FixedAccount& a : kFtpUsers) {
        if (!AddFixedUser(a, AddLog::kParen)) return -1;
    }
    return 0;
}

// One passwd line of step 24, or false when a field does not fit the line form.
bool PasswdLine(const struct passwd& pw, const char* home, std::string* out) {
    const char* fields[] = {pw.pw_name, pw.pw_passwd, pw.pw_gecos, home, pw.pw_shell};
    for (const char* f : fields) {
        if (f != nullptr && std::strpbrk(f, ":\n") != nullptr) return false;
    }
    auto text = [](const char* f) { return std::string(f != nullptr ? f : ""); };
    *out += text(pw.pw_name) + ":" + text(pw.pw_passwd) + ":" + std::to_string(pw.pw_uid) + ":" +
            std::to_string(pw.pw_gid) + ":" + text(pw.pw_gecos) + ":" + text(home) + ":" +
            text(pw.pw_shell) + "\n";
    return true;
}

// The rewritten text of "/etc/passwd" (step 24). False when the file cannot be read whole.
bool RehomedPasswd(const std::string& real, std::string* out) {
    FILE* f = std::fopen(real.c_str(), "re");
    if (f == nullptr) return false;
    struct passwd entry {};
    struct passwd* pw = nullptr;
    char buf[4096];
    bool ok = true;
    int rc = 0;
    while ((rc = fgetpwent_r(f, &entry, buf, sizeof buf, &pw)) == 0) {
        if (pw->pw_name == nullptr || pw->pw_name[0] == '\0') continue;
        if (std::strchr(pw->pw_name, '\\') != nullptr) continue;
        std::string home = pw->pw_dir != nullptr ? pw->pw_dir : "";
        if (pw->pw_uid == kLastSystemId || pw->pw_uid > kGuestUid) {
            char path[4096];
            if (std::snprintf(path, sizeof path, "%s/%s", kHomeRoot, pw->pw_name) >=
                static_cast<int>(sizeof path)) {
                ok = false;
                break;
            }
            home = path;
        }
        if (!PasswdLine(*pw, home.c_str(), out)) {
            ok = false;
            break;
        }
    }
    // The enumeration ends with ENOENT at the end of the file; anything else (an entry that
    // does not fit the buffer) must not let a shortened file replace the accounts.
    if (ok && rc != ENOENT) ok = false;
    std::fclose(f);
    return ok;
}

}  // namespace

int RenameConflictingUser(const char* name) {
    const long uid = UserId(name);
    if (uid < 0 || uid <= kLastSystemId) return 0;
    std::string free;
    for (int i = 1; i <= 127 && free.empty(); ++i) {
        char candidate[64];
        if (std::snprintf(candidate, sizeof candidate, "%s%d", name, i) >=
            static_cast<int>(sizeof candidate))
            continue;
        if (UserId(candidate) < 0) free = candidate;
    }
    if (free.empty()) return -1;
    ORBOUSER* old = nullptr;
    if (ORBOUserGet(name, &old) != 0 || old == nullptr) {
        Logf(kLogErr, "%s (%d) Failed to ORBOUserGet() user [%s].", __FILE_NAME__, __LINE__, name);
        std::free(old);
        return -1;
    }
    char lm[ORBO_SMB_HEX_SIZE] = {};
    char nt[ORBO_SMB_HEX_SIZE] = {};
    if (ORBOUserGetSmbPasswd(name, lm, sizeof lm, nt, sizeof nt) != 0) {
        Logf(kLogErr, "%s (%d) Failed to ORBOUserGetSmbPasswd() user [%s].", __FILE_NAME__,
             __LINE__, name);
        std::free(old);
        return -1;
    }
    ORBOUSER* user = nullptr;
    int result = -1;
    if (ORBOUserAlloc(&user, free.c_str(), "", -1, kUsersGid, old->szGecos, "", "", old->expire, "",
                      old->userType, 0) == 0) {
        if (ORBOUserSet(nullptr, user) == 0) {
            LogMovedAside(ORBO_LOG_EVENT_USER_ADD, name, free.c_str());
        }
        const char* hash = old->szPasswd != nullptr ? old->szPasswd : "";
        const char* lms = lm;
        const char* nts = nt;
        if (ORBOUserSetPasswd(&user, &hash, &lms, &nts, 1) == 0) {
            result = 0;
        } else {
            Logf(kLogErr, "%s (%d) Failed to ORBOUserSetPasswd() user [%s].", __FILE_NAME__,
                 __LINE__, free.c_str());
        }
    }
    std::free(user);
    std::free(old);
    return result;
}

void CheckAndUpdateSmmspGroup() {
    constexpr const char* kKey = "smmsp:";
    char line[1024] = {};
    if (OBLIBFileGetLine(kGroupFile, kKey, line, sizeof line, OP_FIND_PREFIX) <= 0) {
        Logf(kLogErr, "%s (%s):%d OBLIBFileGetLine() failed! file=[%s] key=[%s] errno=[0x%04X]",
             __FILE_NAME__, __func__, __LINE__, kGroupFile, kKey, OBLIBLastErrorGet());
        return;
    }
    if (std::strstr(line, "admin") != nullptr) return;
    std::string updated = line;
    const size_t comma = updated.rfind(',');
    if (updated.find("nobody") != std::string::npos && comma != std::string::npos) {
        updated = updated.substr(0, comma + 1) + "admin,nobody";
    } else {
        updated += ",admin";
    }
    // The line must still fit the group line buffer the rest of the system reads it with.
    if (updated.size() >= sizeof line) {
        Logf(kLogErr, "%s (%s):%d the [%s] line is too long to add admin", __FILE_NAME__, __func__,
             __LINE__, kKey);
        return;
    }
    if (OBLIBFileSetLine(kGroupFile, kKey, updated.c_str(), OP_FIND_PREFIX) != 1) {
        Logf(kLogErr, "%s (%s):%d OBLIBFileSetLine() write %s failed! key=[%s] errno=[0x%04X]",
             __FILE_NAME__, __func__, __LINE__, kGroupFile, kKey, OBLIBLastErrorGet());
    }
}

int UpdateSmmspGroup() {
    CheckAndUpdateSmmspGroup();
    return 0;
}

int AddFtpSystemAccounts() {
    if (AddFtpAccounts() == 0) return 0;
    Logf(kLogErr, "%s (%d) Failed to add ftp user/group.", __FILE_NAME__, __LINE__);
    return -1;
}

int RewritePasswdHome() {
    const std::string real = Resolve(kPasswdFile);
    std::string text;
    struct stat st {};
    bool ok = stat(real.c_str(), &st) == 0 && RehomedPasswd(real, &text);
    if (ok) {
        st.st_mode = (st.st_mode & ~07777) | 0644;
        ok = UPDTReplaceFile(real, text, st) == 0;
        if (!ok) {
            Logf(kLogErr, "%s:%d rename passwd failed. errno:%d, message:%m", __FILE_NAME__,
                 __LINE__, errno);
        }
    }
    if (!ok) {
        Logf(kLogErr, "%s(%d) Rewrite /etc/passwd user home failed.", __FILE_NAME__, __LINE__);
    }
    return 0;
}

int CreateUserConf() {
    char enabled[4] = {};
    int privilege = 3;
    if (OBLIBFileGetKeyValue(kSettingsFile, "download_enabled", enabled, sizeof enabled, 0) < 0) {
        Logf(kLogErr, "%s:%d OBLIBFileGetKeyValue failed. orboerr=[0x%04X]", __FILE_NAME__,
             __LINE__, OBLIBLastErrorGet());
    } else if (std::strcmp(enabled, "yes") == 0) {
        privilege = 11;
    }
    ORBOLOCALUSERINFO* head = nullptr;
    if (ORBOLocalUserInfoEnum(&head) < 0) {
        Logf(kLogErr, "%s:%d ORBOLocalUserInfoEnum failed. orboerr=[0x%04X]", __FILE_NAME__,
             __LINE__, OBLIBLastErrorGet());
        Logf(kLogErr, "%s(%d) Create /etc/orbouser failed.", __FILE_NAME__, __LINE__);
        return 0;
    }
    std::string text;
    for (const ORBOLOCALUSERINFO* u = head; u != nullptr; u = u->pNext) {
        if (u->uid <= kGuestUid || u->szName == nullptr) continue;
        char mail[1024] = {};
        if (OBLIBFileGetKeyValue(kMailFile, u->szName, mail, sizeof mail, 0) < 0) {
            Logf(kLogErr, "%s:%d OBLIBFileGetKeyValue failed. orboerr=[0x%04X]", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet());
            mail[0] = '\0';
        }
        char line[1524];
        std::snprintf(line, sizeof line, "%s:%d:%s", u->szName, privilege, mail);
        text += line;
        text += '\n';
    }
    ORBOLocalUserInfoFree(head);
    // Written beside the file and renamed over it, so a failure leaves the old file whole.
    const std::string real = Resolve(kUserConf);
    struct stat like {};
    if (stat(real.c_str(), &like) != 0) {
        like.st_uid = getuid();
        like.st_gid = getgid();
    }
    like.st_mode = S_IFREG | 0644;
    if (UPDTReplaceFile(real, text, like) != 0) {
        Logf(kLogErr, "%s:%d open %s failed. errno:%d, message:%m", __FILE_NAME__, __LINE__,
             kUserConf, errno);
        Logf(kLogErr, "%s(%d) Create /etc/orbouser failed.", __FILE_NAME__, __LINE__);
    }
    return 0;
}

int AddMailAccounts() {
    bool ok = true;
    for (const FixedAccount& a : kMailGroups) {
        if (ok) ok = AddFixedGroup(a);
    }
    for (const FixedAccount& a : kMailUsers) {
        if (ok) ok = AddFixedUser(a, AddLog::kColon);
    }
    if (!ok) Logf(kLogErr, "%s(%d) Create mailvane users failed.", __FILE_NAME__, __LINE__);
    return 0;
}
