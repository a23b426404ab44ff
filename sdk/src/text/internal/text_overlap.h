// Internal: whether two byte ranges overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orbo::sdk {

inline bool RangesOverlap(const void* a, size_t a_len, const void* b, size_t b_len) {
    const auto pa = reinterpret_cast<uintptr_t>(a);
    const auto pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + b_len && pb < pa + a_len;
}

}  // namespace orbo::sdk
