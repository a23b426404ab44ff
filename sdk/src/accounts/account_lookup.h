// Internal: the system's account lookups (by name, by id, in sequence) answered from the
// system root's own "/etc/passwd" and "/etc/group", never from the host machine's accounts. On
// the appliance (root "/") these are the system's files. Every library operation that needs
// getpwnam, getgrnam or the sequential enumeration uses these instead.
#pragma once

#include <sys/types.h>
#include <functional>
#include <string>
#include <vector>

namespace orbo::sdk {

struct PasswdEntry {
    std::string name;
    std::string passwd;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string gecos;
    std::string home;
    std::string shell;
};

struct GroupEntry {
    std::string name;
    std::string passwd;
    gid_t gid = 0;
    std::vector<std::string> members;
};

// The first entry with that name / id. False when there is none or the file cannot be read.
bool LookupPasswdByName(const char* name, PasswdEntry* out);
bool LookupPasswdByUid(uid_t uid, PasswdEntry* out);
bool LookupGroupByName(const char* name, GroupEntry* out);
bool LookupGroupByGid(gid_t gid, GroupEntry* out);

// Calls `each` for every entry in file order until it returns false. False when the file
// cannot be opened.
bool EnumPasswd(const std::function<bool(const PasswdEntry&)>& each);
bool EnumGroups(const std::function<bool(const GroupEntry&)>& each);

}  // namespace orbo::sdk
