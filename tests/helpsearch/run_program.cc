// Running a program as a child process for end-to-end tests.
#include "run_program.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

extern char** environ;

namespace orbo::test {
namespace {

// The posix_spawn functions return an error number instead of setting errno, so rc goes straight
// to strerror; zero means success and anything else throws with the step's name.
void Check(int rc, const char* what) {
    if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& stdout_path) {
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps all four pipe ends out of the child except the copies that the file actions
    // dup2 onto descriptors 1 and 2, because dup2 does not carry the close-on-exec flag over to
    // the new descriptor.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    Check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    Check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "stdin");
    // When a file is given, the child never gets the stdout pipe's write end, so once the parent
    // closes it below, the read end hits end of file at once and run.out stays empty.
    if (stdout_path.empty()) {
        Check(posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1), "stdout");
    } else {
        Check(posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC, 0644),
              "stdout");
    }
    Check(posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2), "stderr");

    std::vector<char*> args;
    // The c_str pointers stay valid as long as argv does, and posix_spawnp only reads them; the
    // trailing nullptr ends the list.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or reads would never return end of file. If the spawn
    // failed, no child holds them, so the loop below ends at once.
    close(out_pipe[1]);
    close(err_pipe[1]);

    ProgramRun run;
    // Both pipes are drained together, so a child that fills one of them never blocks.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        // A timeout of -1 waits with no limit. EINTR retries the poll; any other poll failure
        // stops reading, and the loop after it closes whatever is still open.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Closed pipes are marked with fd -1 and skipped. A hang-up can show in revents
            // without POLLIN, and read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (const struct pollfd& p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    // The spawn error is thrown only after both read ends are closed, so no descriptor is left
    // open.
    if (spawned != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // For example, exit(3) gives 3, and death by signal 9 gives 128 + 9 = 137.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return run;
}

bool ProgramOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // With PATH unset the stream is empty, getline yields nothing, and the result is false.
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry, as in "/bin::/usr/bin", stands for the current folder, giving
        // "./name".
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace orbo::test
