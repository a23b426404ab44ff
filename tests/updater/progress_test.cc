// The run's outputs: progress records written in place under their lock, the update log with
// its stamp and trim rule, "extramsg", and the result-code table.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "progress.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;

// Checks the updater's output functions from progress.h, each test against a fresh TempRoot
// through which the fixed paths the functions write are read back. The areas covered are the
// fixed-width progress record and its locked, in-place write to /tmp/update.progress, the stamped
// update log and its size-based trim, the extramsg line of /tmp/update.message, and the
// result-code key table. LockHolder forks a child that holds a flock, so the writer's give-up
// result can be seen. The Planted cases put links, a FIFO, a folder or another user's file at the
// fixed names before each write.
struct RecordCase {
    char phase;
    int value;
    const char* record;
};

class ProgressRecord : public testing::TestWithParam<RecordCase> {};

// The six trailing spaces follow the value at any width: A:0: plus six is 10 characters, A:-12:
// plus six is 12.
TEST_P(ProgressRecord, IsLetterColonValueColonAndSixSpaces) {
    EXPECT_EQ(UPDTProgressRecord(GetParam().phase, GetParam().value), GetParam().record);
}

INSTANTIATE_TEST_SUITE_P(Records, ProgressRecord,
                         testing::Values(RecordCase{'A', 0, "A:0:      "},
                                         RecordCase{'A', 10, "A:10:      "},
                                         RecordCase{'A', -12, "A:-12:      "},
                                         RecordCase{'P', 100, "P:100:      "},
                                         RecordCase{'R', -2, "R:-2:      "}));

TEST(ProgressFile, TheFirstRecordCreatesTheFile) {
    TempRoot root;
    UPDTSetProgress('A', 0);
    EXPECT_EQ(root.Read("/tmp/update.progress"), "A:0:      ");
}

// P:100: plus six spaces is 12 bytes and C:0: plus six is 10, so the write covers bytes 0 to 9 and
// leaves the old record's last two spaces, giving C:0: and eight spaces.
TEST(ProgressFile, AShorterRecordOverwritesInPlaceWithoutTruncating) {
    TempRoot root;
    UPDTSetProgress('P', 100);
    UPDTSetProgress('C', 0);
    EXPECT_EQ(root.Read("/tmp/update.progress"), "C:0:        ");
}

// A missing parent folder is an open failure and gives -1, unlike the -2 of a lock that stays
// held.
TEST(ProgressFile, AFileThatCannotBeCreatedGivesMinusOne) {
    TempRoot root;
    EXPECT_EQ(UPDTWriteLockedFile("/no/such/folder/update.progress", "A:0:      ", 1), -1);
}

// A child process that holds an exclusive flock on a file until told to let go.
class LockHolder {
  public:
    // Blocks until the child reports on the ready pipe, so held() is settled once the constructor
    // returns.
    explicit LockHolder(const std::string& path) {
        int ready[2];
        // If a pipe cannot be made no child is forked; pid_ stays -1, so Release does nothing and
        // held() is false.
        if (pipe(ready) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        // The child owns the lock, and it is dropped only when the child exits after a byte
        // arrives on the release pipe.
        if (pid_ == 0) {
            int fd = open(path.c_str(), O_RDWR);
            char c = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
            // _exit keeps the forked child from running the test process's exit handlers or
            // flushing its copied stdio buffers.
            if (write(ready[1], &c, 1) != 1) _exit(1);
            if (read(release_[0], &c, 1) < 0) _exit(1);
            _exit(0);
        }
        // With the parent's write end closed, the read below returns 0 instead of hanging if the
        // child ends without writing.
        close(ready[1]);
        char c = 'n';
        held_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~LockHolder() { Release(); }
    bool held() const { return held_; }
    // One byte wakes the child; if it cannot be sent the child is killed instead, and waitpid
    // reaps it either way, so the lock is gone before Release returns.
    void Release() {
        if (pid_ <= 0) return;
        char c = 'x';
        if (write(release_[1], &c, 1) != 1) kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(release_[0]);
        close(release_[1]);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

TEST(ProgressFile, ARecordIsDroppedWhileAnotherProcessHoldsTheLock) {
    TempRoot root;
    UPDTSetProgress('A', 10);
    LockHolder holder(root.Path("/tmp/update.progress"));
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(UPDTWriteLockedFile(kProgressFile, "A:100:      ", 1), -2);  // 21 attempts
    EXPECT_EQ(UPDTWriteLockedFile(kProgressFile, "A:100:      ", 0), -2);  // one attempt
    UPDTSetProgress('A', 100);  // dropped, and the caller goes on
    // The file still holds the record written before the lock was taken.
    EXPECT_EQ(root.Read("/tmp/update.progress"), "A:10:      ");
    holder.Release();
    // Once the child has exited the same call succeeds, and the equal-length record replaces the
    // old one.
    EXPECT_EQ(UPDTWriteLockedFile(kProgressFile, "A:100:      ", 1), 0);
    EXPECT_EQ(root.Read("/tmp/update.progress"), "A:100:      ");
}

// A non-blocking lock through a new descriptor conflicts with any flock still held on another open
// of the file, so success means the writer let go.
TEST(ProgressFile, TheWriterReleasesItsLock) {
    TempRoot root;
    UPDTSetProgress('A', 0);
    int fd = open(root.Path("/tmp/update.progress").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST(UpdateLog, AppendsStampTabTextAndANewline) {
    TempRoot root;
    UPDTLog("first");
    UPDTLog(nullptr);  // nothing
    UPDTLog("second \"quoted\" %s");
    std::string log = root.Read("/var/log/orboupdate.log");
    size_t nl = log.find('\n');
    ASSERT_NE(nl, std::string::npos);
    std::string first = log.substr(0, nl), second = log.substr(nl + 1);
    // A 19-character stamp, a tab and "first" make 25 characters before the newline.
    EXPECT_EQ(first.size(), 19u + 1 + 5);
    EXPECT_EQ(first.substr(19), "\tfirst");
    // The quotes and the %s come out as given, and each entry ends with a newline.
    EXPECT_EQ(second.substr(19), "\tsecond \"quoted\" %s\n");
}

struct TrimCase {
    long size;  // -1: no log
    // Whether the log is expected to hold zero bytes after the trim.
    bool emptied;
};

class UpdateLogTrim : public testing::TestWithParam<TrimCase> {};

TEST_P(UpdateLogTrim, EmptiesOnlyALogLargerThan10000Bytes) {
    TempRoot root;
    if (GetParam().size >= 0) {
        root.Write("/var/log/orboupdate.log",
                   std::string(static_cast<size_t>(GetParam().size), 'x'));
    }
    UPDTTrimLog();
    // With no log, trimming must not create one.
    if (GetParam().size < 0) {
        EXPECT_FALSE(root.Exists("/var/log/orboupdate.log"));
    } else {
        EXPECT_EQ(root.Read("/var/log/orboupdate.log").size(),
                  GetParam().emptied ? 0u : static_cast<size_t>(GetParam().size));
    }
}

// The boundary is exclusive: 10000 bytes stay, 10001 are emptied.
INSTANTIATE_TEST_SUITE_P(Sizes, UpdateLogTrim,
                         testing::Values(TrimCase{-1, false}, TrimCase{0, false},
                                         TrimCase{10000, false}, TrimCase{10001, true},
                                         TrimCase{50000, true}));

TEST(ExtraMessage, ReplacesItsLineAndKeepsTheOthers) {
    TempRoot root;
    root.Write("/tmp/update.message", "lang=\"enu\"\nextramsg=\"old\"\nother=\"x\"\n");
    // Only the extramsg line is rewritten; the lines before and after it keep their text and
    // order.
    EXPECT_EQ(UPDTSetExtraMessage(kExtraMsgReboot), 0);
    EXPECT_EQ(root.Read("/tmp/update.message"),
              "lang=\"enu\"\nextramsg=\"To perform upgrade task, you have to REBOOT your Vaultbox "
              "first.\"\nother=\"x\"\n");
}

TEST(ExtraMessage, CreatesTheFile) {
    TempRoot root;
    EXPECT_EQ(UPDTSetExtraMessage(kExtraMsgDriverBuffer), 0);
    // A new file holds the one extramsg line and nothing else.
    EXPECT_EQ(root.Read("/tmp/update.message"),
              "extramsg=\"Please reboot the system and upgrade immediately.\"\n");
}

// What another user may have left at a fixed name in /tmp, a folder everyone can write to:
// the updater (root) writes there only into a regular file of its own with one name, and
// replaces anything else, never writing through it.
struct Planted {
    const char* name;
    void (*plant)(const TempRoot& root, const std::string& path);
    bool needs_root;  // giving a file to another user
};
void PrintTo(const Planted& p, std::ostream* os) {
    *os << p.name;
}

// Put in the root's /etc/shadow so a write that followed a planted link shows up as changed
// content.
constexpr const char* kPrecious = "root:$1$precious$:0:0:99999:7:::\n";

// Each case plants one thing at the path it is given; the links point into the root's /etc, and
// following the dangling one would create /etc/nologin, which ExpectOwnFile checks is absent.
const Planted kPlanted[] = {
    {"Nothing", [](const TempRoot&, const std::string&) {}, false},
    {"DanglingLink",
     [](const TempRoot& root, const std::string& path) {
         ASSERT_EQ(symlink(root.Path("/etc/nologin").c_str(), path.c_str()), 0);
     },
     false},
    {"LinkToAFile",
     [](const TempRoot& root, const std::string& path) {
         ASSERT_EQ(symlink(root.Path("/etc/shadow").c_str(), path.c_str()), 0);
     },
     false},
    {"HardLinkToAFile",
     [](const TempRoot& root, const std::string& path) {
         ASSERT_EQ(link(root.Path("/etc/shadow").c_str(), path.c_str()), 0);
     },
     false},
    {"OtherUsersFile",
     [](const TempRoot&, const std::string& path) {
         orbo::test::WriteFile(path, "lang=\"enu\"\nX:99:      \n", 0666);
         ASSERT_EQ(chown(path.c_str(), 12345, 12345), 0);
     },
     true},
    {"Fifo",
     [](const TempRoot&, const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); },
     false},
    {"Folder",
     [](const TempRoot&, const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0777), 0); },
     false},
};

class PlantedAtAFixedName : public testing::TestWithParam<Planted> {
  protected:
    void SetUp() override {
        if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "needs root to chown";
        root_.Write("/etc/shadow", kPrecious, 0600);
        // New files get 0644 whatever the umask says.
        old_umask_ = umask(0);
    }
    void TearDown() override { umask(old_umask_); }
    void Plant(const char* name) { GetParam().plant(root_, root_.Path(name)); }
    // The updater's own file at `name` holds `text`, and nothing was written elsewhere.
    void ExpectOwnFile(const char* name, const std::string& text) {
        struct stat st {};
        ASSERT_EQ(lstat(root_.Path(name).c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode));  // (reading a FIFO would wait for a writer)
        EXPECT_EQ(st.st_uid, geteuid());
        // One link rules out writing into the hard-linked inode of /etc/shadow, which would leave
        // two names on it.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(root_.Read(name), text);
        EXPECT_EQ(root_.Read("/etc/shadow"), kPrecious);
        EXPECT_FALSE(root_.Exists("/etc/nologin"));
    }

    TempRoot root_;
    mode_t old_umask_ = 0;
};

TEST_P(PlantedAtAFixedName, TheProgressFileIsTheUpdatersOwn) {
    Plant("/tmp/update.progress");
    if (std::string(GetParam().name) == "Folder") {
        // A folder cannot be replaced by a file: the record is dropped, nothing else happens.
        EXPECT_EQ(UPDTWriteLockedFile(kProgressFile, "A:0:      ", 1), -1);
        return;
    }
    // The same P-then-C sequence as the in-place test shows that the replaced file still takes
    // shorter records in place.
    UPDTSetProgress('A', 0);
    ExpectOwnFile("/tmp/update.progress", "A:0:      ");
    UPDTSetProgress('P', 100);
    UPDTSetProgress('C', 0);
    ExpectOwnFile("/tmp/update.progress", "C:0:        ");
}

TEST_P(PlantedAtAFixedName, TheMessageFileIsTheUpdatersOwn) {
    Plant("/tmp/update.message");
    if (std::string(GetParam().name) == "Folder") {
        // The message writer also gives -1 when a folder sits at its name.
        EXPECT_EQ(UPDTSetExtraMessage(kExtraMsgReboot), -1);
        return;
    }
    EXPECT_EQ(UPDTSetExtraMessage(kExtraMsgDriverBuffer), 0);
    ExpectOwnFile("/tmp/update.message",
                  "extramsg=\"Please reboot the system and upgrade immediately.\"\n");
}

// Each instance is named after its case, such as
// Found/PlantedAtAFixedName.TheProgressFileIsTheUpdatersOwn/Fifo.
INSTANTIATE_TEST_SUITE_P(Found, PlantedAtAFixedName, testing::ValuesIn(kPlanted),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ResultCodes, EveryCodeHasItsKey) {
    // Indexed by result code: 1 to 3 share error_dirop, 4 and 5 error_bootmediaop, and 14 to 22
    // error_update_unknown, up to 25 for the package signature.
    const char* const expected[] = {
        "upgrade_success",      "error_dirop",          "error_dirop",
        "error_dirop",          "error_bootmediaop",    "error_bootmediaop",
        "error_read_ver",       "error_read_patch_ver", "error_read_mod",
        "error_read_patch_mod", "error_version",        "error_model",
        "error_company",        "error_patch",          "error_update_unknown",
        "error_update_unknown", "error_update_unknown", "error_update_unknown",
        "error_update_unknown", "error_update_unknown", "error_update_unknown",
        "error_update_unknown", "error_update_unknown", "error_memory",
        "error_reboot",         "error_package_signature"};
    for (int code = 0; code <= kUpdtMaxResult; ++code) {
        // A null key stops the test before EXPECT_STREQ compares it.
        ASSERT_NE(UPDTResultKey(code), nullptr) << code;
        EXPECT_STREQ(UPDTResultKey(code), expected[code]) << code;
    }
    EXPECT_EQ(UPDTResultKey(-1), nullptr);
    // 26 is one past the table's last code, 25.
    EXPECT_EQ(UPDTResultKey(26), nullptr);
}

}  // namespace
