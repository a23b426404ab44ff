// Test support: a real process standing in for a daemon that is signalled through its pid file
// (the cron daemon, the download scheduler). It runs the signal_recorder program, which writes
// its pid file and records every signal it receives.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace orbo::test {

class SignalRecorder {
  public:
    // Starts the recorder with its pid file and its log at these real paths (folders must
    // exist) and waits until the pid file names it. On failure the test fails and pid() is -1.
    SignalRecorder(std::string pid_file, std::string log_file);
    // Stops the recorder if it still runs.
    ~SignalRecorder();
    SignalRecorder(const SignalRecorder&) = delete;
    SignalRecorder& operator=(const SignalRecorder&) = delete;

    pid_t pid() const { return pid_; }

    // The signals (names such as "SIGHUP") that reached the recorder before this call. Every
    // signal sent before it has been recorded by then: the call sends a marker (SIGUSR2, of a
    // higher number than the signals daemons are sent, so a pending one is taken first) and
    // waits for it; the marker itself is not listed.
    std::vector<std::string> SignalsSoFar();

    // Ends the recorder with SIGTERM and waits for it. True when it recorded the SIGTERM,
    // removed its pid file and exited with status 0.
    bool Stop();

  private:
    std::vector<std::string> Recorded() const;

    std::string pid_file_;
    std::string log_file_;
    pid_t pid_ = -1;
    size_t markers_ = 0;
};

}  // namespace orbo::test
