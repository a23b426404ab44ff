// The simulated appliance's accounts: the four account files ("/etc/passwd", "/etc/shadow",
// "/etc/orbouser.conf", the SMB password file), the group file, and smb.conf's "global"
// section, with root, the system accounts, "admin" (1024, privilege 31), "guest" (1025) and
// any number of generated users with passwords.
#pragma once

#include <string>

namespace orbo::sim {

struct AccountsSpec {
    bool build = true;        // write the account files
    int generated_users = 0;  // "user0001" ... with uids from 1026
};

// The name and plain password of generated user n (1-based).
std::string GeneratedUserName(int n);
std::string GeneratedUserPassword(int n);

// Writes the account files into `root` (a real folder). False with a message in *error.
bool BuildAccounts(const std::string& root, const AccountsSpec& spec, std::string* error);

}  // namespace orbo::sim
