// OBLIBSzList: layout and byte accounting, growth, sorted modes, and a model check of random
// operation sequences against std::vector.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_string.h"
#include "oblib_unicode.h"

namespace {

struct ListDeleter {
    void operator()(OBLIBSzList* l) const { OBLIBSzListFree(l); }
};

std::vector<std::string> Items(const OBLIBSzList* l) {
    std::vector<std::string> out;
    for (int i = 0; i < l->nItem; ++i) out.emplace_back(SzOBLIBSzListGet(l, i));
    return out;
}

const char* Base(const OBLIBSzList* l) {
    return reinterpret_cast<const char*>(l);
}

// The bytes the live strings take (filler items share the block's last byte).
uint32_t LiveBytes(const OBLIBSzList* l) {
    uint32_t live = 0;
    for (int i = 0; i < l->nItem; ++i) {
        if (l->items[i] != l->pEmpty)
            live += static_cast<uint32_t>(strlen(Base(l) + l->items[i])) + 1;
    }
    return live;
}

// The structural invariants every list keeps.
void ExpectWellFormed(const OBLIBSzList* l) {
    ASSERT_GE(l->cbAlloc, 512);
    EXPECT_EQ(l->pEmpty, static_cast<uint32_t>(l->cbAlloc) - 1);
    EXPECT_EQ(Base(l)[l->cbAlloc - 1], '\0');
    EXPECT_EQ(static_cast<int64_t>(l->cbFree),
              static_cast<int64_t>(l->pStrTop) - 24 - 4 * static_cast<int64_t>(l->nItem));
    for (int i = 0; i < l->nItem; ++i) {
        ASSERT_GE(l->items[i], l->pStrTop) << i;
        ASSERT_LT(l->items[i], static_cast<uint32_t>(l->cbAlloc)) << i;
    }
}

// A requested size below 512, including zero and negative values, is raised to 512, while a larger
// size is kept as asked; 1000 stays 1000 and is not rounded up to a power of two. A new list has
// no items and no strings, so pStrTop is the end of the block and cbFree is the block size minus
// the 24-byte header.
TEST(SzList, NewListLayout) {
    struct Case {
        int asked;
        int alloc;
    } cases[] = {{100, 512}, {0, 512}, {-5, 512}, {512, 512}, {1000, 1000}};
    for (const Case& c : cases) {
        OBLIBSzList* l = PslOBLIBSzListAlloc(c.asked);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->cbAlloc, c.alloc);
        EXPECT_EQ(l->cbFree, c.alloc - 24);
        EXPECT_EQ(l->nItem, 0);
        EXPECT_EQ(l->sortMode, 0);
        EXPECT_EQ(l->pStrTop, static_cast<uint32_t>(c.alloc));
        EXPECT_EQ(l->pEmpty, static_cast<uint32_t>(c.alloc) - 1);
        OBLIBSzListFree(l);
    }
    EXPECT_EQ(sizeof(OBLIBSzList), 24u);
    // Freeing a null list is accepted and does nothing visible.
    OBLIBSzListFree(nullptr);
}

// Strings are packed downward from the end of the block, and their offsets are stored in 4-byte
// slots that follow the header. For example, "abc" takes 4 bytes at 512 - 4 = 508, leaving 488 - 4
// - 4 = 480 free. "de" then takes 505, leaving 480 - 3 - 4 = 473.
TEST(SzList, StringsPackDownwardAndItemsCostFourBytes) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(100);
    EXPECT_EQ(OBLIBSzListPush(&l, "abc"), 0);
    // The first string ends exactly at the last byte.
    EXPECT_EQ(l->items[0], 508u);
    EXPECT_EQ(l->pStrTop, 508u);
    EXPECT_EQ(l->cbFree, 488 - 4 - 4);
    EXPECT_EQ(OBLIBSzListUnshift(&l, "de"), 0);
    EXPECT_EQ(l->items[0], 505u);
    EXPECT_EQ(l->cbFree, 480 - 3 - 4);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"de", "abc"}));

    // Removing frees the slot only; the string stays readable until the list changes.
    const char* removed = SzOBLIBSzListRemove(l, 0);
    EXPECT_STREQ(removed, "de");
    // Only the 4-byte slot comes back (473 + 4 = 477). pStrTop stays at 505, so the 3 bytes of
    // "de" are now dead.
    EXPECT_EQ(l->cbFree, 473 + 4);
    EXPECT_EQ(l->pStrTop, 505u);

    // Clear resets the free count and the string top to the values of a new block, which drops all
    // dead bytes at once.
    EXPECT_EQ(OBLIBSzListClear(l), 0);
    EXPECT_EQ(l->nItem, 0);
    EXPECT_EQ(l->cbFree, 488);
    EXPECT_EQ(l->pStrTop, 512u);
    OBLIBSzListFree(l);
}

// An insert past the end pads the gap with filler items. Each filler costs only its 4-byte slot
// and points at the shared pEmpty byte. Inserting "x" at 3 into an empty list costs 2 bytes plus 4
// slots: 488 - 2 - 16 = 470.
TEST(SzList, InsertBeyondTheEndFillsWithEmptyStrings) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    EXPECT_EQ(OBLIBSzListInsert(&l, 3, "x"), 3);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"", "", "", "x"}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l->items[i], l->pEmpty);
    EXPECT_EQ(l->cbFree, 488 - 2 - 4 * 4);
    // An insert inside the list shifts the later items up by one index and returns the index asked
    // for.
    EXPECT_EQ(OBLIBSzListInsert(&l, 1, "y"), 1);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"", "y", "", "", "x"}));
    ExpectWellFormed(l);
    OBLIBSzListFree(l);
}

// After 40 pushes, 8 bytes are free and "item-40" needs 12, so the block doubles to 1024. The
// resulting 1024 - 24 - 41 * 12 = 508 free bytes show that the strings were repacked with no gap.
TEST(SzList, FillingTheBlockDoublesItOnceAndKeepsOrder) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    std::vector<std::string> want;
    // Each "item-NN" costs 8 + 4 bytes: 40 of them fill 480 of the 488 bytes.
    for (int i = 0; i < 40; ++i) {
        char s[16];
        snprintf(s, sizeof s, "item-%02d", i);
        ASSERT_EQ(OBLIBSzListPush(&l, s), i);
        want.push_back(s);
    }
    EXPECT_EQ(l->cbAlloc, 512);
    EXPECT_EQ(l->cbFree, 8);
    ASSERT_EQ(OBLIBSzListPush(&l, "item-40"), 40);
    want.push_back("item-40");
    EXPECT_EQ(l->cbAlloc, 1024);
    EXPECT_EQ(l->cbFree, 1024 - 24 - 41 * 12);
    EXPECT_EQ(Items(l), want);
    ExpectWellFormed(l);
    OBLIBSzListFree(l);
}

// The arithmetic goes as follows. Two 201-byte strings plus their slots leave 488 - 410 = 78
// bytes. Two fillers and "z" take 3 slots plus 2 bytes, leaving 64. The remove returns only a
// slot, giving 68, while 201 bytes are dead. The last push needs 205, more than 68, so the block
// grows. The new block holds only the strings that are still reachable.
TEST(SzList, GrowthCopiesOnlyLiveStrings) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    const std::string big(200, 'b');
    ASSERT_EQ(OBLIBSzListPush(&l, big.c_str()), 0);
    ASSERT_EQ(OBLIBSzListPush(&l, big.c_str()), 1);
    ASSERT_EQ(OBLIBSzListInsert(&l, 4, "z"), 4);    // two fillers
    ASSERT_NE(SzOBLIBSzListRemove(l, 0), nullptr);  // its 201 bytes are now dead
    EXPECT_EQ(l->cbAlloc, 512);
    ASSERT_EQ(OBLIBSzListPush(&l, big.c_str()), 4);  // 201 + 4 > free: grows
    EXPECT_EQ(l->cbAlloc, 1024);
    EXPECT_EQ(Items(l), (std::vector<std::string>{big, "", "", "z", big}));
    EXPECT_EQ(l->items[1], l->pEmpty);
    EXPECT_EQ(l->items[2], l->pEmpty);
    // If dead bytes had been copied, pStrTop would sit lower than the block end minus the live
    // bytes.
    EXPECT_EQ(l->pStrTop, 1024u - LiveBytes(l));  // no dead bytes were carried over
    ExpectWellFormed(l);
    OBLIBSzListFree(l);
}

// One push of 3001 bytes plus a slot needs 24 + 4 + 3001 = 3029 bytes. The block doubles from 512
// through 1024 and 2048 to 4096, the first size that holds it.
TEST(SzList, ALongStringGrowsSeveralTimesInOneInsert) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    const std::string huge(3000, 'h');
    ASSERT_EQ(OBLIBSzListPush(&l, huge.c_str()), 0);
    EXPECT_EQ(l->cbAlloc, 4096);
    EXPECT_EQ(Items(l)[0], huge);
    ExpectWellFormed(l);
    OBLIBSzListFree(l);
}

// In case-sorted mode, push and unshift both place the string by order and return the index where
// it landed. "A" therefore lands at 0 ahead of "b", and an unshift of "c" lands at 2.
TEST(SzList, SortedIgnoringCase) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    l->sortMode = OBLIB_SZLIST_SORT_CASE;
    EXPECT_EQ(OBLIBSzListPush(&l, "b"), 0);
    EXPECT_EQ(OBLIBSzListPush(&l, "A"), 0);
    EXPECT_EQ(OBLIBSzListUnshift(&l, "c"), 2);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_EQ(OBLIBSzListCaseFind(l, "B"), 1);
    EXPECT_EQ(OBLIBSzListCaseFind(l, "a"), 0);
    // The error code is preset to a marker value, so that the check can show a failed case search
    // leaves the last error untouched.
    OBLIBLastErrorSetCode(0x4000);
    EXPECT_EQ(OBLIBSzListCaseFind(l, "d"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), 0x4000);  // absent: nothing recorded
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBSzListFind(l, "b"), -1);  // byte search is not for this mode
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);

    // Setting an item to a string that sorts elsewhere moves it and returns its new index.
    EXPECT_EQ(OBLIBSzListSet(&l, 0, "zed"), 2);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"b", "c", "zed"}));

    // A name that is not UTF-8 cannot be placed: refused, list unchanged.
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBSzListPush(&l, "bad\xFF"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_SYSTEM_FAILED);
    EXPECT_EQ(OBLIBSzListSet(&l, 1, "bad\xFF"), -1);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"b", "c", "zed"}));
    OBLIBSzListFree(l);
}

// Byte order puts uppercase ASCII before lowercase, and puts a string that starts with a byte of
// 0xC3 after all ASCII. Duplicates are kept side by side. For a duplicated string, Find may return
// either copy, so only the value at the returned index is checked.
TEST(SzList, SortedByBytes) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    l->sortMode = OBLIB_SZLIST_SORT_BYTES;
    for (const char* s : {"b", "a", "B", "\xC3\xA9", "b"}) ASSERT_GE(OBLIBSzListPush(&l, s), 0);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"B", "a", "b", "b", "\xC3\xA9"}));
    EXPECT_EQ(OBLIBSzListFind(l, "a"), 1);
    EXPECT_EQ(OBLIBSzListFind(l, "A"), -1);
    EXPECT_EQ(Items(l)[static_cast<size_t>(OBLIBSzListFind(l, "b"))], "b");
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBSzListCaseFind(l, "a"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    // Setting the last item to "A" moves it to the front and returns 0, because "A" sorts before
    // "B" bytewise.
    EXPECT_EQ(OBLIBSzListSet(&l, 4, "A"), 0);
    EXPECT_EQ(Items(l), (std::vector<std::string>{"A", "B", "a", "b", "b"}));
    OBLIBSzListFree(l);
}

// Inserting at 2 leaves fillers at 0 and 1. A byte search matches "kim" exactly at 3, while a case
// search stops at the first match, "Kim" at 2. A search for "" skips the fillers because they
// point at pEmpty, and it finds the "" pushed at 4.
TEST(SzList, UnsortedSearchSkipsFillersAndFindsTheFirst) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    ASSERT_EQ(OBLIBSzListInsert(&l, 2, "Kim"), 2);
    ASSERT_EQ(OBLIBSzListPush(&l, "kim"), 3);
    ASSERT_EQ(OBLIBSzListPush(&l, ""), 4);
    EXPECT_EQ(OBLIBSzListFind(l, "kim"), 3);
    EXPECT_EQ(OBLIBSzListCaseFind(l, "KIM"), 2);
    EXPECT_EQ(OBLIBSzListFind(l, ""), 4);  // the stored "" - not the fillers before it
    OBLIBSzListFree(l);
}

// Each case runs while the array is initialised, in order and on the same list. Every call is
// expected to fail, so l stays empty throughout.
TEST(SzList, BadArguments) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    OBLIBSzList* none = nullptr;
    struct Case {
        const char* what;
        bool failed;
    } cases[] = {
        {"get -1", SzOBLIBSzListGet(l, -1) == nullptr},
        {"get 0 of empty", SzOBLIBSzListGet(l, 0) == nullptr},
        {"get of null", SzOBLIBSzListGet(nullptr, 0) == nullptr},
        {"insert -1", OBLIBSzListInsert(&l, -1, "a") == -1},
        {"insert null string", OBLIBSzListInsert(&l, 0, nullptr) == -1},
        {"insert into null", OBLIBSzListInsert(&none, 0, "a") == -1},
        {"insert null address", OBLIBSzListInsert(nullptr, 0, "a") == -1},
        {"push into null", OBLIBSzListPush(&none, "a") == -1},
        {"remove from empty", SzOBLIBSzListRemove(l, 0) == nullptr},
        {"pop empty", SzOBLIBSzListPop(l) == nullptr},
        {"shift empty", SzOBLIBSzListShift(l) == nullptr},
        {"set out of range", OBLIBSzListSet(&l, 0, "a") == -1},
        {"find null", OBLIBSzListFind(l, nullptr) == -1},
        {"clear null", OBLIBSzListClear(nullptr) == -1},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.failed) << c.what;
    }
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(SzOBLIBSzListPop(l), nullptr);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    // An index so far out that the filler items cannot be afforded: out of memory, no change.
    ASSERT_EQ(OBLIBSzListPush(&l, "kept"), 0);
    OBLIBLastErrorSetCode(0);
    // An index of 1 << 30 would need about that many 4-byte filler slots. The insert is refused
    // with ERR_OUT_OF_MEMORY before anything changes, and the block keeps its 512 bytes.
    EXPECT_EQ(OBLIBSzListInsert(&l, 1 << 30, "far"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(Items(l), std::vector<std::string>{"kept"});
    EXPECT_EQ(l->cbAlloc, 512);
    OBLIBSzListClear(l);
    // The mode is written directly into the header. Push checks it and refuses any value other
    // than the known modes, leaving nItem at 0.
    l->sortMode = 2;  // not a sort mode
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBSzListPush(&l, "a"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(l->nItem, 0);
    OBLIBSzListFree(l);
}

// The argument strings here point into the list's own block. They must still read correctly when
// the call moves or rewrites that block.
TEST(SzList, StringsTakenFromTheListItselfSurviveGrowth) {
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    const std::string big(150, 'q');
    ASSERT_EQ(OBLIBSzListPush(&l, big.c_str()), 0);
    ASSERT_EQ(OBLIBSzListPush(&l, big.c_str()), 1);
    // Each of these grows the block while the argument points into the old one.
    ASSERT_EQ(OBLIBSzListPush(&l, SzOBLIBSzListGet(l, 0)), 2);
    ASSERT_EQ(OBLIBSzListPush(&l, SzOBLIBSzListGet(l, 1)), 3);
    const std::string longer(700, 'r');
    ASSERT_EQ(OBLIBSzListSet(&l, 0, longer.c_str()), 0);
    ASSERT_EQ(OBLIBSzListSet(&l, 1, SzOBLIBSzListGet(l, 0)), 1);
    // In place, overlapping: the item set to its own tail.
    ASSERT_EQ(OBLIBSzListSet(&l, 2, SzOBLIBSzListGet(l, 2) + 100), 2);
    EXPECT_EQ(Items(l), (std::vector<std::string>{longer, longer, std::string(50, 'q'), big}));
    ExpectWellFormed(l);
    OBLIBSzListFree(l);
}

// ---- Model check: random operations against std::vector ------------------------------------

std::string RandomText(std::mt19937& rng) {
    // The pool mixes case-only pairs, the empty string and multi-byte UTF-8 entries. This
    // exercises both sort modes and the fillers.
    static const char* const pool[] = {"",
                                       "a",
                                       "B",
                                       "alice",
                                       "Alice",
                                       "bob",
                                       "ZOE",
                                       "zoe",
                                       "\xC3\xA9mile",
                                       "\xC3\x89MILE",
                                       "stra\xC3\x9F\x65",  // "straße"
                                       "STRASSE",
                                       "\xD0\x96\xD0\xB5\xD0\xBD\xD1\x8F",
                                       "x"};
    // One draw in four is instead a run of 0 to 119 copies of a single lowercase letter. These
    // long strings push the list through repeated growth.
    if (rng() % 4 == 0) return std::string(rng() % 120, static_cast<char>('a' + rng() % 26));
    return pool[rng() % (sizeof pool / sizeof pool[0])];
}

// Checks after an insertion that growth happened only when the free bytes were short, went to
// the smallest doubling that holds everything, and left no dead bytes in the new block.
struct GrowthCheck {
    // These hold the allocation size and free byte count captured before the operation. Expect
    // compares the state after the operation against them.
    int32_t alloc_before;
    int32_t free_before;
    void Expect(const OBLIBSzList* l, uint64_t needed) const {
        // If the block size is unchanged, nothing grew and there is nothing further to check.
        if (l->cbAlloc == alloc_before) return;
        EXPECT_LT(static_cast<uint64_t>(free_before), needed);
        // Growth only doubles, so the new size is always a whole multiple of the old one.
        EXPECT_EQ(l->cbAlloc % alloc_before, 0);
        const uint64_t used = 24 + 4 * static_cast<uint64_t>(l->nItem) + LiveBytes(l);
        // When the block grew more than once, half the final size must be too small for the
        // header, the slots and the live strings. This shows that growth stopped at the first
        // doubling that fits.
        if (l->cbAlloc > 2 * alloc_before) {
            EXPECT_LT(static_cast<uint64_t>(l->cbAlloc / 2), used + 1);
        }
        // compact is where pStrTop would sit if the live strings were packed tightly against the
        // block end.
        const uint32_t compact = static_cast<uint32_t>(l->cbAlloc) - LiveBytes(l);
        // A "" stored first in a block takes its last byte and then reads like a filler.
        bool empty_at_end = false;
        for (int i = 0; i < l->nItem; ++i) empty_at_end |= l->items[i] == l->pEmpty;
        EXPECT_TRUE(l->pStrTop == compact || (empty_at_end && l->pStrTop == compact - 1))
            << l->pStrTop << " vs " << compact;
    }
};

// The seed is fixed, so a failing step number reproduces the same sequence. The operation mix is
// roughly 35% insert, 15% push, 8% unshift, 14% remove, 4% pop, 4% shift, 15% set, 2% find and 1%
// clear.
TEST(SzListModel, UnsortedRandomOperations) {
    std::mt19937 rng(20261216);
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    std::vector<std::string> model;
    for (int step = 0; step < 6000; ++step) {
        const int n = static_cast<int>(model.size());
        const GrowthCheck growth{l->cbAlloc, l->cbFree};
        const int op = static_cast<int>(rng() % 100);
        std::string s = RandomText(rng);
        if (op < 35) {
            // at can reach n + 3, so up to three fillers may be needed. The model mirrors the
            // fillers as empty strings through resize.
            const int at = static_cast<int>(rng() % static_cast<unsigned>(n + 4));
            ASSERT_EQ(OBLIBSzListInsert(&l, at, s.c_str()), at);
            const size_t fill = at > n ? static_cast<size_t>(at - n) : 0;
            if (at > n) model.resize(static_cast<size_t>(at));
            model.insert(model.begin() + at, s);
            // The bytes needed are the string and its terminator plus one 4-byte slot for the item
            // and for each filler.
            growth.Expect(l, s.size() + 1 + 4 * (fill + 1));
        } else if (op < 50) {
            ASSERT_EQ(OBLIBSzListPush(&l, s.c_str()), n);
            model.push_back(s);
            growth.Expect(l, s.size() + 1 + 4);
        } else if (op < 58) {
            ASSERT_EQ(OBLIBSzListUnshift(&l, s.c_str()), 0);
            model.insert(model.begin(), s);
        } else if (op < 72 && n > 0) {
            const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
            const char* removed = SzOBLIBSzListRemove(l, at);
            ASSERT_NE(removed, nullptr);
            // The pointer returned by remove still reads the removed text, because removal frees
            // only the slot. It is compared with the model before the model drops its copy.
            EXPECT_EQ(removed, model[static_cast<size_t>(at)]);
            model.erase(model.begin() + at);
        } else if (op < 76 && n > 0) {
            EXPECT_EQ(SzOBLIBSzListPop(l), model.back());
            model.pop_back();
        } else if (op < 80 && n > 0) {
            EXPECT_EQ(SzOBLIBSzListShift(l), model.front());
            model.erase(model.begin());
        } else if (op < 95 && n > 0) {
            const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
            ASSERT_EQ(OBLIBSzListSet(&l, at, s.c_str()), at);
            model[static_cast<size_t>(at)] = s;
        } else if (op < 97) {
            // Empty strings are not searched, since the model cannot tell a filler from a stored
            // "", while Find skips fillers.
            const auto it = std::find(model.begin(), model.end(), s);
            const int want =
                it == model.end() || s.empty() ? -1 : static_cast<int>(it - model.begin());
            if (!s.empty()) {
                EXPECT_EQ(OBLIBSzListFind(l, s.c_str()), want) << s;
            }
        } else if (op == 99) {
            ASSERT_EQ(OBLIBSzListClear(l), 0);
            model.clear();
        }
        ASSERT_EQ(Items(l), model) << "step " << step;
        ExpectWellFormed(l);
        // A failed ASSERT inside ExpectWellFormed returns only from that helper. This check ends
        // the test at that point instead of running on with a broken list.
        if (HasFatalFailure()) return;
    }
    OBLIBSzListFree(l);
}

// In byte-sorted mode, the index passed to insert has no effect on placement. The returned index
// is where the string landed, and std::upper_bound gives the matching model position. Equal
// strings are identical, so their order among themselves cannot differ.
TEST(SzListModel, SortedByBytesRandomOperations) {
    std::mt19937 rng(7);
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    l->sortMode = OBLIB_SZLIST_SORT_BYTES;
    std::vector<std::string> model;
    for (int step = 0; step < 4000; ++step) {
        const int n = static_cast<int>(model.size());
        std::string s = RandomText(rng);
        const int op = static_cast<int>(rng() % 10);
        if (op < 5) {
            const int at = OBLIBSzListInsert(&l, static_cast<int>(rng() % 50), s.c_str());
            ASSERT_GE(at, 0);
            model.insert(std::upper_bound(model.begin(), model.end(), s), s);
            EXPECT_EQ(SzOBLIBSzListGet(l, at), s);
        } else if (op < 7 && n > 0) {
            const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
            model.erase(model.begin() + at);
            ASSERT_NE(SzOBLIBSzListRemove(l, at), nullptr);
        } else if (op < 9 && n > 0) {
            const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
            // Set may move the item, so the model removes the old entry and reinserts the new
            // string at its sorted position.
            const int now = OBLIBSzListSet(&l, at, s.c_str());
            ASSERT_GE(now, 0);
            EXPECT_EQ(SzOBLIBSzListGet(l, now), s);
            model.erase(model.begin() + at);
            model.insert(std::upper_bound(model.begin(), model.end(), s), s);
        } else {
            const int at = OBLIBSzListFind(l, s.c_str());
            const bool present = std::binary_search(model.begin(), model.end(), s);
            EXPECT_EQ(at >= 0, present) << s;
            if (at >= 0) {
                EXPECT_EQ(SzOBLIBSzListGet(l, at), s);
            }
        }
        ASSERT_EQ(Items(l), model) << "step " << step;
        ExpectWellFormed(l);
        if (HasFatalFailure()) return;
    }
    OBLIBSzListFree(l);
}

// Strings that are equal ignoring case may sit in any order among themselves. The model is
// therefore kept as a bytewise-sorted multiset, and the list is compared with it only after
// sorting a copy of the items.
TEST(SzListModel, SortedIgnoringCaseRandomOperations) {
    std::mt19937 rng(16);
    OBLIBSzList* l = PslOBLIBSzListAlloc(0);
    l->sortMode = OBLIB_SZLIST_SORT_CASE;
    std::vector<std::string> model;  // kept as a multiset: sorted by bytes
    for (int step = 0; step < 2000; ++step) {
        const int n = static_cast<int>(model.size());
        std::string s = RandomText(rng);
        const int op = static_cast<int>(rng() % 10);
        if (op < 5) {
            const int at = OBLIBSzListPush(&l, s.c_str());
            ASSERT_GE(at, 0);
            EXPECT_EQ(SzOBLIBSzListGet(l, at), s);
            model.insert(std::upper_bound(model.begin(), model.end(), s), s);
        } else if (op < 7 && n > 0) {
            const char* removed =
                SzOBLIBSzListRemove(l, static_cast<int>(rng() % static_cast<unsigned>(n)));
            ASSERT_NE(removed, nullptr);
            // The removed string is located in the model by value, and exactly one copy is erased
            // there.
            model.erase(std::find(model.begin(), model.end(), std::string(removed)));
        } else if (op < 8 && n > 0) {
            const int at = static_cast<int>(rng() % static_cast<unsigned>(n));
            const std::string old = SzOBLIBSzListGet(l, at);
            const int now = OBLIBSzListSet(&l, at, s.c_str());
            ASSERT_GE(now, 0);
            // The returned index is only required to hold a string equal to s ignoring case,
            // because s may sit among case variants in any order.
            EXPECT_EQ(OBLIBUnicodeUTF8StrCaseCmp(SzOBLIBSzListGet(l, now), s.c_str()), 0);
            model.erase(std::find(model.begin(), model.end(), old));
            model.insert(std::upper_bound(model.begin(), model.end(), s), s);
        } else {
            const int at = OBLIBSzListCaseFind(l, s.c_str());
            const bool present = std::any_of(model.begin(), model.end(), [&](const std::string& m) {
                return OBLIBUnicodeUTF8StrCaseCmp(m.c_str(), s.c_str()) == 0;
            });
            EXPECT_EQ(at >= 0, present) << s;
            if (at >= 0) {
                EXPECT_EQ(OBLIBUnicodeUTF8StrCaseCmp(SzOBLIBSzListGet(l, at), s.c_str()), 0);
            }
        }
        // Same strings as the model, and in order ignoring case.
        std::vector<std::string> items = Items(l);
        // Each neighbouring pair must be in order ignoring case, which is the ordering that
        // case-sorted mode keeps.
        for (size_t i = 1; i < items.size(); ++i) {
            ASSERT_LE(OBLIBUnicodeUTF8StrCaseCmp(items[i - 1].c_str(), items[i].c_str()), 0)
                << "step " << step << ": " << items[i - 1] << " before " << items[i];
        }
        std::sort(items.begin(), items.end());
        ASSERT_EQ(items, model) << "step " << step;
        ExpectWellFormed(l);
        if (HasFatalFailure()) return;
    }
    OBLIBSzListFree(l);
}

}  // namespace
