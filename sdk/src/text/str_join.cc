// OBLIBStrJoin: joins strings with a separator into a growable buffer.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "oblib_string.h"
#include "orbo/platform.h"

using orbo::platform::kLogErr;
using orbo::platform::Logf;

extern "C" int OBLIBStrJoin(const char* const* rgsz, int count, const char* szSep, char** pszBuf,
                            int* pcbBuf) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        // A null *pszBuf asks the function to allocate, whatever *pcbBuf holds, while a buffer
        // passed in must report at least one byte.
        if (rgsz == nullptr || count < 1 || szSep == nullptr || pszBuf == nullptr ||
            pcbBuf == nullptr || (*pszBuf != nullptr && *pcbBuf < 1)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            Logf(kLogErr, "%s:%d Bad parameters!!", __FILE_NAME__, __LINE__);
            return -1;
        }
        const size_t sep_len = std::strlen(szSep);
        uint64_t needed = 0;
        for (int i = 0; i < count; ++i) {
            // Null entries add neither text nor separator, so {"ab", null, "c"} with "," needs 2+1
            // + 1+1 = 5 bytes.
            if (rgsz[i] != nullptr) needed += std::strlen(rgsz[i]) + sep_len;
        }
        // This is also reached when every non-null entry and the separator are empty, such as {"",
        // ""} with "".
        if (needed == 0) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            Logf(kLogErr, "%s:%d The input array is empty!!", __FILE_NAME__, __LINE__);
            return -1;
        }
        // The terminator takes the place of the last separator; with an empty separator it needs
        // a byte of its own.
        const uint64_t size = needed + (sep_len == 0 ? 1 : 0);
        if (size > INT32_MAX) {
            OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
            Logf(kLogErr, "%s:%d Out of memory!!", __FILE_NAME__, __LINE__);
            return -1;
        }
        // A buffer already large enough is reused and *pcbBuf keeps its larger size; realloc of a
        // null pointer allocates afresh.
        if (*pszBuf == nullptr || static_cast<uint64_t>(*pcbBuf) < size) {
            // On failure the caller keeps the buffer it had.
            char* grown = static_cast<char*>(std::realloc(*pszBuf, static_cast<size_t>(size)));
            if (grown == nullptr) {
                OBLIB_SET_ERROR(ERR_OUT_OF_MEMORY);
                Logf(kLogErr, "%s:%d Out of memory!!", __FILE_NAME__, __LINE__);
                return -1;
            }
            *pszBuf = grown;
            *pcbBuf = static_cast<int>(size);
        }
        char* out = *pszBuf;
        // The whole reported buffer is cleared, not only the bytes written below.
        std::memset(out, 0, static_cast<size_t>(*pcbBuf));
        size_t at = 0;
        for (int i = 0; i < count; ++i) {
            if (rgsz[i] == nullptr) continue;
            const size_t len = std::strlen(rgsz[i]);
            std::memcpy(out + at, rgsz[i], len);
            at += len;
            std::memcpy(out + at, szSep, sep_len);
            at += sep_len;
        }
        // The terminator goes over the first byte of the trailing separator: in the example out
        // holds "ab,c," with at 5, so out[4] ends it as "ab,c". With an empty separator at is the
        // text length and lands on the extra byte reserved above.
        out[at - sep_len] = '\0';
        return 0;
    });
}
