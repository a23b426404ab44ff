// Batches of accounts from several processes at once: the locks make each batch whole, so no
// process loses another's accounts.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oblib.h"
#include "user_db_support.h"

namespace {

using namespace orbo::test;

constexpr int kBatches = 6;
constexpr int kPerBatch = 4;

// Adds kBatches batches of kPerBatch new accounts named "<prefix><n>"; exits 0 when all went in.
[[noreturn]] void AddBatches(const char* prefix) {
    bool ok = true;
    for (int b = 0; b < kBatches; ++b) {
        std::vector<ORBOUSER*> users;
        std::vector<const char*> old_names(kPerBatch, nullptr);
        for (int i = 0; i < kPerBatch; ++i) {
            const std::string name = prefix + std::to_string(b * kPerBatch + i);
            ORBOUSER* u = nullptr;
            ORBOUserAlloc(&u, name.c_str(), "pw", -1, -1, "", "", "", 0, "", ORBO_USER_LOCAL, 0);
            users.push_back(u);
        }
        // A batch that waits too long for the locks is tried again.
        int rc = -1;
        for (int attempt = 0; attempt < 20 && rc != 0; ++attempt) {
            rc = ORBOUserSetMulti(old_names.data(), users.data(), kPerBatch);
            if (rc != 0 && OBLIBLastErrorGet() != ERR_LOCK_FAILED) break;
        }
        ok = ok && rc == 0;
        for (ORBOUSER* u : users) std::free(u);
    }
    _exit(ok ? 0 : 1);
}

TEST(UserOpsProcesses, ConcurrentBatchesLoseNoAccount) {
    TempRoot root;
    BuildAccountBoard(root, 4);
    std::vector<pid_t> children;
    for (const char* prefix : {"alpha", "beta", "gamma"}) {
        const pid_t pid = fork();
        if (pid == 0) AddBatches(prefix);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string passwd = root.Read("/etc/passwd");
    std::vector<int> uids;
    for (const char* prefix : {"alpha", "beta", "gamma"}) {
        for (int n = 0; n < kBatches * kPerBatch; ++n) {
            const std::string name = prefix + std::to_string(n);
            EXPECT_NE(passwd.find("\n" + name + ":x:"), std::string::npos) << name;
            ORBOUSER* u = nullptr;
            ASSERT_EQ(ORBOUserGet(name.c_str(), &u), 0) << name;
            uids.push_back(u->uid);
            std::free(u);
            EXPECT_TRUE(root.Exists("/volume1/homes/" + name)) << name;
        }
    }
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(std::adjacent_find(uids.begin(), uids.end()), uids.end());  // every uid once
    EXPECT_TRUE(PwckProblems(root.Path("/etc/passwd"), root.Path("/etc/shadow")).empty());
}

}  // namespace
