// ORBOUserDBPack: the passwd line of an account.
#include <cstdio>
#include <string>

#include "internal/bdb_store.h"
#include "internal/error.h"
#include "orbo_user.h"

using namespace orbo::sdk;

// Builds "name:x:uid:gid:gecos:home:shell" and copies it out with its NUL. For example, bob with
// uid 1001, gid 100, no gecos, home /home/bob and shell /bin/sh gives
// "bob:x:1001:100::/home/bob:/bin/sh", and the call returns 34.
extern "C" int ORBOUserDBPack(const ORBOUSER* pUser, char** ppBuf, int* pcbBuf) {
    return Guarded(-1, [&] {
        if (pUser == nullptr || pUser->szName == nullptr || ppBuf == nullptr || pcbBuf == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // A null gecos, home or shell becomes an empty field, so all seven fields keep their
        // places.
        auto text = [](const char* s) { return s != nullptr ? s : ""; };
        // 32 bytes is enough for two ints and a colon (at most 11 + 1 + 11 characters).
        char ids[32];
        std::snprintf(ids, sizeof ids, "%d:%d", pUser->uid, pUser->gid);
        const std::string line = std::string(pUser->szName) + ":x:" + ids + ":" +
                                 text(pUser->szGecos) + ":" + text(pUser->szHome) + ":" +
                                 text(pUser->szShell);
        const int code = BdbCopyOut(line.c_str(), line.size() + 1, ppBuf, pcbBuf);
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return static_cast<int>(line.size() + 1);
    });
}
