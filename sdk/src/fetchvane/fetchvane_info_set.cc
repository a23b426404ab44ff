// ORBOFetchvaneInfoSet: writes the download service's settings and tells its scheduler.
#include <signal.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/path.h"
#include "files/kv_file.h"
#include "oblib_file.h"
#include "orbo/platform.h"
#include "orbo_fetchvane.h"

using namespace orbo::sdk;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

namespace {

// The path goes through RealPath when the file is rewritten.
constexpr const char kSettingsFile[] = "/etc/orboinfo.conf";
// Each value is written between double quotes. TextField refuses line ends, so a value cannot add
// lines of its own.
constexpr const char kSettingsFormat[] = "%s=\"%s\"\n";
// This is the timeout given to OBLIBFileLock, in seconds.
constexpr int kLockTimeoutSeconds = 5;

// Any nonzero flag is "yes", not only 1.
const char* YesNo(int flag) { return flag != 0 ? "yes" : "no"; }

// A text field: terminated inside its array and holding no line end.
bool TextField(const char* field, size_t size, std::string* out) {
    // The search stops at the array's size, so a field that fills its array without a terminator
    // is refused instead of being read past its end.
    const void* end = std::memchr(field, '\0', size);
    if (end == nullptr) return false;
    out->assign(field, static_cast<const char*>(end));
    // A field holding CR or LF is refused.
    return out->find_first_of("\r\n") == std::string::npos;
}

// The keys in the order the service's tools expect them; false when the record is refused.
bool MakePairs(const ORBOFetchvaneInfo& in, KeyValues* pairs) {
    // btEncrypt indexes this table, so it is checked against 0..2 first: 1 gives "auto".
    static constexpr const char* kEncryption[] = {"disable", "auto", "always"};
    if (in.btEncrypt < 0 || in.btEncrypt > 2) return false;
    std::string when, nzb_server, nzb_user, nzb_password;
    if (!TextField(in.szWhen, sizeof in.szWhen, &when) ||
        !TextField(in.szNzbServer, sizeof in.szNzbServer, &nzb_server) ||
        !TextField(in.szNzbUser, sizeof in.szNzbUser, &nzb_user) ||
        !TextField(in.szNzbPassword, sizeof in.szNzbPassword, &nzb_password)) {
        return false;
    }
    // Numbers are written in decimal, and negative values keep their minus sign.
    auto num = [](int n) { return std::to_string(n); };
    *pairs = {
        {"download_enabled", YesNo(in.fEnabled)},
        {"download_order", in.order == 1 ? "user" : "request"},
        {"download_when", when},
        {"download_ul_rate", num(in.ulRate)},
        {"download_dl_rate", num(in.dlRate)},
        {"download_start_port", num(in.startPort)},
        {"download_end_port", num(in.endPort)},
        {"download_port_map_enabled", YesNo(in.fPortMap)},
        {"download_seeding_interval", num(in.seedingInterval)},
        {"download_seeding_ratio", num(in.seedingRatio)},
        {"download_enable_dht", YesNo(in.fDht)},
        {"download_dhtport", num(in.dhtPort)},
        {"download_btencrypt", kEncryption[in.btEncrypt]},
        {"download_btmaxpeers", num(in.btMaxPeers)},
        {"download_enable_amule", YesNo(in.fAmule)},
        {"download_amule_ul_rate", num(in.amuleUlRate)},
        {"download_amule_dl_rate", num(in.amuleDlRate)},
        {"download_amule_tcp_port", num(in.amuleTcpPort)},
        {"download_amule_udp_port", num(in.amuleUdpPort)},
        {"download_amule_max_conn", num(in.amuleMaxConn)},
        {"download_amule_auto_connect", num(in.amuleAutoConnect)},
        {"download_maxtasks", num(in.maxTasks)},
        {"download_nzb_server", nzb_server},
        {"download_nzb_port", num(in.nzbPort)},
        {"download_nzb_auth", YesNo(in.fNzbAuth)},
        {"download_nzb_user", nzb_user},
        {"download_nzb_password", nzb_password},
        {"download_nzb_numconn", num(in.nzbNumConn)},
        {"download_ftpmax_enable", YesNo(in.fFtpMaxEnable)},
        {"download_ftpmax", num(in.ftpMax)},
    };
    return true;
}

}  // namespace

extern "C" int ORBOFetchvaneInfoSet(const ORBOFetchvaneInfo* pInfo) {
    return Guarded(-1, [&]() -> int {
        KeyValues pairs;
        // A null or refused record is reported before the lock is taken or the file touched.
        if (pInfo == nullptr || !MakePairs(*pInfo, &pairs)) {
            Logf(kLogErr, "%s (%d) There is an error here.", __FILE_NAME__, __LINE__);
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // The lock is exclusive. When it cannot be had, OBLIBFileLock records its own error, so
        // none is set here.
        if (OBLIBFileLock(OBLIB_LOCK_ORBOINFO | OBLIB_LOCK_EX | OBLIB_LOCK_NB,
                          kLockTimeoutSeconds) != 0) {
            Logf(kLogErr, "%s (%d) There is an error here.", __FILE_NAME__, __LINE__);
            return -1;
        }
        // The rewrite's own code is recorded, and the lock is released before returning, so a
        // failed write never leaves it held.
        if (int code = RewriteKeyValues(RealPath(kSettingsFile), pairs, kSettingsFormat); code != 0) {
            Logf(kLogErr, "%s (%d) There is an error here.", __FILE_NAME__, __LINE__);
            OBLIB_SET_ERROR(code);
            OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO);
            return -1;
        }
        // The settings are written: a scheduler that cannot be told reads them when it starts.
        if (ORBOSchedulerSignal(SIGHUP) != 0) {
            Logf(kLogErr, "%s (%d)Failed to hup scheduled.", __FILE_NAME__, __LINE__);
        }
        // Even with the file written, a failed unlock makes the result -1.
        return OBLIBFileUnlock(OBLIB_LOCK_ORBOINFO) == 0 ? 0 : -1;
    });
}
