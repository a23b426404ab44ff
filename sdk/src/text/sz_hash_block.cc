// Internal: probing, storing and rebuilding OBLIBSzHash blocks.
#include "text/sz_hash_block.h"

#include <cstdlib>
#include <cstring>

#include "oblib_error.h"

namespace orbo::sdk {
namespace {

// The largest block a hash may have (offsets and sizes are 32-bit).
constexpr uint64_t kMaxHashBlock = uint64_t{1} << 30;

// strncmp alone would accept a stored key that merely begins with key, such as "abc" for "ab"; the
// terminator check at k[key.size()] rules that out.
bool KeyIs(const OBLIBSzHash* h, int slot, std::string_view key) {
    const char* k = HashKey(h, slot);
    return std::strncmp(k, key.data(), key.size()) == 0 && k[key.size()] == '\0';
}

// Offset 0 lies inside the header, where no string is ever stored, so both offsets being 0 can
// mark a slot as never used.
bool NeverUsed(const OBLIBSzHash* h, int slot) {
    return h->slots[slot].pKey == 0 && h->slots[slot].pValue == 0;
}

}  // namespace

uint32_t HashHome(std::string_view key, int32_t n_slot) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= key.size(); i += 4) {
        sum += static_cast<uint32_t>(static_cast<uint8_t>(key[i])) |
               static_cast<uint32_t>(static_cast<uint8_t>(key[i + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(key[i + 2])) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(key[i + 3])) << 24;
    }
    uint32_t last = 0;
    // Tail bytes fill the low end of one more word: for "ab" last is 0x61 + 0x62 * 256 = 25185,
    // which with 31 slots gives home 25185 % 31 = 13.
    for (size_t k = 0; i + k < key.size(); ++k) {
        last |= static_cast<uint32_t>(static_cast<uint8_t>(key[i + k])) << (8 * k);
    }
    sum += last;
    return sum % static_cast<uint32_t>(n_slot);
}

OBLIBSzHash* HashNew(int32_t n_slot, int32_t cb_data) {
    const uint64_t size = HashDataStart(n_slot) + static_cast<uint64_t>(cb_data);
    if (n_slot <= 0 || cb_data <= 0 || size > kMaxHashBlock) return nullptr;
    // calloc leaves every slot with both offsets 0, so each slot starts as never used.
    auto* h = static_cast<OBLIBSzHash*>(std::calloc(1, static_cast<size_t>(size)));
    if (h == nullptr) return nullptr;
    h->cbData = cb_data;
    h->cbFree = cb_data;
    h->nSlot = n_slot;
    h->nItem = 0;
    // pNext is an offset from the block start, so with 31 slots of 8 bytes the first string goes
    // at 20 + 248 = 268.
    h->pNext = HashDataStart(n_slot);
    return h;
}

int HashProbeForSet(const OBLIBSzHash* h, std::string_view key, bool* holds) {
    *holds = false;
    const int n = h->nSlot;
    const int home = static_cast<int>(HashHome(key, n));
    if (h->slots[home].pKey != 0 && KeyIs(h, home, key)) {
        *holds = true;
        return home;
    }
    if (NeverUsed(h, home)) return home;
    // The home slot held a removed entry or another key: probe onward, wrapping, remembering
    // the first free slot, until the key, a never-used slot or the home slot again.
    int free_slot = h->slots[home].pKey == 0 ? home : -1;
    for (int s = home + 1 == n ? 0 : home + 1; s != home; s = s + 1 == n ? 0 : s + 1) {
        if (h->slots[s].pKey != 0) {
            if (KeyIs(h, s, key)) {
                *holds = true;
                return s;
            }
            continue;
        }
        if (free_slot < 0) free_slot = s;
        // A never-used slot ends the probe, because inserts take the first free slot they meet and
        // so the key cannot lie past one; a removed slot seen earlier is still preferred over it.
        if (h->slots[s].pValue == 0) break;
    }
    // This is -1 only after the loop went all the way round and met nothing but other keys.
    return free_slot;
}

int HashFind(const OBLIBSzHash* h, std::string_view key) {
    const int n = h->nSlot;
    const int home = static_cast<int>(HashHome(key, n));
    int s = home;
    do {
        if (h->slots[s].pKey != 0) {
            if (KeyIs(h, s, key)) return s;
        } else if (h->slots[s].pValue == 0) {
            return -1;
        }
        s = s + 1 == n ? 0 : s + 1;
    } while (s != home);
    return -1;
}

// Nothing is checked here: storing "ab" at pNext 268 writes 3 bytes, leaving pNext at 271 and
// cbFree 3 lower.
uint32_t HashStore(OBLIBSzHash* h, std::string_view s) {
    const uint32_t off = h->pNext;
    std::memcpy(HashBase(h) + off, s.data(), s.size());
    HashBase(h)[off + s.size()] = '\0';
    h->pNext += static_cast<uint32_t>(s.size()) + 1;
    h->cbFree -= static_cast<int32_t>(s.size()) + 1;
    return off;
}

int HashMakeRoom(OBLIBSzHash** ppHash, uint64_t n, bool* rebuilt) {
    *rebuilt = false;
    const OBLIBSzHash* old = *ppHash;
    // With 31 slots, 24 items give 7/31 ≈ 0.23 and force a rebuild, while 23 items give 8/31 ≈
    // 0.26 and do not.
    const bool quarter_rule =
        static_cast<float>(old->nSlot - old->nItem) / static_cast<float>(old->nSlot) < 0.25f;
    // A string exactly as long as cbFree also forces growth.
    const bool room_rule = static_cast<uint64_t>(old->cbFree) <= n;
    if (!quarter_rule && !room_rule) return 0;

    // For example, 31 slots grow to 4 × 31 − 5 = 119.
    const int64_t n_slot = quarter_rule ? 4 * int64_t{old->nSlot} - 5 : old->nSlot;
    int64_t cb_data = old->cbData;
    if (room_rule) {
        // Room for this string plus, for every free slot, as much as an average entry uses.
        const int64_t average = old->nItem > 0
                                    ? static_cast<int64_t>(static_cast<float>(old->cbData) /
                                                           static_cast<float>(old->nItem))
                                    : static_cast<int64_t>(n);
        // average divides the whole area, used or not, by the item count: cbData 512, 8 items, 31
        // slots and n 20 give 20 + 512 + 23 × 64 = 2004.
        cb_data =
            static_cast<int64_t>(n) + old->cbData + (int64_t{old->nSlot} - old->nItem) * average;
    }
    if (n_slot > INT32_MAX / 8 || cb_data > INT32_MAX) return ERR_OUT_OF_MEMORY;
    OBLIBSzHash* h = HashNew(static_cast<int32_t>(n_slot), static_cast<int32_t>(cb_data));
    if (h == nullptr) return ERR_OUT_OF_MEMORY;

    // Re-insert every entry in slot order.
    for (int s = 0; s < old->nSlot; ++s) {
        // Removed entries are not copied, so the new hash has no removed markers and a compacted
        // string area.
        if (old->slots[s].pKey == 0) continue;
        std::string_view key(HashKey(old, s));
        std::string_view value(HashValue(old, s));
        bool holds = false;
        const int slot = HashProbeForSet(h, key, &holds);
        if (slot < 0 || key.size() + value.size() + 2 > static_cast<size_t>(h->cbFree)) {
            std::free(h);  // cannot happen: the new hash is never smaller than the live data
            return ERR_OUT_OF_MEMORY;
        }
        h->slots[slot].pKey = HashStore(h, key);
        h->slots[slot].pValue = HashStore(h, value);
        h->nItem += 1;
    }
    // The old block is freed only once every entry has been copied; each failure above leaves
    // *ppHash as it was.
    std::free(*ppHash);
    *ppHash = h;
    *rebuilt = true;
    return 0;
}

}  // namespace orbo::sdk
