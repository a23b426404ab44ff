// The simulated appliance's board builder: makes a system root that looks, to the library and
// to updater, like an appliance (installed firmware, settings, kernel files, the board
// description for the simulator backend, and the root's own bin/sbin folders). Shared by the
// orbosim tool and the tests, so every fixture is built the same way.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "simaccounts.h"
#include "simflash.h"
#include "simnet.h"
#include "simraid.h"

namespace orbo::sim {

struct DiskPartition {
    uint64_t start = 0;  // first sector
    uint64_t size = 0;   // sectors
    unsigned type = 0x83;
};

struct BoardSpec {
    // Installed firmware.
    std::string model = "korvanta_powerpc_2hd";  // "unique"; empty: the key is left out
    std::string major = "2";
    std::string minor = "0";
    std::string buildphase = "0";
    std::string build = "842";
    // Board.
    bool junior = false;          // the hardware version ends in "-j"
    bool initrd = true;           // /initrd exists (booted normally)
    bool raid = false;            // "supportraid" in the factory settings
    std::string serial = "1130LMN00042";
    std::string custom_serial = "CS-00042";
    std::string hw_version;       // default: "M20-1" (junior: "M20-1-j")
    // Kernel.
    long uptime = 60;                              // seconds; -1: cannot be read
    std::string driver_buffer_call = "present";    // present | absent | errno N
    std::string flash_type_call = "present";       // present | errno N
    std::string flash_kind = "redboot";            // redboot | msys
    FlashSpec flash;                               // layout, contents, fault plan
    // Storage.
    long writeable_free_kb = -1;   // -1: the host's own statistics
    std::map<std::string, DiskPartition> disk;     // "hda1" -> geometry, for the partition tool
    // Extra keys of the factory and live settings files (KEY -> value).
    std::map<std::string, std::string> defaults;
    std::map<std::string, std::string> settings;
    // Exit statuses of stand-in programs (name -> status); 0 when not listed.
    std::map<std::string, int> standin_exit;
    // Shell commands stand-in programs run after recording their call (name -> command), to
    // give a program a side effect during a run.
    std::map<std::string, std::string> standin_run;
    // RAID: the system partition's md array (present by default when `raid`).
    MdArraySpec array;
    // Accounts: root, the system accounts, admin, guest and generated users.
    AccountsSpec accounts;
    // The content of /etc/crontab; empty gives the crontab that the installed build leaves.
    std::string crontab;
    // Network interfaces, in /proc/net/dev order.
    std::vector<NetInterface> interfaces = DefaultInterfaces();
    // The unit's keyring: when set, /etc.defaults/orbo/keys is made afresh from the "*.pub"
    // files of this folder (a real path), and "revoked" lists `revoked_keys` (key ids). Empty:
    // the root's keyring stays as it is (a new root has none: a unit without keys).
    std::string keys_dir;
    std::vector<std::string> revoked_keys;
};

// Builds (or completes) a simulated appliance root at `root`. Existing files of the root are
// overwritten where the spec names them. Returns false with a message in *error.
bool BuildBoard(const std::string& root, const BoardSpec& spec, std::string* error);

// Parses orbosim board options (without the root argument) into *spec. Returns false with a
// message in *error for an unknown option or a bad value.
bool ParseBoardOptions(const std::vector<std::string>& args, BoardSpec* spec, std::string* error);

// The help text of `orbosim board`: every option and the board description format.
const char* BoardHelp();

// The calls the stand-in programs recorded in the root, one per line ("name arg arg ...").
std::vector<std::string> StandinCalls(const std::string& root);

// The host tools linked into the root's /bin.
const std::vector<std::string>& HostTools();
// The appliance programs that get recording stand-ins (appliance paths).
const std::vector<std::string>& StandinPrograms();

}  // namespace orbo::sim
