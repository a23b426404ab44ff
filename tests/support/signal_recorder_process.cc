// Test support: the signal recorder as a child process.
#include "signal_recorder_process.h"

#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "emulator.h"
#include "temp_root.h"

namespace orbo::test {

namespace {

// How long the recorder may take to start or to record a signal on a loaded machine. A bound
// on a wait, not a measured time: every wait ends as soon as what it waits for is there.
constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(5);

// The condition is checked before the deadline is, so one already true returns at once. A wait
// lasts at most kPatience plus one poll.
template <typename Done>
bool WaitUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

}  // namespace

SignalRecorder::SignalRecorder(std::string pid_file, std::string log_file)
    : pid_file_(std::move(pid_file)), log_file_(std::move(log_file)) {
    const Command command =
        EmulatedCommand({SIGNAL_RECORDER_PROGRAM, pid_file_, log_file_}, SIGNAL_RECORDER_PROGRAM);
    std::vector<char*> argv = command.Argv();
    pid_t child = fork();
    if (child == 0) {
        execvp(command.file.c_str(), argv.data());
        // Exit 127 when exec fails, which the WNOHANG wait below sees as an early exit.
        _exit(127);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return;
    }
    // The pid file must hold exactly the child's pid and a newline. The recorder writes it through
    // a rename, so a half-written file never matches.
    const std::string expected = std::to_string(child) + "\n";
    bool exited = false;
    const bool started = WaitUntil([&] {
        // Reaping with WNOHANG on each poll catches a recorder that died before writing its pid
        // file, instead of waiting out the whole patience.
        exited = waitpid(child, nullptr, WNOHANG) == child;
        return exited || ReadFile(pid_file_) == expected;
    });
    if (!started || exited) {
        ADD_FAILURE() << "the signal recorder did not start (pid file " << pid_file_ << ")";
        // An exited child is already reaped; only a live one is killed and then waited for.
        if (!exited) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        return;
    }
    // pid_ is set only on success, and Stop and the destructor act only on a positive pid.
    pid_ = child;
}

SignalRecorder::~SignalRecorder() {
    if (pid_ > 0) Stop();
}

std::vector<std::string> SignalRecorder::Recorded() const {
    std::vector<std::string> names;
    const std::string log = ReadFile(log_file_);
    size_t start = 0;
    while (start < log.size()) {
        size_t nl = log.find('\n', start);
        // Only complete lines count; each name is the text before the line's first space.
        if (nl == std::string::npos) break;  // a line still being written
        const std::string line = log.substr(start, nl - start);
        names.push_back(line.substr(0, line.find(' ')));
        start = nl + 1;
    }
    return names;
}

std::vector<std::string> SignalRecorder::SignalsSoFar() {
    if (pid_ <= 0) return {};
    // The log keeps every earlier marker, so each call waits until the count reaches the total
    // sent so far: the third call waits for three SIGUSR2 lines.
    ++markers_;
    auto count_markers = [&](const std::vector<std::string>& names) {
        size_t n = 0;
        for (const auto& name : names) n += name == "SIGUSR2";
        return n;
    };
    std::vector<std::string> names;
    EXPECT_EQ(kill(pid_, SIGUSR2), 0);
    EXPECT_TRUE(WaitUntil([&] {
        names = Recorded();
        return count_markers(names) >= markers_;
    })) << "the recorder did not record its marker";
    // Removes every marker line, both earlier ones and this call's.
    std::erase(names, "SIGUSR2");
    return names;
}

bool SignalRecorder::Stop() {
    if (pid_ <= 0) return false;
    // pid_ is cleared first, so the destructor never stops the same child again, even after a
    // failed stop.
    const pid_t child = std::exchange(pid_, -1);
    int status = 0;
    kill(child, SIGTERM);
    // A recorder that does not exit within the patience is killed, reaped and reported as false.
    if (!WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; })) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }
    const std::vector<std::string> names = Recorded();
    // access failing means the recorder removed its pid file before exiting.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !names.empty() &&
           names.back() == "SIGTERM" && access(pid_file_.c_str(), F_OK) != 0;
}

}  // namespace orbo::test
