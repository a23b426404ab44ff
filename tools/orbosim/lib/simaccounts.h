// The simulated appliance's accounts: the four account files ("/etc/passwd", "/etc/shadow",
// "/etc/orbouser.conf", the SMB password file), the group files ("/etc/group" with its
// next-gid line, "/etc/group_desc"), and smb.conf with its "global" section and the shares
// (public, homes, photo, usbshare1, usbbackup, satashare), with root, the system accounts, "admin"
// (1024, privilege 31), "guest" (1025) and any number of generated users with passwords.
#pragma once

#include <string>

namespace orbo::sim {

struct AccountsSpec {
    bool build = true;         // write the account files
    int generated_users = 0;   // "user0001" ... with uids from 1026
    int generated_groups = 0;  // "group0001" ... with gids from 65536, a description each
    int generated_shares = 0;  // "share0001" ... local shares on /volume1
    // Windows-domain membership: smb.conf's "global" section names the domain ("ads" gives a
    // realm, "domain" a workgroup), and the domain account and group lists are written.
    std::string security = "user";  // "user", "domain" or "ads"
    // The domain accounts of a member: "EXAMPLE\\alice" and "EXAMPLE\\bob", then generated
    // ones (GeneratedDomainUserName), this many in all.
    int domain_users = 2;
    // The installed build whose account files are written: builds up to 555 leave the "smmsp"
    // group without "admin" ("nobody,nobody"), builds up to 770 keep the homes under
    // "/volume1/homes". 0: the current form.
    int legacy_build = 0;
    // User accounts "anonymous" and "ftp" and a group "ftp" made on the unit (as an old build
    // that had no FTP system accounts allowed).
    bool ftp_accounts = false;
};

// The name of generated group / share n (1-based).
std::string GeneratedGroupName(int n);
std::string GeneratedShareName(int n);

// The name of domain account n (1-based) of a member board: "EXAMPLE\\alice",
// "EXAMPLE\\bob", then "EXAMPLE\\duser00003"...
std::string GeneratedDomainUserName(int n);

// The name and plain password of generated user n (1-based).
std::string GeneratedUserName(int n);
std::string GeneratedUserPassword(int n);

// Writes the account files into `root` (a real folder). False with a message in *error.
bool BuildAccounts(const std::string& root, const AccountsSpec& spec, std::string* error);

}  // namespace orbo::sim
