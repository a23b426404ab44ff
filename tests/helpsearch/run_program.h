// Test support for end-to-end tests: runs a program as a child process and collects what it
// printed and how it ended.
#pragma once

#include <string>
#include <vector>

namespace orbo::test {

struct ProgramRun {
    int status = -1;  // exit status; 128 + signal number when a signal ended it
    std::string out;  // standard output (empty when it went to a file)
    std::string err;  // standard error
};

// Runs argv[0] (looked up on PATH when it has no "/") with the arguments argv[1..] and this
// process's environment, and waits for it. Standard output goes to the file `stdout_path`
// when one is given, and is collected otherwise. Standard input is /dev/null.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& stdout_path = "");

// True when `name` is an executable program on PATH.
bool ProgramOnPath(const std::string& name);

}  // namespace orbo::test
