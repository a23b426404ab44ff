// Internal: the group database's files and stores, and the pieces its operations share.
#pragma once

#include <sys/types.h>
#include <functional>
#include <string>
#include <string_view>

#include "accounts/account_cache.h"
#include "orbo_group.h"
#include "orbo_user.h"

namespace orbo::sdk {

inline constexpr const char kGroupFile[] = "/etc/group";
inline constexpr const char kGroupDescFile[] = "/etc/group_desc";
// The record of a dump that is replacing the two group files (see internal/file_set.h).
inline constexpr const char kGroupFilesRecord[] = ORBO_GROUP_FILES_RECORD;
inline constexpr const char kDomainGroupFile[] = "/usr/orbo/etc/private/domain_group";
inline constexpr const char kGidIndexTag[] = "_@GID__INDEX@_";
inline constexpr const char kCurrentGidKey[] = "#CURRENT_GID";  // 12 bytes, no NUL
inline constexpr int kCurrentGidKeyLen = 12;
inline constexpr int kGroupKeyLimit = 128;

using GroupStore = CacheStore<ORBOGROUPDB>;
// In the order name, id, desc. Every store is 0644: groups hold no secrets.
extern const GroupStore kGroupStores[3];
// The group cache as the common open, check and rebuild steps see it.
extern const AccountCache<ORBOGROUPDB> kGroupCache;
// "/etc/group" and "/etc/group_desc" as one set, in that order.
extern const FileSet kGroupFileSet;

// Stamps the stores with the modification times of "/etc/group" (name and id stores) and
// "/etc/group_desc" (description store). 0 or the code.
int GroupDbSyncTimes(ORBOGROUPDB* db);

// The group line of a group, by the id's range and whether it has members (a validated,
// comma-joined list): groups made on the appliance carry "nobody" at both ends.
std::string GroupLine(std::string_view name, int gid, std::string_view members);

// The counter of a "#$<tag>$N$" line, or -1.
int IndexLineCounter(std::string_view line, const char* tag);

// Removes the one record (id key, upper name) from an id store with duplicate keys, keeping the
// other names stored under the same id. 0 or the code.
int RemoveIdEntry(ORBOBDB* ids, const std::string& id_key, const std::string& upper);

// Passes every share's "invalid users", "write list" and "read list" through `rename` (1: changed,
// the new list a heap string in *out; 0: unchanged; -1: failed with the code recorded), stores the
// shares whose lists changed and dumps the share database when it has a share. Callers hold the
// SMB lock exclusively. 0, or -1 with the code recorded.
int RenameInShareLists(const std::function<int(const char*, char**)>& rename);

// Carries a group's rename into every share's user lists ("@old" entries become "@new") and
// dumps the share database. Callers hold the SMB lock exclusively. 0, or -1 with the code.
int RenameGroupInShares(const char* old_name, const char* new_name);

// True when a text holds a line end.
inline bool HasLineEnd(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace orbo::sdk
