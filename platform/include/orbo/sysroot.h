// The system root: every absolute appliance path is resolved against it, and shell commands
// started under a non-"/" root see only the root's own programs.
#pragma once

#include <string>
#include <string_view>

namespace orbo::sysroot {

// The root directory: "/" unless ORBO_SYSROOT names another directory (no trailing slash then).
// Read once, on first use.
const std::string& Root();

// True when the root is "/" (on the appliance).
bool IsHostRoot();

// Resolves an appliance path against the root. Relative paths are returned unchanged, and so
// are absolute paths that already lie inside the root (they came from the real file system,
// for example from getcwd). Under "/" every path is returned unchanged.
std::string Resolve(std::string_view path);

// Quotes a value for a shell command line so that it stays one word and runs nothing.
// Ordinary values (letters, digits and _@%+=:,./-) are returned unchanged, so command lines
// keep their usual text; anything else is put in double quotes with \ " $ and ` escaped.
// An empty value becomes "".
std::string ShellQuote(std::string_view value);

// The PATH given to shell commands: the root's bin and sbin folders under a non-"/" root,
// the system's usual PATH under "/".
std::string ShellPath();

// Environment entries (NAME=value) for a shell started by the system: the caller's own
// environment with PATH replaced by ShellPath().
std::string ShellEnvPath();

// Forgets the cached root so the next call reads ORBO_SYSROOT again. For tests.
void ResetForTesting();

}  // namespace orbo::sysroot
