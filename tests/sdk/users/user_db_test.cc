// User database: building and checking the caches, the rebuild triggers, the dump (checked by
// pwck -r and db5.3_verify), records and queries, and the refusals that keep the account files
// whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cut_file_set.h"
#include "oblib.h"
#include "user_db_support.h"

namespace {

using namespace orbo::test;

const char* const kSuffixes[] = {".name.0844", ".misc.0844", ".shadow.0844", ".smb.0844",
                                 ".uid.0844"};
// The files a dump writes, in the order their new versions are put in place.
const char* const kDumpFiles[] = {"/usr/orbo/etc/private/smbpasswd", "/etc/shadow", "/etc/passwd",
                                  "/etc/orbouser.conf"};

class UserDb : public ::testing::Test {
  public:
    std::string Cache(const char* suffix) const { return root_.Path("/tmp/.db.user") + suffix; }
    // Sets a file's modification time into the past, so that a rewrite shows.
    void Age(const char* path) {
        struct utimbuf t {
            1000000000, 1000000000
        };
        utime(root_.Path(path).c_str(), &t);
    }

    ORBOUSERDB* db_ = nullptr;

  protected:
    void SetUp() override { BuildAccountBoard(root_, 8); }
    void TearDown() override { ORBOUserDBClose(db_); }

    void Open() {
        ORBOUserDBClose(db_);
        db_ = UserDbOpenAndCheck();
        ASSERT_NE(db_, nullptr) << std::hex << OBLIBLastErrorGet();
    }
    // Reads an account; its record (free()) or null.
    ORBOUSER* Get(const char* upper) {
        ORBOUSER* u = nullptr;
        if (ORBOUserDBGet(db_, upper, &u) != 0) {
            std::free(u);
            return nullptr;
        }
        return u;
    }
    void SetNew(ORBOUSER* u) {
        EXPECT_EQ(ORBOUserDBSet(db_, nullptr, 0, u), 0) << std::hex << OBLIBLastErrorGet();
        std::free(u);
    }
    void Dump() { ASSERT_EQ(ORBOUserDBDump(db_), 0) << std::hex << OBLIBLastErrorGet(); }
    // Adds "ghost" and dumps, then leaves what a dump killed after its first `renamed` renames
    // would have left: the record, each file's text before and after the dump.
    std::vector<CutFile> CutDump(int renamed) {
        std::vector<CutFile> cut;
        for (int i = 0; i < 4; ++i)
            cut.push_back({kDumpFiles[i], root_.Read(kDumpFiles[i]), "", i < renamed});
        Open();
        SetNew(MakeUser("ghost", "pw", 1700));
        EXPECT_EQ(ORBOUserDBDump(db_), 0) << std::hex << OBLIBLastErrorGet();
        ORBOUserDBClose(db_);
        db_ = nullptr;
        for (CutFile& f : cut) f.new_text = root_.Read(f.path);
        LeaveCutFileSet(root_, "/etc/passwd.set", cut);
        return cut;
    }

    TempRoot root_;
};

TEST_F(UserDb, FirstOpenBuildsCachesThatBerkeleyDbAccepts) {
    ORBOUSERDB* db = nullptr;
    ASSERT_EQ(ORBOUserDBOpenFile(&db, ORBO_USER_DB_BASE), 1);
    ORBOUserDBClose(db);
    for (const char* s : kSuffixes) {
        EXPECT_TRUE(DbVerified(Cache(s))) << s;
        struct stat st {};
        ASSERT_EQ(stat(Cache(s).c_str(), &st), 0);
        const bool secret = std::strstr(s, "shadow") || std::strstr(s, "smb");
        EXPECT_EQ(st.st_mode & 0777, secret ? 0600u : 0644u) << s;
    }
    db = nullptr;
    ASSERT_EQ(ORBOUserDBOpenFile(&db, ORBO_USER_DB_BASE), 0);
    EXPECT_EQ(ORBOUserDBCheckAndRebuild(&db), 0);
    ORBOUserDBClose(db);
}

TEST_F(UserDb, ReadsAdminAndGeneratedUsers) {
    Open();
    ORBOUSER* admin = Get("ADMIN");
    ASSERT_NE(admin, nullptr);
    EXPECT_STREQ(admin->szName, "admin");
    EXPECT_EQ(admin->uid, 1024);
    EXPECT_EQ(admin->privilege, 31);
    EXPECT_EQ(admin->userType, ORBO_USER_LOCAL);
    EXPECT_EQ(std::string(admin->szPasswd).substr(0, 3), "$1$");
    std::free(admin);
    char name[32];
    EXPECT_EQ(ORBOUserDBCheckExists(db_, "USER0003", 8, name, sizeof name), 1);
    EXPECT_STREQ(name, "user0003");
    EXPECT_EQ(ORBOUserDBCheckExists(db_, "NOBODYHERE", 10, name, sizeof name), 0);
    EXPECT_EQ(Get("NOBODYHERE"), nullptr);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_USER_NOT_FOUND);
}

// Every way a cache can stop matching its files makes the check rebuild it.
TEST_F(UserDb, TheCheckRebuildsWhenACacheOrFileChanged) {
    struct Case {
        const char* what;
        void (*spoil)(UserDb*);
    };
    const Case cases[] = {
        {"shadow touched", [](UserDb* t) { t->Age("/etc/shadow"); }},
        {"cache missing", [](UserDb* t) { unlink(t->Cache(".smb.0844").c_str()); }},
        {"cache too small", [](UserDb* t) { truncate(t->Cache(".misc.0844").c_str(), 100); }},
        {"sync marker gone",
         [](UserDb* t) { ORBOBDbDelete(t->db_->pPWDShadow, "#ORBO@SYNC@TIME", 15); }},
        {"cache of another owner",
         [](UserDb* t) { chown(t->Cache(".name.0844").c_str(), 1234, 1234); }},
        {"cache is a link",
         [](UserDb* t) {
             const std::string c = t->Cache(".uid.0844");
             rename(c.c_str(), (c + ".real").c_str());
             symlink((c + ".real").c_str(), c.c_str());
         }},
    };
    for (const Case& c : cases) {
        Open();
        ORBOUserDBClose(db_);
        db_ = nullptr;
        ASSERT_EQ(ORBOUserDBOpenFile(&db_, ORBO_USER_DB_BASE), 0) << c.what;
        c.spoil(this);
        EXPECT_EQ(ORBOUserDBCheckAndRebuild(&db_), 1) << c.what;
        ORBOUSER* u = Get("USER0001");
        EXPECT_NE(u, nullptr) << c.what;
        std::free(u);
        struct stat st {};
        EXPECT_EQ(lstat(Cache(".uid.0844").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        EXPECT_EQ(stat(Cache(".name.0844").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << c.what;
    }
}

TEST_F(UserDb, AUidThatIsNotANumberFailsTheBuild) {
    root_.Write("/etc/passwd", root_.Read("/etc/passwd") + "bad:x:abc:100::/h:/bin/sh\n");
    ORBOUSERDB* db = nullptr;
    EXPECT_EQ(ORBOUserDBOpenFile(&db, ORBO_USER_DB_BASE), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_RECORD);
}

TEST_F(UserDb, AnOutOfRangeCounterFallsBackToTheHighestUid) {
    std::string misc = root_.Read("/etc/orbouser.conf");
    misc.replace(misc.find("$1033$"), 6, "$5000$");
    root_.Write("/etc/orbouser.conf", misc);
    Open();
    // The highest uid is nobody's 65534: out of range, so the search starts at 1024.
    EXPECT_EQ(ORBOUserGetFreeUid(db_), 1034);
}

TEST_F(UserDb, FreeUidWrapsAroundTheRange) {
    Open();
    const int32_t top = 3072;
    ASSERT_EQ(ORBOBDbSet(db_->pPWDUID, "#CURRENT_UID", 12, &top, 4), 0);
    // 1024 to 1033 are taken by admin, guest and the eight generated users.
    EXPECT_EQ(ORBOUserGetFreeUid(db_), 1034);
    const int32_t mid = 1500;
    ASSERT_EQ(ORBOBDbSet(db_->pPWDUID, "#CURRENT_UID", 12, &mid, 4), 0);
    EXPECT_EQ(ORBOUserGetFreeUid(db_), 1501);
}

TEST_F(UserDb, TheDumpPassesPwckInUidOrder) {
    // The files keep their owner, group and mode through the rewrite.
    ASSERT_EQ(chmod(root_.Path("/etc/shadow").c_str(), 0640), 0);
    ASSERT_EQ(chown(root_.Path("/etc/shadow").c_str(), 0, 42), 0);
    Open();
    SetNew(MakeUser("Zed", "zed-pw", 1500, "Zed: the last"));
    SetNew(MakeUser("aaron", "a", 1200, "first; of all"));
    Dump();
    EXPECT_TRUE(PwckProblems(root_.Path("/etc/passwd"), root_.Path("/etc/shadow")).empty());
    int last = -1;
    for (const std::string& line : Lines(root_.Read("/etc/passwd"))) {
        const int uid = std::atoi(line.substr(line.find(":x:") + 3).c_str());
        EXPECT_GE(uid, last) << line;
        last = uid;
    }
    const auto misc = Lines(root_.Read("/etc/orbouser.conf"));
    ASSERT_GE(misc.size(), 2u);
    EXPECT_EQ(misc[0], "#$_@UID__INDEX@_$1033$");
    EXPECT_EQ(misc[1], "# record user misc, format \"user_name:user_privilege:user_mail\"");
    for (const std::string& line : Lines(root_.Read("/usr/orbo/etc/private/smbpasswd"))) {
        EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 6) << line;
    }
    // Cache and files agree: the next check has nothing to do; the files keep their modes.
    EXPECT_EQ(ORBOUserDBCheckAndRebuild(&db_), 0);
    struct stat st {};
    ASSERT_EQ(stat(root_.Path("/etc/shadow").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_gid, 42u);
    ASSERT_EQ(stat(root_.Path("/usr/orbo/etc/private/smbpasswd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The caches the dump stamped are sound B-tree files.
    ORBOUserDBClose(db_);
    db_ = nullptr;
    for (const char* s : kSuffixes) EXPECT_TRUE(DbVerified(Cache(s))) << s;
}

TEST_F(UserDb, GecosWithColonsSurvivesDumpAndRebuild) {
    Open();
    SetNew(MakeUser("carol", "pw", 1300, "Carol: ops; night shift"));
    Dump();
    ASSERT_EQ(ORBOUserDBRebuild(), 0);
    EXPECT_EQ(ORBOUserDBCheckAndRebuild(&db_), 1);
    ORBOUSER* u = Get("CAROL");
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->szGecos, "Carol: ops; night shift");
    EXPECT_STREQ(u->szHome, "/var/services/homes/carol");
    EXPECT_STREQ(u->szShell, "/bin/csh");
    std::free(u);
}

TEST_F(UserDb, WritesThatWouldBreakTheFilesAreRefused) {
    struct Case {
        const char* name;
        const char* gecos;
        const char* home;
        const char* shell;
        const char* mail;
        int code;
    };
    const Case cases[] = {
        {"eve\nroot", "", nullptr, nullptr, nullptr, ERR_BAD_USER},
        {"eve:0", "", nullptr, nullptr, nullptr, ERR_BAD_USER},
        {"-eve", "", nullptr, nullptr, nullptr, ERR_BAD_USER},
        {"eve ", "", nullptr, nullptr, nullptr, ERR_BAD_USER},
        {"DOM\\eve", "", nullptr, nullptr, nullptr, ERR_BAD_USER},
        {"eve", "a\nroot::0:0:::", nullptr, nullptr, nullptr, ERR_BAD_PARAMETERS},
        {"eve", "", "/home:0", nullptr, nullptr, ERR_BAD_PARAMETERS},
        {"eve", "", nullptr, "/bin/sh\n", nullptr, ERR_BAD_PARAMETERS},
        {"eve", "", nullptr, nullptr, "a@b:c", ERR_BAD_PARAMETERS},
        {"eve", "", nullptr, nullptr, "a@b\r", ERR_BAD_PARAMETERS},
    };
    Open();
    for (const Case& c : cases) {
        ORBOUSER* u = MakeUser(c.name, "pw", 1400, c.gecos, c.home, c.shell, c.mail);
        EXPECT_EQ(ORBOUserDBSet(db_, nullptr, 0, u), -1) << c.name;
        EXPECT_EQ(OBLIBLastErrorGet(), c.code) << c.name;
        std::free(u);
    }
    EXPECT_EQ(ORBOUserDBCheckExists(db_, "EVE", 3, nullptr, 0), 0);
    // A plain password is only hashed: any character is allowed in it.
    SetNew(MakeUser("eve", "p:a\ns\rs", 1400));
    Dump();
    EXPECT_TRUE(PwckProblems(root_.Path("/etc/passwd"), root_.Path("/etc/shadow")).empty());
    EXPECT_EQ(ORBOUserDBDelete(db_, "DOM\\EVE"), -1);
}

TEST_F(UserDb, ProtectedAccountsAreKeptButCanBeModified) {
    Open();
    EXPECT_EQ(ORBOUserDBDelete(db_, "ADMIN"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_USER_PROTECTED);
    ORBOUSER* admin = Get("ADMIN");
    ASSERT_NE(admin, nullptr);
    ORBOUSER* changed = MakeUser("admin", admin->szPasswd, 1024, "The administrator", nullptr,
                                 "/bin/sh", "admin@example.com", 31);
    std::free(admin);
    EXPECT_EQ(ORBOUserDBSet(db_, "ADMIN", 5, changed), 0) << std::hex << OBLIBLastErrorGet();
    std::free(changed);
    admin = Get("ADMIN");
    ASSERT_NE(admin, nullptr);
    EXPECT_STREQ(admin->szGecos, "The administrator");
    std::free(admin);
    Dump();
    EXPECT_NE(root_.Read("/etc/passwd").find("admin:x:1024:100:The administrator:"),
              std::string::npos);
}

TEST_F(UserDb, TheStoredHashAsPasswordKeepsAllThreeHashes) {
    Open();
    auto smb = [&] {
        std::string line;
        char* buf = nullptr;
        int cap = 0;
        if (ORBOBDbGet(db_->pPWDSMB, "USER0002", 9, &buf, &cap) == 0) line = buf;
        std::free(buf);
        return line.substr(0, line.find(":[U"));
    };
    ORBOUSER* u = Get("USER0002");
    ASSERT_NE(u, nullptr);
    const std::string hash = u->szPasswd;
    const std::string smb_before = smb();
    ASSERT_EQ(ORBOUserDBSet(db_, "USER0002", 8, u), 0);
    std::free(u);
    u = Get("USER0002");
    EXPECT_EQ(u->szPasswd, hash);
    EXPECT_EQ(smb(), smb_before);
    ORBOUSER* other = MakeUser("user0002", "new password", u->uid);
    std::free(u);
    ASSERT_EQ(ORBOUserDBSet(db_, "USER0002", 8, other), 0);
    std::free(other);
    u = Get("USER0002");
    EXPECT_NE(u->szPasswd, hash);
    EXPECT_EQ(std::string(u->szPasswd).substr(0, 12), hash.substr(0, 12));  // same salt
    EXPECT_NE(smb(), smb_before);
    std::free(u);
}

TEST_F(UserDb, DeleteRemovesOnlyThatAccountsUidEntry) {
    Open();
    SetNew(MakeUser("twin1", "pw", 1600));
    SetNew(MakeUser("twin2", "pw", 1600));
    ASSERT_EQ(ORBOUserDBDelete(db_, "TWIN1"), 0);
    Dump();
    const std::string passwd = root_.Read("/etc/passwd");
    EXPECT_EQ(passwd.find("twin1:"), std::string::npos);
    EXPECT_NE(passwd.find("twin2:x:1600:"), std::string::npos);
    EXPECT_EQ(ORBOUserDBDelete(db_, "TWIN1"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_USER_NOT_FOUND);
}

// A writer that dies after changing the cache and before its dump (the files still the old
// ones) must not leave a cache that looks current: the next open rebuilds it from the files.
TEST_F(UserDb, ChangesThatWereNeverDumpedAreNotTrustedByTheNextOpen) {
    Open();
    SetNew(MakeUser("ghost", "pw", 1700));
    ASSERT_EQ(ORBOUserDBDelete(db_, "USER0003"), 0);
    ORBOUserDBClose(db_);  // no dump: the files are as before
    db_ = nullptr;
    Open();
    EXPECT_EQ(ORBOUserDBCheckExists(db_, "GHOST", 5, nullptr, 0), 0);
    EXPECT_EQ(ORBOUserDBCheckExists(db_, "USER0003", 8, nullptr, 0), 1);

    ORBOGROUPDB* groups = GroupDbOpenAndCheck();
    ASSERT_NE(groups, nullptr);
    ORBOGROUP* g = nullptr;
    ASSERT_EQ(ORBOGroupAlloc2(&g, "phantoms", ORBO_GID_FIRST + 77, nullptr), 0);
    ASSERT_EQ(ORBOGroupDBSet(groups, nullptr, 0, g), 0) << std::hex << OBLIBLastErrorGet();
    std::free(g);
    ORBOGroupDBClose(groups);
    groups = GroupDbOpenAndCheck();
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(ORBOGroupDBCheckExists(groups, "PHANTOMS", 8, nullptr, 0), 0);
    ORBOGroupDBClose(groups);
}

// A dump killed between its renames leaves shadow and smbpasswd new and passwd and
// orbouser.conf old: an account in shadow without its passwd line. The next open completes the
// dump from its record before it reads the files.
TEST_F(UserDb, ADumpCutBetweenItsRenamesIsCompletedByTheNextOpen) {
    const std::vector<CutFile> cut = CutDump(2);
    const char* const* files = kDumpFiles;
    std::string new_text[4];
    for (int i = 0; i < 4; ++i) new_text[i] = cut[i].new_text;
    ASSERT_NE(new_text[2], cut[2].old_text);
    ASSERT_FALSE(PwckProblems(root_.Path("/etc/passwd"), root_.Path("/etc/shadow")).empty());

    ORBOUSER* u = nullptr;
    ASSERT_EQ(ORBOUserGet("ghost", &u), 0) << std::hex << OBLIBLastErrorGet();
    std::free(u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(root_.Read(files[i]), new_text[i]) << files[i];
    EXPECT_FALSE(root_.Exists("/etc/passwd.set"));
    EXPECT_TRUE(PwckProblems(root_.Path("/etc/passwd"), root_.Path("/etc/shadow")).empty());
}

// What a dump must write, read from the cache the plain way: the uid store walked in key
// order (markers and domain names passed over), each name once where it first turns up, and
// its record looked up in each store (lines without their NUL; a missing record leaves no
// line). Files in the order smbpasswd, shadow, passwd, orbouser.conf (after its two header
// lines).
std::vector<std::string> ExpectedDump(ORBOUSERDB* db) {
    ORBOBDB* const stores[] = {db->pPWDSMB, db->pPWDShadow, db->pPWDName, db->pPWDOrboser};
    std::vector<std::string> files(4);
    std::vector<std::string> seen;
    char* key = nullptr;
    int key_cap = 0;
    char* value = nullptr;
    int value_cap = 0;
    EXPECT_EQ(ORBOBDbCursorSetType(db->pPWDUID, ORBO_BDB_CURSOR_FIRST), 0);
    while (ORBOBDbCursorGet(db->pPWDUID, 1, &key, &key_cap, &value, &value_cap) == 0) {
        ORBOBDbCursorSetType(db->pPWDUID, ORBO_BDB_CURSOR_NEXT);
        std::string name(value, static_cast<size_t>(value_cap));
        if (name.find('\\') != std::string::npos) continue;
        if (name.empty() || name.back() != '\0') name.push_back('\0');
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        for (int f = 0; f < 4; ++f) {
            char* line = nullptr;
            int cap = 0;
            if (ORBOBDbGet(stores[f], name.data(), static_cast<int>(name.size()), &line, &cap) ==
                0) {
                std::string text(line, static_cast<size_t>(cap));
                if (!text.empty() && text.back() == '\0') text.pop_back();
                files[f] += text + "\n";
            }
            std::free(line);
        }
    }
    std::free(key);
    std::free(value);
    return files;
}

// Byte for byte what the cache holds, on a domain member whose cache is not all of a piece:
// accounts that share a uid, domain names in the name store and the uid store, a name under
// two uids, and accounts missing from one store or another (each missing passwd and shadow
// line logged once).
TEST_F(UserDb, TheDumpWritesEveryStoreAsTheCacheHoldsIt) {
    root_.Write("/usr/orbo/etc/smb.conf", "[global]\nworkgroup=CORP\nsecurity=domain\n");
    root_.Write("/usr/orbo/etc/private/domain_user", "CORP\\alice:1\nCORP\\bob:2\n");
    Open();
    SetNew(MakeUser("twin2", "pw", 1600, "second twin"));
    SetNew(MakeUser("twin1", "pw", 1600, "first twin"));
    SetNew(MakeUser("Zed", "zed-pw", 1500, "Zed: the last"));
    SetNew(MakeUser("aaron", "a", 1200));
    struct Change {
        ORBOBDB* store;
        const char* key;  // with its NUL
        int key_len;
        const char* value;  // a uid entry's name, with its NUL; null removes the key
        int value_len;
    };
    const Change changes[] = {
        {db_->pPWDUID, "001601", 7, "ADMIN", 6},         // admin's second uid
        {db_->pPWDUID, "001602", 7, "CORP\\ALICE", 11},  // a domain name
        {db_->pPWDName, "USER0003", 9, nullptr, 0},
        {db_->pPWDUID, "001603", 7, "USER0003", 9},  // no passwd record, two uids
        {db_->pPWDShadow, "USER0004", 9, nullptr, 0},
        {db_->pPWDOrboser, "USER0005", 9, nullptr, 0},
        {db_->pPWDSMB, "USER0006", 9, nullptr, 0},
        {db_->pPWDSMB, "TWIN1", 6, nullptr, 0},
        {db_->pPWDShadow, "ZED", 4, nullptr, 0},
    };
    for (const Change& c : changes) {
        const int rc = c.value == nullptr
                           ? ORBOBDbDelete(c.store, c.key, c.key_len)
                           : ORBOBDbSet(c.store, c.key, c.key_len, c.value, c.value_len);
        ASSERT_EQ(rc, 0) << c.key << std::hex << " " << OBLIBLastErrorGet();
    }
    const std::vector<std::string> want = ExpectedDump(db_);
    ASSERT_NE(want[2].find("twin2:x:1600:"), std::string::npos);
    ASSERT_LT(want[2].find("twin2:"), want[2].find("twin1:"));  // the order they were added in
    ASSERT_EQ(want[2].find("user0003:"), std::string::npos);
    ASSERT_NE(want[3].find("user0003:"), std::string::npos);
    Dump();

    for (int f = 0; f < 4; ++f) {
        const char* const* files = kDumpFiles;
        std::string got = root_.Read(files[f]);
        if (f == 3) {  // the counter line and the format line come first
            for (int header = 0; header < 2; ++header) got.erase(0, got.find('\n') + 1);
        }
        EXPECT_EQ(got, want[f]) << files[f];
    }
    const std::string log = root_.Read("/var/log/messages");
    const auto count = [&log](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("ORBOBDbGet(pUserDb->pPWDName) [USER0003] failed"), 1u);
    EXPECT_EQ(count("ORBOBDbGet(pUserDb->pPWDShadow) [USER0004] failed"), 1u);
    EXPECT_EQ(count("ORBOBDbGet(pUserDb->pPWDShadow) [ZED] failed"), 1u);
    EXPECT_EQ(count("failed. orboerr="), 3u);
}

// A dump's record that a crash brings back after every rename reached the disk (its removal
// had not) names only temporary files that are gone: the next open changes none of the four
// files and removes the record.
TEST_F(UserDb, ARecordLeftAfterEveryRenameChangesNothingAndGoes) {
    const std::vector<CutFile> cut = CutDump(4);
    const char* const* files = kDumpFiles;
    ASSERT_TRUE(root_.Exists("/etc/passwd.set"));
    struct stat was[4];
    for (int i = 0; i < 4; ++i) ASSERT_EQ(stat(root_.Path(files[i]).c_str(), &was[i]), 0);

    Open();
    EXPECT_EQ(ORBOUserDBCheckExists(db_, "GHOST", 5, nullptr, 0), 1);
    EXPECT_FALSE(root_.Exists("/etc/passwd.set"));
    for (int i = 0; i < 4; ++i) {
        struct stat now {};
        ASSERT_EQ(stat(root_.Path(files[i]).c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, was[i].st_ino) << files[i];
        EXPECT_EQ(now.st_mtim.tv_nsec, was[i].st_mtim.tv_nsec) << files[i];
        EXPECT_EQ(root_.Read(files[i]), cut[i].new_text) << files[i];
    }
    EXPECT_TRUE(PwckProblems(root_.Path("/etc/passwd"), root_.Path("/etc/shadow")).empty());
}

TEST_F(UserDb, EnumerationHidesSystemAccounts) {
    OBLIBSzList* list = PslOBLIBSzListAlloc(0);
    // admin, guest, the 8 users and nobody (65534)
    ASSERT_EQ(ORBOUserEnum(&list, ORBO_USER_ENUM_LOCAL), 11);
    EXPECT_GE(OBLIBSzListFind(list, "admin"), 0);
    EXPECT_GE(OBLIBSzListFind(list, "guest"), 0);
    EXPECT_LT(OBLIBSzListFind(list, "root"), 0);
    EXPECT_LT(OBLIBSzListFind(list, "daemon"), 0);
    // Not a domain member: the share lists name no domain account.
    EXPECT_EQ(ORBOUserEnum(&list, ORBO_USER_ENUM_SHARE_DOMAIN), 0);
    EXPECT_EQ(ORBOUserEnum(&list, 8), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    OBLIBSzListFree(list);
}

TEST_F(UserDb, GetByUidAndNameLists) {
    ORBOUSER* u = nullptr;
    ASSERT_EQ(ORBOUserGetByUid(1024, &u), 0);
    EXPECT_STREQ(u->szName, "admin");
    EXPECT_EQ(ORBOUserGetByUid(2999, &u), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_USER_NOT_FOUND);
    std::free(u);

    Open();
    char* out = nullptr;
    int cap = 0;
    ASSERT_EQ(ORBOUserGetValidUserList2("ADMIN,nobody,ghost,admin,USER0001,,DOM\\x", &out, &cap,
                                        nullptr, db_),
              0);
    EXPECT_STREQ(out, "admin,user0001");
    ASSERT_EQ(ORBOUserGetValidUserList2("", &out, &cap, nullptr, db_), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(ORBOUserGetValidUserList2("admin,@users", &out, &cap, nullptr, db_), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_RECORD);
    std::free(out);
}

TEST_F(UserDb, DomainAccountsComeFromTheirListWhenTheApplianceIsAMember) {
    root_.Write("/usr/orbo/etc/smb.conf", "[global]\nworkgroup=CORP\nsecurity=domain\n");
    root_.Write("/usr/orbo/etc/private/domain_user", "CORP\\alice:1\nCORP\\bob:2\nnot a line\n");
    Open();
    ORBOUSER* u = Get("CORP\\ALICE");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->userType, ORBO_USER_DOMAIN);
    EXPECT_EQ(u->expire, -1);
    std::free(u);
    OBLIBSzList* list = PslOBLIBSzListAlloc(0);
    EXPECT_EQ(ORBOUserEnum(&list, ORBO_USER_ENUM_DOMAIN), 2) << std::hex << OBLIBLastErrorGet();
    OBLIBSzListFree(list);
    Dump();
    EXPECT_EQ(root_.Read("/etc/passwd").find("CORP"), std::string::npos);
}

// Lookups keep their cache handle between calls while the cache files stay unchanged. Every
// change must still show, also one made in the second the handle was kept in: a write into a
// cache file in place (which the kept handle's own pages would hide), a text file rewritten in
// place with the same size, a text file replaced, and caches rebuilt by another process.
TEST_F(UserDb, AKeptLookupSeesEveryChange) {
    const auto gecos = [] {
        ORBOUSER* u = nullptr;
        std::string g = ORBOUserGet("user0002", &u) == 0 ? u->szGecos : "(failed)";
        std::free(u);
        return g;
    };
    const auto set_gecos = [this](const std::string& text, bool replace) {
        std::string passwd = root_.Read("/etc/passwd");
        const size_t at = passwd.find("user0002:x:1027:100:");
        ASSERT_NE(at, std::string::npos);
        const size_t from = at + std::strlen("user0002:x:1027:100:");
        passwd.replace(from, passwd.find(':', from) - from, text);
        if (!replace) return root_.Write("/etc/passwd", passwd);
        root_.Write("/etc/passwd.new", passwd);
        ASSERT_EQ(rename(root_.Path("/etc/passwd.new").c_str(), root_.Path("/etc/passwd").c_str()),
                  0);
    };
    // A name made and removed in each folder of the files since the handle was kept: the
    // lookups after that look at every file by name, and once the folders have been still for
    // a second, take their new state as the one to compare with.
    const auto names_came_and_went = [&] {
        for (const char* folder : {"/tmp", "/etc", "/usr/orbo/etc/private"}) {
            const std::string name = root_.Path(std::string(folder) + "/unrelated");
            root_.Write(std::string(folder) + "/unrelated", "x");
            ASSERT_EQ(unlink(name.c_str()), 0);
        }
        ASSERT_NE(gecos(), "(failed)");
        usleep(1200 * 1000);
        ASSERT_NE(gecos(), "(failed)");
        ASSERT_NE(gecos(), "(failed)");
    };
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
    };
    const Case cases[] = {
        {"cache written in place",
         [this](const std::string& text) {
             // The cache alone, stamped as matching the files (a change is otherwise unstamped
             // until its dump, and the next check rebuilds).
             Open();
             ORBOBDB* const stores[] = {db_->pPWDName, db_->pPWDOrboser, db_->pPWDShadow,
                                        db_->pPWDSMB, db_->pPWDUID};
             int stamps[5] = {};
             for (int i = 0; i < 5; ++i)
                 ASSERT_EQ(ORBOBDbConfSyncTimeGet(stores[i], &stamps[i]), 0);
             ORBOUSER* u = Get("USER0002");
             ASSERT_NE(u, nullptr);
             ORBOUSER* changed = nullptr;
             ASSERT_EQ(ORBOUserAlloc(&changed, u->szName, u->szPasswd, u->uid, u->gid, text.c_str(),
                                     u->szHome, u->szShell, u->expire, u->szMail, u->userType,
                                     u->privilege),
                       0);
             std::free(u);
             ASSERT_EQ(ORBOUserDBSet(db_, "USER0002", 8, changed), 0);
             std::free(changed);
             for (int i = 0; i < 5; ++i) ASSERT_EQ(ORBOBDbConfSyncTimeSet(stores[i], stamps[i]), 0);
             ORBOUserDBClose(db_);
             db_ = nullptr;
         }},
        {"passwd rewritten in place, same size",
         [&](const std::string& text) { set_gecos(text, false); }},
        {"passwd replaced", [&](const std::string& text) { set_gecos(text, true); }},
        {"passwd replaced after names came and went",
         [&](const std::string& text) {
             names_came_and_went();
             set_gecos(text, true);
         }},
        {"passwd rewritten in place after names came and went",
         [&](const std::string& text) {
             names_came_and_went();
             set_gecos(text, false);
         }},
        {"rebuilt by another process",
         [&](const std::string& text) {
             const pid_t child = fork();
             if (child == 0) {
                 set_gecos(text, true);
                 _exit(ORBOUserDBRebuild() == 0 ? 0 : 1);
             }
             int status = 0;
             ASSERT_EQ(waitpid(child, &status, 0), child);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(gecos(), "(failed)");  // the cache is current
        sleep(2);                        // and settles, so that the next lookup keeps its handle
        ASSERT_NE(gecos(), "(failed)");
        ASSERT_NE(gecos(), "(failed)");
        const std::string text = "Changed user 00" + std::to_string(++n);  // as long as before
        c.change(text);
        EXPECT_EQ(gecos(), text);
    }
}

TEST(UserRecord, PackAndUnpackAgree) {
    ORBOUSER* u = MakeUser("dora", "pw", 1234, "Dora: the explorer", "/home/dora", "/bin/sh");
    char* buf = nullptr;
    int cap = 0;
    const int n = ORBOUserDBPack(u, &buf, &cap);
    ASSERT_GT(n, 0);
    EXPECT_STREQ(buf, "dora:x:1234:100:Dora;, the explorer:/home/dora:/bin/sh");
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)) + 1);
    char* f[9];
    ASSERT_EQ(ORBOUserDBUnpackPasswd(buf, f), 7);
    EXPECT_STREQ(f[2], "1234");
    EXPECT_STREQ(f[6], "/bin/sh");
    char shadow[] = "dora:$1$ab$x:20000:0:99999:7:::";
    ASSERT_EQ(ORBOUserDBUnpackShadow(shadow, f), 9);
    EXPECT_STREQ(f[4], "99999");
    char short_line[] = "dora:x:1";
    EXPECT_EQ(ORBOUserDBUnpackPasswd(short_line, f), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_RECORD);
    EXPECT_STREQ(short_line, "dora:x:1");
    std::free(u);
    u = MakeUser("dora", "pw", 1234, "", "/home/dora:0");
    EXPECT_EQ(ORBOUserDBPack(u, &buf, &cap), -1);
    std::free(u);
    std::free(buf);
}

}  // namespace
