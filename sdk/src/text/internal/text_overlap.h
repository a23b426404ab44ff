// Internal: whether two byte ranges overlap, and the argument check of the operations that
// copy a text into a separate buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "oblib_error.h"

namespace orbo::sdk {

inline bool RangesOverlap(const void* a, size_t a_len, const void* b, size_t b_len) {
    const auto pa = reinterpret_cast<uintptr_t>(a);
    const auto pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + b_len && pb < pa + a_len;
}

// The arguments of an operation that writes a transformed copy of the text szSrc into szDst
// (cbDst bytes, which may not overlap the text). True with the text's length in *len; false with
// ERR_BAD_PARAMETERS recorded.
inline bool SeparateTextBuffers(const char* szSrc, char* szDst, int cbDst, size_t* len) {
    if (szSrc == nullptr || szDst == nullptr || cbDst < 0) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return false;
    }
    *len = std::strlen(szSrc);
    // The output would overwrite source bytes not yet read.
    if (RangesOverlap(szSrc, *len + 1, szDst, static_cast<size_t>(cbDst)) || szSrc == szDst) {
        OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
        return false;
    }
    return true;
}

}  // namespace orbo::sdk
