// Several files replaced as one change: a change cut off after it was decided is completed by
// the next reader, never left half done, and a record that is stale, torn or foreign changes no
// file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accounts/internal/file_set.h"
#include "base/path.h"
#include "cut_file_set.h"
#include "oblib_error.h"
#include "temp_root.h"

namespace {

namespace fs = std::filesystem;
using orbo::sdk::CommitFileSet;
using orbo::sdk::FileRewrite;
using orbo::sdk::FileSet;
using orbo::sdk::FinishFileSet;
using orbo::sdk::RealPath;
using orbo::test::TempRoot;

constexpr const char* kFiles[] = {"/etc/a", "/etc/b", "/etc/c"};
const FileSet kSet = {"/etc/a.set", kFiles};

class FileSetTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* f : kFiles) root_.Write(f, std::string("old ") + f + "\n");
    }

    // New content for every file, written but not committed.
    std::vector<std::unique_ptr<FileRewrite>> Rewrites() {
        std::vector<std::unique_ptr<FileRewrite>> rw;
        for (const char* f : kFiles) {
            rw.push_back(std::make_unique<FileRewrite>(RealPath(f)));
            if (rw.back()->OpenSource() == 0) {
                EXPECT_EQ(rw.back()->CreateTemp(), 0);
            } else {
                EXPECT_EQ(rw.back()->CreateTempForNewFile(), 0);
            }
            EXPECT_EQ(rw.back()->Write(std::string("new ") + f + "\n"), 0);
        }
        return rw;
    }

    int Commit(const std::vector<std::unique_ptr<FileRewrite>>& rw, const char** failed) {
        std::vector<FileRewrite*> raw;
        for (const auto& r : rw) raw.push_back(r.get());
        return CommitFileSet(kSet, raw, failed);
    }

    // Files in /etc other than the set's own and "keep" (temporaries and records left).
    std::vector<std::string> Leftovers() {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(root_.Path("/etc"))) {
            const std::string name = e.path().filename();
            if (name != "a" && name != "b" && name != "c" && name != "keep") left.push_back(name);
        }
        return left;
    }

    TempRoot root_;
};

TEST_F(FileSetTest, ReplacesEveryFileAndLeavesNothingBehind) {
    auto rw = Rewrites();
    ASSERT_EQ(Commit(rw, nullptr), 0);
    for (const char* f : kFiles) EXPECT_EQ(root_.Read(f), std::string("new ") + f + "\n");
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(FinishFileSet(kSet), 0);  // nothing to do
}

// What a writer killed between its renames leaves: the record, the first file already new, the
// others old with their new versions beside them.
void LeaveACutChange(TempRoot& root) {
    std::vector<orbo::test::CutFile> files;
    for (const char* f : kFiles) {
        files.push_back({f, root.Read(f), std::string("new ") + f + "\n", f == kFiles[0]});
    }
    orbo::test::LeaveCutFileSet(root, kSet.record, files);
}

TEST_F(FileSetTest, AChangeCutOffBetweenRenamesIsCompletedByTheNextReader) {
    LeaveACutChange(root_);
    ASSERT_EQ(FinishFileSet(kSet), 0);
    for (const char* f : kFiles) EXPECT_EQ(root_.Read(f), std::string("new ") + f + "\n");
    EXPECT_TRUE(Leftovers().empty());
}

// A file replaced by someone else after the change was decided (a restored configuration) is
// kept: the record's new version of it is dropped, not renamed over it.
TEST_F(FileSetTest, AFileReplacedSinceTheDecisionIsNotOverwritten) {
    LeaveACutChange(root_);
    root_.Write("/etc/keep", "restored /etc/c\n");
    fs::rename(root_.Path("/etc/keep"), root_.Path("/etc/c"));

    ASSERT_EQ(FinishFileSet(kSet), 0);
    EXPECT_EQ(root_.Read("/etc/a"), "new /etc/a\n");
    EXPECT_EQ(root_.Read("/etc/b"), "new /etc/b\n");
    EXPECT_EQ(root_.Read("/etc/c"), "restored /etc/c\n");
    EXPECT_TRUE(Leftovers().empty());
}

// A rename that fails once the change is decided (here a folder holds the second file's name)
// is reported, and the record and the new versions it names stay for the next reader.
TEST_F(FileSetTest, ARenameThatFailsKeepsTheDecidedChange) {
    fs::remove(root_.Path("/etc/b"));
    fs::create_directories(root_.Path("/etc/b/in"));
    auto rw = Rewrites();
    const char* failed = nullptr;
    ASSERT_EQ(Commit(rw, &failed), ERR_RENAME_FAILED);
    EXPECT_STREQ(failed, "/etc/b");
    rw.clear();  // the new versions belong to the record now: they outlive their rewrites
    EXPECT_EQ(root_.Read("/etc/a"), "new /etc/a\n");
    EXPECT_EQ(root_.Read("/etc/c"), "old /etc/c\n");
    EXPECT_EQ(FinishFileSet(kSet), ERR_RENAME_FAILED);
    EXPECT_TRUE(root_.Exists("/etc/a.set"));
    EXPECT_EQ(Leftovers().size(), 3u);  // the record and the new b and c
}

// A reader that may not read the record (it is the system's, 0600) reads on; the change waits
// for a caller that may complete it.
TEST_F(FileSetTest, AReaderThatMayNotReadTheRecordLeavesItForTheNextCaller) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    LeaveACutChange(root_);
    chmod(root_.Path(kSet.record).c_str(), 0600);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(FinishFileSet(kSet) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(root_.Exists(kSet.record));
    ASSERT_EQ(FinishFileSet(kSet), 0);
    for (const char* f : kFiles) EXPECT_EQ(root_.Read(f), std::string("new ") + f + "\n");
}

// A record that is not whole, or names a file outside the set or a temporary outside the
// file's own name, is dropped and renames nothing.
TEST_F(FileSetTest, AnUnusableRecordIsDroppedAndChangesNoFile) {
    struct stat st {};
    ASSERT_EQ(stat(root_.Path("/etc/a").c_str(), &st), 0);
    const std::string was = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                            std::to_string(st.st_mtim.tv_sec) + " " +
                            std::to_string(st.st_mtim.tv_nsec);
    root_.Write("/etc/a.Abc123", "planted\n");
    root_.Write("/etc/shadow.Abc123", "planted\n");
    const std::string good = "Abc123 " + was + " /etc/a\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"no end", "orbo file set 1\n" + good},
        {"cut line", "orbo file set 1\n" + good.substr(0, 12)},
        {"other header", "orbo file set 2\n" + good + "end\n"},
        {"after the end", "orbo file set 1\nend\n" + good},
        {"outside the set", "orbo file set 1\nAbc123 " + was + " /etc/shadow\nend\n"},
        {"climbing path", "orbo file set 1\nAbc123 " + was + " /etc/../etc/a\nend\n"},
        {"bad suffix", "orbo file set 1\n../a.Abc123 " + was + " /etc/a\nend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        root_.Write("/etc/a.set", c.text);
        EXPECT_EQ(FinishFileSet(kSet), 0);
        EXPECT_FALSE(root_.Exists("/etc/a.set"));
        EXPECT_EQ(root_.Read("/etc/a"), "old /etc/a\n");
    }
    // The same record whole does its work.
    root_.Write("/etc/a.set", "orbo file set 1\n" + good + "end\n");
    ASSERT_EQ(FinishFileSet(kSet), 0);
    EXPECT_EQ(root_.Read("/etc/a"), "planted\n");
}

}  // namespace
