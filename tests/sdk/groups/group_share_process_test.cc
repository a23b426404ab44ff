// Groups and shares across processes: processes creating groups at once get distinct gids and
// lose none; a reader of shares never sees a share missing or half-renamed while another
// process renames a group named in its lists.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "oblib.h"
#include "simboard.h"
#include "temp_root.h"
#include "user_db_support.h"

namespace {

using namespace orbo::test;

// Runs group and share operations from several forked processes at once against one temporary
// root, then checks the files they share. Each child reports its failure count through its exit
// status, and Wait turns that status into a number, -1 for a child that did not exit normally.
// MakeGroup allocates a group record, stores it as a new group only when the allocation succeeded,
// and frees the record either way. One test races group creators against each other; the other
// races a share reader against a group rename that must be carried into the share's write list.
int Wait(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int MakeGroup(const char* name, int gid, const char* member) {
    const char* members[] = {member, nullptr};
    ORBOGROUP* g = nullptr;
    // Callers pass gid -1 so that the store picks the gid.
    int rc = ORBOGroupAlloc2(&g, name, gid, members);
    if (rc == 0) rc = ORBOGroupSet(nullptr, g);
    std::free(g);
    return rc;
}

TEST(GroupProcesses, ConcurrentCreatorsGetDistinctGidsAndLoseNone) {
    TempRoot root;
    BuildAccountBoard(root, 8);
    constexpr int kProcesses = 4;
    constexpr int kEach = 5;
    pid_t children[kProcesses];
    for (int p = 0; p < kProcesses; ++p) {
        children[p] = fork();
        // Each child makes five groups named p<process>g<index>; _exit ends it without running the
        // parent's static destructors or exit handlers.
        if (children[p] == 0) {
            int failed = 0;
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "p" + std::to_string(p) + "g" + std::to_string(i);
                if (MakeGroup(name.c_str(), -1, "user0001") != 0) ++failed;
            }
            _exit(failed);
        }
    }
    for (pid_t child : children) EXPECT_EQ(Wait(child), 0);
    std::set<int> gids;
    int made = 0;
    for (const std::string& line : Lines(root.Read("/etc/group"))) {
        // Only the lines starting with "p" are groups made here; the gid is the third field, read
        // after the second colon.
        if (line.empty() || line[0] != 'p') continue;
        ++made;
        const size_t a = line.find(':', line.find(':') + 1);
        gids.insert(std::atoi(line.c_str() + a + 1));
    }
    EXPECT_EQ(made, kProcesses * kEach);
    EXPECT_EQ(gids.size(), static_cast<size_t>(kProcesses * kEach));
    // Twenty distinct gids, the smallest of them ORBO_GID_FIRST, show that no two processes were
    // given the same gid.
    EXPECT_EQ(*gids.begin(), ORBO_GID_FIRST);
}

TEST(GroupProcesses, ShareReadersSeeTheOldOrTheNewNameDuringARename) {
    TempRoot root;
    BuildAccountBoard(root, 8);
    ASSERT_EQ(MakeGroup("team", -1, "user0001"), 0);
    {
        ORBOBDB* db = ShareDbOpenAndCheck();
        ASSERT_NE(db, nullptr);
        ORBOSHARE* s = nullptr;
        // The write list names @team, so the rename below has to rewrite this share.
        ASSERT_EQ(ORBOShareAlloc(&s, "projects", "", "/volume1/projects", "", "@team,admin", "",
                                 ORBO_SHARE_NO_ACCESS, 1, 0),
                  0);
        ASSERT_EQ(ORBOShareDBSet(db, nullptr, s), 0);
        ASSERT_EQ(ORBOShareDBDump(db), 0);
        ORBOBDbClose(db);
        std::free(s);
    }
    const pid_t reader = fork();
    // The reader looks the share up sixty times while the parent renames; a failed lookup or a
    // write list that is neither the full old nor the full new form counts as bad.
    if (reader == 0) {
        int bad = 0;
        for (int i = 0; i < 60; ++i) {
            ORBOSHARE* s = nullptr;
            if (ORBOShareGet("projects", &s) != 0 ||
                (std::strcmp(s->szWriteList, "@team,admin") != 0 &&
                 std::strcmp(s->szWriteList, "@crew,admin") != 0)) {
                ++bad;
            }
            std::free(s);
        }
        _exit(bad > 0 ? 1 : 0);
    }
    const char* members[] = {"user0001", nullptr};
    ORBOGROUP* g = nullptr;
    // The first made group got ORBO_GID_FIRST, so the new record keeps team's gid and ORBOGroupSet
    // renames team to crew.
    ASSERT_EQ(ORBOGroupAlloc2(&g, "crew", ORBO_GID_FIRST, members), 0);
    EXPECT_EQ(ORBOGroupSet("team", g), 0) << std::hex << OBLIBLastErrorGet();
    std::free(g);
    EXPECT_EQ(Wait(reader), 0);
    ORBOSHARE* s = nullptr;
    ASSERT_EQ(ORBOShareGet("projects", &s), 0);
    EXPECT_STREQ(s->szWriteList, "@crew,admin");
    std::free(s);
}

}  // namespace
