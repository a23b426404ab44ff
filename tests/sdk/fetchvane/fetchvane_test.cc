// The download service: its settings written in one rewrite, and the scheduler's signal reaching
// the process named in its pid file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_file.h"
#include "orbo_fetchvane.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;

constexpr const char kPidFile[] = "/var/run/scheduler.pid";

// A child process that stands for the scheduler: it waits for one signal (blocked before the
// fork, so it cannot arrive too early) and tells by its exit status whether it got it.
class FakeScheduler {
public:
    FakeScheduler(const TempRoot& root, int signo) {
        sigset_t wanted, saved;
        sigemptyset(&wanted);
        sigaddset(&wanted, signo);
        sigprocmask(SIG_BLOCK, &wanted, &saved);
        pid_ = fork();
        if (pid_ == 0) {
            alarm(30);
            int got = 0;
            _exit(sigwait(&wanted, &got) == 0 && got == signo ? 42 : 1);
        }
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        root.Write(kPidFile, std::to_string(pid_) + "\n");
    }
    // True when the child got its signal (waits for it to end).
    bool Signalled() {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return false;
        return WIFEXITED(status) && WEXITSTATUS(status) == 42;
    }
    ~FakeScheduler() {
        if (kill(pid_, SIGKILL) == 0) waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_;
};

TEST(SchedulerSignal, ReachesTheSchedulerProcess) {
    TempRoot root;
    FakeScheduler scheduler(root, SIGUSR1);
    EXPECT_EQ(ORBOSchedulerSignal(SIGUSR1), 0);
    EXPECT_TRUE(scheduler.Signalled());
}

TEST(SchedulerSignal, NoSchedulerIsNoFailure) {
    TempRoot root;
    EXPECT_EQ(ORBOSchedulerSignal(SIGHUP), 0);  // no pid file
    // A stale pid file: the process is gone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    root.Write(kPidFile, std::to_string(child) + "\n");
    EXPECT_EQ(ORBOSchedulerSignal(SIGHUP), 0);
    // 0 and below would name a process group or every process: nothing is sent.
    for (const char* text : {"0\n", "-1\n", "garbage\n"}) {
        root.Write(kPidFile, text);
        EXPECT_EQ(ORBOSchedulerSignal(SIGHUP), 0) << text;
    }
}

TEST(SchedulerSignal, UnreadablePidFileFails) {
    TempRoot root;
    root.Write(kPidFile, "");
    EXPECT_EQ(ORBOSchedulerSignal(SIGHUP), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_IO_FAILED);
    root.Write(kPidFile, "99999999999999999999\n");
    EXPECT_EQ(ORBOSchedulerSignal(SIGHUP), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_IO_FAILED);
    EXPECT_EQ(ORBOSchedulerSignal(0), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

ORBOFetchvaneInfo SampleInfo() {
    ORBOFetchvaneInfo info{};
    info.fEnabled = 1;
    std::snprintf(info.szWhen, sizeof info.szWhen, "%s", "01:00-06:00");
    info.order = 1;
    info.ulRate = 50;
    info.dlRate = -1;
    info.btEncrypt = 2;
    info.amuleAutoConnect = 1;
    std::snprintf(info.szNzbServer, sizeof info.szNzbServer, "%s", "news.example.net");
    std::snprintf(info.szNzbPassword, sizeof info.szNzbPassword, "%s", "p\"w=rd");
    info.nzbNumConn = 8;
    return info;
}

TEST(FetchvaneInfoSet, WritesEveryKeyInOneRewriteAndTellsTheScheduler) {
    TempRoot root;
    root.Write("/etc/orboinfo.conf", "runsamba=\"yes\"\ndownload_ul_rate=\"1\"\nlast=\"x\"");
    FakeScheduler scheduler(root, SIGHUP);
    const ORBOFetchvaneInfo info = SampleInfo();
    ASSERT_EQ(ORBOFetchvaneInfoSet(&info), 0);
    EXPECT_TRUE(scheduler.Signalled());

    const std::string text = root.Read("/etc/orboinfo.conf");
    // A key already there keeps its place; the others follow the file's last line, in order.
    EXPECT_EQ(text.rfind("runsamba=\"yes\"\ndownload_ul_rate=\"50\"\nlast=\"x\"\ndownload_enabled=", 0), 0u);
    const char* order[] = {"download_enabled=\"yes\"", "download_order=\"user\"",
                           "download_when=\"01:00-06:00\"", "download_dl_rate=\"-1\"",
                           "download_btencrypt=\"always\"", "download_amule_auto_connect=\"1\"",
                           "download_nzb_server=\"news.example.net\"", "download_nzb_auth=\"no\"",
                           "download_nzb_password=\"p\"w=rd\"", "download_ftpmax=\"0\""};
    size_t at = 0;
    for (const char* line : order) {
        const size_t found = text.find(std::string(line) + "\n", at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    char value[32];
    ASSERT_GT(OBLIBFileGetKeyValue("/etc/orboinfo.conf", "download_nzb_password", value, sizeof value, 0), 0);
    EXPECT_STREQ(value, "p\"w=rd");
    // 30 keys besides the three that were there.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 32);
}

TEST(FetchvaneInfoSet, ARefusedRecordLeavesTheOldSettingsWhole) {
    TempRoot root;
    const std::string before = "download_enabled=\"no\"\ndownload_dhtport=\"6881\"\n";
    root.Write("/etc/orboinfo.conf", before);
    ORBOFetchvaneInfo info = SampleInfo();
    info.btEncrypt = 3;
    EXPECT_EQ(ORBOFetchvaneInfoSet(&info), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    info = SampleInfo();
    std::memset(info.szNzbUser, 'u', sizeof info.szNzbUser);  // not terminated
    EXPECT_EQ(ORBOFetchvaneInfoSet(&info), -1);
    info = SampleInfo();
    std::snprintf(info.szWhen, sizeof info.szWhen, "%s", "1\nx=y");
    EXPECT_EQ(ORBOFetchvaneInfoSet(&info), -1);
    EXPECT_EQ(ORBOFetchvaneInfoSet(nullptr), -1);
    EXPECT_EQ(root.Read("/etc/orboinfo.conf"), before);
    // The lock was let go every time.
    EXPECT_EQ(OBLIBFileLock(0x806, 0), 0);
    EXPECT_EQ(OBLIBFileUnlock(0x800), 0);
}

TEST(FetchvaneInfoSet, AWriteFailingHalfwayLeavesTheOldSettingsWhole) {
    TempRoot root;
    const std::string before = "other=\"" + std::string(4000, 'x') + "\"\ndownload_enabled=\"no\"\n";
    root.Write("/etc/orboinfo.conf", before);
    // In a child whose files may not grow past 4096 bytes (as on a full disk), the new settings
    // stop in the middle of the rewrite.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const ORBOFetchvaneInfo info = SampleInfo();
        _exit(ORBOFetchvaneInfoSet(&info) == -1 && OBLIBLastErrorGet() == ERR_WRITE_FAILED ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(root.Read("/etc/orboinfo.conf"), before);
}

}  // namespace
