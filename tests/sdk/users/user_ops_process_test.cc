// Batches of accounts across processes. Concurrent batches: the locks make each batch whole, so
// no process loses another's accounts. Killed batches: a batch set killed at any moment leaves
// every file it writes either as it was or as an uninterrupted run writes it, and the next batch
// set and lookups work on what is left and leave account files that agree with one another.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oblib.h"
#include "simboard.h"
#include "user_db_support.h"

namespace {

using namespace orbo::test;
namespace fs = std::filesystem;

int Wait(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for every process left running by a killed batch (the service scripts it started live
// on in sessions of their own). The test process must be their subreaper.
void WaitForOrphans() {
    for (;;) {
        if (waitpid(-1, nullptr, 0) > 0) continue;
        if (errno == EINTR) continue;
        break;
    }
}

// One batch set of new accounts "<prefix><first>"...; a batch that waits too long for the
// locks is tried again. The result of ORBOUserSetMulti.
int AddBatch(const std::string& prefix, int first, int count) {
    std::vector<ORBOUSER*> users;
    std::vector<const char*> old_names(static_cast<size_t>(count), nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(first + i);
        ORBOUSER* u = nullptr;
        ORBOUserAlloc(&u, name.c_str(), "pw", -1, -1, "", "", "", 0, "", ORBO_USER_LOCAL, 0);
        users.push_back(u);
    }
    int rc = -1;
    for (int attempt = 0; attempt < 20 && rc != 0; ++attempt) {
        rc = ORBOUserSetMulti(old_names.data(), users.data(), count);
        if (rc != 0 && OBLIBLastErrorGet() != ERR_LOCK_FAILED) break;
    }
    for (ORBOUSER* u : users) std::free(u);
    return rc;
}

constexpr int kProcesses = 4;
constexpr int kPerProcess = 100;
constexpr int kPerBatch = 10;

TEST(UserOpsProcesses, ConcurrentBatchesLoseNoAccount) {
    TempRoot root;
    BuildAccountBoard(root, 4);
    const char* const prefixes[kProcesses] = {"alpha", "beta", "gamma", "delta"};
    std::vector<pid_t> children;
    for (const char* prefix : prefixes) {
        const pid_t pid = fork();
        if (pid == 0) {
            bool ok = true;
            for (int first = 0; first < kPerProcess; first += kPerBatch) {
                ok = AddBatch(prefix, first, kPerBatch) == 0 && ok;
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) EXPECT_EQ(Wait(pid), 0);

    const std::string passwd = root.Read("/etc/passwd");
    std::vector<int> uids;
    for (const char* prefix : prefixes) {
        for (int n = 0; n < kPerProcess; ++n) {
            const std::string name = prefix + std::to_string(n);
            EXPECT_NE(passwd.find("\n" + name + ":x:"), std::string::npos) << name;
            ORBOUSER* u = nullptr;
            ASSERT_EQ(ORBOUserGet(name.c_str(), &u), 0) << name;
            uids.push_back(u->uid);
            std::free(u);
            EXPECT_TRUE(root.Exists("/volume1/homes/" + name)) << name;
        }
    }
    EXPECT_EQ(uids.size(), static_cast<size_t>(kProcesses * kPerProcess));
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(std::adjacent_find(uids.begin(), uids.end()), uids.end());  // every uid once
    for (const std::string& p : PwckProblems(root.Path("/etc/passwd"), root.Path("/etc/shadow"))) {
        ADD_FAILURE() << "pwck: " << p;
    }
}

// Every file the crash batch may write.
const char* const kBatchFiles[] = {"/etc/passwd",
                                   "/etc/shadow",
                                   "/etc/orbouser.conf",
                                   "/usr/orbo/etc/private/smbpasswd",
                                   "/etc/group",
                                   "/etc/group_desc",
                                   "/usr/orbo/etc/smb.conf",
                                   "/usr/orbo/etc/ftpchroot.conf",
                                   "/usr/orbo/etc/afpd.conf",
                                   "/etc/rsyncd.conf",
                                   "/etc/rsyncd.secrets"};
constexpr int kNewInBatch = 10;

// The batch: new accounts, a rename that reaches a group, the share lists, the FTP chroot list
// and a home folder, the guest password (the AppleTalk module) and, `with_admin`, admin's
// password (the network-backup credential, whose daemon restart pauses for seconds).
[[noreturn]] void CrashBatch(bool with_admin) {
    std::vector<ORBOUSER*> users;
    std::vector<const char*> old_names;
    for (int i = 0; i < kNewInBatch; ++i) {
        const std::string name = "crash" + std::to_string(i);
        users.push_back(MakeUser(name.c_str(), ("pw-" + name).c_str(), -1));
        old_names.push_back(nullptr);
    }
    users.push_back(MakeUser("moved0003", "pw-moved", -1));
    old_names.push_back("user0003");
    users.push_back(MakeUser("guest", "secret", -1));
    old_names.push_back("guest");
    if (with_admin) {
        users.push_back(MakeUser("admin", "admin-pw-2", -1, "System default admin", nullptr,
                                 nullptr, "admin", ORBO_PRIVILEGE_ADMIN));
        old_names.push_back("admin");
    }
    for (ORBOUSER* u : users) u->gid = -1;
    const int rc = ORBOUserSetMulti(old_names.data(), users.data(), static_cast<int>(users.size()));
    _exit(rc == 0 ? 0 : 1);
}

// What differs between two uninterrupted runs: salted hashes and the SMB change time.
std::string Normal(const std::string& text) {
    static const std::regex md5(R"(\$1\$[^$:\n]*\$[./0-9A-Za-z]+)");
    static const std::regex lct("LCT-[0-9A-Fa-f]{8}");
    return std::regex_replace(std::regex_replace(text, md5, "$$1$$*"), lct, "LCT-*");
}

// Replaces the root's tree with the template's (times, modes and owners kept, so the copied
// caches still match their text files).
void Restore(const std::string& tmpl, const std::string& root) {
    for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
    const std::string cmd = "cp -a '" + tmpl + "/.' '" + root + "/'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

std::vector<std::string> CacheFiles(const TempRoot& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root.Path("/tmp"))) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.rfind(".db.", 0) == 0) out.push_back(e.path().string());
    }
    return out;
}

// Leftover temporaries of the rewrites ("<file>.XXXXXX") beside the batch's files.
int Temporaries(const TempRoot& root) {
    int n = 0;
    for (const char* file : kBatchFiles) {
        const fs::path path(root.Path(file));
        for (const auto& e : fs::directory_iterator(path.parent_path())) {
            const std::string name = e.path().filename().string();
            const std::string stem = path.filename().string() + ".";
            if (name.size() == stem.size() + 6 && name.rfind(stem, 0) == 0) ++n;
        }
    }
    return n;
}

TEST(UserOpsProcesses, AKilledBatchLeavesEachFileOldOrNewAndTheNextBatchWorks) {
    TempRoot root;
    const std::string tmpl = root.dir() + ".template";
    struct Remover {
        std::string dir;
        ~Remover() { fs::remove_all(dir); }
    } remover{tmpl};
    {
        TempRoot board;  // ORBO_SYSROOT names it while it lives
        orbo::sim::BoardSpec spec;
        spec.accounts.generated_users = 12;
        spec.accounts.generated_groups = 4;
        spec.accounts.generated_shares = 2;
        std::string error;
        ASSERT_TRUE(orbo::sim::BuildBoard(board.dir(), spec, &error)) << error;
        ORBOUserDBClose(UserDbOpenAndCheck());  // the template carries current caches
        ASSERT_EQ(std::system(("cp -a '" + board.dir() + "' '" + tmpl + "'").c_str()), 0);
    }
    std::vector<std::string> before;
    for (const char* file : kBatchFiles) before.push_back(ReadFile(tmpl + file));

    // Two uninterrupted runs of each batch give the files as it writes them and how long it
    // takes.
    struct Variant {
        bool with_admin;
        std::vector<std::string> after;
        long long full = 0;
    } variants[2] = {{false, {}}, {true, {}}};
    for (Variant& v : variants) {
        for (int run = 0; run < 2; ++run) {
            Restore(tmpl, root.dir());
            const auto start = std::chrono::steady_clock::now();
            const pid_t child = fork();
            if (child == 0) CrashBatch(v.with_admin);
            ASSERT_EQ(Wait(child), 0);
            v.full =
                std::max<long long>(v.full, std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
            for (size_t f = 0; f < std::size(kBatchFiles); ++f) {
                const std::string now = Normal(root.Read(kBatchFiles[f]));
                if (run == 0) v.after.push_back(now);
                ASSERT_EQ(now, v.after[f]) << kBatchFiles[f] << " differs between two runs";
            }
        }
        int changed = 0;
        for (size_t f = 0; f < std::size(kBatchFiles); ++f) {
            changed += v.after[f] != Normal(before[f]);
        }
        std::printf("one batch set%s: %lld us; it changes %d of %zu files\n",
                    v.with_admin ? " with admin" : "", v.full, changed, std::size(kBatchFiles));
    }

    // Scripts a killed batch started are adopted by this process, so that each run starts only
    // once they have ended: none of them writes into the next run's root.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        // qemu-user (the cross-processor runs) does not pass the request on.
        ASSERT_EQ(errno, EINVAL);
        GTEST_SKIP() << "this system offers no child subreaper";
    }
    const unsigned seed = 20261216;
    std::mt19937 rng(seed);
    int left_temporaries = 0;
    int partly_new = 0;
    int cut_decided = 0;  // killed between a set's record and its last rename
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run));
        // Every fourth batch changes admin too: its pause is long, the other steps are short.
        const Variant& v = variants[run % 4 == 0 ? 1 : 0];
        WaitForOrphans();
        Restore(tmpl, root.dir());
        const auto delay = static_cast<useconds_t>(rng() % static_cast<unsigned>(v.full + 1));
        const pid_t child = fork();
        if (child == 0) CrashBatch(v.with_admin);
        usleep(delay);
        kill(child, SIGKILL);
        Wait(child);

        int newer = 0;
        int older = 0;
        for (size_t f = 0; f < std::size(kBatchFiles); ++f) {
            const std::string now = root.Read(kBatchFiles[f]);
            const bool is_old = now == before[f];
            const bool is_new = Normal(now) == v.after[f];
            ASSERT_TRUE(is_old || is_new)
                << kBatchFiles[f] << " torn after a kill at " << delay << " us:\n"
                << now;
            newer += is_new && !is_old;
            older += is_old && !is_new;
        }
        partly_new += newer != 0 && older != 0;
        left_temporaries += Temporaries(root);
        cut_decided += root.Exists("/etc/passwd.set") || root.Exists("/etc/group.set");

        // The next batch set works on what is left, and lookups find what it stored.
        ASSERT_EQ(AddBatch("next", 0, 2), 0) << "error 0x" << std::hex << OBLIBLastErrorGet();
        ORBOUSER* u = nullptr;
        ASSERT_EQ(ORBOUserGet("next1", &u), 0);
        std::free(u);
        u = nullptr;
        if (root.Read("/etc/passwd").find("\ncrash0:") != std::string::npos) {
            EXPECT_EQ(ORBOUserGet("crash0", &u), 0);
            std::free(u);
        }
        for (const std::string& cache : CacheFiles(root)) {
            EXPECT_TRUE(DbVerified(cache)) << cache;
        }
        // The rsync daemon runs again, also after a kill during its pause.
        std::string last_verb;
        for (const std::string& call : orbo::sim::StandinCalls(root.dir())) {
            if (call.rfind("S84rsyncd.sh ", 0) == 0) last_verb = call.substr(13);
        }
        EXPECT_TRUE(last_verb.empty() || last_verb == "start") << "daemon left " << last_verb;
        EXPECT_FALSE(root.Exists("/var/run/rsyncd.held"));
        // The account files agree with one another again, wherever the kill fell.
        for (const std::string& p :
             PwckProblems(root.Path("/etc/passwd"), root.Path("/etc/shadow"))) {
            ADD_FAILURE() << "pwck after a kill at " << delay << " us: " << p;
        }
        if (HasFailure()) break;
    }
    WaitForOrphans();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::printf(
        "100 killed batch sets: %d left some files new and some old, %d cut an account "
        "file set after its change was decided, %d temporaries left\n",
        partly_new, cut_decided, left_temporaries);
}

}  // namespace
