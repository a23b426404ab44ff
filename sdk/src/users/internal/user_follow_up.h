// Internal: the steps that follow a batch of account changes once the account files are
// written: the AppleTalk guest setting, the home folders and the FTP chroot list.
#pragma once

#include <string>
#include <vector>

#include "orbo_user.h"

namespace orbo::sdk {

// One stored account of a batch: its record and, for a rename or update, the old name as it was
// stored (empty for a new account).
struct StoredAccount {
    const ORBOUSER* user;
    std::string old_name;
    bool is_new;
    int uid;  // as stored (a uid or gid of -1 in the record was replaced)
    int gid;
    // Whether the name changed byte for byte (a rename, also of letter case only).
    bool Renamed() const { return !is_new && old_name != user->szName; }
};

// Switches the AppleTalk service's user authentication modules to the guest module (empty guest
// password) or the no-guest module, in "/usr/orbo/etc/afpd.conf", when it has a "-uamlist"
// line. 0, or -1 with the code recorded (0x0700 no such file).
int SetGuestAfpd(const char* password);

// Keeps the network-backup credential and the mail service's group in step with an account of
// the batch when its old or new name is a network-backup account ("root", "admin", "rsync").
// Failures are logged (never with the credential).
void SetNetBackupAuth(const StoredAccount& account);

// Makes the home folders of new accounts and moves those of renamed accounts, inside the path
// of the share "homes" (nothing when there is no such share). Failures are logged.
void UpdateHomeFolders(const std::vector<StoredAccount>& accounts);

// Carries renames into the FTP chroot list. 0, or -1 with the code recorded.
int RenameInFtpChroot(const std::vector<StoredAccount>& accounts);

}  // namespace orbo::sdk
