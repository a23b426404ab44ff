// OBLIBProcExec: runs one program without a shell and waits for its exit status.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "oblib_file.h"
#include "orbo_board.h"

using namespace orbo::sdk;

namespace {

// The default disposition of SIGCHLD while it lives; the one it replaced afterwards.
class DefaultChildSignal {
  public:
    DefaultChildSignal() {
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        replaced_ = sigaction(SIGCHLD, &default_action, &saved_) == 0;
    }
    ~DefaultChildSignal() {
        if (replaced_) sigaction(SIGCHLD, &saved_, nullptr);
    }
    DefaultChildSignal(const DefaultChildSignal&) = delete;
    DefaultChildSignal& operator=(const DefaultChildSignal&) = delete;

  private:
    struct sigaction saved_ {};
    bool replaced_ = false;
};

}  // namespace

extern "C" int OBLIBProcExec(const char* szProgram, const char* szArg1, const char* szArg2,
                             const char* szArg3, const char* szArg4) {
    return Guarded(-1, [&]() -> int {
        if (szProgram == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // Exit statuses can only be collected while exited children are kept for waiting and no
        // handler of the caller's reaps them first: the default disposition holds for the call
        // (and is what the program starts with), and the caller's comes back afterwards.
        // Restored on every way out, an allocation failure too.
        const DefaultChildSignal default_disposition;

        // Everything the child needs is prepared before the fork.
        const std::string program = RealPath(szProgram);
        const std::string dev_null = RealPath("/dev/null");
        const std::string root_dir = RealPath("/");
        const char* argv[6] = {program.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr};
        const char* args[4] = {szArg1, szArg2, szArg3, szArg4};
        for (int i = 0; i < 4 && args[i] != nullptr; ++i) argv[i + 1] = args[i];
        char* const empty_env[] = {nullptr};

        int result;
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(dev_null.c_str(), O_RDWR);
            if (fd < 0 && dev_null != "/dev/null") fd = open("/dev/null", O_RDWR);
            if (fd >= 0) {
                dup2(fd, STDIN_FILENO);
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
                if (fd > STDERR_FILENO) close(fd);
            }
            OBLIBFileUnlockAll();
            setsid();
            if (chdir(root_dir.c_str()) != 0) {
                // Stay where we are; the program is still started.
            }
            execve(program.c_str(), const_cast<char* const*>(argv), empty_env);
            _exit(255);
        }
        if (pid < 0) {
            result = -1;
        } else {
            int status = 0;
            pid_t r;
            do {
                r = waitpid(pid, &status, 0);
            } while (r < 0 && errno == EINTR);
            if (r < 0)
                result = errno == ECHILD ? 0 : -1;
            else if (WIFEXITED(status))
                result = WEXITSTATUS(status);
            else
                result = -1;
        }
        if (result == -1) OBLIB_SET_ERROR(ERR_EXEC_FAILED);
        return result;
    });
}
