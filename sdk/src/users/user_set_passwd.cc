// ORBOUserSetPasswd: stores precomputed password hashes for existing accounts.
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::kLogNotice;
using orbo::platform::Logf;

namespace {

// A value written into a record as it is: it must not split the record or its line.
bool FieldSafe(const char* s) {
    // Rejects ':' because the rebuilt records join their fields with it, and CR or LF because
    // either would end the record's line. An empty string passes.
    return std::strpbrk(s, ":\r\n") == nullptr;
}

// An entry missing its user, its name or any of the three hashes is not an error: validation
// ignores it and the store loop skips it.
bool Usable(const ORBOUSER* u, const char* hash, const char* lm, const char* nt) {
    return u != nullptr && u->szName != nullptr && hash != nullptr && lm != nullptr &&
           nt != nullptr;
}

// Stores one account's hashes. 1 changed, 0 skipped, or -1 with the code in *code.
int SetOne(ORBOUSERDB* db, const char* name, const char* hash, const char* lm, const char* nt,
           int* code) {
    // Both account files are keyed by the converted name. A failed conversion sets a code, which
    // stops the caller's whole batch instead of skipping this account.
    std::string key;
    if (!UpperKey(name, &key)) {
        Logf(kLogErr, "%s:%d OBLIBUnicodeUTF8StrUpper failed [%s]", __FILE_NAME__, __LINE__, name);
        *code = ERR_BAD_PARAMETERS;
        return -1;
    }
    std::string line;
    // An account without a shadow record is skipped (0) and *code is left at 0, so the caller
    // moves on to the next entry.
    int rc = StoreGetText(db->pPWDShadow, key, &line);
    if (rc != 0) {
        Logf(kLogNotice, "%s:%d ORBOBDbGet pPWDShadow [%s] failed. orboerr=0x%04X", __FILE_NAME__,
             __LINE__, name, rc);
        return 0;
    }
    auto f = SplitFields(line);
    // Only a nine-field shadow record is rewritten, and the SMB record is updated either way. For
    // "bob:x:19000:0:99999:7:::" and hash H, the result is "bob:H:19000:0:99999:7:::": fields 0, 2
    // and 7 are kept, and 3 to 5 become 0, 99999 and 7.
    if (f.size() == 9) {
        const std::string shadow = std::string(f[0]) + ":" + hash + ":" + std::string(f[2]) +
                                   ":0:99999:7::" + std::string(f[7]) + ":";
        if (StoreSetText(db->pPWDShadow, key, shadow) != 0) {
            *code = OBLIBLastErrorGet();
            Logf(kLogErr, "%s:%d ORBOBDbSet pPWDShadow failed. orboerr=0x%04X", __FILE_NAME__,
                 __LINE__, *code);
            return -1;
        }
    }
    rc = StoreGetText(db->pPWDSMB, key, &line);
    if (rc != 0) {
        Logf(kLogNotice, "%s:%d ORBOBDbGet pPWDSMB [%s] failed. orboerr=0x%04X", __FILE_NAME__,
             __LINE__, name, rc);
        return 0;
    }
    f = SplitFields(line);
    if (f.size() != 7) return 0;
    // Fields 0, 1, 4 and 5 are kept, the LM and NT hashes replace fields 2 and 3, and field 6 is
    // left empty.
    const std::string smb = std::string(f[0]) + ":" + std::string(f[1]) + ":" + lm + ":" + nt +
                            ":" + std::string(f[4]) + ":" + std::string(f[5]) + ":";
    if (StoreSetText(db->pPWDSMB, key, smb) != 0) {
        *code = OBLIBLastErrorGet();
        Logf(kLogErr, "%s:%d ORBOBDbSet pPWDSMB failed. orboerr=0x%04X", __FILE_NAME__, __LINE__,
             *code);
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" int ORBOUserSetPasswd(ORBOUSER* const* apUser, const char* const* apszHash,
                                 const char* const* apszLm, const char* const* apszNt, int count) {
    return Guarded(-1, [&] {
        if (apUser == nullptr || apszHash == nullptr || apszLm == nullptr || apszNt == nullptr ||
            count < 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (count == 0) return 0;
        // Nothing is stored when one value could add a field or a line to the account files.
        for (int i = 0; i < count; ++i) {
            // Unusable entries need no check here because the store loop never writes them.
            if (Usable(apUser[i], apszHash[i], apszLm[i], apszNt[i]) &&
                (!FieldSafe(apszHash[i]) || !FieldSafe(apszLm[i]) || !FieldSafe(apszNt[i]))) {
                OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
                return -1;
            }
        }
        int changed = 0;
        const int rc = WithUserDb(OBLIB_LOCK_EX, [&](ORBOUSERDB* db) {
            int code = 0;
            // The loop ends at the first entry that sets code. Records rewritten before it are not
            // dumped, because the dump needs code to be 0.
            for (int i = 0; i < count && code == 0; ++i) {
                if (!Usable(apUser[i], apszHash[i], apszLm[i], apszNt[i])) continue;
                if (SetOne(db, apUser[i]->szName, apszHash[i], apszLm[i], apszNt[i], &code) == 1) {
                    ++changed;
                }
            }
            // There is one dump for the whole batch, and only when an account changed. Its failure
            // code is returned like a store failure.
            if (code == 0 && changed > 0 && ORBOUserDBDump(db) != 0) {
                code = OBLIBLastErrorGet();
                Logf(kLogErr, "%s:%d ORBOUserDBDump failed. orboerr=0x%04X", __FILE_NAME__,
                     __LINE__, code);
            }
            return code;
        });
        if (rc != 0) return -1;
        return changed > 0 ? 0 : -1;  // no account changed: no code of its own
    });
}
