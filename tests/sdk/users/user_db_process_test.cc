// The user database across processes: a process holding the database while another rebuilds
// it reopens onto the new files; a dump killed at any moment leaves each account file
// entirely old or entirely new, and the next open gives a cache that matches the files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oblib.h"
#include "user_db_support.h"

namespace {

using namespace orbo::test;
namespace fs = std::filesystem;

const char* const kTextFiles[] = {"/etc/passwd", "/etc/shadow", "/etc/orbouser.conf",
                                  "/usr/orbo/etc/private/smbpasswd"};
const char* const kSuffixes[] = {".name.0844", ".misc.0844", ".shadow.0844", ".smb.0844",
                                 ".uid.0844"};

// Adds "newbie" and dumps; the child's exit status tells how it went.
[[noreturn]] void AddAndDump(const char* name, int uid) {
    ORBOUSERDB* db = UserDbOpenAndCheck();
    ORBOUSER* u = nullptr;
    ORBOUserAlloc(&u, name, "newbie-pw", uid, 100, "New: user", "", "", 0, "", ORBO_USER_LOCAL, 0);
    const bool ok = db != nullptr && ORBOUserDBSet(db, nullptr, 0, u) == 0 &&
                    ORBOUserDBDump(db) == 0 && ORBOUserDBClose(db) == 0;
    _exit(ok ? 0 : 1);
}

int Wait(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UserDbProcesses, AHolderReopensOntoAnotherProcesssRebuild) {
    TempRoot root;
    BuildAccountBoard(root, 8);
    ORBOUSERDB* db = UserDbOpenAndCheck();
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(ORBOUserDBCheckExists(db, "USER0001", 8, nullptr, 0), 1);

    const pid_t child = fork();
    if (child == 0) {
        if (ORBOUserDBRebuild() != 0) _exit(2);  // a rebuild while the parent holds the files
        AddAndDump("newcomer", 1500);
    }
    ASSERT_EQ(Wait(child), 0);

    EXPECT_EQ(ORBOUserDBCheckAndRebuild(&db), 1);
    EXPECT_EQ(ORBOUserDBCheckExists(db, "NEWCOMER", 8, nullptr, 0), 1);
    EXPECT_EQ(ORBOUserDBCheckAndRebuild(&db), 0);
    ORBOUserDBClose(db);
}

// Readers in other processes, each keeping its handle between lookups, while this process
// adds accounts and rebuilds the caches: no lookup of an existing account fails, and once the
// changes are done every reader finds the last account added.
TEST(UserDbProcesses, ReadersKeepingTheirHandlesFollowRebuildsAndChanges) {
    TempRoot root;
    BuildAccountBoard(root, 50);
    ORBOUserDBClose(UserDbOpenAndCheck());
    const std::string done = root.Path("/tmp/changes.done");
    constexpr int kReaders = 3;
    constexpr int kRounds = 12;
    std::vector<pid_t> readers;
    for (int r = 0; r < kReaders; ++r) {
        const pid_t child = fork();
        if (child == 0) {
            int lookups = 0;
            for (bool last = false; !last; ++lookups) {
                last = access(done.c_str(), F_OK) == 0;
                ORBOUSER* u = nullptr;
                const std::string name = "user00" + std::to_string(10 + lookups % 40);
                if (ORBOUserGet(name.c_str(), &u) != 0) _exit(10);
                std::free(u);
            }
            ORBOUSER* u = nullptr;
            const std::string late = "late" + std::to_string(kRounds - 1);
            _exit(ORBOUserGet(late.c_str(), &u) == 0 && lookups > 1 ? 0 : 11);
        }
        readers.push_back(child);
    }
    for (int round = 0; round < kRounds; ++round) {
        // As every writer does: the password lock held exclusively for the change.
        ASSERT_EQ(OBLIBFileLock(OBLIB_LOCK_PW | OBLIB_LOCK_EX, 10), 0);
        ORBOUSERDB* db = UserDbOpenAndCheck();
        ASSERT_NE(db, nullptr);
        ORBOUSER* u = nullptr;
        const std::string name = "late" + std::to_string(round);
        ORBOUserAlloc(&u, name.c_str(), "late-pw", 1600 + round, 100, "", "", "", 0, "",
                      ORBO_USER_LOCAL, 0);
        EXPECT_EQ(ORBOUserDBSet(db, nullptr, 0, u), 0);
        std::free(u);
        EXPECT_EQ(ORBOUserDBDump(db), 0);
        ORBOUserDBClose(db);
        if (round % 3 == 0) {
            EXPECT_EQ(ORBOUserDBRebuild(), 0);
        }
        OBLIBFileUnlock(OBLIB_LOCK_PW);
    }
    WriteFile(done, "");
    for (pid_t child : readers) EXPECT_EQ(Wait(child), 0);
}

struct Snapshot {
    std::string content;
    struct timespec times[2];
};

Snapshot Take(const std::string& path) {
    Snapshot s{ReadFile(path), {}};
    struct stat st {};
    stat(path.c_str(), &st);
    s.times[0] = st.st_atim;
    s.times[1] = st.st_mtim;
    return s;
}

void Restore(const std::string& path, const Snapshot& s, int mode) {
    WriteFile(path, s.content, mode);
    utimensat(AT_FDCWD, path.c_str(), s.times, 0);
}

// The new account's salt (and so its hash) and its SMB change time vary between runs.
std::string Normal(std::string text) {
    const size_t at = text.find("\nnewbie:");
    if (at != std::string::npos) {
        const size_t from = at + 8;
        const size_t to = text.find(':', from);
        if (to != std::string::npos) text.replace(from, to - from, "*");
    }
    for (size_t p = 0; (p = text.find("LCT-", p)) != std::string::npos; p += 5) {
        text.replace(p + 4, std::min<size_t>(8, text.size() - p - 4), "*");
    }
    return text;
}

void RemoveTemporaries(const TempRoot& root) {
    for (const char* dir : {"/etc", "/usr/orbo/etc/private"}) {
        for (const auto& e : fs::directory_iterator(root.Path(dir))) {
            const std::string name = e.path().filename().string();
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos && name.size() - dot == 7) fs::remove(e.path());
        }
    }
}

TEST(UserDbProcesses, AKilledDumpLeavesEachFileOldOrNew) {
    TempRoot root;
    BuildAccountBoard(root, 200);
    ORBOUserDBClose(UserDbOpenAndCheck());
    Snapshot old_files[4];
    Snapshot caches[5];
    for (int i = 0; i < 4; ++i) old_files[i] = Take(root.Path(kTextFiles[i]));
    for (int i = 0; i < 5; ++i) caches[i] = Take(root.Path("/tmp/.db.user") + kSuffixes[i]);
    auto restore = [&] {
        for (int i = 0; i < 4; ++i)
            Restore(root.Path(kTextFiles[i]), old_files[i], i % 2 ? 0600 : 0644);
        for (int i = 0; i < 5; ++i) {
            Restore(root.Path("/tmp/.db.user") + kSuffixes[i], caches[i],
                    i == 2 || i == 3 ? 0600 : 0644);
        }
    };

    // One dump that runs to its end gives the new files and how long a run takes.
    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) AddAndDump("newbie", 1500);
    ASSERT_EQ(Wait(child), 0);
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    std::string new_files[4];
    for (int i = 0; i < 4; ++i) new_files[i] = Normal(ReadFile(root.Path(kTextFiles[i])));
    EXPECT_TRUE(PwckProblems(root.Path("/etc/passwd"), root.Path("/etc/shadow")).empty());

    std::mt19937 rng(20261216);
    int mixed = 0;
    for (int run = 0; run < 100; ++run) {
        restore();
        child = fork();
        if (child == 0) AddAndDump("newbie", 1500);
        usleep(static_cast<useconds_t>(rng() % static_cast<unsigned>(full + 1)));
        kill(child, SIGKILL);
        Wait(child);
        RemoveTemporaries(root);

        int newer = 0;
        for (int i = 0; i < 4; ++i) {
            const std::string now = Normal(ReadFile(root.Path(kTextFiles[i])));
            const bool is_old = now == Normal(old_files[i].content);
            const bool is_new = now == new_files[i];
            ASSERT_TRUE(is_old || is_new) << "run " << run << ": " << kTextFiles[i];
            newer += is_new;
        }
        mixed += newer != 0 && newer != 4;

        // The next open trusts only a cache that matches the files.
        ORBOUSERDB* db = UserDbOpenAndCheck();
        ASSERT_NE(db, nullptr) << "run " << run;
        const bool in_passwd =
            ReadFile(root.Path("/etc/passwd")).find("\nnewbie:") != std::string::npos;
        const bool in_shadow =
            ReadFile(root.Path("/etc/shadow")).find("\nnewbie:") != std::string::npos;
        char* line = nullptr;
        int cap = 0;
        EXPECT_EQ(ORBOUserDBCheckExists(db, "NEWBIE", 6, nullptr, 0), in_passwd ? 1 : 0)
            << "run " << run;
        EXPECT_EQ(ORBOBDbGet(db->pPWDShadow, "NEWBIE", 7, &line, &cap) == 0, in_shadow)
            << "run " << run;
        std::free(line);
        ORBOUserDBClose(db);
    }
    std::printf("100 killed dumps, %d left some files old and some new\n", mixed);
}

}  // namespace
