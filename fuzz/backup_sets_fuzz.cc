// Fuzz target for the backup-set reader: any bytes as a network and as a local set file. Nothing
// may crash; the sets read are never more than the headers counted; and the first set read,
// written alone into a new file, reads back with the same fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "orbo/platform.h"
#include "orbo_backup.h"

namespace {

std::string g_root;

void Setup() {
    if (!g_root.empty()) return;
    char tmpl[] = "/tmp/orbo-fuzz-bkp-XXXXXX";
    g_root = mkdtemp(tmpl);
    std::filesystem::create_directories(g_root + "/etc");
    setenv("ORBO_SYSROOT", g_root.c_str(), 1);
    orbo::platform::ResetForTesting();
    std::atexit([] { std::filesystem::remove_all(g_root); });
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "backup_sets_fuzz: %s\n", what);
        std::abort();
    }
}

void WriteFile(const char* appliance_path, const std::string& content) {
    std::ofstream out(g_root + appliance_path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool Same(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool Writable(const ORBONetBkpConf& c) {
    for (const char* s : {c.szServer, c.szIp, c.szAuthUser, c.szServerPass, c.szLastBkpTime,
                          c.szModule, c.szServerPass2, c.szShares, c.szApps}) {
        if (std::strchr(s, '\r') != nullptr) return false;
    }
    return true;
}

void CheckNet(const std::string& input) {
    WriteFile("/etc/orbonetbkp.conf", input);
    ORBONetBkpConf** sets = nullptr;
    const int n = ORBOBackupConfGetAll(reinterpret_cast<void**>(&sets), BACKUP_TYPE_NETBKP);
    Check(n >= 0, "a readable network set file failed");
    Check(n <= ORBOBackupConfSectionCount("/etc/orbonetbkp.conf"), "more sets than headers");
    Check((n == 0) == (sets == nullptr) && (n == 0 || sets[n] == nullptr), "list shape");
    // A carriage return inside a value is kept as read but never written (other readers would
    // take it for a line end): such a set is not written back.
    if (n > 0 && Writable(*sets[0])) {
        const ORBONetBkpConf in = *sets[0];
        std::filesystem::remove(g_root + "/etc/orbonetbkp.conf");
        Check(ORBONetBkpConfSetOne(nullptr, &in) == 0, "a set read could not be written");
        ORBONetBkpConf** back = nullptr;
        Check(ORBOBackupConfGetAll(reinterpret_cast<void**>(&back), BACKUP_TYPE_NETBKP) == 1, "set not read back");
        const ORBONetBkpConf& out = *back[0];
        Check(out.lastBkpStatus == in.lastBkpStatus && out.fSsh == in.fSsh &&
                  out.fBlockBkp == in.fBlockBkp && out.fIncrBkp == in.fIncrBkp &&
                  out.serverType == in.serverType,
              "a number changed");
        Check(Same(out.szSetName, in.szSetName) && Same(out.szServer, in.szServer) &&
                  Same(out.szIp, in.szIp) && Same(out.szAuthUser, in.szAuthUser) &&
                  Same(out.szServerPass, in.szServerPass) &&
                  Same(out.szLastBkpTime, in.szLastBkpTime) && Same(out.szModule, in.szModule) &&
                  Same(out.szServerPass2, in.szServerPass2) && Same(out.szShares, in.szShares) &&
                  Same(out.szApps, in.szApps),
              "a text changed");
        ORBOBackupConfFree(back, BACKUP_TYPE_NETBKP);
    }
    ORBOBackupConfFree(sets, BACKUP_TYPE_NETBKP);
}

void CheckLocal(const std::string& input) {
    WriteFile("/etc/orbolocalbkp.conf", input);
    ORBOLocalBkpConf** sets = nullptr;
    const int n = ORBOBackupConfGetAll(reinterpret_cast<void**>(&sets), BACKUP_TYPE_LOCALBKP);
    Check(n >= 0, "a readable local set file failed");
    for (int i = 0; i < n; ++i) {
        const int t = sets[i]->destType;
        Check(t == ORBO_BKP_DEST_MISSING || t == ORBO_BKP_DEST_UNKNOWN ||
                  (t >= ORBO_BKP_DEST_INTERNAL && t <= ORBO_BKP_DEST_ESATABKP),
              "destination type out of range");
    }
    ORBOBackupConfFree(sets, BACKUP_TYPE_LOCALBKP);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckNet(input);
    CheckLocal(input);
    return 0;
}
