// Internal: growth, string storage and searching of OBLIBSzList blocks.
#include "text/sz_list_block.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <string>

#include "oblib_error.h"
#include "text/unicode_text.h"

namespace orbo::sdk {
namespace {

// The largest block a list may have (blocks are 512 x 2^k bytes and offsets are 32-bit).
constexpr uint64_t kMaxListBlock = uint64_t{1} << 30;

// htole32 swaps bytes only on a big-endian host and is the identity on a little-endian one.
int32_t StoredOrder(int32_t v) {
    return static_cast<int32_t>(htole32(static_cast<uint32_t>(v)));
}

}  // namespace

// The fields are converted in place, and a second call undoes the first, since a byte swap is its
// own inverse.
void ListHeaderStoredOrder(OBLIBSzList* l) {
    l->cbAlloc = StoredOrder(l->cbAlloc);
    l->nItem = StoredOrder(l->nItem);
    l->cbFree = StoredOrder(l->cbFree);
    l->sortMode = StoredOrder(l->sortMode);
    l->pStrTop = htole32(l->pStrTop);
    l->pEmpty = htole32(l->pEmpty);
}

// The count is a parameter rather than l->nItem, because ListHeaderStoredOrder may already have
// swapped that field.
void ListItemsStoredOrder(OBLIBSzList* l, uint32_t n_item) {
    for (uint32_t i = 0; i < n_item; ++i) l->items[i] = htole32(l->items[i]);
}

// Items grow upward after the header and strings grow downward from the end, with cbFree the gap
// between them.
OBLIBSzList* ListNew(uint32_t size) {
    auto* l = static_cast<OBLIBSzList*>(std::calloc(1, size));
    if (l == nullptr) return nullptr;
    l->cbAlloc = static_cast<int32_t>(size);
    l->nItem = 0;
    l->cbFree = static_cast<int32_t>(size - kListHeader);
    l->sortMode = OBLIB_SZLIST_UNSORTED;
    l->pStrTop = size;
    // pEmpty is the last byte, left zero by calloc, so it reads as an empty string for fillers;
    // the first stored string's terminator lands on that byte too.
    l->pEmpty = size - 1;
    return l;
}

int ListReserve(OBLIBSzList** ppList, uint64_t needed) {
    OBLIBSzList* old = *ppList;
    if (static_cast<uint64_t>(old->cbFree) >= needed) return 0;

    // What the list needs after compaction: the header, the items and the live strings.
    uint64_t live = 0;
    for (int i = 0; i < old->nItem; ++i) {
        if (!ListIsFiller(old, i)) live += std::strlen(ListItem(old, i)) + 1;
    }
    // Only strings that some non-filler item points to are counted, so space that no item uses is
    // reclaimed.
    const uint64_t fixed = kListHeader + uint64_t{kListItemSize} * old->nItem + live;
    uint64_t size = static_cast<uint64_t>(old->cbAlloc);
    // The size doubles at least once, and keeps doubling until the header, items and live strings
    // leave needed bytes free; past 1 GiB the list is left untouched.
    do {
        size *= 2;
        if (size > kMaxListBlock) return ERR_OUT_OF_MEMORY;
    } while (size < fixed || size - fixed < needed);

    OBLIBSzList* l = ListNew(static_cast<uint32_t>(size));
    if (l == nullptr) return ERR_OUT_OF_MEMORY;
    l->sortMode = old->sortMode;
    l->nItem = old->nItem;
    // Item slots are taken from cbFree up front, so the stores below subtract only string sizes.
    l->cbFree -= static_cast<int32_t>(kListItemSize * old->nItem);
    for (int i = 0; i < old->nItem; ++i) {
        // Strings are repacked from the new block's end in item order, and fillers point at the
        // new pEmpty.
        l->items[i] = ListIsFiller(old, i) ? l->pEmpty : ListStoreString(l, ListItem(old, i));
    }
    std::free(old);
    *ppList = l;
    return 0;
}

// The caller must have reserved n bytes; in a fresh 512-byte block "ab" goes to offsets 509 to 511
// and pStrTop becomes 509.
uint32_t ListStoreString(OBLIBSzList* l, std::string_view s) {
    const uint32_t n = static_cast<uint32_t>(s.size()) + 1;
    const uint32_t off = l->pStrTop - n;
    std::memcpy(ListBase(l) + off, s.data(), s.size());
    ListBase(l)[off + s.size()] = '\0';
    l->pStrTop = off;
    l->cbFree -= static_cast<int32_t>(n);
    return off;
}

// The items must be sorted by sortMode. The result is the match with *found set, or else the
// insertion point: for "a","c","e" and "d", mid 1 sends lo to 2, mid 2 sends hi to 1, giving 2.
int ListBisect(const OBLIBSzList* l, std::string_view s, bool* found, int* code) {
    *found = false;
    *code = 0;
    const bool ignore_case = l->sortMode == OBLIB_SZLIST_SORT_CASE;
    std::u16string key;
    std::u16string item_key;
    if (ignore_case && (*code = CaseKey(s, &key)) != 0) return -1;
    int lo = 0;
    int hi = l->nItem - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        int c;
        if (ignore_case) {
            if ((*code = CaseKey(ListItem(l, mid), &item_key)) != 0) return -1;
            if ((*code = CollateKeys(key, item_key, &c)) != 0) return -1;
        } else {
            c = s.compare(ListItem(l, mid));
        }
        if (c == 0) {
            *found = true;
            return mid;
        }
        if (c < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

int ListScan(const OBLIBSzList* l, std::string_view s, bool ignore_case, int* code) {
    *code = 0;
    std::u16string key;
    std::u16string item_key;
    if (ignore_case && (*code = CaseKey(s, &key)) != 0) return -1;
    for (int i = 0; i < l->nItem; ++i) {
        if (ListIsFiller(l, i)) continue;
        if (!ignore_case) {
            if (s == ListItem(l, i)) return i;
            continue;
        }
        // An item whose key cannot be built or collated counts as no match; only a failure on s's
        // own key returns -1 with a code.
        int c = 1;
        if (CaseKey(ListItem(l, i), &item_key) == 0 && CollateKeys(key, item_key, &c) == 0 &&
            c == 0) {
            return i;
        }
    }
    return -1;
}

// Indexes are sorted and the block is left untouched; item `replace` is compared as s, giving the
// order as if that item held s, and an index outside the list replaces nothing.
int ListSortedOrder(const OBLIBSzList* l, int replace, std::string_view s,
                    std::vector<int>* order) {
    auto text = [&](int i) { return i == replace ? s : std::string_view(ListItem(l, i)); };
    order->resize(static_cast<size_t>(l->nItem));
    for (int i = 0; i < l->nItem; ++i) (*order)[static_cast<size_t>(i)] = i;
    if (l->sortMode == OBLIB_SZLIST_SORT_BYTES) {
        std::stable_sort(order->begin(), order->end(),
                         [&](int a, int b) { return text(a).compare(text(b)) < 0; });
        return 0;
    }
    // Ignoring case: every item's key is made once, then the keys are collated.
    std::vector<std::u16string> keys(static_cast<size_t>(l->nItem));
    for (int i = 0; i < l->nItem; ++i) {
        if (int code = CaseKey(text(i), &keys[static_cast<size_t>(i)]); code != 0) return code;
    }
    int code = 0;
    // The collator is opened before sorting so that its failure is reported as a code rather than
    // inside the comparator.
    if (ProcessCollator(&code) == nullptr) return code;
    std::stable_sort(order->begin(), order->end(), [&](int a, int b) {
        // The collator is open (checked above), so collating two keys cannot fail here.
        int c = 0;
        (void)CollateKeys(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)], &c);
        return c < 0;
    });
    return 0;
}

}  // namespace orbo::sdk
