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

// The daemon is held stopped while its two files change. The holder marks the hold with a file
// ("/var/run/rsyncd.held") that it keeps locked until the daemon is started again and the
// mark removed. A holder killed in between leaves the mark unlocked; the next operation that
// calls RestartLeftStoppedRsyncd starts the daemon again, so that a killed account change never
// leaves backups to the appliance off. "/var/run" is emptied at boot, when the daemon starts by
// itself.
class RsyncdHold {
  public:
    // Marks the hold; call it before the daemon is stopped. A mark that cannot be made is
    // logged, and the change goes on.
    RsyncdHold();
    // Removes the mark; call it after the daemon is started again.
    ~RsyncdHold();
    RsyncdHold(const RsyncdHold&) = delete;
    RsyncdHold& operator=(const RsyncdHold&) = delete;

  private:
    int fd_ = -1;
};

// Starts the daemon when a holder that was killed left it stopped (its mark is there and
// unlocked), and removes the mark.
void RestartLeftStoppedRsyncd();

}  // namespace orbo::sdk
