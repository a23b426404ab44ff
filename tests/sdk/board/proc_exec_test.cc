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
    int Sh(const std::string& script) {
        return OBLIBProcExec("/bin/sh", "-c", script.c_str(), nullptr, nullptr);
    }
    std::string Out() const { return root_.dir() + "/out"; }

    TempRoot root_;
};

// Each exit status comes back as the return value, from 0 up to 255, and a normal exit leaves the
// recorded error at 0.
TEST_F(ProcExec, ReturnsTheChildsExitStatus) {
    // The error is cleared first, so a call that never sets it reads back 0.
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(Sh("exit 3"), 3);
    EXPECT_EQ(Sh("exit 0"), 0);
    EXPECT_EQ(OBLIBLastErrorGet(), 0);
    // A program that cannot be started: the child's own status 255, not a failure.
    EXPECT_EQ(OBLIBProcExec("/usr/orbo/bin/missing", nullptr, nullptr, nullptr, nullptr), 255);
    EXPECT_EQ(OBLIBLastErrorGet(), 0);
    // A script that exits with 255 returns the same value as a program that cannot be started, so
    // the return value alone cannot tell these two cases apart.
    EXPECT_EQ(Sh("exit 255"), 255);
}

// A child that dies from a signal returns -1 with ERR_EXEC_FAILED, which is outside the range 0 to
// 255 of real exit statuses. A null program path also returns -1, but with ERR_BAD_PARAMETERS.
TEST_F(ProcExec, ChildKilledBySignalIsAFailure) {
    // `$$` is the shell's own pid, so the child kills itself rather than exiting.
    EXPECT_EQ(Sh("kill -9 $$"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_EXEC_FAILED);
    EXPECT_EQ(OBLIBProcExec(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

// With `sh -c`, the first argument after the script becomes `$0` and the second becomes `$1`. So
// "zero" and "one" give `$#` of 1 and the output "1:zero:one".
TEST_F(ProcExec, ArgumentsStopAtTheFirstNull) {
    std::string script = "echo \"$#:$0:$1\" > " + Out();
    EXPECT_EQ(OBLIBProcExec("/bin/sh", "-c", script.c_str(), "zero", "one"), 0);
    EXPECT_EQ(orbo::test::ReadFile(Out()), "1:zero:one\n");
    // The null fourth argument ends the list, so "ignored" never reaches the child. The expected
    // `$0` has the temporary root in front of /bin/sh, which shows the program path is resolved
    // inside the root.
    EXPECT_EQ(OBLIBProcExec("/bin/sh", "-c", script.c_str(), nullptr, "ignored"), 0);
    // The program path is also argument zero.
    EXPECT_EQ(orbo::test::ReadFile(Out()), "0:" + root_.dir() + "/bin/sh:\n");
}

// The caller sets a variable and holds a lock, and the child must see neither. The child must also
// start with `/` of the root as its working directory, its own session, and /dev/null as stdin.
TEST_F(ProcExec, ChildStartsClean) {
    setenv("ORBO_TEST_SECRET", "visible", 1);
    // The lock is held while the child runs. The script's last line counts the child's descriptors
    // whose targets name `lock_`, so a count of 0 means the lock's descriptor was not passed on.
    ASSERT_EQ(OBLIBFileLock(0x806, 0), 0);
    // Environment, working directory, session, standard streams and open files.
    std::string script =
        "{ set | grep -c ORBO_TEST_SECRET; pwd; "
        "read -r _ _ _ _ _ sid _ < /proc/self/stat; echo \"$sid\"; "
        "echo \"$$\"; readlink /proc/self/fd/0; ls -l /proc/self/fd/ | grep -c lock_; } > " +
        Out() + "; exit 0";
    // The script ends with `exit 0` because `grep -c` exits 1 when its count is 0, which would
    // otherwise change the status being checked.
    EXPECT_EQ(Sh(script), 0);
    // The lock and the variable are cleaned up before the checks; the output file was already
    // written by then.
    EXPECT_EQ(OBLIBFileUnlock(0x800), 0);
    unsetenv("ORBO_TEST_SECRET");
    // The lines are read in the order the script printed them: secret count, working directory,
    // session id, pid, stdin target, and lock count.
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
    // `read` puts the sixth field of /proc/self/stat, the session id, into `sid`. It must differ
    // from the test's own session.
    EXPECT_NE(sid, std::to_string(getsid(0)));
    EXPECT_EQ(stdin_target, "/dev/null");
    EXPECT_EQ(locks, "0");
}

// A caller's disposition of SIGCHLD: ignored (exited children then vanish before anyone waits
// for them), kept without waiting (SA_NOCLDWAIT), or caught by a handler of its own.
struct ChildSignalCase {
    // The name is used both for gtest's printing and for the instantiated test names.
    const char* name;
    void (*handler)(int);
    int flags;
};

// This makes gtest print a case as its name instead of raw bytes.
void PrintTo(const ChildSignalCase& c, std::ostream* os) {
    *os << c.name;
}

// The handler does nothing; it only needs to be a distinct function so the restored `sa_handler`
// can be compared against it.
void CountChildExit(int) {}

// This fixture installs the case's SIGCHLD disposition after the board is built, and puts back the
// previous one in TearDown.
class ProcExecChildSignal : public ProcExec, public testing::WithParamInterface<ChildSignalCase> {
  protected:
    void SetUp() override {
        ProcExec::SetUp();
        struct sigaction sa {};
        sa.sa_handler = GetParam().handler;
        sa.sa_flags = GetParam().flags;
        sigemptyset(&sa.sa_mask);
        // SIGUSR2 in the mask acts as a marker: the test later expects it to still be there, which
        // shows the whole mask was restored and not just the handler.
        sigaddset(&sa.sa_mask, SIGUSR2);
        ASSERT_EQ(sigaction(SIGCHLD, &sa, &saved_), 0);
    }
    // Restoring here keeps later tests from running under this case's disposition.
    void TearDown() override { sigaction(SIGCHLD, &saved_, nullptr); }

    struct sigaction saved_ {};
};

// Every status has to be collected under each disposition, including ignored SIGCHLD and
// SA_NOCLDWAIT, and the caller's sigaction has to be the same afterwards.
TEST_P(ProcExecChildSignal, StatusesAreCollectedAndTheCallersDispositionIsRestored) {
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(OBLIBProcExec("/bin/false", nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Sh("exit 7"), 7);
    EXPECT_EQ(OBLIBProcExec("/usr/orbo/bin/missing", nullptr, nullptr, nullptr, nullptr), 255);
    EXPECT_EQ(OBLIBLastErrorGet(), 0);
    EXPECT_EQ(Sh("kill -9 $$"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_EXEC_FAILED);
    // The program itself starts with the default disposition, not the caller's.
    EXPECT_EQ(Sh("grep -q '^SigIgn:.*[13579bdf]....$' /proc/self/status"), 1);

    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, GetParam().handler);
    // Only the three flags that the cases use are compared.
    EXPECT_EQ(now.sa_flags & (SA_NOCLDWAIT | SA_NOCLDSTOP | SA_RESTART),
              GetParam().flags & (SA_NOCLDWAIT | SA_NOCLDSTOP | SA_RESTART));
    EXPECT_EQ(sigismember(&now.sa_mask, SIGUSR2), 1);
}

// There are five cases, and the lambda names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(Dispositions, ProcExecChildSignal,
                         testing::Values(ChildSignalCase{"Default", SIG_DFL, 0},
                                         ChildSignalCase{"DefaultNoWait", SIG_DFL, SA_NOCLDWAIT},
                                         ChildSignalCase{"Ignored", SIG_IGN, 0},
                                         ChildSignalCase{"IgnoredNoWait", SIG_IGN, SA_NOCLDWAIT},
                                         ChildSignalCase{"Handler", CountChildExit,
                                                         SA_RESTART | SA_NOCLDSTOP}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
