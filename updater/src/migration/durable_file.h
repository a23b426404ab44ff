// Whole-file reads and replacements for the migration's own file work (the rsync secrets, the
// crontab, the configuration snapshot): a file is replaced through a temporary file made
// exclusively beside it ("<path>.XXXXXX"), written, synced, given the owner, group and mode
// asked for, and renamed over the path durably (orbo/durable.h). On failure the temporary file
// is removed and the old file stays. Paths are real paths (resolved against the system root).
#pragma once

#include <sys/stat.h>
#include <string>

// Reads the whole file. False with errno set when it cannot be opened or read.
bool UPDTReadWholeFile(const std::string& path, std::string* pText);

// Replaces (or creates) `path` with `text`, taking owner, group and mode from `like`. 0, or -1
// with errno set.
int UPDTReplaceFile(const std::string& path, const std::string& text, const struct stat& like);
