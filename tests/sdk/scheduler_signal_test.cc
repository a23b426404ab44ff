// ORBOSchedulerSignal: the signal reaches the process named in the scheduler's pid file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "orbo_fetchvane.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;

constexpr const char kPidFile[] = "/var/run/scheduler.pid";

TEST(SchedulerSignal, ReachesTheSchedulerProcess) {
    TempRoot root;
    // The child waits for SIGUSR1 (blocked before the fork, so it cannot arrive too early) and
    // tells by its exit status that it got it.
    sigset_t usr1, saved;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &saved), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        int got = 0;
        _exit(sigwait(&usr1, &got) == 0 && got == SIGUSR1 ? 42 : 1);
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    root.Write(kPidFile, std::to_string(child) + "\n");
    EXPECT_EQ(ORBOSchedulerSignal(SIGUSR1), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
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

}  // namespace
