// ORBOUserDBBuild: fills the user database's stores from the text files.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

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

constexpr int kPasswdKeyLimit = 493;

bool AllDigits(std::string_view s) {
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// atoi's reading of a number: leading digits, 0 when there are none.
int LeadingNumber(std::string_view s) {
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// "/etc/passwd" into the name and uid stores' loads. The first line of a name wins, as it does
// for the system's own lookups, and no name is dumped twice.
int PasswdBuild(StoreLoad* names, StoreLoad* uids) {
    std::unordered_set<std::string> seen;
    return ForEachAccountLine(kPasswdFile, [&](std::string_view line) -> int {
        const auto fields = SplitFields(line);
        if (fields.size() < 4) return 0;
        const int uid = LeadingNumber(fields[2]);
        if (uid == 0 && (fields[2].empty() || fields[2][0] != '0')) return ERR_BAD_RECORD;
        // Only a whole passwd entry is kept: anything else would be dumped back malformed.
        std::string key;
        if (fields.size() != 7 || !AllDigits(fields[2]) || !AllDigits(fields[3]) ||
            fields[0].empty() || !UpperKey(fields[0], &key, kPasswdKeyLimit)) {
            Logf(kLogErr, "%s:%d %s format error, user name = %.*s", __FILE_NAME__, __LINE__,
                 kPasswdFile, static_cast<int>(fields[0].size()), fields[0].data());
            return 0;
        }
        if (!seen.insert(key).second) return 0;  // a later line of the same name
        names->AddText(key, line, false);
        uids->Add(UidKey(uid), key, false);
        return 0;
    });
}

int NextUidBuild(ORBOUSERDB* db) {
    UniqueFile f;
    if (int code = OpenAccountText(kOrboUserFile, &f); code != 0) return code;
    LineReader lines(f.get());
    const char* raw;
    size_t len;
    int counter = -1;
    while (counter < 0 && lines.Next(&raw, &len))
        counter = IndexLineCounter(std::string_view(raw, len), kUidIndexTag);
    if (counter < ORBO_UID_FIRST || counter > ORBO_UID_LAST) {
        // The highest uid in use.
        counter = 0;
        if (LastIdInStore(db->pPWDUID, &counter) != 0) counter = 0;
    }
    const int32_t v = counter;
    if (ORBOBDbSet(db->pPWDUID, kCurrentUidKey, kCurrentUidKeyLen, &v, sizeof v) != 0) {
        return OBLIBLastErrorGet();
    }
    return 0;
}

// A line of the shadow, settings or SMB password file: its field count. The first line of a
// name wins.
int LineBuild(ORBOBDB* store, const char* path, size_t fields_wanted) {
    StoreLoad load;
    const int code = ForEachAccountLine(path, [&](std::string_view line) -> int {
        const auto fields = SplitFields(line);
        std::string key;
        if (fields.size() != fields_wanted || fields[0].empty() || !UpperKey(fields[0], &key)) {
            Logf(kLogErr, "%s:%d %s format error, user name = %.*s", __FILE_NAME__, __LINE__, path,
                 static_cast<int>(fields[0].size()), fields[0].data());
            return 0;
        }
        load.AddText(key, line, false);
        return 0;
    });
    return code != 0 ? code : load.PutInto(store);
}

int Step(int code, const char* step) {
    if (code != 0) {
        Logf(kLogErr, "%s:%d %s failed. orboerr=0x%04X", __FILE_NAME__, __LINE__, step, code);
    }
    return code;
}

}  // namespace

extern "C" int ORBOUserDBBuild(ORBOUSERDB* pDb) {
    return Guarded(-1, [&] {
        if (pDb == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The name store is put once the domain names are in its load: local and domain names
        // go in together, in key order.
        StoreLoad names;
        StoreLoad uids(true);
        int code = PasswdBuild(&names, &uids);
        if (code == 0) code = uids.PutInto(pDb->pPWDUID);
        code = Step(code, "UserDBPasswdBuild");
        if (code == 0) code = Step(NextUidBuild(pDb), "UserDBNextUidBuild");
        if (code == 0) {
            BuildDomainNames(pDb->pPWDName, &names,
                             {kDomainUserFile, ":x:-1:-1:::", 984, "user", "UserDBDomainBuild"});
            code = Step(names.PutInto(pDb->pPWDName), "UserDBPasswdBuild");
        }
        if (code == 0) {
            code = Step(LineBuild(pDb->pPWDShadow, kShadowFile, 9), "UserDBGetLineBuild");
        }
        if (code == 0) {
            code = Step(LineBuild(pDb->pPWDOrboser, kOrboUserFile, 3), "UserDBGetLineBuild");
        }
        if (code == 0) {
            code = Step(LineBuild(pDb->pPWDSMB, kSmbPasswdFile, 7), "UserDBGetLineBuild");
        }
        if (code == 0) code = Step(UserDbSyncTimes(pDb), "UserDbConfSyncTimeSet");
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
