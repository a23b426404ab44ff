// ORBOShareAlloc: fills a share record block from its parts.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "groups/group_db.h"
#include "orbo_share.h"

using namespace orbo::sdk;

// The block is the struct followed by six NUL-terminated texts, with each field pointing into it.
// *ppShare is reused when its cbAlloc fits and reallocated otherwise. Null texts other than the
// name and path are stored as "".
extern "C" int ORBOShareAlloc(ORBOSHARE** ppShare, const char* szName, const char* szComment,
                              const char* szPath, const char* szInvalidUsers,
                              const char* szWriteList, const char* szReadList, int fType,
                              int browseable, int ftpWriteOnly) {
    return Guarded(-1, [&] {
        if (ppShare == nullptr || szName == nullptr || szPath == nullptr || fType < 0 ||
            browseable < 0 || ftpWriteOnly < 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The name check's own error is left in place.
        if (ORBOShareNameIsValid(szName) != 1) return -1;
        if (szPath[0] != '/') {
            // A share's folder is absolute; the code is the one the appliance reports for it.
            OBLIB_SET_ERROR(ERR_BAD_RAID_MEMBER);
            return -1;
        }
        const char* parts[6] = {szName, szComment, szPath, szInvalidUsers, szWriteList, szReadList};
        size_t need = sizeof(ORBOSHARE);
        const ORBOSHARE* old = *ppShare;
        for (const char*& p : parts) {
            if (p == nullptr) p = "";
            // Each text is one line of smb.conf: a line end would add lines of its own.
            const auto at = reinterpret_cast<uintptr_t>(p);
            const auto base = reinterpret_cast<uintptr_t>(old);
            // A text that points into the existing block is rejected, because the copy below would
            // overwrite it, and realloc could move it.
            if (HasLineEnd(p) ||
                (old != nullptr && at >= base && at - base < static_cast<uintptr_t>(old->cbAlloc))) {
                OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
                return -1;
            }
            // For example, szName "a", szPath "/x" and four null texts need sizeof(ORBOSHARE) + 2
            // + 1 + 3 + 1 + 1 + 1, which is sizeof(ORBOSHARE) + 9.
            need += std::strlen(p) + 1;
        }
        // This keeps the size within the int cbAlloc.
        if (need > INT32_MAX) {
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        ORBOSHARE* s = *ppShare;
        if (s == nullptr || static_cast<size_t>(s->cbAlloc) < need) {
            // realloc on null allocates. If it fails, the old block and *ppShare are left
            // untouched.
            auto* grown = static_cast<ORBOSHARE*>(std::realloc(s, need));
            if (grown == nullptr) {
                OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
                return -1;
            }
            s = grown;
            // A reused, larger block keeps its larger cbAlloc, so cbAlloc is the capacity, not the
            // used size.
            s->cbAlloc = static_cast<int>(need);
            *ppShare = s;
        }
        // The texts start right after the struct.
        char* at = reinterpret_cast<char*>(s + 1);
        char** fields[6] = {&s->szName,         &s->szComment,   &s->szPath,
                            &s->szInvalidUsers, &s->szWriteList, &s->szReadList};
        for (int i = 0; i < 6; ++i) {
            const size_t n = std::strlen(parts[i]) + 1;
            std::memcpy(at, parts[i], n);
            *fields[i] = at;
            at += n;
        }
        s->fType = fType;
        s->browseable = browseable;
        s->ftpWriteOnly = ftpWriteOnly;
        return 0;
    });
}
