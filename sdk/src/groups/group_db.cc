// Internal: shared pieces of the group database.
#include "groups/group_db.h"

#include <sys/stat.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/path.h"
#include "oblib_error.h"
#include "orbo/platform.h"
#include "users/user_db.h"

using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace orbo::sdk {

// Only the id store takes duplicate keys, because several groups may share a gid. Each suffix
// names its store's file under a base.
const GroupStore kGroupStores[3] = {
    {".name.0844", &ORBOGROUPDB::pGRPName, false, 0644},
    {".id.0844", &ORBOGROUPDB::pGRPGID, true, 0644},
    {".desc.0844", &ORBOGROUPDB::pGRPDesc, false, 0644},
};

namespace {
constexpr const char* kGroupSetFiles[] = {kGroupFile, kGroupDescFile};
}  // namespace

const FileSet kGroupFileSet = {kGroupFilesRecord, kGroupSetFiles};

// Binds the group stores, bases and entry points together for the shared AccountCache routines
// used by close, delete and check-and-rebuild.
const AccountCache<ORBOGROUPDB> kGroupCache = {
    kGroupStores,         ORBO_GROUP_DB_BASE,   ORBO_GROUP_DB_STAGING_BASE, ".db.group",
    ORBOGroupDBBuild,     ORBOGroupDBRebuild,   ORBOGroupDBOpenFile,        ORBOGroupDBClose,
    "ORBOGroupDBRebuild", "ORBOGroupDBOpenFile", &kGroupFileSet};

int GroupDbSyncTimes(ORBOGROUPDB* db) {
    struct Stamp {
        const char* path;
        ORBOBDB* stores[2];
    };
    // The name and id stores take the mtime of /etc/group, and the description store takes that of
    // /etc/group_desc. The null slot is skipped.
    const Stamp stamps[2] = {{kGroupFile, {db->pGRPGID, db->pGRPName}},
                             {kGroupDescFile, {db->pGRPDesc, nullptr}}};
    for (const Stamp& s : stamps) {
        struct stat st {};
        if (stat(RealPath(s.path).c_str(), &st) != 0) {
            const int err = errno;
            Logf(kLogErr, "%s:%d stat [%s] failed!! errno=%d/%m", __FILE_NAME__, __LINE__, s.path,
                 err);
            // A missing text file is reported as an open failure; any other stat error is reported
            // as a stat failure.
            return err == ENOENT ? ERR_OPEN_FAILED : ERR_STAT_FAILED;
        }
        for (ORBOBDB* store : s.stores) {
            if (store != nullptr && ORBOBDbConfSyncTimeSet(store, st.st_mtime) != 0) {
                const int code = OBLIBLastErrorGet();
                Logf(kLogErr, "%s:%d ORBOBDbConfSyncTimeSet() failed!! orboerr=0x%04X",
                     __FILE_NAME__, __LINE__, code);
                return code;
            }
        }
    }
    return 0;
}

std::string GroupLine(std::string_view name, int gid, std::string_view members) {
    std::string line(name);
    line += ":x:";
    line += std::to_string(gid);
    line += ':';
    // Groups below ORBO_GID_FIRST get their member list as it is. Others are wrapped in "nobody":
    // members "ann,bob" give "name:x:gid:nobody,ann,bob,nobody", and no members give
    // "name:x:gid:nobody,nobody".
    if (gid < ORBO_GID_FIRST) {
        line += members;
    } else if (members.empty()) {
        line += "nobody,nobody";
    } else {
        line += "nobody,";
        line += members;
        line += ",nobody";
    }
    return line;
}

// Finds "#$tag$" anywhere in the line and parses the number after it, which must be followed by
// '$'. With tag "T", "#$T$42$" gives 42, while "#$T$42" and "#$T$x$" give -1.
int IndexLineCounter(std::string_view line, const char* tag) {
    const std::string head = std::string("#$") + tag + "$";
    const size_t at = line.find(head);
    if (at == std::string_view::npos) return -1;
    std::string_view rest = line.substr(at + head.size());
    int n = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() ||
        *end != '$') {
        return -1;
    }
    return n;
}

// The cursor starts at id_key and walks forward while the keys still match, collecting every name
// other than upper. Then the key's records are deleted and the collected names are written back,
// so only upper is removed.
int RemoveIdEntry(ORBOBDB* ids, const std::string& id_key, const std::string& upper) {
    std::vector<std::string> others;
    // The key buffer is on the heap and passed by address so the cursor get can fill it and
    // key_cap. Both buffers are freed after the walk.
    char* key = static_cast<char*>(std::malloc(id_key.size()));
    if (key == nullptr) return ERR_OUT_OF_MEMORY;
    std::memcpy(key, id_key.data(), id_key.size());
    int key_cap = static_cast<int>(id_key.size());
    char* value = nullptr;
    int value_cap = 0;
    ORBOBDbCursorSetType(ids, ORBO_BDB_CURSOR_AT_KEY);
    while (ORBOBDbCursorGet(ids, 0, &key, &key_cap, &value, &value_cap) == 0 &&
           std::string(key, static_cast<size_t>(key_cap)) == id_key) {
        std::string name(value, static_cast<size_t>(value_cap));
        if (name != upper) others.push_back(std::move(name));
        ORBOBDbCursorSetType(ids, ORBO_BDB_CURSOR_NEXT);
    }
    std::free(key);
    std::free(value);
    // A key that is already gone is not an error.
    if (ORBOBDbDelete(ids, id_key.data(), static_cast<int>(id_key.size())) != 0 &&
        OBLIBLastErrorGet() != ERR_KEY_NOT_FOUND) {
        return OBLIBLastErrorGet();
    }
    for (const std::string& name : others) {
        if (ORBOBDbSet(ids, id_key.data(), static_cast<int>(id_key.size()), name.data(),
                       static_cast<int>(name.size())) != 0) {
            return OBLIBLastErrorGet();
        }
    }
    return 0;
}

}  // namespace orbo::sdk
