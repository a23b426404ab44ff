// Replacing a file by rename so that the replacement survives a power cut: the folder holding
// the new name is synced after the rename.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fsync_log.h"
#include "orbo/board_desc.h"
#include "orbo/durable.h"
#include "temp_root.h"

namespace {

using orbo::test::TakeSyncedFolders;
using orbo::test::TempRoot;

// Recorded folders are compared as canonical paths, so symlinks in the temp root's location are
// resolved the same way on both sides.
std::string Canonical(const std::string& path) {
    return std::filesystem::canonical(path).string();
}

TEST(RenameDurably, ReplacesTheFileAndThenSyncsItsFolder) {
    TempRoot root;
    root.Write("/etc/a.conf", "old\n");
    root.Write("/etc/a.conf.tmp", "new\n");
    // Taking the log first empties what setup recorded, so the later take sees only syncs made by
    // the call under test.
    TakeSyncedFolders();
    ASSERT_EQ(orbo::platform::RenameDurably(root.Path("/etc/a.conf.tmp"), root.Path("/etc/a.conf")),
              0);
    EXPECT_EQ(root.Read("/etc/a.conf"), "new\n");
    EXPECT_FALSE(root.Exists("/etc/a.conf.tmp"));
    // Exactly one folder is synced: the one holding the destination name.
    EXPECT_EQ(TakeSyncedFolders(), std::vector<std::string>{Canonical(root.Path("/etc"))});
}

TEST(RenameDurably, AFailedRenameChangesNothingAndSyncsNothing) {
    TempRoot root;
    root.Write("/etc/a.conf", "old\n");
    TakeSyncedFolders();
    // errno is cleared first, so the ENOENT check proves that this call set it.
    errno = 0;
    EXPECT_EQ(
        orbo::platform::RenameDurably(root.Path("/etc/missing.tmp"), root.Path("/etc/a.conf")), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(root.Read("/etc/a.conf"), "old\n");
    // A failed rename must not sync anything.
    EXPECT_TRUE(TakeSyncedFolders().empty());
}

TEST(SyncDir, SyncsTheFolderOrFailsWithErrno) {
    TempRoot root;
    TakeSyncedFolders();
    EXPECT_EQ(orbo::platform::SyncDir(root.Path("/etc")), 0);
    EXPECT_EQ(TakeSyncedFolders(), std::vector<std::string>{Canonical(root.Path("/etc"))});
    errno = 0;
    EXPECT_EQ(orbo::platform::SyncDir(root.Path("/no/such/folder")), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(MoveAside, MovesWhatIsThereToAFreshNameWithoutFollowingIt) {
    TempRoot root;
    root.Write("/etc/target", "kept\n");
    const std::string link = root.Path("/tmp/lock");
    ASSERT_EQ(symlink(root.Path("/etc/target").c_str(), link.c_str()), 0);
    std::string first;
    TakeSyncedFolders();
    ASSERT_EQ(orbo::platform::MoveAside(link, &first), 0);
    EXPECT_EQ(TakeSyncedFolders(), std::vector<std::string>{Canonical(root.Path("/tmp"))});
    // The new name is the link path, then ".aside.", then a suffix. The size check says it is 13
    // characters longer: 7 for ".aside." and 6 more.
    EXPECT_EQ(first.rfind(link + ".aside.", 0), 0u) << first;
    EXPECT_EQ(first.size(), link.size() + 13);
    EXPECT_TRUE(std::filesystem::is_symlink(first));  // the link itself, not its target
    // symlink_status looks at the name itself, so this proves the link was moved and not merely
    // left dangling.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    EXPECT_EQ(root.Read("/etc/target"), "kept\n");

    // A second one gets a name of its own; the first stays.
    std::filesystem::create_directory(link);
    std::string second;
    // A directory now stands at the same name; it must get a different aside name so the first
    // moved entry is not overwritten.
    ASSERT_EQ(orbo::platform::MoveAside(link, &second), 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(std::filesystem::is_directory(second));
    EXPECT_TRUE(std::filesystem::is_symlink(first));

    errno = 0;
    // A missing source fails with -1 and ENOENT.
    EXPECT_EQ(orbo::platform::MoveAside(root.Path("/tmp/missing"), &second), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(FolderOf, IsTheTextBeforeTheLastSlash) {
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {{"/etc/a.conf", "/etc"}, {"/a", "/"}, {"a.conf", "."}, {"x/y/z", "x/y"}};
    for (const auto& c : cases) EXPECT_EQ(orbo::platform::FolderOf(c.path), c.folder) << c.path;
}

TEST(BoardDescriptionSave, SyncsTheFolderAfterReplacingTheFile) {
    TempRoot root;
    orbo::platform::BoardDescription d;
    std::string error;
    ASSERT_TRUE(d.Parse("[kernel]\nuptime = 300\n", &error)) << error;
    TakeSyncedFolders();
    ASSERT_TRUE(d.Save(root.Path("/etc/board.conf"), &error)) << error;
    // Saving syncs exactly one folder, the one holding board.conf.
    EXPECT_EQ(TakeSyncedFolders(), std::vector<std::string>{Canonical(root.Path("/etc"))});
}

}  // namespace
