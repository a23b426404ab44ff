// Internal: the follow-up steps of a batch of account changes.
#include "users/internal/user_follow_up.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "files/file_rewrite.h"
#include "oblib_unicode.h"
#include "orbo/durable.h"
#include "orbo/platform.h"
#include "orbo_backup.h"
#include "orbo_group.h"
#include "orbo_passwd.h"
#include "orbo_share.h"
#include "users/internal/ftp_chroot.h"

using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace orbo::sdk {
namespace {

constexpr const char kAfpdConf[] = "/usr/orbo/etc/afpd.conf";
constexpr const char kGuestModule[] = "uams_guest.so";
constexpr const char kNoGuestModule[] = "uams_noguest.so";
constexpr const char kHomesShare[] = "homes";
// Buffers of the network-backup hash and the scrambled password.
constexpr int kCredentialBufferSize = 769;

// Names that would leave the homes folder: they get no folder of their own.
bool FolderNameSafe(std::string_view name) {
    // Rejects empty, ".", ".." and anything with a slash, so homes + "/" + name always names a
    // direct child of the homes folder.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Gives a home folder (never a link followed) to the account. 0 or -1 with errno.
int ChownFolder(const std::string& path, const StoredAccount& account) {
    // O_NOFOLLOW makes open fail when the last component is a symbolic link, and O_DIRECTORY makes
    // it fail when that component is not a folder, so fchown acts only on the folder itself; the
    // descriptor closes when fd leaves scope.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return -1;
    return fchown(fd.get(), static_cast<uid_t>(account.uid), static_cast<gid_t>(account.gid));
}

}  // namespace

// Reads the whole of afpd.conf through a FileRewrite and swaps one module name for the other in
// memory; it writes back through a temporary file and Commit only when something was replaced.
int SetGuestAfpd(const char* password) {
    FileRewrite rw(RealPath(kAfpdConf));
    int code = rw.OpenSource();
    if (code != 0) {
        // Only a missing file is mapped to ERR_NOT_EXIST; any other open failure keeps the code
        // that OpenSource returned.
        if (rw.source_errno() == ENOENT) {
            Logf(kLogErr, "%s:%d %s not found!", __FILE_NAME__, __LINE__, kAfpdConf);
            code = ERR_NOT_EXIST;
        }
        OBLIB_SET_ERROR(code);
        return -1;
    }
    // A null or empty password means guest access, so "" turns uams_noguest.so into uams_guest.so,
    // while "x" turns uams_guest.so into uams_noguest.so.
    const bool guest = password == nullptr || password[0] == '\0';
    const std::string_view from = guest ? kNoGuestModule : kGuestModule;
    const std::string_view to = guest ? kGuestModule : kNoGuestModule;
    // The whole file is read first: the modules are switched only in a file that names them on a
    // "-uamlist" line.
    std::string text;
    bool uamlist = false;
    {
        LineReader lines(rw.source());
        const char* line;
        size_t len;
        while (lines.Next(&line, &len)) {
            const std::string_view l(line, len);
            // A "-uamlist" line counts only when it does not begin with "#" or ";".
            if (l.find("-uamlist") != std::string_view::npos && l.front() != '#' &&
                l.front() != ';') {
                uamlist = true;
            }
            text.append(l);
        }
        if (lines.error()) code = ERR_IO_FAILED;
    }
    int replaced = 0;
    // The search resumes after the inserted text, so a replacement is never scanned again; every
    // occurrence in the text is switched, and nothing is switched unless reading succeeded and a
    // live -uamlist line was seen.
    for (size_t at = 0; code == 0 && uamlist && (at = text.find(from, at)) != std::string::npos;
         at += to.size()) {
        text.replace(at, from.size(), to);
        ++replaced;
    }
    if (code == 0 && replaced == 0) return 0;  // nothing to switch: the file stays as it is
    // Each step runs only after the previous one returned 0, and the first failing code is the one
    // recorded.
    if (code == 0) code = rw.CreateTemp();
    if (code == 0) code = rw.Write(text);
    if (code == 0) code = rw.Commit();
    if (code != 0) {
        OBLIB_SET_ERROR(code);
        return -1;
    }
    return 0;
}

namespace {

// The network-backup credential of a new plain password: its backup hash, "|", and the Base64
// text of its scrambled form. 0, or the code.
int PlainCredential(const char* password, std::string* credential) {
    // hash receives the network-backup hash as a NUL-terminated string; scrambled receives
    // ORBOStrCrypt's output, of which the first strlen(password) bytes are Base64-encoded.
    char hash[kCredentialBufferSize];
    std::vector<unsigned char> scrambled(kCredentialBufferSize);
    if (ORBONetBkpCryptPass(password, hash, sizeof hash) != 0 ||
        ORBOStrCrypt(password, scrambled.data(), static_cast<int>(scrambled.size())) != 0) {
        return OBLIBLastErrorGet();
    }
    const char* text = SzBase64EncodeOneLine(scrambled.data(), static_cast<int>(std::strlen(password)));
    // The scrambled bytes are zeroed as soon as they are encoded, before either return path.
    std::fill(scrambled.begin(), scrambled.end(), 0);
    if (text == nullptr) {
        Logf(kLogErr, "%s:%d SzBase64EncodeOneLine() failed!", __FILE_NAME__, __LINE__);
        return OBLIBLastErrorGet();
    }
    *credential = std::string(hash) + "|" + text;
    return 0;
}

// The name under which the credential store knows an account for a change.
const char* StoreName(const char* name) {
    // The account "admin" is known to the credential store as "root"; this mapping is applied only
    // on the modify path.
    return std::strcmp(name, "admin") == 0 ? "root" : name;
}

}  // namespace

// The branch is chosen by whether the old and new names are network-backup names: becoming one
// adds the account, ceasing to be one deletes it, and staying one modifies it; any other account
// returns at once.
void SetNetBackupAuth(const StoredAccount& a) {
    const char* new_name = a.user->szName;
    const char* old_name = a.is_new ? nullptr : a.old_name.c_str();
    // A new account has no old name, so it can only reach the add branch.
    const bool was_backup = old_name != nullptr && NetBackupIsReservedName(old_name) == 1;
    const bool is_backup = NetBackupIsReservedName(new_name) == 1;
    if (!was_backup && !is_backup) return;
    const char* password = a.user->szPasswd;
    if (password == nullptr) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        Logf(kLogErr, "%s:%d NetBackupAuthUserSet [%s] failed. orboerr=0x%04X", __FILE_NAME__,
             __LINE__, new_name, ERR_BAD_PARAMETERS);
        return;
    }
    std::string credential;
    if (is_backup) {
        // A fresh credential is built from the password when the account newly becomes a backup
        // account or its password is not an MD5 hash; otherwise the credential stored under the
        // old name is carried over.
        if (!was_backup || ORBOUserIsPasswdMD5Encrypt(password) != 1) {
            if (const int code = PlainCredential(password, &credential); code != 0) {
                OBLIB_SET_ERROR(code);
                Logf(kLogErr, "%s:%d NetBackupAuthUserSet [%s] failed. orboerr=0x%04X",
                     __FILE_NAME__, __LINE__, new_name, code);
                return;
            }
        } else {
            // The password is the stored hash: the stored credential goes on unchanged.
            std::vector<char> stored(kCredentialBufferSize * 2);
            if (ORBONetBackupGetServerPasswd(old_name, stored.data(),
                                             static_cast<int>(stored.size())) != 0) {
                Logf(kLogErr,
                     "%s:%d ORBONetBackupGetServerPasswd() failed!! szOldName=[%s], "
                     "orboerr=[0x%04X]",
                     __FILE_NAME__, __LINE__, old_name, OBLIBLastErrorGet());
                return;
            }
            credential = stored.data();
            // The buffer is zeroed after the copy, so the credential remains only in the string,
            // which is cleared at the end.
            std::fill(stored.begin(), stored.end(), 0);
        }
    }
    int rc;
    if (!was_backup) {
        // A failed group change is only logged; the credential store is still updated.
        if (ORBOSmmspGroupSet(nullptr, new_name, ORBO_SMMSP_ADD) != 0) {
            Logf(kLogErr, "%s:%d ORBOSmmspGroupSet() add [%s] failed!! orboerr=0x%04X",
                 __FILE_NAME__, __LINE__, new_name, OBLIBLastErrorGet());
        }
        rc = ORBONetBackupSetServerPasswd(nullptr, new_name, credential.c_str(), NETBKP_ACTION_ADD);
    } else if (!is_backup) {
        if (ORBOSmmspGroupSet(old_name, nullptr, ORBO_SMMSP_REMOVE) != 0) {
            Logf(kLogErr, "%s:%d ORBOSmmspGroupSet() delete [%s] failed!! orboerr=0x%04X",
                 __FILE_NAME__, __LINE__, old_name, OBLIBLastErrorGet());
        }
        rc = ORBONetBackupSetServerPasswd(old_name, nullptr, nullptr, NETBKP_ACTION_DELETE);
    } else {
        if (a.Renamed() && ORBOSmmspGroupSet(old_name, new_name, ORBO_SMMSP_RENAME) != 0) {
            Logf(kLogErr, "%s:%d ORBOSmmspGroupSet() modify [%s]->[%s] failed!! orboerr=0x%04X",
                 __FILE_NAME__, __LINE__, old_name, new_name, OBLIBLastErrorGet());
        }
        // Both names go through StoreName, so "admin" is looked up and stored as "root".
        rc = ORBONetBackupSetServerPasswd(StoreName(old_name), StoreName(new_name),
                                          credential.c_str(), NETBKP_ACTION_MODIFY);
    }
    // The early returns above happen before credential is filled, so every credential that was set
    // is cleared here.
    std::fill(credential.begin(), credential.end(), '\0');
    if (rc != 0) {
        Logf(kLogErr, "%s:%d ORBONetBackupSetServerPasswd() failed", __FILE_NAME__, __LINE__);
    }
}

// Looks up the homes share path once, then makes or moves the folder of each new or renamed
// account under it; unchanged accounts are skipped.
void UpdateHomeFolders(const std::vector<StoredAccount>& accounts) {
    ORBOSHARE* share = nullptr;
    if (ORBOShareGet(kHomesShare, &share) != 0) {
        // free(nullptr) does nothing, so this holds whether or not ORBOShareGet set share.
        std::free(share);
        return;
    }
    const std::string homes = RealPath(share->szPath);
    std::free(share);
    for (const StoredAccount& a : accounts) {
        const char* name = a.user->szName;
        if (!a.is_new && !a.Renamed()) continue;
        // For a rename both names must be safe, since the old one names the folder that is moved.
        if (!FolderNameSafe(name) || (a.Renamed() && !FolderNameSafe(a.old_name))) {
            Logf(kLogErr, "%s:%d user home folder of [%s] not made: not a folder name.",
                 __FILE_NAME__, __LINE__, name);
            continue;
        }
        const std::string folder = homes + "/" + name;
        if (a.is_new) {
            // An existing folder is accepted and still chowned; any other mkdir failure ends the
            // whole pass, so later accounts in the batch are left untouched.
            if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
                Logf(kLogErr, "%s:%d mkdir user home folder failed. errno:%d, message:%m",
                     __FILE_NAME__, __LINE__, errno);
                return;
            }
            if (ChownFolder(folder, a) != 0) {
                Logf(kLogErr, "%s:%d chown user home folder failed.", __FILE_NAME__, __LINE__);
            }
            continue;
        }
        // A rename moves the folder; a folder already at the new name is never replaced.
        const std::string old_folder = homes + "/" + a.old_name;
        // RENAME_NOREPLACE makes renameat2 fail instead of overwriting an existing entry at the
        // new name; the account is then skipped.
        if (renameat2(AT_FDCWD, old_folder.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) !=
            0) {
            Logf(kLogErr, "%s:%d cmd failed:%s.", __FILE_NAME__, __LINE__, "rename home folder");
            continue;
        }
        // The homes directory is synced so that the rename itself is made durable; a sync failure
        // is only logged.
        if (platform::SyncDir(homes) != 0) {
            Logf(kLogErr, "%s:%d sync of %s failed: %m", __FILE_NAME__, __LINE__, homes.c_str());
        }
    }
}

// Reads the chroot list, collects the renamed accounts whose old name is on it (ignoring case),
// and rewrites the list once, with the old names removed and the new names added.
int RenameInFtpChroot(const std::vector<StoredAccount>& accounts) {
    OBLIBSzList* listed = PslOBLIBSzListAlloc(0);
    if (listed == nullptr) return -1;
    listed->sortMode = OBLIB_SZLIST_SORT_CASE;
    // The call takes the list by address and may replace it, so ownership is taken only
    // afterwards, on listed as it now stands.
    const int rc = ORBOFTPEnumChrootUser(&listed);  // may move the list
    std::unique_ptr<OBLIBSzList, decltype(&OBLIBSzListFree)> owner(listed, &OBLIBSzListFree);
    if (rc < 0) {
        Logf(kLogErr, "%s:%d ORBOFTPEnumChrootUser failed!! orboerr=0x%04X", __FILE_NAME__,
             __LINE__, OBLIBLastErrorGet());
        return -1;
    }
    std::vector<std::string> removed;
    std::vector<std::string> added;
    for (const StoredAccount& a : accounts) {
        // Accounts that were not renamed, or whose old name is not listed, are skipped, so removed
        // and added stay paired index by index.
        if (!a.Renamed() || OBLIBSzListCaseFind(listed, a.old_name.c_str()) < 0) continue;
        removed.push_back(a.old_name);
        added.emplace_back(a.user->szName);
    }
    if (removed.empty()) return 0;
    // One rewrite: a renamed account is never off the list, not even for a moment.
    if (RewriteChrootList(removed, added, "ORBOFTPAddChrootUser") != 0) {
        Logf(kLogErr, "%s:%d ORBOFTPAddChrootUser failed!! orboerr=0x%04X", __FILE_NAME__,
             __LINE__, OBLIBLastErrorGet());
        return -1;
    }
    return 0;
}

}  // namespace orbo::sdk
