// Cross-process file locks: table order, nesting, no upgrade in place, polling timeout, and
// many processes changing the settings file without losing an update.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_file.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;
using Clock = std::chrono::steady_clock;

// Forks a child that runs `body` and exits with its result. The child first drops the lock
// files it inherited (as a program started by the library does), so it acts as another process.
template <typename F>
pid_t Spawn(F body) {
    pid_t pid = fork();
    if (pid == 0) {
        OBLIBFileUnlockAll();
        _exit(body());
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether another process could take `request` right now (without waiting).
bool OtherProcessCanTake(int request) {
    return Wait(Spawn([request] { return OBLIBFileLock(request, 0) == 0 ? 0 : 1; })) == 0;
}

TEST(FileLock, CheckDirMakesTheDirectoryAndEveryLockFile) {
    TempRoot root;
    EXPECT_EQ(OBLIBFileLockCheckDir(), 0);
    EXPECT_EQ((std::filesystem::status(root.Path("/tmp/lock")).permissions() &
               std::filesystem::perms::all),
              static_cast<std::filesystem::perms>(0755));
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(root.Path("/tmp/lock"))) {
        EXPECT_TRUE(e.is_regular_file());
        ++files;
    }
    EXPECT_EQ(files, 18);
    // Deleted lock files and a deleted directory come back on the next request.
    std::filesystem::remove(root.Path("/tmp/lock/lock_pw"));
    EXPECT_EQ(OBLIBFileLock(0x15, 0), 0);
    EXPECT_TRUE(root.Exists("/tmp/lock/lock_pw"));
    EXPECT_EQ(OBLIBFileUnlock(0x10), 0);
    // A lock file that is a link to a regular file is there; a folder in its place is not.
    std::filesystem::remove(root.Path("/tmp/lock/lock_gr"));
    root.Write("/tmp/elsewhere", "keep");
    std::filesystem::create_symlink(root.Path("/tmp/elsewhere"), root.Path("/tmp/lock/lock_gr"));
    EXPECT_EQ(OBLIBFileLockCheckDir(), 0);
    EXPECT_EQ(root.Read("/tmp/elsewhere"), "keep");
    std::filesystem::remove(root.Path("/tmp/lock/lock_smb"));
    std::filesystem::create_directory(root.Path("/tmp/lock/lock_smb"));
    EXPECT_EQ(OBLIBFileLockCheckDir(), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
    std::filesystem::remove_all(root.Path("/tmp/lock"));
    EXPECT_EQ(OBLIBFileLock(0x806, 0), 0);
    EXPECT_TRUE(root.Exists("/tmp/lock/lock_hotswap"));
    EXPECT_EQ(OBLIBFileUnlock(0x800), 0);
}

TEST(FileLock, CheckDirFailsWhenTheDirectoryCannotBeMade) {
    TempRoot root;
    std::filesystem::remove_all(root.Path("/tmp"));
    root.Write("/tmp", "a file where the folder of the lock folder belongs");
    EXPECT_EQ(OBLIBFileLock(0x806, 0), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_MKDIR_FAILED);
}

// What may be found at /tmp/lock that no lock may be trusted to: whoever could write to it
// could plant a link where a lock file goes (and have root create any file it names), swap lock
// files, or hold the locks for good.
struct UntrustedLockDir {
    const char* name;
    void (*make)(const TempRoot& root);
    bool needs_root;  // giving a folder to another user
};
void PrintTo(const UntrustedLockDir& c, std::ostream* os) {
    *os << c.name;
}

// A folder with a dangling link where the password lock file goes.
void MakeTrap(const TempRoot& root, mode_t mode) {
    const std::string dir = root.Path("/tmp/lock");
    std::filesystem::create_directory(dir);
    std::filesystem::create_symlink("../../etc/nologin", dir + "/lock_pw");
    chmod(dir.c_str(), mode);
}

const UntrustedLockDir kUntrustedLockDirs[] = {
    {"OtherUsersFolder",
     [](const TempRoot& root) {
         MakeTrap(root, 0755);
         ASSERT_EQ(lchown(root.Path("/tmp/lock").c_str(), 12345, 12345), 0);
     },
     true},
    {"GroupWritableFolder", [](const TempRoot& root) { MakeTrap(root, 0775); }, false},
    {"WorldWritableFolder", [](const TempRoot& root) { MakeTrap(root, 01777); }, false},
    {"LinkToAFolder",
     [](const TempRoot& root) {
         std::filesystem::create_symlink(root.Path("/etc"), root.Path("/tmp/lock"));
     },
     false},
    {"File", [](const TempRoot& root) { root.Write("/tmp/lock", "not a folder"); }, false},
};

// After a request: /tmp/lock is a folder of this user, 0755, holding the 18 lock files as
// regular files, nothing was created through a planted link, and whatever was there before is
// kept under a fresh name with the move logged (when `moved_aside`), or nothing was moved.
void ExpectAFolderOfOurOwn(const TempRoot& root, bool moved_aside) {
    EXPECT_FALSE(root.Exists("/etc/nologin"));
    struct stat st {};
    ASSERT_EQ(lstat(root.Path("/tmp/lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(root.Path("/tmp/lock"))) {
        EXPECT_TRUE(e.is_regular_file() && !e.is_symlink()) << e.path();
        ++files;
    }
    EXPECT_EQ(files, 18);
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(root.Path("/tmp"))) {
        const std::string name = e.path().filename().string();
        if (name.rfind("lock.aside.", 0) == 0) aside.push_back(name);
    }
    EXPECT_EQ(aside.size(), moved_aside ? 1u : 0u);
    const std::string log = root.Read("/var/log/messages");
    EXPECT_EQ(log.find("is no lock folder to trust, moved aside to") != std::string::npos,
              moved_aside)
        << log;
}

class LockDirNotTrusted : public testing::TestWithParam<UntrustedLockDir> {};

TEST_P(LockDirNotTrusted, IsMovedAsideForANewFolderOfOurOwn) {
    if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    TempRoot root;
    GetParam().make(root);
    ASSERT_EQ(OBLIBFileLock(0x16, 0), 0) << std::hex << OBLIBLastErrorGet();
    EXPECT_EQ(OBLIBFileUnlock(0x10), 0);

    EXPECT_FALSE(root.Exists("/etc/lock_pw"));
    ExpectAFolderOfOurOwn(root, true);
}

INSTANTIATE_TEST_SUITE_P(Found, LockDirNotTrusted, testing::ValuesIn(kUntrustedLockDirs),
                         [](const auto& p) { return std::string(p.param.name); });

// What the library found whole is remembered (one look at the folder per request while it is
// unchanged); whatever happens to the folder after such a check is seen by the next request.
struct LockDirChange {
    const char* name;
    void (*change)(const TempRoot& root);
    bool needs_root;
    bool moved_aside;  // whether the folder is no longer one to trust
};
void PrintTo(const LockDirChange& c, std::ostream* os) {
    *os << c.name;
}

const LockDirChange kLockDirChanges[] = {
    {"ReplacedByALinkToIt",
     [](const TempRoot& root) {
         ASSERT_EQ(rename(root.Path("/tmp/lock").c_str(), root.Path("/tmp/real").c_str()), 0);
         ASSERT_EQ(symlink("real", root.Path("/tmp/lock").c_str()), 0);
     },
     false, true},
    {"GivenToAnotherUser",
     [](const TempRoot& root) {
         ASSERT_EQ(lchown(root.Path("/tmp/lock").c_str(), 12345, 12345), 0);
     },
     true, true},
    {"ReplacedByAnotherUsersFolder",
     [](const TempRoot& root) {
         ASSERT_EQ(rename(root.Path("/tmp/lock").c_str(), root.Path("/tmp/real").c_str()), 0);
         MakeTrap(root, 0755);
         ASSERT_EQ(lchown(root.Path("/tmp/lock").c_str(), 12345, 12345), 0);
     },
     true, true},
    {"MadeGroupWritable",
     [](const TempRoot& root) { ASSERT_EQ(chmod(root.Path("/tmp/lock").c_str(), 0775), 0); }, false,
     true},
    {"MadeWorldWritable",
     [](const TempRoot& root) { ASSERT_EQ(chmod(root.Path("/tmp/lock").c_str(), 01777), 0); },
     false, true},
    {"LockFileSwappedForALink",
     [](const TempRoot& root) {
         ASSERT_EQ(unlink(root.Path("/tmp/lock/lock_pw").c_str()), 0);
         ASSERT_EQ(symlink("../../etc/nologin", root.Path("/tmp/lock/lock_pw").c_str()), 0);
     },
     false, false},
};

class LockDirChangedAfterAGoodCheck : public testing::TestWithParam<LockDirChange> {};

TEST_P(LockDirChangedAfterAGoodCheck, IsSeenByTheNextRequest) {
    if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    TempRoot root;
    ASSERT_EQ(OBLIBFileLockCheckDir(), 0);
    // Still for more than the second of the file clock that the library asks for before it
    // remembers the folder; the request after that finds it whole and remembers it.
    usleep(1200 * 1000);
    ASSERT_EQ(OBLIBFileLock(0x16, 0), 0);
    EXPECT_EQ(OBLIBFileUnlock(0x10), 0);
    ASSERT_EQ(OBLIBFileLock(0x16, 0), 0);
    EXPECT_EQ(OBLIBFileUnlock(0x10), 0);

    // Changed by another process.
    pid_t pid = fork();
    if (pid == 0) {
        GetParam().change(root);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(OBLIBFileLock(0x16, 0), 0) << std::hex << OBLIBLastErrorGet();
    EXPECT_EQ(OBLIBFileUnlock(0x10), 0);
    ExpectAFolderOfOurOwn(root, GetParam().moved_aside);
}

INSTANTIATE_TEST_SUITE_P(Changes, LockDirChangedAfterAGoodCheck, testing::ValuesIn(kLockDirChanges),
                         [](const auto& p) { return std::string(p.param.name); });

// The folder found whole is held open, and lock files are opened in it by name while its path
// still leads to it. A folder put in its place (trusted, with lock files of its own) is the one
// whose lock files the next request takes; the old one, moved away, no longer counts.
TEST(FileLock, ARememberedFolderReplacedByAnotherIsLockedThroughItsPath) {
    TempRoot root;
    ASSERT_EQ(OBLIBFileLockCheckDir(), 0);
    usleep(1200 * 1000);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(OBLIBFileLock(OBLIB_LOCK_PW | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 0), 0);
        ASSERT_EQ(OBLIBFileUnlock(OBLIB_LOCK_PW), 0);
    }
    const std::string lock = root.Path("/tmp/lock");
    ASSERT_EQ(rename(lock.c_str(), root.Path("/tmp/lock.old").c_str()), 0);
    ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
    ASSERT_EQ(OBLIBFileLockCheckDir(), 0);  // another process's check makes the lock files

    // Holds a lock file of one folder exclusively, as another process, until told to stop.
    struct Holder {
        pid_t pid = -1;
        int stop[2] = {-1, -1};
        explicit Holder(const std::string& file) {
            int ready[2];
            EXPECT_EQ(pipe(ready), 0);
            EXPECT_EQ(pipe(stop), 0);
            pid = fork();
            if (pid == 0) {
                const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
                (void)!write(ready[1], &ok, 1);
                char c;
                (void)!read(stop[0], &c, 1);
                _exit(0);
            }
            char ok = 'n';
            EXPECT_EQ(read(ready[0], &ok, 1), 1);
            EXPECT_EQ(ok, 'y');
            close(ready[0]);
            close(ready[1]);
        }
        ~Holder() {
            (void)!write(stop[1], "x", 1);
            Wait(pid);
            close(stop[0]);
            close(stop[1]);
        }
    };
    {
        Holder held(root.Path("/tmp/lock/lock_pw"));
        if (OBLIBFileLock(OBLIB_LOCK_PW | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 0) == 0) {
            ADD_FAILURE() << "locked a file of the folder moved away";
            OBLIBFileUnlock(OBLIB_LOCK_PW);
        }
    }
    {
        Holder held(root.Path("/tmp/lock.old/lock_pw"));
        ASSERT_EQ(OBLIBFileLock(OBLIB_LOCK_PW | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 0), 0);
        EXPECT_FALSE(OtherProcessCanTake(OBLIB_LOCK_PW | OBLIB_LOCK_EX | OBLIB_LOCK_NB));
        EXPECT_EQ(OBLIBFileUnlock(OBLIB_LOCK_PW), 0);
    }
}

TEST(FileLock, ALinkWhereALockFileGoesIsNeverFollowed) {
    TempRoot root;
    ASSERT_EQ(OBLIBFileLockCheckDir(), 0);
    std::filesystem::remove(root.Path("/tmp/lock/lock_pw"));
    std::filesystem::create_symlink("../../etc/nologin", root.Path("/tmp/lock/lock_pw"));
    ASSERT_EQ(OBLIBFileLock(0x16, 0), 0);
    EXPECT_EQ(OBLIBFileUnlock(0x10), 0);
    EXPECT_FALSE(root.Exists("/etc/nologin"));
    EXPECT_TRUE(std::filesystem::is_regular_file(
        std::filesystem::symlink_status(root.Path("/tmp/lock/lock_pw"))));
}

TEST(FileLock, SharedLockIsNeverUpgradedInPlace) {
    TempRoot root;
    ASSERT_EQ(OBLIBFileLock(0x805, 0), 0);
    auto start = Clock::now();
    EXPECT_EQ(OBLIBFileLock(0x806, 5), -1);  // fails at once, not after 5 seconds
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_LOCK_FAILED);
    // Still held shared, once: one unlock frees it.
    EXPECT_FALSE(OtherProcessCanTake(0x806));
    EXPECT_TRUE(OtherProcessCanTake(0x805));
    EXPECT_EQ(OBLIBFileUnlock(0x800), 0);
    EXPECT_TRUE(OtherProcessCanTake(0x806));
}

TEST(FileLock, NestedHoldsNeedAsManyUnlocks) {
    TempRoot root;
    ASSERT_EQ(OBLIBFileLock(0x806, 0), 0);
    ASSERT_EQ(OBLIBFileLock(0x806, 0), 0);
    EXPECT_EQ(OBLIBFileUnlock(0x800), 0);
    EXPECT_FALSE(OtherProcessCanTake(0x806));
    EXPECT_EQ(OBLIBFileUnlock(0x800), 0);
    EXPECT_TRUE(OtherProcessCanTake(0x806));
    // Unlocking what is not held is harmless.
    EXPECT_EQ(OBLIBFileUnlock(0x800 | 0x10), 0);
}

TEST(FileLock, SeveralLocksAreAllOrNothing) {
    TempRoot root;
    ASSERT_EQ(OBLIBFileLockCheckDir(), 0);
    // Another process holds the SMB lock: a request for users, groups and SMB fails and
    // leaves users and groups free.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = Spawn([&] {
        if (OBLIBFileLock(0x46, 0) != 0) return 1;
        char c = 1;
        if (write(ready[1], &c, 1) != 1) return 2;
        if (read(release[0], &c, 1) != 1) return 3;
        return 0;
    });
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(OBLIBFileLock(0x76, 0), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_LOCK_FAILED);
    EXPECT_TRUE(OtherProcessCanTake(0x36));
    ASSERT_EQ(write(release[1], &c, 1), 1);
    EXPECT_EQ(Wait(holder), 0);
    EXPECT_EQ(OBLIBFileLock(0x76, 0), 0);
    EXPECT_EQ(OBLIBFileUnlock(0x70), 0);
}

TEST(FileLock, HeldLockMakesAnotherProcessWaitThenFail) {
    TempRoot root;
    ASSERT_EQ(OBLIBFileLock(0x806, 0), 0);
    // Child: waits out a one-second timeout (21 attempts, 50 ms apart) and fails.
    auto start = Clock::now();
    pid_t child = Spawn([] {
        int r = OBLIBFileLock(0x806, 1);
        return r == -1 && OBLIBLastErrorGet() == ERR_LOCK_FAILED ? 0 : 1;
    });
    EXPECT_EQ(Wait(child), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(950));
    // A waiter that sees the lock released in time gets it.
    pid_t waiter = Spawn([] { return OBLIBFileLock(0x806, 5) == 0 ? 0 : 1; });
    usleep(200 * 1000);
    EXPECT_EQ(OBLIBFileUnlock(0x800), 0);
    EXPECT_EQ(Wait(waiter), 0);
}

TEST(FileLock, BadRequests) {
    TempRoot root;
    for (int request : {0x800, 0x803, 0x80F, 0x6, 0x40000006 | 0x800}) {
        EXPECT_EQ(OBLIBFileLock(request, 0), -1) << std::hex << request;
        EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(OBLIBFileLock(0x806, -1), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST(FileLock, UnlockAllClosesWithoutReleasingTheParentsLock) {
    TempRoot root;
    ASSERT_EQ(OBLIBFileLock(0x806, 0), 0);
    pid_t child = fork();
    if (child == 0) _exit(OBLIBFileUnlockAll() == 0 ? 0 : 1);
    EXPECT_EQ(Wait(child), 0);
    EXPECT_FALSE(OtherProcessCanTake(0x806));
    EXPECT_EQ(OBLIBFileUnlock(0x800), 0);
}

TEST(SettingsFile, ConcurrentWritersLoseNoUpdate) {
    TempRoot root;
    root.Write("/etc/orboinfo.conf", "runsamba=\"yes\"\n");
    constexpr int kProcesses = 4;
    constexpr int kRounds = 500;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(Spawn([p] {
            std::string key = "writer" + std::to_string(p);
            for (int i = 1; i <= kRounds; ++i) {
                // A writer may be starved past its lock timeout on a busy machine; that is a
                // reported failure (0x0400), which the caller retries, never a lost update.
                while (ORBOINFOSetKeyValue(key.c_str(), std::to_string(i).c_str()) != 0) {
                    if (OBLIBLastErrorGet() != ERR_LOCK_FAILED) return OBLIBLastErrorGet() >> 8;
                }
                // Every other writer's last value must still be there.
                char v[16];
                if (OBLIBFileGetKeyValue("/etc/orboinfo.conf", key.c_str(), v, sizeof v, 0) <= 0 ||
                    std::to_string(i) != v) {
                    return 2;
                }
            }
            return 0;
        }));
    }
    for (pid_t c : children) EXPECT_EQ(Wait(c), 0);
    std::string expected = "runsamba=\"yes\"\n";
    std::string content = root.Read("/etc/orboinfo.conf");
    for (int p = 0; p < kProcesses; ++p) {
        std::string line = "writer" + std::to_string(p) + "=\"" + std::to_string(kRounds) + "\"\n";
        EXPECT_NE(content.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), kProcesses + 1);
}

}  // namespace
