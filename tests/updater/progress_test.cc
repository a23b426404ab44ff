// The run's outputs: progress records written in place under their lock, the update log with
// its stamp and trim rule, "extramsg", and the result-code table.
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "progress.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;

struct RecordCase {
    char phase;
    int value;
    const char* record;
};

class ProgressRecord : public testing::TestWithParam<RecordCase> {};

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

TEST(ProgressFile, AShorterRecordOverwritesInPlaceWithoutTruncating) {
    TempRoot root;
    UPDTSetProgress('P', 100);
    UPDTSetProgress('C', 0);
    EXPECT_EQ(root.Read("/tmp/update.progress"), "C:0:        ");
}

TEST(ProgressFile, AFileThatCannotBeCreatedGivesMinusOne) {
    TempRoot root;
    EXPECT_EQ(UPDTWriteLockedFile("/no/such/folder/update.progress", "A:0:      ", 1), -1);
}

// A child process that holds an exclusive flock on a file until told to let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(path.c_str(), O_RDWR);
            char c = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1) _exit(1);
            if (read(release_[0], &c, 1) < 0) _exit(1);
            _exit(0);
        }
        close(ready[1]);
        char c = 'n';
        held_ = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    ~LockHolder() { Release(); }
    bool held() const { return held_; }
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
    EXPECT_EQ(root.Read("/tmp/update.progress"), "A:10:      ");
    holder.Release();
    EXPECT_EQ(UPDTWriteLockedFile(kProgressFile, "A:100:      ", 1), 0);
    EXPECT_EQ(root.Read("/tmp/update.progress"), "A:100:      ");
}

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
    EXPECT_EQ(first.size(), 19u + 1 + 5);
    EXPECT_EQ(first.substr(19), "\tfirst");
    EXPECT_EQ(second.substr(19), "\tsecond \"quoted\" %s\n");
}

struct TrimCase {
    long size;  // -1: no log
    bool emptied;
};

class UpdateLogTrim : public testing::TestWithParam<TrimCase> {};

TEST_P(UpdateLogTrim, EmptiesOnlyALogLargerThan10000Bytes) {
    TempRoot root;
    if (GetParam().size >= 0) {
        root.Write("/var/log/orboupdate.log", std::string(static_cast<size_t>(GetParam().size), 'x'));
    }
    UPDTTrimLog();
    if (GetParam().size < 0) {
        EXPECT_FALSE(root.Exists("/var/log/orboupdate.log"));
    } else {
        EXPECT_EQ(root.Read("/var/log/orboupdate.log").size(),
                  GetParam().emptied ? 0u : static_cast<size_t>(GetParam().size));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, UpdateLogTrim,
                         testing::Values(TrimCase{-1, false}, TrimCase{0, false},
                                         TrimCase{10000, false}, TrimCase{10001, true},
                                         TrimCase{50000, true}));

TEST(ExtraMessage, ReplacesItsLineAndKeepsTheOthers) {
    TempRoot root;
    root.Write("/tmp/update.message", "lang=\"enu\"\nextramsg=\"old\"\nother=\"x\"\n");
    EXPECT_EQ(UPDTSetExtraMessage(kExtraMsgReboot), 0);
    EXPECT_EQ(root.Read("/tmp/update.message"),
              "lang=\"enu\"\nextramsg=\"To perform upgrade task, you have to REBOOT your Vaultbox "
              "first.\"\nother=\"x\"\n");
}

TEST(ExtraMessage, CreatesTheFile) {
    TempRoot root;
    EXPECT_EQ(UPDTSetExtraMessage(kExtraMsgDriverBuffer), 0);
    EXPECT_EQ(root.Read("/tmp/update.message"),
              "extramsg=\"Please reboot the system and upgrade immediately.\"\n");
}

TEST(ResultCodes, EveryCodeHasItsKey) {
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
        ASSERT_NE(UPDTResultKey(code), nullptr) << code;
        EXPECT_STREQ(UPDTResultKey(code), expected[code]) << code;
    }
    EXPECT_EQ(UPDTResultKey(-1), nullptr);
    EXPECT_EQ(UPDTResultKey(26), nullptr);
}

}  // namespace
