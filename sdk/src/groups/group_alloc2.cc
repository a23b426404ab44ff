// ORBOGroupAlloc2: fills a group record block from its parts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "orbo_group.h"

using namespace orbo::sdk;

namespace {

// True when p lies within the cbAlloc bytes that start at block, that is, inside the record block
// that may be reallocated below.
bool Inside(const ORBOGROUP* block, const void* p) {
    if (block == nullptr || p == nullptr) return false;
    const auto base = reinterpret_cast<uintptr_t>(block);
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= base && at - base < static_cast<uintptr_t>(block->cbAlloc);
}

}  // namespace

extern "C" int ORBOGroupAlloc2(ORBOGROUP** ppGroup, const char* szName, int gid,
                               const char* const* apszMembers) {
    return Guarded(-1, [&] {
        if (ppGroup == nullptr || szName == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        const ORBOGROUP* old = *ppGroup;
        std::vector<const char*> kept;
        size_t need = sizeof(ORBOGROUP) + std::strlen(szName) + 1;
        // Inputs that point into the old block are refused, because realloc could move or
        // overwrite it while they are still being read.
        bool inside = Inside(old, szName) || Inside(old, apszMembers);
        for (const char* const* m = apszMembers; m != nullptr && *m != nullptr; ++m) {
            inside = inside || Inside(old, *m);
            // Empty member names and "nobody" are dropped: they get no space and do not appear in
            // the array.
            if ((*m)[0] == '\0' || std::strcmp(*m, "nobody") == 0) continue;
            kept.push_back(*m);
            need += std::strlen(*m) + 1;
        }
        if (inside) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The block holds the header, then a null-terminated pointer array, then the strings. For
        // example, the name "staff" with members {"ann","bob"} needs sizeof(ORBOGROUP) + 6 + 4 + 4
        // bytes plus 3 pointers.
        need += (kept.size() + 1) * sizeof(char*);
        if (need > INT32_MAX) {
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        ORBOGROUP* g = *ppGroup;
        // The block is only grown, never shrunk, and cbAlloc records its capacity so that a later
        // call can reuse it.
        if (g == nullptr || static_cast<size_t>(g->cbAlloc) < need) {
            auto* grown = static_cast<ORBOGROUP*>(std::realloc(g, need));
            if (grown == nullptr) {
                OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
                return -1;
            }
            g = grown;
            g->cbAlloc = static_cast<int>(need);
            *ppGroup = g;
        }
        // The member pointers start right after the header. The strings are copied after the
        // array's null slot, in order: the name first, then each kept member.
        auto** array = reinterpret_cast<char**>(g + 1);
        char* at = reinterpret_cast<char*>(array + kept.size() + 1);
        auto place = [&at](const char* s) {
            const size_t n = std::strlen(s) + 1;
            std::memcpy(at, s, n);
            char* placed = at;
            at += n;
            return placed;
        };
        g->szName = place(szName);
        for (size_t i = 0; i < kept.size(); ++i) array[i] = place(kept[i]);
        array[kept.size()] = nullptr;
        g->members = array;
        g->gid = gid;
        // A backslash in the name marks a domain group; any other name is local.
        g->groupType = std::strchr(szName, '\\') != nullptr ? ORBO_GROUP_DOMAIN : ORBO_GROUP_LOCAL;
        return 0;
    });
}
