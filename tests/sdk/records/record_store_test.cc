// Record store: keyed reads and writes, duplicate keys, the cursor modes, the marker records
// with their exact key lengths, the error mapping, packed lists; every file written passes
// db5.3_verify.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "oblib_error.h"
#include "oblib_string.h"
#include "orbo_bdb.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;

// True when Berkeley DB's own checker accepts the file.
bool Verified(const std::string& path) {
    // system returns 0 only when the shell exits 0. -q and the redirects silence the checker.
    const std::string cmd = "db5.3_verify -q '" + path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Output buffer for the store's calls, which receive &p and &cap. cap is taken as the length of
// the data returned and p is released with free. str copies exactly cap bytes, embedded NULs
// included.
struct Buffer {
    char* p = nullptr;
    int cap = 0;
    ~Buffer() { std::free(p); }
    std::string str() const { return std::string(p, static_cast<size_t>(cap)); }
};

class RecordStore : public ::testing::Test {
  protected:
    // dup chooses a file that allows duplicate keys. EXPECT rather than ASSERT is used because
    // this helper returns a value, and the last error prints in hex.
    ORBOBDB* Open(bool dup, const char* name = "store.db") {
        path_ = root_.Path(std::string("/tmp/") + name);
        ORBOBDB* db = ORBOBDbOpen(path_.c_str(), O_RDWR | O_CREAT, dup ? 1 : 0);
        EXPECT_NE(db, nullptr) << std::hex << OBLIBLastErrorGet();
        return db;
    }
    // A key's length is taken exactly from the string, so callers add a trailing NUL by building
    // the string with an explicit length.
    static void Put(ORBOBDB* db, const std::string& k, const std::string& v) {
        ASSERT_EQ(ORBOBDbSet(db, k.data(), static_cast<int>(k.size()), v.data(),
                             static_cast<int>(v.size())),
                  0);
    }
    // Every key and value of a walk from `start` on (markers skipped or not).
    static std::vector<std::string> Walk(ORBOBDB* db, int start, int then, int skip) {
        std::vector<std::string> out;
        Buffer k, v;
        // The walk ends on the first failed read, which must be ERR_END_OF_RECORDS, so an empty
        // walk still checks the error.
        EXPECT_EQ(ORBOBDbCursorSetType(db, start), 0);
        for (bool first = true;; first = false) {
            // The mode is compared before each later read because a read that skips markers can
            // change it on its own.
            if (!first && db->cursorMode != then) ORBOBDbCursorSetType(db, then);
            if (ORBOBDbCursorGet(db, skip, &k.p, &k.cap, &v.p, &v.cap) != 0) {
                EXPECT_EQ(OBLIBLastErrorGet(), ERR_END_OF_RECORDS);
                break;
            }
            out.push_back(k.str() + "=" + v.str());
        }
        return out;
    }

    TempRoot root_;
    std::string path_;
};

TEST_F(RecordStore, SetGetDeleteInAUniqueKeyFile) {
    ORBOBDB* db = Open(false);
    Put(db, std::string("ALICE\0", 6), "alice:x:1:1::/h:/bin/sh");
    // In a unique-key file, the second write replaces the first value.
    Put(db, std::string("ALICE\0", 6), "alice:x:2:2::/h:/bin/sh");
    Buffer v;
    // Length 6 takes the literal's NUL with it, matching the stored key.
    ASSERT_EQ(ORBOBDbGet(db, "ALICE", 6, &v.p, &v.cap), 0);
    EXPECT_EQ(v.str(), "alice:x:2:2::/h:/bin/sh");
    // The key length is part of the key: without its NUL it is another key.
    EXPECT_EQ(ORBOBDbGet(db, "ALICE", 5, &v.p, &v.cap), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(ORBOBDbDelete(db, "ALICE", 6), 0);
    EXPECT_EQ(ORBOBDbDelete(db, "ALICE", 6), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(ORBOBDbClose(db), 0);
    EXPECT_TRUE(Verified(path_));
}

TEST_F(RecordStore, DuplicateKeysKeepEveryValueButMarkersOnce) {
    ORBOBDB* db = Open(true);
    Put(db, std::string("001024\0", 7), "ADMIN");
    Put(db, std::string("001024\0", 7), "OTHER");
    ASSERT_EQ(ORBOBDbConfSyncTimeSet(db, 100), 0);
    ASSERT_EQ(ORBOBDbConfSyncTimeSet(db, 200), 0);
    const auto all = Walk(db, ORBO_BDB_CURSOR_FIRST, ORBO_BDB_CURSOR_NEXT, 0);
    // Two values under one key, plus the sync-time marker written once despite two sets: 3
    // records.
    ASSERT_EQ(all.size(), 3u);
    int stored = 0;
    ASSERT_EQ(ORBOBDbConfSyncTimeGet(db, &stored), 0);
    // The later set wins.
    EXPECT_EQ(stored, 200);
    EXPECT_EQ(ORBOBDbDelete(db, "001024", 7), 0);  // removes both
    // With markers skipped nothing remains, although the sync-time marker is still in the file.
    EXPECT_EQ(Walk(db, ORBO_BDB_CURSOR_FIRST, ORBO_BDB_CURSOR_NEXT, 1).size(), 0u);
    EXPECT_EQ(ORBOBDbClose(db), 0);
    EXPECT_TRUE(Verified(path_));
}

TEST_F(RecordStore, CursorWalksInByteOrderAndSkipsMarkers) {
    ORBOBDB* db = Open(false);
    Put(db, "B", "2");
    Put(db, "A", "1");
    Put(db, "C", "3");
    ASSERT_EQ(ORBOBDbDeprecatedSet(db, 0), 0);
    ASSERT_EQ(ORBOBDbConfSyncTimeSet(db, 5), 0);
    ASSERT_EQ(ORBOBDbDomainExpireTimeSet(db), 0);

    EXPECT_EQ(Walk(db, ORBO_BDB_CURSOR_FIRST, ORBO_BDB_CURSOR_NEXT, 1),
              (std::vector<std::string>{"A=1", "B=2", "C=3"}));
    EXPECT_EQ(Walk(db, ORBO_BDB_CURSOR_LAST, ORBO_BDB_CURSOR_PREV, 1),
              (std::vector<std::string>{"C=3", "B=2", "A=1"}));
    // Markers first, in byte order of their keys.
    const auto all = Walk(db, ORBO_BDB_CURSOR_FIRST, ORBO_BDB_CURSOR_NEXT, 0);
    // Three records plus three markers. Every marker key starts with '#' (0x23), which sorts below
    // 'A' (0x41), so the markers come first.
    ASSERT_EQ(all.size(), 6u);
    // 17 bytes: the 16 characters of the key and its NUL.
    EXPECT_EQ(all[0].substr(0, 17), std::string("#ORBO@DEPRECATED\0", 17));
    EXPECT_EQ(all[1].substr(0, 17), "#ORBO@EXPIRE@TIME");
    EXPECT_EQ(all[2].substr(0, 15), "#ORBO@SYNC@TIME");

    // A first read with markers skipped leaves the handle in mode "next".
    Buffer k, v;
    ASSERT_EQ(ORBOBDbCursorSetType(db, ORBO_BDB_CURSOR_FIRST), 0);
    ASSERT_EQ(ORBOBDbCursorGet(db, 1, &k.p, &k.cap, &v.p, &v.cap), 0);
    EXPECT_EQ(db->cursorMode, ORBO_BDB_CURSOR_NEXT);

    // "At key" places the cursor on the key or the smallest above it.
    ASSERT_EQ(ORBOBDbCursorSetType(db, ORBO_BDB_CURSOR_AT_KEY), 0);
    std::free(k.p);
    k.p = strdup("BB");
    k.cap = 2;
    // "BB" is absent. Since "B" < "BB" < "C", the cursor lands on "C" and writes that key back
    // into k. strdup lets Buffer free it, and cap 2 leaves out the NUL.
    ASSERT_EQ(ORBOBDbCursorGet(db, 1, &k.p, &k.cap, &v.p, &v.cap), 0);
    EXPECT_EQ(k.str(), "C");
    // 6 is not a valid mode.
    EXPECT_EQ(ORBOBDbCursorSetType(db, 6), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(ORBOBDbClose(db), 0);
    EXPECT_TRUE(Verified(path_));
}

TEST_F(RecordStore, AWalkOverOnlyMarkersEndsAtOnce) {
    ORBOBDB* db = Open(false);
    ASSERT_EQ(ORBOBDbDeprecatedSet(db, 0), 0);
    Buffer k, v;
    ASSERT_EQ(ORBOBDbCursorSetType(db, ORBO_BDB_CURSOR_FIRST), 0);
    // The only record is a marker, so the first read with skipping reports the end.
    EXPECT_EQ(ORBOBDbCursorGet(db, 1, &k.p, &k.cap, &v.p, &v.cap), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_END_OF_RECORDS);
    ORBOBDbClose(db);
}

TEST_F(RecordStore, MarkersHaveTheirExactKeyLengths) {
    ORBOBDB* db = Open(false);
    ASSERT_EQ(ORBOBDbConfSyncTimeSet(db, 1234), 0);
    ASSERT_EQ(ORBOBDbDeprecatedSet(db, 1), 0);
    ASSERT_EQ(ORBOBDbDomainExpireTimeSet(db), 0);
    Buffer v;
    ASSERT_EQ(ORBOBDbGet(db, "#ORBO@SYNC@TIME", 15, &v.p, &v.cap), 0);
    // The sync-time key is 15 bytes with no NUL, and its value is a 4-byte int32 in the host's
    // byte order.
    ASSERT_EQ(v.cap, 4);
    int32_t n;
    std::memcpy(&n, v.p, 4);
    EXPECT_EQ(n, 1234);
    EXPECT_EQ(ORBOBDbGet(db, "#ORBO@DEPRECATED", 17, &v.p, &v.cap), 0);
    // The deprecated marker's key includes its NUL, so 16 bytes find nothing.
    EXPECT_EQ(ORBOBDbGet(db, "#ORBO@DEPRECATED", 16, &v.p, &v.cap), -1);
    EXPECT_EQ(ORBOBDbGet(db, "#ORBO@EXPIRE@TIME", 17, &v.p, &v.cap), 0);
    EXPECT_EQ(ORBOBDbDeprecatedGet(db), 1);
    // The stored time 1234 gives 0, and 1235 gives 1.
    EXPECT_EQ(ORBOBDbIsNeedToRebuild(db, 1234), 0);
    EXPECT_EQ(ORBOBDbIsNeedToRebuild(db, 1235), 1);
    ORBOBDbClose(db);
}

TEST_F(RecordStore, MissingMarkersReadAsFailures) {
    ORBOBDB* db = Open(false);
    // In a fresh file, a missing marker reads as -1 with KEY_NOT_FOUND.
    EXPECT_EQ(ORBOBDbIsNeedToRebuild(db, 1), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(ORBOBDbDeprecatedGet(db), -1);
    // A missing expire marker means a rebuild is needed. A null handle gives 0, so 0 alone does
    // not mean fresh.
    EXPECT_EQ(ORBOBDbDomainIsNeedToRebuild(db), 1);
    EXPECT_EQ(ORBOBDbDomainIsNeedToRebuild(nullptr), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    ORBOBDbClose(db);
}

TEST_F(RecordStore, DomainListExpiresAfterThreeHundredSeconds) {
    struct Case {
        long age;
        int expect;
    };
    // A stamp 300 seconds old is still fresh and 301 is not. -3600 puts the stamp an hour in the
    // future, which also counts as expired.
    const Case cases[] = {{0, 0}, {300, 0}, {301, 1}, {-3600, 1}};
    ORBOBDB* db = Open(false);
    for (const Case& c : cases) {
        // The time is written straight as a 4-byte int32 under the expire key, the way the markers
        // test reads it.
        const int32_t stamp = static_cast<int32_t>(std::time(nullptr) - c.age);
        ASSERT_EQ(ORBOBDbSet(db, ORBO_BDB_EXPIRE_TIME_KEY, ORBO_BDB_EXPIRE_TIME_KEY_LEN, &stamp, 4),
                  0);
        EXPECT_EQ(ORBOBDbDomainIsNeedToRebuild(db), c.expect) << "age " << c.age;
    }
    ORBOBDbClose(db);
}

TEST_F(RecordStore, OpenFailuresMapToLibraryCodes) {
    const std::string missing = root_.Path("/tmp/missing.db");
    // Without O_CREAT, a missing file fails as NOT_EXIST, and no file is left behind.
    EXPECT_EQ(ORBOBDbOpen(missing.c_str(), O_RDWR, 0), nullptr);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_NOT_EXIST);
    EXPECT_FALSE(root_.Exists("/tmp/missing.db"));

    // 9000 bytes of 'x' are not a database file.
    root_.Write("/tmp/text.db", std::string(9000, 'x'));
    EXPECT_EQ(ORBOBDbOpen(root_.Path("/tmp/text.db").c_str(), O_RDWR, 0), nullptr);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_DB_FILE);

    EXPECT_EQ(ORBOBDbOpen("", O_RDWR, 0), nullptr);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST_F(RecordStore, AppliancePathsAreTakenInsideTheSystemRoot) {
    // A name of this process alone: the host's own /tmp must not get it.
    const std::string name = "/tmp/orbo-record-store-" + std::to_string(getpid()) + ".db";
    // The process id keeps this name apart from other runs, and the store must land inside the
    // temporary root, not in the host's /tmp.
    ORBOBDB* db = ORBOBDbOpen(name.c_str(), O_RDWR | O_CREAT, 0);
    ASSERT_NE(db, nullptr) << std::hex << OBLIBLastErrorGet();
    Put(db, "KEY", "made by appliance path");
    ORBOBDbClose(db);
    EXPECT_TRUE(root_.Exists(name));
    EXPECT_NE(access(name.c_str(), F_OK), 0);
    unlink(name.c_str());  // only if it went astray

    // A store made inside the root is found by its appliance path.
    db = ORBOBDbOpen(name.c_str(), O_RDWR, 0);
    ASSERT_NE(db, nullptr) << std::hex << OBLIBLastErrorGet();
    Buffer v;
    EXPECT_EQ(ORBOBDbGet(db, "KEY", 3, &v.p, &v.cap), 0);
    EXPECT_EQ(v.str(), "made by appliance path");
    ORBOBDbClose(db);
}

TEST_F(RecordStore, ALinkAtTheCachePathIsNeverFollowed) {
    ORBOBDB* db = Open(false, "real.db");
    ORBOBDbClose(db);
    const std::string link = root_.Path("/tmp/link.db");
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    // Even with O_CREAT, a symlink at the path is refused with OPEN_FAILED, whatever the link
    // points to.
    EXPECT_EQ(ORBOBDbOpen(link.c_str(), O_RDWR | O_CREAT, 0), nullptr);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
}

TEST_F(RecordStore, NewFilesAreNotWritableByOthers) {
    // With umask 0, the file's mode comes from the library alone. The old mask is restored before
    // any check so later tests keep it.
    const mode_t old = umask(0);
    ORBOBDB* db = Open(false);
    umask(old);
    ORBOBDbClose(db);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // Group and other write bits (022) must be clear.
    EXPECT_EQ(st.st_mode & 022, 0u);
}

TEST_F(RecordStore, BadArgumentsTouchNothing) {
    ORBOBDB* db = Open(false);
    Buffer v;
    // A zero-length key or value is refused.
    EXPECT_EQ(ORBOBDbSet(db, "K", 0, "v", 1), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(ORBOBDbSet(db, "K", 1, "v", 0), -1);
    EXPECT_EQ(ORBOBDbGet(nullptr, "K", 1, &v.p, &v.cap), -1);
    EXPECT_EQ(ORBOBDbDelete(db, nullptr, 1), -1);
    EXPECT_EQ(ORBOBDbClose(nullptr), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    ORBOBDbClose(db);
}

TEST_F(RecordStore, ListRecordsRoundTrip) {
    OBLIBSzList* list = PslOBLIBSzListAlloc(0);
    for (const char* s : {"alice", "", "bob", "carol with a longer name"}) {
        ASSERT_GE(OBLIBSzListPush(&list, s), 0);
    }
    ORBOBDB* db = Open(false);
    ASSERT_EQ(ORBOListDBSet(db, "public", list), 0);
    Buffer v;
    // The name "public" is stored as "#PUBLIC" with its NUL: 1 + 6 + 1 = 8 bytes.
    ASSERT_EQ(ORBOBDbGet(db, "#PUBLIC", 8, &v.p, &v.cap), 0);
    // The stored value is exactly the list's allocated block, cbAlloc bytes long.
    ASSERT_EQ(v.cap, list->cbAlloc);
    OBLIBSzList* back = ORBOListDBUnpack(v.p, v.cap);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->nItem, list->nItem);
    for (int i = 0; i < list->nItem; ++i) {
        EXPECT_STREQ(SzOBLIBSzListGet(back, i), SzOBLIBSzListGet(list, i));
    }
    // The unpacked list is an ordinary list: it grows and frees like one.
    for (int i = 0; i < 100; ++i) ASSERT_GE(OBLIBSzListPush(&back, "more items to grow it"), 0);
    OBLIBSzListFree(back);
    OBLIBSzListFree(list);
    ORBOBDbClose(db);
    EXPECT_TRUE(Verified(path_));
}

TEST_F(RecordStore, AMalformedPackedListIsRefused) {
    OBLIBSzList* list = PslOBLIBSzListAlloc(0);
    ASSERT_GE(OBLIBSzListPush(&list, "x"), 0);
    // The whole allocated block is copied, so the copy looks like what the store would hold.
    std::vector<char> packed(static_cast<size_t>(list->cbAlloc));
    std::memcpy(packed.data(), list, packed.size());
    auto* l = reinterpret_cast<OBLIBSzList*>(packed.data());
    // An item offset 100 bytes past the block's end must be caught as BAD_RECORD.
    l->items[0] = static_cast<uint32_t>(list->cbAlloc + 100);  // outside the block
    EXPECT_EQ(ORBOListDBUnpack(packed.data(), static_cast<int>(packed.size())), nullptr);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_RECORD);
    EXPECT_EQ(ORBOListDBUnpack(list, list->cbAlloc - 1), nullptr);  // truncated
    // Packing with a size one above the block's is refused with BAD_PARAMETERS.
    EXPECT_EQ(ORBOListDBPack(list, list->cbAlloc + 1), nullptr);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    OBLIBSzListFree(list);
}

}  // namespace
