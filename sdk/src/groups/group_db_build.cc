// ORBOGroupDBBuild: fills the group database's stores from "/etc/group" and "/etc/group_desc".
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "groups/group_db.h"
#include "orbo/platform.h"
#include "orbo_board.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// Adds one id record: the UidKey of gid maps to the upper-cased name. Other names under the same
// gid are kept, since the store allows duplicates.
int SetId(ORBOBDB* ids, int gid, const std::string& upper) {
    const std::string key = UidKey(gid);
    if (ORBOBDbSet(ids, key.data(), static_cast<int>(key.size()), upper.data(),
                   static_cast<int>(upper.size())) != 0) {
        const int code = OBLIBLastErrorGet();
        Logf(kLogErr, "%s:%d ORBOBDbSet() failed! orboerr=0x%04X", __FILE_NAME__, __LINE__, code);
        return code;
    }
    return 0;
}

// Reads /etc/group line by line. Until a "#$_@GID__INDEX@_$N$" line parses, each line is tried for
// *counter, which stays -1 otherwise. Each well-formed four-field entry is stored in the name
// store under its upper name, with its member list filtered against the user database, and is then
// indexed by gid in the id store.
int GroupBuild(ORBOGROUPDB* db, ORBOUSERDB* users, int* counter) {
    UniqueFile f;
    if (OpenAccountText(kGroupFile, &f) != 0) return ERR_OPEN_FAILED;
    BlockLineReader lines(f.get());
    const char* raw;
    size_t len;
    char* valid = nullptr;
    int valid_cap = 0;
    int code = 0;
    while (code == 0 && lines.Next(&raw, &len)) {
        const std::string_view whole(raw, len);
        if (*counter < 0) *counter = IndexLineCounter(whole, kGidIndexTag);
        std::string_view line;
        if (!AccountRecordLine(raw, len, &line)) continue;
        const auto fields = SplitFields(line);
        if (fields.size() < 4) continue;
        int gid = 0;
        // A gid field that parses to 0 is accepted only when it starts with '0'. A non-numeric gid
        // aborts the whole build with ERR_BAD_RECORD, whereas the malformed entries below are only
        // logged and skipped.
        std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), gid);
        if (gid == 0 && (fields[2].empty() || fields[2][0] != '0')) {
            code = ERR_BAD_RECORD;
            break;
        }
        // Only a whole group entry is kept: anything else would be dumped back malformed.
        std::string key;
        if (fields.size() != 4 || fields[0].empty() ||
            fields[2].find_first_not_of("0123456789") != std::string_view::npos ||
            !UpperKey(fields[0], &key, kGroupKeyLimit)) {
            Logf(kLogErr, "%s:%d %s format error, group name = %.*s", __FILE_NAME__, __LINE__,
                 kGroupFile, static_cast<int>(fields[0].size()), fields[0].data());
            continue;
        }
        std::string_view old;
        const int have = StorePeekText(db->pGRPName, key, &old);
        if (have == 0) continue;  // a later line of the same name: the first wins
        if (have != ERR_KEY_NOT_FOUND) {
            code = have;
            break;
        }
        // Everything after the third ":" is the member list.
        const size_t members_at = static_cast<size_t>(fields[3].data() - line.data());
        const std::string members(line.substr(members_at));
        if (ORBOUserGetValidUserList2(members.c_str(), &valid, &valid_cap, nullptr, users) != 0) {
            code = OBLIBLastErrorGet();
            Logf(kLogErr, "%s:%d ORBOUserGetValidUserList2() failed! orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, code);
            break;
        }
        // The stored value keeps the first three fields with their colons, followed by the
        // validated list, for example "staff:x:100:" plus "ann,bob".
        std::string value(line.substr(0, members_at));
        value += valid;
        if ((code = StoreSetText(db->pGRPName, key, value)) != 0) {
            Logf(kLogErr, "%s:%d ORBOBDbSet() failed! orboerr=0x%04X", __FILE_NAME__, __LINE__,
                 code);
            break;
        }
        code = SetId(db->pGRPGID, gid, key);
    }
    // valid is grown and reused across lines through valid_cap, and freed once here.
    std::free(valid);
    // A read error is reported only when the loop has not already failed.
    if (code == 0 && lines.error()) {
        const int err = errno;
        Logf(kLogErr, "%s:%d feof failed. errno=%d/%m", __FILE_NAME__, __LINE__, err);
        code = ERR_OPEN_FAILED;
    }
    return code;
}

// A counter outside ORBO_GID_FIRST..ORBO_GID_LAST, including the -1 left when no index line was
// seen, is replaced by the last id LastIdInStore reports, or by 0 when the store is empty. The
// result is stored as a raw int32 under kCurrentGidKey.
int NextGidBuild(ORBOGROUPDB* db, int counter) {
    if (counter < ORBO_GID_FIRST || counter > ORBO_GID_LAST) {
        counter = 0;
        const int got = LastIdInStore(db->pGRPGID, &counter);
        if (got == ERR_END_OF_RECORDS)
            counter = 0;
        else if (got != 0)
            return ERR_DB_READ;
    }
    const int32_t v = counter;
    if (ORBOBDbSet(db->pGRPGID, kCurrentGidKey, kCurrentGidKeyLen, &v, sizeof v) != 0) {
        return ERR_DB_WRITE;
    }
    return 0;
}

// Each /etc/group_desc line is stored whole under the upper-cased text before its first colon.
// Lines with no name before a colon are logged and skipped instead of failing the build.
int DescBuild(ORBOGROUPDB* db) {
    return ForEachAccountLine(kGroupDescFile, [&](std::string_view line) -> int {
        const size_t colon = line.find(':');
        std::string key;
        if (colon == std::string_view::npos || colon == 0 ||
            !UpperKey(line.substr(0, colon), &key, kGroupKeyLimit)) {
            Logf(kLogErr, "%s:%d %s format error, group name = %.*s", __FILE_NAME__, __LINE__,
                 kGroupDescFile, static_cast<int>(line.size()), line.data());
            return 0;
        }
        return StoreSetText(db->pGRPDesc, key, line);
    });
}

}  // namespace

extern "C" int ORBOGroupDBBuild(ORBOGROUPDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The user database is needed only to validate member lists and is closed before the later
        // steps.
        ORBOUSERDB* users = UserDbOpenAndCheck();
        if (users == nullptr) {
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        int counter = -1;
        int code = GroupBuild(pDb, users, &counter);
        ORBOUserDBClose(users);
        if (code == 0) code = NextGidBuild(pDb, counter);
        if (code == 0) {
            // The domain step's result is not checked; the build goes on to the descriptions
            // either way.
            BuildDomainNames(pDb->pGRPName, nullptr,
                             {kDomainGroupFile, ":x:-1:", 256, "group", "GroupDBDomainBuild"});
        }
        if (code == 0) code = DescBuild(pDb);
        // Stamping comes last, after every record is in the stores.
        if (code == 0) code = GroupDbSyncTimes(pDb);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
