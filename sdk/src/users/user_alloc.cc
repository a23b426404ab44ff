// ORBOUserAlloc: fills an account record block from its parts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "orbo_user.h"

using namespace orbo::sdk;

namespace {

// True when p points into the current block, from its start up to cbAlloc bytes; such a string
// would be moved by realloc or overwritten by the copying.
bool Inside(const ORBOUSER* block, const char* p) {
    if (block == nullptr || p == nullptr) return false;
    const auto base = reinterpret_cast<uintptr_t>(block);
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= base && at - base < static_cast<uintptr_t>(block->cbAlloc);
}

const char* OrEmpty(const char* s) {
    return s != nullptr ? s : "";
}

}  // namespace

// Copies all six strings back to back right after the ORBOUSER struct, in one block that is reused
// when large enough and grown by realloc otherwise; *ppUser changes only after a successful
// realloc.
extern "C" int ORBOUserAlloc(ORBOUSER** ppUser, const char* szName, const char* szPasswd, int uid,
                             int gid, const char* szGecos, const char* szHome, const char* szShell,
                             int expire, const char* szMail, int userType, int privilege) {
    return Guarded(-1, [&] {
        if (ppUser == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const char* parts[6] = {szName, szPasswd, szGecos, szHome, szShell, szMail};
        size_t need = sizeof(ORBOUSER);
        for (const char* p : parts) {
            if (Inside(*ppUser, p)) {
                OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
                return -1;
            }
            // Each string counts with its NUL, and a null counts as an empty string, so name "bob"
            // with five nulls needs sizeof(ORBOUSER) + 4 + 5 bytes.
            need += std::strlen(OrEmpty(p)) + 1;
        }
        // cbAlloc is an int, so any size above INT32_MAX is refused.
        if (need > INT32_MAX) {
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        ORBOUSER* u = *ppUser;
        // A large enough block is kept as it is; cbAlloc is rewritten only when the block grows,
        // so a reused block keeps its larger recorded size.
        if (u == nullptr || static_cast<size_t>(u->cbAlloc) < need) {
            auto* grown = static_cast<ORBOUSER*>(std::realloc(u, need));
            if (grown == nullptr) {
                OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
                return -1;
            }
            u = grown;
            u->cbAlloc = static_cast<int>(need);
            *ppUser = u;
        }
        // The strings start just after the struct, in the order name, passwd, gecos, home, shell,
        // mail.
        char* at = reinterpret_cast<char*>(u + 1);
        auto place = [&at](const char* s) {
            const size_t n = std::strlen(OrEmpty(s)) + 1;
            std::memcpy(at, OrEmpty(s), n);
            char* placed = at;
            at += n;
            return placed;
        };
        u->szName = place(szName);
        u->szPasswd = place(szPasswd);
        u->szGecos = place(szGecos);
        u->szHome = place(szHome);
        u->szShell = place(szShell);
        u->szMail = place(szMail);
        u->uid = uid;
        u->gid = gid;
        u->expire = expire;
        u->userType = userType;
        u->privilege = privilege;
        return 0;
    });
}
