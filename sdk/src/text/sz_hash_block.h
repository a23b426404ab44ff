// Internal: the layout of an OBLIBSzHash block and the probing, storing and rebuilding its
// public functions share.
//
// Block: a 20-byte header, nSlot slots of two 32-bit offsets (key, value), then the string
// area of cbData bytes, where keys and values are packed upward from its start (pNext). A slot
// whose key offset is 0 is free; a free slot whose value offset is not 0 held a removed entry,
// and lookups probe past it; a slot with both 0 was never used and ends a probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "oblib_string.h"

namespace orbo::sdk {

constexpr uint32_t kHashHeader = offsetof(OBLIBSzHash, slots);  // 20
constexpr int32_t kHashInitialSlots = 31;
static_assert(kHashHeader == 20, "the hash header is five 32-bit words");

inline const char* HashBase(const OBLIBSzHash* h) {
    return reinterpret_cast<const char*>(h);
}
inline char* HashBase(OBLIBSzHash* h) {
    return reinterpret_cast<char*>(h);
}
inline uint32_t HashDataStart(int32_t n_slot) {
    return kHashHeader + static_cast<uint32_t>(n_slot) * sizeof(OBLIBSzHashSlot);
}
inline const char* HashKey(const OBLIBSzHash* h, int slot) {
    return HashBase(h) + h->slots[slot].pKey;
}
inline char* HashValue(OBLIBSzHash* h, int slot) {
    return HashBase(h) + h->slots[slot].pValue;
}
inline const char* HashValue(const OBLIBSzHash* h, int slot) {
    return HashBase(h) + h->slots[slot].pValue;
}
inline bool HashContains(const OBLIBSzHash* h, const char* p) {
    const auto base = reinterpret_cast<uintptr_t>(h);
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= base && at - base < HashDataStart(h->nSlot) + static_cast<uint32_t>(h->cbData);
}

// The home slot of a key: its bytes read as 32-bit little-endian words (the last one padded
// with zero bytes), added modulo 2^32, modulo nSlot.
uint32_t HashHome(std::string_view key, int32_t n_slot);

// A new zeroed hash with the given slot count and string area, or null.
OBLIBSzHash* HashNew(int32_t n_slot, int32_t cb_data);

// The slot for setting `key`: the slot holding it (*holds true), else the first free slot met
// on the probe (removed or never used), else -1 when every slot holds another key.
int HashProbeForSet(const OBLIBSzHash* h, std::string_view key, bool* holds);
// The slot holding `key`, or -1.
int HashFind(const OBLIBSzHash* h, std::string_view key);

// Copies `s` and its terminator to pNext and returns its offset (the caller made room).
uint32_t HashStore(OBLIBSzHash* h, std::string_view s);

// Makes room for `n` more bytes, rebuilding the hash when fewer than a quarter of its slots
// are free (slots grow to 4 x nSlot - 5) or when cbFree is not greater than n (the string area
// grows). *rebuilt tells whether *ppHash was replaced. 0 or ERR_OUT_OF_MEMORY (hash unchanged).
int HashMakeRoom(OBLIBSzHash** ppHash, uint64_t n, bool* rebuilt);

}  // namespace orbo::sdk
