// OBLIBSzHash: the hash function, probing with removed-slot markers, the rebuild rules and
// slot order, checked on examples and against an independent model of the rules driven by
// random operations (with a std::map mirror of the content).
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_string.h"

namespace {

// This sums the key as little-endian 32-bit words, with the last word zero-padded and the sum
// wrapping modulo 2^32. For example, "abcde" gives 0x64636261 + 0x65.
uint32_t WordSum(const std::string& key) {
    uint32_t sum = 0;
    for (size_t i = 0; i < key.size(); i += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && i + k < key.size(); ++k) {
            w |= static_cast<uint32_t>(static_cast<uint8_t>(key[i + k])) << (8 * k);
        }
        sum += w;
    }
    return sum;
}

// The count EnumKey returns must equal nItem, and the keys come back in the order the list
// receives them.
std::vector<std::string> Keys(const OBLIBSzHash* h) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    EXPECT_EQ(OBLIBSzHashEnumKey(h, &l), h->nItem);
    std::vector<std::string> out;
    for (int i = 0; i < l->nItem; ++i) out.emplace_back(SzOBLIBSzListGet(l, i));
    OBLIBSzListFree(l);
    return out;
}

// Asking for 100 bytes still gives a 512-byte string area, while 4000 is kept as asked. pNext
// starts at 20 + 31 * 8 = 268, just past the header and the eight-byte slots, which is where
// strings are stored. Freeing null is accepted.
TEST(SzHash, NewHash) {
    OBLIBSzHash* h = OBLIBSzHashAlloc(100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->nSlot, 31);
    EXPECT_EQ(h->cbData, 512);
    EXPECT_EQ(h->cbFree, 512);
    EXPECT_EQ(h->nItem, 0);
    EXPECT_EQ(h->pNext, 20u + 31u * 8u);
    OBLIBSzHashFree(h);
    h = OBLIBSzHashAlloc(4000);
    EXPECT_EQ(h->cbData, 4000);
    OBLIBSzHashFree(h);
    OBLIBSzHashFree(nullptr);
}

// SetValue returns the slot it used, and in an empty 31-slot hash that is the home slot. For
// example, "a" is 0x61 = 97, and 97 % 31 = 4. Eight 0xFF bytes are two 0xFFFFFFFF words, which sum
// to 0x1FFFFFFFE and wrap to 0xFFFFFFFE.
TEST(SzHash, HomeSlotIsTheWordSumModuloTheSlots) {
    struct Case {
        const char* key;
        uint32_t sum;
    } cases[] = {
        {"", 0},
        {"a", 0x61},
        {"abcd", 0x64636261},
        {"abcde", 0x64636261 + 0x65},
        {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 0xFFFFFFFEu},  // the sum wraps modulo 2^32
    };
    for (const Case& c : cases) {
        OBLIBSzHash* h = OBLIBSzHashAlloc(0);
        EXPECT_EQ(OBLIBSzHashSetValue(&h, c.key, "v"), static_cast<int>(c.sum % 31u)) << c.key;
        EXPECT_STREQ(SzOBLIBSzHashGetValue(h, c.key), "v");
        OBLIBSzHashFree(h);
    }
}

// The rule checks the free share before adding. With 23 items, (31 - 23) / 31 ≈ 0.258 is not below
// 0.25. With 24 items, 7 / 31 ≈ 0.226 is, so the 25th key rebuilds the hash to 4 * 31 - 5 = 119
// slots.
TEST(SzHash, QuarterRuleRebuildsOn25thKey) {
    OBLIBSzHash* h = OBLIBSzHashAlloc(0);
    for (int i = 0; i < 24; ++i) {
        ASSERT_GE(OBLIBSzHashSetValue(&h, ("k" + std::to_string(i)).c_str(), "v"), 0);
    }
    EXPECT_EQ(h->nSlot, 31);
    EXPECT_EQ(h->cbData, 512);
    ASSERT_GE(OBLIBSzHashSetValue(&h, "k24", "v"), 0);
    EXPECT_EQ(h->nSlot, 119);
    EXPECT_EQ(h->cbData, 512);  // only the quarter rule fired
    EXPECT_EQ(h->nItem, 25);
    for (int i = 0; i < 25; ++i) {
        EXPECT_STREQ(SzOBLIBSzHashGetValue(h, ("k" + std::to_string(i)).c_str()), "v");
    }
    OBLIBSzHashFree(h);
}

// A new entry needs key + value + 2 bytes, so "a" with 100 characters needs 103.
TEST(SzHash, RoomRuleGrowsTheStringArea) {
    OBLIBSzHash* h = OBLIBSzHashAlloc(0);
    ASSERT_GE(OBLIBSzHashSetValue(&h, "a", std::string(100, 'x').c_str()), 0);  // 103 bytes
    ASSERT_GE(OBLIBSzHashSetValue(&h, "b", std::string(100, 'y').c_str()), 0);  // 103 bytes
    EXPECT_EQ(h->cbFree, 512 - 206);
    // 306 bytes are not more than the 306 free: rebuilt with 306 + 512 + (31 - 2) x (512 / 2).
    ASSERT_GE(OBLIBSzHashSetValue(&h, "c", std::string(303, 'z').c_str()), 0);
    EXPECT_EQ(h->nSlot, 31);
    EXPECT_EQ(h->cbData, 306 + 512 + 29 * 256);
    EXPECT_EQ(h->cbFree, h->cbData - 206 - 306);
    EXPECT_EQ(SzOBLIBSzHashGetValue(h, "b"), std::string(100, 'y'));

    // An empty hash uses n as the average.
    OBLIBSzHash* e = OBLIBSzHashAlloc(0);
    // An empty hash has no average, so n itself is used: 1 + 600 + 2 = 603, and the new size is
    // 603 + 512 + 31 * 603.
    ASSERT_GE(OBLIBSzHashSetValue(&e, "k", std::string(600, 'q').c_str()), 0);  // n = 603
    EXPECT_EQ(e->cbData, 603 + 512 + 31 * 603);
    OBLIBSzHashFree(e);
    OBLIBSzHashFree(h);
}

// A value no longer than the stored one is written over it and uses no bytes. A longer one takes
// value + 1 bytes ("a longer value" needs 15), and the key is not stored again.
TEST(SzHash, ReplacingAValue) {
    OBLIBSzHash* h = OBLIBSzHashAlloc(0);
    const int slot = OBLIBSzHashSetValue(&h, "key", "long value");
    const int32_t free_before = h->cbFree;
    EXPECT_EQ(OBLIBSzHashSetValue(&h, "key", "short"), slot);
    EXPECT_EQ(h->cbFree, free_before);  // written over the old value
    EXPECT_EQ(OBLIBSzHashSetValue(&h, "key", "a longer value"), slot);
    EXPECT_EQ(h->cbFree, free_before - 15);
    EXPECT_STREQ(SzOBLIBSzHashGetValue(h, "key"), "a longer value");
    EXPECT_EQ(h->nItem, 1);
    OBLIBSzHashFree(h);
}

// "b" is 98, "\x81" is 129 and "\xA0" is 160, and each is 5 modulo 31. Collisions take the next
// slot.
TEST(SzHash, RemovedSlotsKeepProbesGoingAndAreReused) {
    OBLIBSzHash* h = OBLIBSzHashAlloc(0);
    // Three keys with the same home slot: "b" (98), "\x81" (129 = 98 + 31), "\xA0" (160).
    const int home = OBLIBSzHashSetValue(&h, "b", "1");
    EXPECT_EQ(home, 98 % 31);
    EXPECT_EQ(OBLIBSzHashSetValue(&h, "\x81", "2"), home + 1);
    EXPECT_EQ(OBLIBSzHashSetValue(&h, "\xA0", "3"), home + 2);
    EXPECT_STREQ(OBLIBSzHashRemove(h, "\x81"), "2");
    EXPECT_EQ(h->nItem, 2);
    EXPECT_EQ(SzOBLIBSzHashGetValue(h, "\x81"), nullptr);
    EXPECT_STREQ(SzOBLIBSzHashGetValue(h, "\xA0"), "3");  // found past the removed slot
    // The probe passes "b" in slot 5, notes the removed slot 6 as the first free one, passes
    // "\xA0" in slot 7, and stops at the never-used slot 8. It then returns 6.
    EXPECT_EQ(OBLIBSzHashSetValue(&h, "\x81", "again"), home + 1);
    EXPECT_EQ(OBLIBSzHashRemove(h, "b"), std::string("1"));
    EXPECT_EQ(OBLIBSzHashSetValue(&h, "b", "back"), home);  // the removed home slot is reused
    EXPECT_EQ(OBLIBSzHashRemove(h, "absent"), nullptr);
    OBLIBSzHashFree(h);
}

// After Clear the strings are reclaimed and pNext is back at the start of the string area, but the
// slots keep their removed markers.
TEST(SzHash, ClearLeavesRemovedMarkersAndReclaimsTheStrings) {
    OBLIBSzHash* h = OBLIBSzHashAlloc(0);
    ASSERT_EQ(OBLIBSzHashSetValue(&h, "b", "1"), 5);
    ASSERT_EQ(OBLIBSzHashSetValue(&h, "\x81", "2"), 6);
    EXPECT_EQ(OBLIBSzHashClear(h), 0);
    EXPECT_EQ(h->nItem, 0);
    EXPECT_EQ(h->cbFree, h->cbData);
    EXPECT_EQ(h->pNext, 20u + 31u * 8u);
    EXPECT_EQ(SzOBLIBSzHashGetValue(h, "b"), nullptr);
    // "\x81" now takes its home slot 5 (the first free slot met), not slot 6.
    EXPECT_EQ(OBLIBSzHashSetValue(&h, "\x81", "x"), 5);
    EXPECT_EQ(OBLIBSzHashClear(nullptr), -1);
    OBLIBSzHashFree(h);
}

// The expected order sorts by home slot computed with WordSum. This matches slot order only while
// these four keys do not share a home slot.
TEST(SzHash, EnumerationIsInSlotOrder) {
    OBLIBSzHash* h = OBLIBSzHashAlloc(0);
    for (const char* k : {"zeta", "alpha", "mid", "b"})
        ASSERT_GE(OBLIBSzHashSetValue(&h, k, "v"), 0);
    std::vector<std::pair<uint32_t, std::string>> by_slot;
    for (const char* k : {"zeta", "alpha", "mid", "b"}) by_slot.emplace_back(WordSum(k) % 31, k);
    std::sort(by_slot.begin(), by_slot.end());
    std::vector<std::string> want;
    for (auto& [slot, k] : by_slot) want.push_back(k);
    EXPECT_EQ(Keys(h), want);
    // With a null list pointer, only the count is returned. A pointer to a null list is refused
    // with -1.
    EXPECT_EQ(OBLIBSzHashEnumKey(h, nullptr), 4);
    EXPECT_EQ(OBLIBSzHashEnumKey(nullptr, nullptr), -1);
    OBLIBSzList* none = nullptr;
    EXPECT_EQ(OBLIBSzHashEnumKey(h, &none), -1);
    OBLIBSzHashFree(h);
}

// A marker code is set first. None of these null or missing-key calls may overwrite it.
TEST(SzHash, NullArgumentsRecordNothing) {
    OBLIBSzHash* h = OBLIBSzHashAlloc(0);
    OBLIBSzHash* none = nullptr;
    OBLIBLastErrorSetCode(0x4000);
    EXPECT_EQ(OBLIBSzHashSetValue(&h, nullptr, "v"), -1);
    EXPECT_EQ(OBLIBSzHashSetValue(&h, "k", nullptr), -1);
    EXPECT_EQ(OBLIBSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(OBLIBSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(SzOBLIBSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(SzOBLIBSzHashGetValue(h, nullptr), nullptr);
    EXPECT_EQ(SzOBLIBSzHashGetValue(h, "missing"), nullptr);
    EXPECT_EQ(OBLIBSzHashRemove(nullptr, "k"), nullptr);
    EXPECT_EQ(OBLIBLastErrorGet(), 0x4000);
    OBLIBSzHashFree(h);
}

// Stored entries keep a key and its value next to each other: "key3", its terminator, then "val".
// So value - 5 points at the key. Both arguments point into the block that the 25th key's rebuild
// replaces, and the results show they were used correctly across it.
TEST(SzHash, KeysAndValuesTakenFromTheHashItselfSurviveRebuilds) {
    OBLIBSzHash* h = OBLIBSzHashAlloc(0);
    for (int i = 0; i < 24; ++i) {
        ASSERT_GE(OBLIBSzHashSetValue(&h, ("key" + std::to_string(i)).c_str(), "val"), 0);
    }
    // The 25th key rebuilds the hash while both arguments point into the old block.
    const char* value = SzOBLIBSzHashGetValue(h, "key3");
    ASSERT_GE(OBLIBSzHashSetValue(&h, value, value - 5), 0);  // "val" = "key3"
    EXPECT_EQ(h->nSlot, 119);
    EXPECT_STREQ(SzOBLIBSzHashGetValue(h, "val"), "key3");
    EXPECT_STREQ(SzOBLIBSzHashGetValue(h, "key3"), "val");
    OBLIBSzHashFree(h);
}

// ---- Model check -----------------------------------------------------------------------------

// The hash rules written out plainly: slots with an optional key and a removed marker, and the
// byte accounting of the string area.
class ModelHash {
  public:
    // A slot with a key is occupied. A slot with no key and had_value set is a removed slot, which
    // probes continue past. value_len is the room available for writing a value in place.
    struct Slot {
        std::optional<std::string> key;
        bool had_value = false;  // a free slot that once held an entry (value address kept)
        size_t value_len = 0;    // length of the string stored at the value address
    };

    // A new model matches OBLIBSzHashAlloc(0): 31 slots and a 512-byte string area.
    ModelHash() : slots_(31) {}

    // Set probes first. If the key is present and the new value fits its old length, the value is
    // overwritten with no bytes used and no rebuild. Otherwise it checks the two rebuild rules,
    // rebuilds if needed, and probes again.
    int Set(const std::string& k, const std::string& v) {
        bool holds = false;
        int s = Probe(k, &holds);
        if (holds && v.size() <= slots_[static_cast<size_t>(s)].value_len) {
            slots_[static_cast<size_t>(s)].value_len = v.size();
            values_[k] = v;
            return s;
        }
        // A replaced value costs value + 1 bytes, and a new entry costs key + value + 2. For
        // example, "k" with "v" needs 4 bytes.
        const size_t n = holds ? v.size() + 1 : k.size() + v.size() + 2;
        const int n_slot = static_cast<int>(slots_.size());
        const bool quarter =
            static_cast<float>(n_slot - n_item_) / static_cast<float>(n_slot) < 0.25f;
        // Equality triggers the room rule: needing 306 bytes with 306 free rebuilds.
        const bool room = static_cast<size_t>(cb_free_) <= n;
        if (quarter || room) {
            // The slot count grows only under the quarter rule: 31 becomes 119, then 471.
            const int new_slots = quarter ? 4 * n_slot - 5 : n_slot;
            int new_data = cb_data_;
            if (room) {
                // The average is the whole area divided by the item count, truncated. For example,
                // 512 / 2 gives 256, so the new area is n + 512 + 29 * 256.
                const int64_t avg = n_item_ > 0
                                        ? static_cast<int64_t>(static_cast<float>(cb_data_) /
                                                               static_cast<float>(n_item_))
                                        : static_cast<int64_t>(n);
                new_data =
                    static_cast<int>(static_cast<int64_t>(n) + cb_data_ + (n_slot - n_item_) * avg);
            }
            Rebuild(new_slots, new_data);
            // The rebuild moves every entry, so the slot found before it is no longer valid.
            s = Probe(k, &holds);
        }
        Slot& slot = slots_[static_cast<size_t>(s)];
        if (!holds) {
            slot.key = k;
            // The key is stored only for a new entry. The value bytes below are charged even on a
            // replace, because the old value's bytes are not given back.
            cb_free_ -= static_cast<int>(k.size()) + 1;
            ++n_item_;
        }
        slot.had_value = true;
        slot.value_len = v.size();
        cb_free_ -= static_cast<int>(v.size()) + 1;
        values_[k] = v;
        return s;
    }

    // Removal frees no bytes and keeps had_value, which leaves a removed marker that later probes
    // pass over.
    void Remove(const std::string& k) {
        for (Slot& s : slots_) {
            if (s.key == k) {
                s.key.reset();
                --n_item_;
                values_.erase(k);
                return;
            }
        }
    }

    // As in the library, the markers stay while all string bytes are reclaimed.
    void Clear() {
        for (Slot& s : slots_) s.key.reset();
        n_item_ = 0;
        cb_free_ = cb_data_;
        values_.clear();
    }

    std::vector<std::string> KeysInSlotOrder() const {
        std::vector<std::string> out;
        for (const Slot& s : slots_) {
            if (s.key) out.push_back(*s.key);
        }
        return out;
    }

    int n_slot() const { return static_cast<int>(slots_.size()); }
    int n_item() const { return n_item_; }
    int cb_data() const { return cb_data_; }
    int cb_free() const { return cb_free_; }

  private:
    // The probe walks linearly from the home slot. It returns the slot holding k, or else the
    // first free slot it met, whether removed or never used. It stops at a never-used slot because
    // k cannot lie beyond one. first_free stays -1 only if no free slot is met.
    int Probe(const std::string& k, bool* holds) const {
        const int n = static_cast<int>(slots_.size());
        const int home = static_cast<int>(WordSum(k) % static_cast<uint32_t>(n));
        int first_free = -1;
        for (int i = 0; i < n; ++i) {
            const int s = (home + i) % n;
            const Slot& slot = slots_[static_cast<size_t>(s)];
            if (slot.key == k) {
                *holds = true;
                return s;
            }
            if (!slot.key) {
                if (first_free < 0) first_free = s;
                if (!slot.had_value) break;
            }
        }
        *holds = false;
        return first_free;
    }

    // Entries are reinserted in old slot order and the removed markers are dropped. Each entry
    // costs key + current value length + 2 bytes, so room left by shortened values is reclaimed.
    void Rebuild(int n_slot, int cb_data) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(static_cast<size_t>(n_slot), Slot{});
        cb_data_ = cb_data;
        cb_free_ = cb_data;
        for (const Slot& o : old) {
            if (!o.key) continue;
            bool holds = false;
            const int s = Probe(*o.key, &holds);
            slots_[static_cast<size_t>(s)] = Slot{o.key, true, o.value_len};
            cb_free_ -= static_cast<int>(o.key->size() + o.value_len) + 2;
        }
    }

    std::vector<Slot> slots_;
    int n_item_ = 0;
    int cb_data_ = 512;
    int cb_free_ = 512;
    // This mirrors the content so lookups and removals can be checked against expected values.
    std::map<std::string, std::string> values_;

  public:
    const std::map<std::string, std::string>& values() const { return values_; }
};

TEST(SzHashModel, RandomOperationsFollowTheRules) {
    // A fixed seed makes every failure repeat at the same step.
    std::mt19937 rng(4242);
    OBLIBSzHash* h = OBLIBSzHashAlloc(0);
    ModelHash model;
    auto random_key = [&] {
        // Short keys from a small alphabet collide often; a few long ones exercise the words.
        std::string k;
        // About one key in eight is 5 to 34 characters long, spanning several words. The rest are
        // 1 to 4 characters from six letters, so they collide often.
        const size_t len = rng() % 8 == 0 ? 5 + rng() % 30 : 1 + rng() % 4;
        for (size_t i = 0; i < len; ++i) k.push_back(static_cast<char>('a' + rng() % 6));
        return k;
    };
    // Each step does one of these: set (60%), remove (25%) or get (14%). The last 1% clears the
    // hash only one time in four.
    for (int step = 0; step < 8000; ++step) {
        const std::string k = random_key();
        const int op = static_cast<int>(rng() % 100);
        if (op < 60) {
            // About a third of the values run up to 199 characters and trigger the room rule. The
            // rest stay short, so many replaces fit in place.
            const std::string v(rng() % 3 == 0 ? rng() % 200 : rng() % 12,
                                static_cast<char>('A' + rng() % 26));
            ASSERT_EQ(OBLIBSzHashSetValue(&h, k.c_str(), v.c_str()), model.Set(k, v))
                << "step " << step;
        } else if (op < 85) {
            const char* removed = OBLIBSzHashRemove(h, k.c_str());
            const auto it = model.values().find(k);
            ASSERT_EQ(removed != nullptr, it != model.values().end()) << k;
            if (removed != nullptr) {
                EXPECT_EQ(removed, it->second);
            }
            // The model is updated only after the check, because Remove erases the mirrored value
            // the check reads.
            model.Remove(k);
        } else if (op < 99) {
            const char* got = SzOBLIBSzHashGetValue(h, k.c_str());
            const auto it = model.values().find(k);
            ASSERT_EQ(got != nullptr, it != model.values().end()) << k;
            if (got != nullptr) {
                EXPECT_EQ(got, it->second);
            }
        } else if (rng() % 4 == 0) {
            ASSERT_EQ(OBLIBSzHashClear(h), 0);
            model.Clear();
        }
        ASSERT_EQ(h->nSlot, model.n_slot()) << "step " << step;
        ASSERT_EQ(h->nItem, model.n_item());
        ASSERT_EQ(h->cbData, model.cb_data());
        ASSERT_EQ(h->cbFree, model.cb_free());
        // pNext must always be the 20-byte header, plus 8 bytes per slot, plus the string bytes in
        // use.
        ASSERT_EQ(h->pNext, 20u + 8u * static_cast<uint32_t>(h->nSlot) +
                                static_cast<uint32_t>(h->cbData - h->cbFree));
        // Every 50 steps, the slot order and every stored value are compared in full.
        if (step % 50 == 0) {
            ASSERT_EQ(Keys(h), model.KeysInSlotOrder()) << "step " << step;
            for (const auto& [key, value] : model.values()) {
                ASSERT_STREQ(SzOBLIBSzHashGetValue(h, key.c_str()), value.c_str());
            }
        }
    }
    // At least one quarter-rule rebuild happened during the run.
    EXPECT_GT(h->nSlot, 31);
    OBLIBSzHashFree(h);
}

}  // namespace
