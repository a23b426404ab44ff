// Internal: the two backends of the platform boundary.
#pragma once

#include <memory>
#include <string>

#include "orbo/platform.h"

namespace orbo::platform::internal {

std::unique_ptr<Platform> MakeLinuxBackend();
// Loads the board description at `desc_path`; null (with *error) when it cannot be read.
std::unique_ptr<Platform> MakeSimulatorBackend(const std::string& root,
                                               const std::string& desc_path, std::string* error);

// File-system statistics of a real path, from statvfs(2). -1 with errno on failure.
int HostFsStat(const std::string& real_path, FsStats* out);

// The log sink shared by both backends: syslog(3) under "/", else <root>/var/log/messages.
void WriteLog(int priority, const char* text);

}  // namespace orbo::platform::internal
