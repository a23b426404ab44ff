// The Linux backend: device calls complete although a signal handler installed without
// SA_RESTART interrupts them; the appliance kernel's system calls carry their one argument and
// zeros in every other argument register.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orbo/platform.h"
#include "temp_root.h"

namespace {

using orbo::platform::Get;

volatile std::sig_atomic_t g_signals = 0;

void OnSignal(int) {
    g_signals = g_signals + 1;
}

// Installs a SIGUSR1 handler without SA_RESTART (so interrupted calls fail with EINTR), and
// restores the old one.
class InterruptingHandler {
public:
    InterruptingHandler() {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, &old_);
        g_signals = 0;
    }
    ~InterruptingHandler() { sigaction(SIGUSR1, &old_, nullptr); }

private:
    struct sigaction old_ {};
};

// Signals `thread` a few times, a little apart, so that it is waiting in a call when they come.
void Interrupt(pthread_t thread) {
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pthread_kill(thread, SIGUSR1);
    }
}

// When the call under test has failed, the partner thread may be blocked in opening the other
// end of the FIFO: opens and closes that end without waiting until the partner is done.
void ReleasePartner(const std::string& fifo, int flags, const std::atomic<bool>& done) {
    while (!done) {
        const int fd = open(fifo.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class LinuxBackend : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(Get().Name(), "linux");
        ASSERT_EQ(mkdir(root_.Path("/dev").c_str(), 0755), 0);
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        old_sigpipe_ = signal(SIGPIPE, SIG_IGN);  // a partner may write after the reader is gone
    }
    void TearDown() override { signal(SIGPIPE, old_sigpipe_); }
    orbo::test::TempRoot root_;
    const std::string fifo_ = root_.Path("/dev/fifo");
    InterruptingHandler handler_;
    std::atomic<bool> partner_done_{false};
    sighandler_t old_sigpipe_ = SIG_DFL;
};

TEST_F(LinuxBackend, OpenAndReadCompleteThroughSignals) {
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        Interrupt(reader);  // while the reader waits in open for a writer
        const int fd = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        Interrupt(reader);  // while it waits in read for data
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "flash", 5), 5);
            close(fd);
        }
        partner_done_ = true;
    });
    const int fd = Get().DevOpen("/dev/fifo", O_RDONLY);
    const int open_errno = errno;
    if (fd < 0) ReleasePartner(fifo_, O_RDONLY, partner_done_);
    char buf[8] = {};
    const ssize_t n = fd >= 0 ? Get().DevRead(fd, buf, sizeof buf) : -1;
    const int read_errno = errno;
    writer.join();
    ASSERT_GE(fd, 0) << std::strerror(open_errno);
    EXPECT_EQ(n, 5) << std::strerror(read_errno);
    EXPECT_EQ(std::string(buf, 5), "flash");
    EXPECT_EQ(Get().DevClose(fd), 0);
    EXPECT_GT(g_signals, 0);
}

TEST_F(LinuxBackend, WriteCompletesThroughSignals) {
    const pthread_t writer = pthread_self();
    const std::string data(256 * 1024, 'x');  // more than a pipe holds: the writer must wait
    std::string got;
    std::thread reader([&] {
        const int fd = open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
        Interrupt(writer);  // while the writer waits for room
        char buf[65536];
        for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<size_t>(n));
        if (fd >= 0) close(fd);
        partner_done_ = true;
    });
    const int fd = Get().DevOpen("/dev/fifo", O_WRONLY);
    int write_errno = errno;
    if (fd < 0) ReleasePartner(fifo_, O_WRONLY, partner_done_);
    size_t off = 0;
    while (fd >= 0 && off < data.size()) {
        const ssize_t n = Get().DevWrite(fd, data.data() + off, data.size() - off);
        if (n <= 0) {
            write_errno = errno;
            break;
        }
        off += static_cast<size_t>(n);
    }
    if (fd >= 0) {
        EXPECT_EQ(Get().DevClose(fd), 0);
    }
    reader.join();
    EXPECT_EQ(off, data.size()) << std::strerror(write_errno);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_GT(g_signals, 0);
}

#if defined(__x86_64__)
// Installs a filter under which system calls 401 and 405 fail with ENOSYS when their argument
// registers 2 to 6 are all 0, and with E2BIG otherwise. Irreversible: for a child process.
bool FilterApplianceCalls() {
    constexpr uint32_t kArgs = offsetof(struct seccomp_data, args);
    std::vector<sock_filter> prog = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 401, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 405, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    std::vector<size_t> to_bad;  // jumps whose false branch goes to the E2BIG return
    for (uint32_t i = 1; i < 6; ++i) {
        for (uint32_t half = 0; half < 2; ++half) {
            prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgs + 8 * i + 4 * half));
            to_bad.push_back(prog.size());
            prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 0));
        }
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    for (size_t j : to_bad) prog[j].jf = static_cast<uint8_t>(prog.size() - j - 1);
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | E2BIG));
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &fprog) == 0;
}

// A stock kernel may give 401 and 405 to calls of its own that read more arguments (a 32-bit
// kernel's clock_adjtime64 is 405): those must find zeros, not leftovers of the registers.
TEST(LinuxBackendCalls, ApplianceCallsPassOnlyTheirArgument) {
    ASSERT_STREQ(Get().Name(), "linux");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!FilterApplianceCalls()) _exit(10);
        uint32_t word = 0;
        int status = 0;
        for (int reserve : {0, 1}) {
            errno = 0;
            if (Get().MtdDriverBufferCall(reserve) != -1 || errno != ENOSYS) status |= 1;
        }
        errno = 0;
        if (Get().FlashTypeCall(&word) != -1 || errno != ENOSYS) status |= 2;
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 10) << "no seccomp filter could be installed";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "405 carried more than its argument";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "401 carried more than its argument";
}
#endif

}  // namespace
