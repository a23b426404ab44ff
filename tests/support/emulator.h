// Test support: starting a built program as a child process when the tests run under an
// emulator (a cross build run with qemu-user, CMake's CMAKE_CROSSCOMPILING_EMULATOR). A kernel
// without binfmt_misc cannot execute the target's binaries itself, so the tests put the
// emulator in front of them. On a native build nothing is put in front.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace orbo::test {

// The emulator's command words (program and options); empty on a native build.
inline std::vector<std::string> Emulator() {
    std::vector<std::string> words;
#ifdef ORBO_TEST_EMULATOR
    std::istringstream in(ORBO_TEST_EMULATOR);
    for (std::string w; in >> w;) words.push_back(w);
#endif
    return words;
}

// What to execute (execvp) to start the built program at `path` with `argv` (argv[0] the name
// it is given): the program itself, or the emulator with its words, its option giving the
// program the name argv[0], then the program and its arguments.
struct Command {
    std::string file;
    std::vector<std::string> argv;
    // argv as execvp takes it; valid while the Command lives.
    std::vector<char*> Argv() const {
        std::vector<char*> out;
        for (const std::string& w : argv) out.push_back(const_cast<char*>(w.c_str()));
        out.push_back(nullptr);
        return out;
    }
};
inline Command EmulatedCommand(const std::vector<std::string>& argv, const std::string& path) {
    std::vector<std::string> words = Emulator();
    if (words.empty()) return {path, argv};
    Command c{words[0], words};
    c.argv.push_back("-0");  // qemu-user: argv[0] of the program
    c.argv.push_back(argv.empty() ? path : argv[0]);
    c.argv.push_back(path);
    if (!argv.empty()) c.argv.insert(c.argv.end(), argv.begin() + 1, argv.end());
    return c;
}
// The same for a program started by its path (argv[0]).
inline std::vector<std::string> EmulatedArgv(const std::vector<std::string>& argv) {
    if (argv.empty()) return argv;
    return EmulatedCommand(argv, argv[0]).argv;
}

// The words joined by spaces (one shell command line; nothing is quoted).
inline std::string JoinWords(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    return line;
}

// The built program at `program` started by a shell command line (for popen).
inline std::string EmulatedShellCommand(const std::string& program) {
    return JoinWords(EmulatedArgv({program}));
}

}  // namespace orbo::test
