// Internal: signalling a daemon through its pid file ("/var/run/<name>.pid"), without a shell.
#pragma once

#include <string_view>

namespace orbo::sdk {

// The process id written in a pid file's text: a positive decimal number of digits only,
// optionally followed by one line end, that fits a pid. 0 for anything else (empty, a sign,
// blanks, other characters, 0 or too large), so that no text can make a caller signal a
// process group or every process.
int ParsePidText(std::string_view text);

// Sends `sig` to the process named in the pid file at the appliance path `pid_file` (taken
// inside the system root) with kill(2). 0 when the signal was sent; -1 when the file cannot be
// read, does not hold a valid pid, or kill fails (errno tells why: ENOENT/EIO for the file,
// EINVAL for its text, kill's own errno otherwise).
int SignalPidFile(const char* pid_file, int sig);

}  // namespace orbo::sdk
