// ORBOUserDBDelete: removes an account from the five stores of the user cache.
#include <db_185.h>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal/error.h"
#include "internal/user_db.h"

using namespace orbo::sdk;

namespace {

// Removes the one record (uid key, upper name) from the uid store, keeping the other names
// stored under the same uid: the key is deleted and the others stored again.
int RemoveUidEntry(ORBOBDB* uids, const std::string& uid_key, const std::string& upper) {
    // Holds the names under this uid other than upper, which must survive deleting the key.
    std::vector<std::string> others;
    // The cursor reads through key and value by pointer with their lengths, so both are heap
    // buffers freed after the loop. The key starts as a copy of uid_key to position the cursor.
    char* key = static_cast<char*>(std::malloc(uid_key.size()));
    if (key == nullptr) return ERR_OUT_OF_MEMORY;
    std::memcpy(key, uid_key.data(), uid_key.size());
    int key_cap = static_cast<int>(uid_key.size());
    char* value = nullptr;
    int value_cap = 0;
    ORBOBDbCursorSetType(uids, ORBO_BDB_CURSOR_AT_KEY);
    // The walk ends when the cursor fails or when a record's key differs from uid_key, so only the
    // duplicates stored under this uid are read.
    while (ORBOBDbCursorGet(uids, 0, &key, &key_cap, &value, &value_cap) == 0 &&
           std::string(key, static_cast<size_t>(key_cap)) == uid_key) {
        std::string name(value, static_cast<size_t>(value_cap));
        if (name != upper) others.push_back(std::move(name));
        ORBOBDbCursorSetType(uids, ORBO_BDB_CURSOR_NEXT);
    }
    std::free(key);
    std::free(value);
    // A missing uid key is not an error; any other delete failure ends the call before anything is
    // stored again.
    if (ORBOBDbDelete(uids, uid_key.data(), static_cast<int>(uid_key.size())) != 0 &&
        OBLIBLastErrorGet() != ERR_KEY_NOT_FOUND) {
        return OBLIBLastErrorGet();
    }
    // Each kept name is stored again under the same uid, and the first failing store ends the call
    // with its code.
    for (const std::string& name : others) {
        if (ORBOBDbSet(uids, uid_key.data(), static_cast<int>(uid_key.size()), name.data(),
                       static_cast<int>(name.size())) != 0) {
            return OBLIBLastErrorGet();
        }
    }
    return 0;
}

}  // namespace

// Refuses domain names and protected uids. The uid from the passwd record picks the entry to
// remove from the uid store, then the name key is deleted from the other four stores.
extern "C" int ORBOUserDBDelete(ORBOUSERDB* pDb, const char* szUpper) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || szUpper == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (OBLIBAccountNameType(szUpper) == ORBO_USER_DOMAIN) {
            OBLIB_SET_ERROR(ERR_BAD_USER);
            return -1;
        }
        std::string passwd;
        std::vector<std::string_view> fields;
        if (ReadPasswdRecord(pDb, szUpper, &passwd, &fields) != 0) return -1;
        // Keys hold the name with its terminating NUL, so "BOB" is looked up as the four bytes B,
        // O, B, \0.
        const std::string key = std::string(szUpper) + '\0';
        int uid = 0;
        // fields[2] is the uid field of the passwd line (name:x:uid:gid:...). If it does not
        // parse, uid stays 0.
        std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), uid);
        if (UidProtected(uid)) {
            OBLIB_SET_ERROR(ERR_USER_PROTECTED);
            return -1;
        }
        if (int code = RemoveUidEntry(pDb->pPWDUID, UidKey(uid), key); code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        // A key missing from a store counts as already gone. Any other failure stops the loop and
        // leaves the later stores untouched.
        for (ORBOBDB* store : {pDb->pPWDName, pDb->pPWDSMB, pDb->pPWDOrboser, pDb->pPWDShadow}) {
            if (ORBOBDbDelete(store, key.data(), static_cast<int>(key.size())) != 0 &&
                OBLIBLastErrorGet() != ERR_KEY_NOT_FOUND) {
                return -1;
            }
        }
        return 0;
    });
}
