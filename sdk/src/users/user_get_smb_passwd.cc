// ORBOUserGetSmbPasswd: reads an account's LM and NT hashes from the SMB password records.
#include <cstdio>
#include <string>

#include "base/error.h"
#include "oblib_file.h"
#include "users/user_db.h"

using namespace orbo::sdk;

// Copies fields 2 and 3, the LM and NT hash text, of the seven-field SMB record for the name. Both
// output buffers must be exactly ORBO_SMB_HEX_SIZE bytes, or the call fails as bad parameters.
extern "C" int ORBOUserGetSmbPasswd(const char* szName, char* szLm, int cbLm, char* szNt,
                                    int cbNt) {
    return Guarded(-1, [&] {
        if (szName == nullptr || szLm == nullptr || szNt == nullptr ||
            cbLm != ORBO_SMB_HEX_SIZE || cbNt != ORBO_SMB_HEX_SIZE) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        std::string key;
        if (!UpperNameKey(szName, &key)) return -1;
        return WithUserDb(OBLIB_LOCK_SH, [&](ORBOUSERDB* db) -> int {
            std::string line;
            const int code = StoreGetText(db->pPWDSMB, key, &line);
            // A name with no SMB record is reported as an unknown user rather than a missing key.
            if (code != 0) return code == ERR_KEY_NOT_FOUND ? ERR_USER_NOT_FOUND : code;
            const auto fields = SplitFields(line);
            if (fields.size() != 7) return ERR_BAD_RECORD;
            const std::string lm(fields[2]);
            const std::string nt(fields[3]);
            // snprintf cuts a longer field to fit the buffer and always terminates it.
            std::snprintf(szLm, static_cast<size_t>(cbLm), "%s", lm.c_str());
            std::snprintf(szNt, static_cast<size_t>(cbNt), "%s", nt.c_str());
            return 0;
        });
    });
}
