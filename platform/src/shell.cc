// Shell commands: fork + exec of /bin/sh with the root's PATH, and a read pipe.
#include "orbo/shell.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "orbo/sysroot.h"

extern char** environ;

namespace orbo::shell {
namespace {

// The environment for the child: ours, with PATH replaced by the root's.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
    }
    env.push_back(sysroot::ShellEnvPath());
    return env;
}

// Forks a child that runs `command` through the shell. stdout_fd >= 0 becomes the child's
// standard output; close_fd >= 0 is closed in the child. Returns the pid, or -1.
pid_t Spawn(const std::string& command, int stdout_fd, int close_fd) {
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid != 0) return pid;  // parent, or -1
    if (close_fd >= 0) close(close_fd);
    if (stdout_fd >= 0 && stdout_fd != STDOUT_FILENO) {
        dup2(stdout_fd, STDOUT_FILENO);
        close(stdout_fd);
    }
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    execve("/bin/sh", const_cast<char**>(argv), envp.data());
    _exit(127);
}

int WaitFor(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;
    }
}

}  // namespace

int Run(const std::string& command) {
    pid_t pid = Spawn(command, -1, -1);
    if (pid < 0) return -1;
    return WaitFor(pid);
}

Pipe::~Pipe() { Close(); }

bool Pipe::Open(const std::string& command) {
    Close();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_t pid = Spawn(command, fds[1], fds[0]);
    if (pid < 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        errno = e;
        return false;
    }
    close(fds[1]);
    stream_ = fdopen(fds[0], "r");
    if (stream_ == nullptr) {
        int e = errno;
        close(fds[0]);
        WaitFor(pid);
        errno = e;
        return false;
    }
    pid_ = pid;
    return true;
}

int Pipe::Close() {
    if (stream_ == nullptr) return -1;
    fclose(stream_);
    stream_ = nullptr;
    int status = WaitFor(pid_);
    pid_ = -1;
    return status;
}

}  // namespace orbo::shell
