// ORBOUserEnum: lists account names of the chosen types.
#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "oblib_file.h"
#include "users/user_db.h"

using namespace orbo::sdk;

namespace {

// Union of the three enum flags. A mask with none of them is rejected as bad parameters; other
// bits are simply ignored.
constexpr int kAllBits = ORBO_USER_ENUM_LOCAL | ORBO_USER_ENUM_DOMAIN | ORBO_USER_ENUM_SHARE_DOMAIN;

// Whether a name record is listed under the mask.
bool Listed(const std::string& line, int mask) {
    // Domain accounts are listed by the mask alone. Local ones also need a third field, the uid,
    // that LocalUidListed accepts.
    const auto fields = SplitFields(line);
    const std::string name(fields[0]);
    const int type = OBLIBAccountNameType(name.c_str());
    if (type == ORBO_USER_DOMAIN) return (mask & ORBO_USER_ENUM_DOMAIN) != 0;
    if ((mask & ORBO_USER_ENUM_LOCAL) == 0 || fields.size() < 3) return false;
    int uid = 0;
    // A uid field that does not parse leaves uid at 0, and that 0 is what LocalUidListed is asked
    // about.
    std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), uid);
    return LocalUidListed(uid);
}

}  // namespace

// Appends names to *ppList and returns how many were added. Share-database domain names come
// first, then the passwd-name records. Names pushed before a later failure stay in the list.
extern "C" int ORBOUserEnum(OBLIBSzList** ppList, int mask) {
    return Guarded(-1, [&] {
        if (ppList == nullptr || *ppList == nullptr || (mask & kAllBits) == 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Domain accounts named in share lists come first, from the share database.
        std::vector<std::string> shared;
        if ((mask & ORBO_USER_ENUM_SHARE_DOMAIN) != 0) {
            if (const int code = ShareListDomainUsers(&shared); code != 0) {
                OBLIB_SET_ERROR(code);
                return -1;
            }
        }
        int added = 0;
        for (const std::string& name : shared) {
            if (OBLIBSzListPush(ppList, name.c_str()) < 0) return -1;
            ++added;
        }
        // The passwd lock is shared and non-blocking, so other readers can proceed. Every path
        // after this point must release it.
        if (OBLIBFileLock(OBLIB_LOCK_PW | OBLIB_LOCK_SH | OBLIB_LOCK_NB, 10) != 0) {
            OBLIB_SET_ERROR(ERR_LOCK_FAILED);
            return -1;
        }
        int code = 0;
        ORBOUSERDB* db = UserDbOpenAndCheck();
        if (db == nullptr) {
            code = OBLIBLastErrorGet();
        } else {
            char* key = nullptr;
            int key_cap = 0;
            char* value = nullptr;
            int value_cap = 0;
            ORBOBDbCursorSetType(db->pPWDName, ORBO_BDB_CURSOR_FIRST);
            // The cursor fills key and value into buffers that are reused from record to record,
            // and both are freed once after the loop.
            while (ORBOBDbCursorGet(db->pPWDName, 1, &key, &key_cap, &value, &value_cap) == 0) {
                // value_cap is taken as the record length. A trailing NUL stored with the record
                // is dropped so that field splitting sees only text.
                std::string line(value, static_cast<size_t>(value_cap));
                if (!line.empty() && line.back() == '\0') line.pop_back();
                if (!Listed(line, mask)) continue;
                // The pushed name is the text before the first colon; for example,
                // "alice:x:1026:..." gives "alice".
                if (OBLIBSzListPush(ppList, line.substr(0, line.find(':')).c_str()) < 0) {
                    code = OBLIBLastErrorGet();
                    break;
                }
                ++added;
            }
            // A cursor that stops with ERR_END_OF_RECORDS is the normal end. Any other reason for
            // stopping becomes ERR_ENUM_FAILED.
            if (code == 0 && OBLIBLastErrorGet() != ERR_END_OF_RECORDS) code = ERR_ENUM_FAILED;
            std::free(key);
            std::free(value);
            ORBOUserDBClose(db);
        }
        // Unlocking runs even after a failure. Its own error is reported only when nothing failed
        // earlier.
        if (OBLIBFileUnlock(OBLIB_LOCK_PW) != 0 && code == 0) code = ERR_UNLOCK_FAILED;
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return added;
    });
}
