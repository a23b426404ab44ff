// Internal: the rsync daemon's two files, shared by the network-backup account operations.
#pragma once

#include <string>

namespace orbo::sdk {

inline constexpr const char kRsyncdConf[] = "/etc/rsyncd.conf";
inline constexpr const char kRsyncdSecrets[] = "/etc/rsyncd.secrets";
inline constexpr const char kRsyncdScript[] = "/usr/orbo/etc/rc.d/S84rsyncd.sh";
// The secrets file is readable by root and the daemon's group only.
inline constexpr unsigned kRsyncdSecretsMode = 0640;
inline constexpr unsigned kRsyncdSecretsUid = 0;
inline constexpr unsigned kRsyncdSecretsGid = 25;

// The name under which an appliance account appears in the daemon's files: "admin" (any case)
// is "root", every other name is itself.
std::string RsyncAccount(const char* name);

// The start of an account's secrets line: its daemon name and a colon.
inline std::string SecretsLineKey(const char* name) { return RsyncAccount(name) + ":"; }

}  // namespace orbo::sdk
