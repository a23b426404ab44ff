// ORBOUserDBPack: the passwd line of an account.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "orbo_user.h"
#include "records/bdb_store.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBPack(const ORBOUSER* pUser, char** ppBuf, int* pcbBuf) {
    return Guarded(-1, [&] {
        if (pUser == nullptr || pUser->szName == nullptr || ppBuf == nullptr || pcbBuf == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Null strings are treated as empty fields.
        auto text = [](const char* s) { return s != nullptr ? s : ""; };
        // The line is one passwd entry: no line end anywhere, no ":" in home or shell, and the
        // gecos colon-escaped as the file keeps it.
        for (const char* s : {pUser->szName, pUser->szGecos, pUser->szHome, pUser->szShell}) {
            // A line end in any field would split the entry into more lines of the file.
            if (std::strpbrk(text(s), "\r\n") != nullptr) {
                OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
                return -1;
            }
        }
        // Name, home and shell go in as given, so a colon would shift the fields; the gecos is
        // escaped instead.
        if (std::strchr(pUser->szName, ':') != nullptr || std::strchr(text(pUser->szHome), ':') ||
            std::strchr(text(pUser->szShell), ':')) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Twice the length plus a NUL is room even if every character is escaped into two.
        std::vector<char> gecos(2 * std::strlen(text(pUser->szGecos)) + 1);
        OBLIBStrEncodeColon(text(pUser->szGecos), gecos.data(), static_cast<int>(gecos.size()));
        char ids[32];
        std::snprintf(ids, sizeof ids, "%d:%d", pUser->uid, pUser->gid);
        // The password field is always "x"; the hash is kept in the shadow store.
        const std::string line = std::string(pUser->szName) + ":x:" + ids + ":" + gecos.data() +
                                 ":" + text(pUser->szHome) + ":" + text(pUser->szShell);
        // The line is copied out with its NUL, and that size is returned: "a:x:1:2:::" has 10
        // characters and returns 11.
        const int code = BdbCopyOut(line.c_str(), line.size() + 1, ppBuf, pcbBuf);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return static_cast<int>(line.size() + 1);
    });
}
