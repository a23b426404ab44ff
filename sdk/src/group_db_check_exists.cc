// ORBOGroupDBCheckExists: whether a group exists, and its stored name.
#include <algorithm>
#include <cstring>
#include <string>

#include "internal/error.h"
#include "internal/group_db.h"
#include "internal/user_db.h"

using namespace orbo::sdk;

extern "C" int ORBOGroupDBCheckExists(ORBOGROUPDB* pDb, const char* szUpper, int cbUpper,
                                      char* szName, int cbName) {
    return Guarded(0, [&] {
        if (pDb == nullptr || szUpper == nullptr || cbUpper < 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return 0;
        }
        // The stored keys end in a NUL, as the dump builds them: szUpper "ADMIN" with cbUpper 5 is
        // looked up as the 6 bytes "ADMIN\0".
        std::string key(szUpper, static_cast<size_t>(cbUpper));
        key.push_back('\0');
        std::string line;
        if (StoreGetText(pDb->pGRPName, key, &line) != 0) {
            OBLIB_SET_ERROR(ERR_GROUP_NOT_FOUND);
            return 0;
        }
        if (szName != nullptr && cbName > 0) {
            // The stored value is a group-file line, and the name is the text before its first ':'
            // (the whole line when there is none).
            const std::string name = line.substr(0, line.find(':'));
            // The name is cut to cbName - 1 bytes and always NUL-terminated; cbName 1 gives "".
            // The result is still 1 when the name was cut.
            const size_t n = std::min(name.size(), static_cast<size_t>(cbName) - 1);
            std::memcpy(szName, name.data(), n);
            szName[n] = '\0';
        }
        return 1;
    });
}
