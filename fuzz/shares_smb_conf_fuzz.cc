// Fuzz target for the smb.conf reader: the input is smb.conf. Nothing may crash or hang; the
// share cache is built and dumped, and the dumped file is only section headers and tab-led
// lines, and building again from it gives the same shares.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "oblib.h"
#include "orbo/platform.h"

namespace {

// Temporary root shared by every run in the process; empty means Setup has not run yet.
std::string g_root;

// Runs once per process: it builds fixed account, group and settings files under a fresh folder,
// sets ORBO_SYSROOT to it before ResetForTesting is called, and removes the folder at exit.
void Setup() {
    if (!g_root.empty()) return;
    char tmpl[] = "/tmp/orbo-fuzz-smb-XXXXXX";
    // mkdtemp rewrites the XXXXXX of tmpl in place and returns it; assigning to g_root copies the
    // name before tmpl leaves scope.
    g_root = mkdtemp(tmpl);
    for (const char* d : {"/etc", "/etc.defaults", "/tmp", "/usr/orbo/etc/private"}) {
        std::filesystem::create_directories(g_root + d);
    }
    std::ofstream(g_root + "/etc/orboinfo.conf") << "runsamba=\"no\"\n";
    std::ofstream(g_root + "/etc/passwd") << "admin:x:1024:100::/home/admin:/bin/sh\n";
    std::ofstream(g_root + "/etc/shadow") << "admin:*:1:0:99999:7:::\n";
    std::ofstream(g_root + "/etc/orbouser.conf") << "#$_@UID__INDEX@_$1024$\n";
    std::ofstream(g_root + "/usr/orbo/etc/private/smbpasswd") << "";
    std::ofstream(g_root + "/etc/group") << "users:x:100:\nstaff:x:65536:admin\n";
    std::ofstream(g_root + "/etc/group_desc") << "";
    setenv("ORBO_SYSROOT", g_root.c_str(), 1);
    orbo::platform::ResetForTesting();
    std::atexit([] { std::filesystem::remove_all(g_root); });
}

// The line is printed between brackets so that blanks and tabs at either end stay visible.
void Check(bool ok, const char* what, const std::string& line) {
    if (!ok) {
        std::fprintf(stderr, "shares_smb_conf_fuzz: %s: [%s]\n", what, line.c_str());
        std::abort();
    }
}

// Every share of a freshly built cache, as one text each.
std::vector<std::string> Shares() {
    std::vector<std::string> out;
    std::filesystem::remove(g_root + "/tmp/.db.orboshare.0844");
    ORBOBDB* db = ShareDbOpenAndCheck();
    if (db == nullptr) return out;
    OBLIBSzList* list = PslOBLIBSzListAlloc(0);
    ORBOBDbClose(db);
    // The list is passed by address, which is why the loop below tests it for null on each pass.
    ORBOShareEnum(&list, 7);
    for (int i = 0; list != nullptr && i < list->nItem; ++i) {
        ORBOSHARE* s = nullptr;
        if (ORBOShareGet(SzOBLIBSzListGet(list, i), &s) == 0) {
            // Fields are joined with "|" and the three numbers are appended without a separator,
            // e.g. fType 1, browseable 1, ftpWriteOnly 0 end the text with "110"; the vectors are
            // later compared in order.
            out.push_back(std::string(s->szName) + "|" + s->szComment + "|" + s->szPath + "|" +
                          s->szInvalidUsers + "|" + s->szWriteList + "|" + s->szReadList + "|" +
                          std::to_string(s->fType) + std::to_string(s->browseable) +
                          std::to_string(s->ftpWriteOnly));
        }
        // s starts null on every pass, so when the get leaves it unset, free is a no-op.
        std::free(s);
    }
    OBLIBSzListFree(list);
    return out;
}

}  // namespace

// Order: write the input as smb.conf, take the shares, dump the cache, check every line of
// smb.conf, then build again and compare.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    std::ofstream(g_root + "/usr/orbo/etc/smb.conf", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const std::vector<std::string> first = Shares();
    ORBOBDB* db = ShareDbOpenAndCheck();
    if (db == nullptr) return 0;
    // The lines read next come from smb.conf, so they test what the dump left there; a failed dump
    // checks nothing further.
    const int dumped = ORBOShareDBDump(db);
    ORBOBDbClose(db);
    if (dumped != 0) return 0;
    std::ifstream in(g_root + "/usr/orbo/etc/smb.conf", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        // Every line, the last included, must end with LF.
        Check(nl != std::string::npos, "last line without its end", text.substr(start));
        const std::string line = text.substr(start, nl - start);
        start = nl + 1;
        // Only two forms pass: a "[name]" header or a line beginning with a tab; an empty line
        // fails both.
        Check((!line.empty() && line[0] == '[' && line.back() == ']') ||
                  (!line.empty() && line[0] == '\t'),
              "line of neither form", line);
    }
    // Shares() removes the cache file and builds again, now from the dumped smb.conf; the result
    // must match the first list element by element and in the same order.
    Check(Shares() == first, "shares changed by a dump and rebuild", "");
    return 0;
}
