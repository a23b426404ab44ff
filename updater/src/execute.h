// UPDTExecute: the updater's shell-command runner, and the helpers that build its command
// lines safely.
#pragma once

#include <string>
#include <string_view>

// Runs one command line through the shell and waits. Returns 0 when the shell exits with 0;
// -1 when the command is absent, when the shell cannot be started, or when the exit status
// is not 0 (both logged "failed to execute cmd=[...], ret = N").
int UPDTExecute(const char* szCmd);

// One word of a command line for an appliance path (a program, a file or a folder): resolved
// against the system root and quoted, so a value with blanks, quotes or shell characters stays
// one word and runs nothing. Paths that are already real (from getcwd) are kept.
std::string UPDTShellPath(std::string_view appliancePath);

// One word of a command line for a value that is not a path: quoted only.
std::string UPDTShellWord(std::string_view value);

// What a command writes at the fixed name `appliancePath` of the data volume (which others may
// write to) must not land where someone else chose: a link found there is moved aside (logged),
// and so is a folder - another user's when `folderWanted` (the command writes into a folder of
// that name), any folder otherwise (the command puts a file at that name, and would put it into
// the folder instead). Anything else stays. 0, or -1 (logged) when it could not be moved.
int UPDTClearFixedName(const std::string& appliancePath, bool folderWanted);
