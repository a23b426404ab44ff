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
// ("/var/run/rsyncd.held") that names its process and that it keeps locked until the daemon is
// started again and the mark removed. The daemon's stop runs with the lock shared, so a stop
// that outlives a killed holder still holds the mark until it ends. A holder killed in between
// leaves the mark unlocked (or held only by that stop); the next operation that calls
// RestartLeftStoppedRsyncd waits for such a stop and starts the daemon again, so that a killed
// account change never leaves backups to the appliance off. "/var/run" is emptied at boot, when
// the daemon starts by itself.
class RsyncdHold {
  public:
    // Marks the hold; call it before the daemon is stopped. Waits while a stop that a killed
    // holder started still runs. A mark that cannot be made is logged, and the change goes on.
    RsyncdHold();
    // Removes the mark; call it after the daemon is started again.
    ~RsyncdHold();
    RsyncdHold(const RsyncdHold&) = delete;
    RsyncdHold& operator=(const RsyncdHold&) = delete;

    // Runs the daemon's service script with `verb` ("stop"): the script holds the mark's lock
    // with this process until it ends, also when this process is killed meanwhile.
    int RunShared(const char* script, const char* verb);

  private:
    int fd_ = -1;
};

// Starts the daemon when a holder that was killed left it stopped (its mark is there, and
// unlocked or held only by the stop the killed holder started, which is waited for), and
// removes the mark. A live holder's mark is left alone.
void RestartLeftStoppedRsyncd();

}  // namespace orbo::sdk
