// OBLIBProcExec: exit statuses, failures, and the child's clean environment.
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "oblib_error.h"
#include "oblib_file.h"
#include "orbo_board.h"
#include "simboard.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;

class ProcExec : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(orbo::sim::BuildBoard(root_.dir(), orbo::sim::BoardSpec{}, &error)) << error;
    }
    // Runs a shell snippet in the child; its output goes to the real path `out`.
    int Sh(const std::string& script) { return OBLIBProcExec("/bin/sh", "-c", script.c_str(), nullptr, nullptr); }
    std::string Out() const { return root_.dir() + "/out"; }

    TempRoot root_;
};

TEST_F(ProcExec, ReturnsTheChildsExitStatus) {
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(Sh("exit 3"), 3);
    EXPECT_EQ(Sh("exit 0"), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), 0);
    // A program that cannot be started: the child's own status 255, not a failure.
    EXPECT_EQ(OBLIBProcExec("/usr/orbo/bin/missing", nullptr, nullptr, nullptr, nullptr), 255);
    EXPECT_EQ(OBLIBLastErrorGet(), 0);
    EXPECT_EQ(Sh("exit 255"), 255);
}

TEST_F(ProcExec, ChildKilledBySignalIsAFailure) {
    EXPECT_EQ(Sh("kill -9 $$"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_EXEC_FAILED);
    EXPECT_EQ(OBLIBProcExec(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST_F(ProcExec, ArgumentsStopAtTheFirstNull) {
    std::string script = "echo \"$#:$0:$1\" > " + Out();
    EXPECT_EQ(OBLIBProcExec("/bin/sh", "-c", script.c_str(), "zero", "one"), 0);
    EXPECT_EQ(orbo::test::ReadFile(Out()), "1:zero:one\n");
    EXPECT_EQ(OBLIBProcExec("/bin/sh", "-c", script.c_str(), nullptr, "ignored"), 0);
    // The program path is also argument zero.
    EXPECT_EQ(orbo::test::ReadFile(Out()), "0:" + root_.dir() + "/bin/sh:\n");
}

TEST_F(ProcExec, ChildStartsClean) {
    setenv("ORBO_TEST_SECRET", "visible", 1);
    ASSERT_EQ(OBLIBFileLock(0x806, 0), 0);
    // Environment, working directory, session, standard streams and open files.
    std::string script =
        "{ set | grep -c ORBO_TEST_SECRET; pwd; "
        "read -r _ _ _ _ _ sid _ < /proc/self/stat; echo \"$sid\"; "
        "echo \"$$\"; readlink /proc/self/fd/0; ls -l /proc/self/fd/ | grep -c lock_; } > " + Out() + "; exit 0";
    EXPECT_EQ(Sh(script), 0);
    EXPECT_EQ(OBLIBFileUnlock(0x800), 0);
    unsetenv("ORBO_TEST_SECRET");
    std::istringstream lines(orbo::test::ReadFile(Out()));
    std::string secret, cwd, sid, pid, stdin_target, locks;
    std::getline(lines, secret);
    std::getline(lines, cwd);
    std::getline(lines, sid);
    std::getline(lines, pid);
    std::getline(lines, stdin_target);
    std::getline(lines, locks);
    EXPECT_EQ(secret, "0");
    EXPECT_EQ(cwd, root_.dir());  // "/" of the system root
    EXPECT_NE(sid, std::to_string(getsid(0)));
    EXPECT_EQ(stdin_target, "/dev/null");
    EXPECT_EQ(locks, "0");
}

TEST_F(ProcExec, NoWaitFlagIsClearedForTheCallAndRestored) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sa.sa_flags = SA_NOCLDWAIT;
    struct sigaction old {};
    sigaction(SIGCHLD, &sa, &old);
    EXPECT_EQ(Sh("exit 7"), 7);
    struct sigaction now {};
    sigaction(SIGCHLD, nullptr, &now);
    EXPECT_TRUE(now.sa_flags & SA_NOCLDWAIT);
    sigaction(SIGCHLD, &old, nullptr);
}

}  // namespace
