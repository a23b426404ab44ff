// ORBOListDBSet: stores a string list as one record under its list key.
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/error.h"
#include "oblib_error.h"
#include "orbo/platform.h"
#include "orbo_bdb.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

extern "C" int ORBOListDBSet(ORBOBDB* pDb, const char* szName, const OBLIBSzList* pList) {
    return Guarded(-1, [&] {
        if (pDb == nullptr || szName == nullptr || pList == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The record key is '#' followed by the upper-cased section name, e.g. "mail" becomes
        // "#MAIL". Names that differ only in case therefore share one record, and the '#' makes
        // ORBOBDbSet keep it single.
        std::string key = "#";
        for (const char* p = szName; *p != '\0'; ++p) {
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        }
        // unique_ptr with std::free releases the packed copy on every return path, including a
        // failed store.
        const std::unique_ptr<void, decltype(&std::free)> packed(
            ORBOListDBPack(pList, pList->cbAlloc), &std::free);
        if (!packed) {
            Logf(kLogErr, "%s (%d): errno=%d, ORBOListDBPack() failed, section[%s]\n",
                 __FILE_NAME__, __LINE__, OBLIBLastErrorGet(), szName);
            return -1;
        }
        // The key length counts the terminating NUL, so a lookup must pass the NUL-terminated
        // length as well.
        if (ORBOBDbSet(pDb, key.c_str(), static_cast<int>(key.size() + 1), packed.get(),
                       pList->cbAlloc) != 0) {
            Logf(kLogErr, "%s (%d): errno=%d, ORBOBDbSet() failed, section[%s]\n", __FILE_NAME__,
                 __LINE__, OBLIBLastErrorGet(), szName);
            return -1;
        }
        return 0;
    });
}
