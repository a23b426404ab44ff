// Shell commands started by the system: one at a time, waited for, with the PATH the system
// root allows (see sysroot.h).
#pragma once

#include <cstdio>
#include <string>

namespace orbo::shell {

// Runs `command` through /bin/sh -c and waits for it. Returns the wait status as system(3)
// does, or -1 when the shell cannot be started (errno set).
int Run(const std::string& command);

// A pipe from a shell command's standard output, in the manner of popen(command, "r").
class Pipe {
public:
    Pipe() = default;
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Starts the command. Returns false (errno set) when the pipe or the shell cannot be made.
    bool Open(const std::string& command);
    // The read end, or null when not open.
    FILE* Stream() const { return stream_; }
    // Closes the read end and waits for the shell. Returns its wait status, or -1.
    int Close();

private:
    FILE* stream_ = nullptr;
    int pid_ = -1;
};

}  // namespace orbo::shell
