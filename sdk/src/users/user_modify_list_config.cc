// ORBOUserModifyListConfig: carries account renames into one comma-separated user list.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
#include "orbo/platform.h"
#include "users/user_db.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// Rewrites a comma-separated list with renamed entries. When nothing changed, or the list is
// empty, it returns 0 with *ppOut set to szList itself. Otherwise it returns 1 with a strdup copy
// that the caller must free, and empty items are dropped from that copy.
extern "C" int ORBOUserModifyListConfig(const char* szList, char** ppOut, int* pcbOut,
                                        const OBLIBSzHash* pRename) {
    return Guarded(-1, [&] {
        if (szList == nullptr || ppOut == nullptr || pcbOut == nullptr || pRename == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        *ppOut = const_cast<char*>(szList);
        if (szList[0] == '\0') return 0;
        std::string joined;
        bool changed = false;
        std::string_view rest = szList;
        for (;;) {
            const size_t comma = rest.find(',');
            const std::string item(rest.substr(0, comma));
            if (!item.empty()) {
                // Map keys are upper-cased account names: "@group" entries never match.
                std::string key;
                // A failed upper-casing fails the whole list, unlike ORBOUserGetValidUserList,
                // which skips the name.
                if (!UpperKey(item, &key)) {
                    Logf(kLogErr, "%s:%d OBLIBUnicodeUTF8StrUpper [%s] failed.", __FILE_NAME__,
                         __LINE__, item.c_str());
                    OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
                    return -1;
                }
                const char* renamed = SzOBLIBSzHashGetValue(pRename, key.c_str());
                if (!joined.empty()) joined += ',';
                if (renamed != nullptr) {
                    joined += renamed;
                    // For example, "alice,bob" with ALICE->alicia gives "alicia,bob".
                    changed = true;
                } else {
                    joined += item;
                }
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (!changed) return 0;
        char* out = strdup(joined.c_str());
        if (out == nullptr) {
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        *ppOut = out;
        *pcbOut = static_cast<int>(joined.size() + 1);
        return 1;
    });
}
