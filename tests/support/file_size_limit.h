// Test support: running a piece of a test where writes fail as on a full disk.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace orbo::test {

// Runs `body` in a child process whose file-size limit is `limit` bytes, so writes beyond it
// fail as on a full disk. Returns the child's exit status (body's result), -1 when it did not
// exit normally.
template <typename F>
int WithFileSizeLimit(rlim_t limit, F body) {
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orbo::test
