// Internal: the layout of an OBLIBSzList block and the operations its public functions share
// (growth, storing a string, sorted search).
//
// Block: a 24-byte header, the item array (one 32-bit offset per item) growing upward, free
// space, then the strings packed downward from the end of the block. The last byte is always
// zero and serves as the shared "" of filler items. Invariant:
//   cbFree == pStrTop - (24 + 4 * nItem).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "oblib_string.h"

namespace orbo::sdk {

constexpr uint32_t kListHeader = offsetof(OBLIBSzList, items);  // 24
constexpr uint32_t kListItemSize = sizeof(uint32_t);            // 4
static_assert(kListHeader == 24, "the list header is six 32-bit words");

inline char* ListBase(OBLIBSzList* l) {
    return reinterpret_cast<char*>(l);
}
inline const char* ListBase(const OBLIBSzList* l) {
    return reinterpret_cast<const char*>(l);
}
inline const char* ListItem(const OBLIBSzList* l, int i) {
    return ListBase(l) + l->items[i];
}
inline bool ListIsFiller(const OBLIBSzList* l, int i) {
    return l->items[i] == l->pEmpty;
}
// True when p points into the block (a caller handing back one of its own strings).
inline bool ListContains(const OBLIBSzList* l, const char* p) {
    const auto base = reinterpret_cast<uintptr_t>(l);
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= base && at - base < static_cast<uintptr_t>(l->cbAlloc);
}
inline bool ListSortModeKnown(int32_t mode) {
    return mode == OBLIB_SZLIST_UNSORTED || mode == OBLIB_SZLIST_SORT_BYTES ||
           mode == OBLIB_SZLIST_SORT_CASE;
}

// The stored (packed) form keeps the block's layout with every header word and item offset
// little-endian, whatever the processor. These turn, in place, the six header words and the
// first `n_item` item offsets between the processor's order and the stored order (the same
// operation both ways; nothing on a little-endian processor). The caller makes sure the items
// lie inside the block.
void ListHeaderStoredOrder(OBLIBSzList* l);
void ListItemsStoredOrder(OBLIBSzList* l, uint32_t n_item);

// A new zeroed, empty block of `size` bytes (already rounded up to the minimum), or null.
[[nodiscard]] OBLIBSzList* ListNew(uint32_t size);

// Makes cbFree at least `needed` bytes, doubling the block as often as needed; the strings of
// live items are copied compactly and filler items point at the new block's "". Replaces
// *ppList on success. Returns 0 or ERR_OUT_OF_MEMORY (list unchanged).
[[nodiscard]] int ListReserve(OBLIBSzList** ppList, uint64_t needed);

// Copies `s` with its terminator just below pStrTop (the caller made room) and returns its
// offset; takes the bytes from cbFree.
uint32_t ListStoreString(OBLIBSzList* l, std::string_view s);

// Searches a sorted list (mode 1 bytes, mode 16 ignoring case) by bisection. On return
// *found tells whether an equal item was met; the result is its index, or the insertion point
// (the index of the first greater item) when absent. A failed case-insensitive comparison
// ends the search: *code is set and the result is meaningless.
[[nodiscard]] int ListBisect(const OBLIBSzList* l, std::string_view s, bool* found, int* code);

// Linear search from index 0, skipping filler items: byte equality, or equality ignoring case
// (items that cannot be compared count as different). -1 when absent; -1 with *code set when
// `s` itself cannot be compared ignoring case.
[[nodiscard]] int ListScan(const OBLIBSzList* l, std::string_view s, bool ignore_case, int* code);

// The sorted order (stable, by the list's sort mode) of the items as they would be with item
// `replace` holding `s`: (*order)[k] is the index of the item that goes to position k.
// Returns 0 or the failing code (0x0200, or the comparison's code).
[[nodiscard]] int ListSortedOrder(const OBLIBSzList* l, int replace, std::string_view s,
                                  std::vector<int>* order);

}  // namespace orbo::sdk
