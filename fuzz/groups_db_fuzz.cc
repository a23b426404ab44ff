// Fuzz target for building the group caches from arbitrary group files: the input is split at
// the first NUL byte into "/etc/group" and "/etc/group_desc". Nothing may crash or hang; when
// the build succeeds, a change and a dump follow, and the dumped "/etc/group" is the next-gid
// line and then lines of four fields with a numeric gid and members that are accounts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "oblib.h"
#include "orbo/platform.h"

namespace {

// Temporary system root made once per process; every run rewrites the group files inside it.
std::string g_root;

// Seeds the accounts and samba settings the group code reads, and points ORBO_SYSROOT at the root
// so appliance paths resolve inside it; later calls return at once.
void Setup() {
    if (!g_root.empty()) return;
    char tmpl[] = "/tmp/orbo-fuzz-group-XXXXXX";
    g_root = mkdtemp(tmpl);
    for (const char* d : {"/etc", "/etc.defaults", "/tmp", "/usr/orbo/etc/private"}) {
        std::filesystem::create_directories(g_root + d);
    }
    std::ofstream(g_root + "/etc/orboinfo.conf") << "runsamba=\"yes\"\n";
    std::ofstream(g_root + "/usr/orbo/etc/smb.conf") << "[global]\nworkgroup=W\nsecurity=user\n";
    // Three accounts (root, admin, alice) exist; the members check below accepts only these and
    // "nobody".
    std::ofstream(g_root + "/etc/passwd")
        << "root:x:0:0:root:/root:/bin/sh\nadmin:x:1024:100::/home/admin:/bin/sh\n"
           "alice:x:1026:100::/home/alice:/bin/sh\n";
    std::ofstream(g_root + "/etc/shadow") << "root:*:1:0:99999:7:::\nadmin:*:1:0:99999:7:::\n"
                                             "alice:*:1:0:99999:7:::\n";
    std::ofstream(g_root + "/etc/orbouser.conf") << "#$_@UID__INDEX@_$1026$\n";
    std::ofstream(g_root + "/usr/orbo/etc/private/smbpasswd") << "";
    setenv("ORBO_SYSROOT", g_root.c_str(), 1);
    orbo::platform::ResetForTesting();
    std::atexit([] { std::filesystem::remove_all(g_root); });
}

// Aborts so the fuzzer keeps the input, printing the offending line in brackets.
void Check(bool ok, const char* what, const std::string& line) {
    if (!ok) {
        std::fprintf(stderr, "groups_db_fuzz: %s: [%s]\n", what, line.c_str());
        std::abort();
    }
}

void CheckGroupFile() {
    std::ifstream in(g_root + "/etc/group", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A text that does not start with the next-gid marker fails here, empty text included, so
    // back() on the next line is never reached on an empty string.
    Check(text.rfind("#$_@GID__INDEX@_$", 0) == 0, "no next-gid line", text.substr(0, 40));
    Check(text.back() == '\n', "last line without its end", "");
    const std::set<std::string> accounts = {"root", "admin", "alice", "nobody"};
    // Skips the next-gid line; every later line must have exactly three colons.
    size_t start = text.find('\n') + 1;
    while (start < text.size()) {
        const size_t nl = text.find('\n', start);
        const std::string line = text.substr(start, nl - start);
        start = nl + 1;
        size_t colons = 0;
        for (char c : line) colons += c == ':';
        Check(colons == 3, "not four fields", line);
        const size_t a = line.find(':');
        Check(a > 0, "empty name", line);
        const size_t b = line.find(':', a + 1);
        const size_t c = line.find(':', b + 1);
        const std::string gid = line.substr(b + 1, c - b - 1);
        // Accepts digits and '-', so a negative gid still counts as a number.
        Check(!gid.empty() && gid.find_first_not_of("-0123456789") == std::string::npos,
              "gid not a number", line);
        std::string members = line.substr(c + 1);
        size_t m = 0;
        // An empty member field skips the loop, but an empty item between commas, as in "a,,b",
        // fails the account check.
        while (m < members.size()) {
            size_t comma = members.find(',', m);
            if (comma == std::string::npos) comma = members.size();
            Check(accounts.count(members.substr(m, comma - m)) == 1, "member is no account", line);
            m = comma + 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Setup();
    const std::string input(reinterpret_cast<const char*>(data), size);
    // With no NUL, npos takes the whole input as "/etc/group" and "/etc/group_desc" is written
    // empty.
    const size_t nul = input.find('\0');
    std::ofstream(g_root + "/etc/group", std::ios::binary | std::ios::trunc)
        << input.substr(0, nul);
    std::ofstream(g_root + "/etc/group_desc", std::ios::binary | std::ios::trunc)
        << (nul == std::string::npos ? std::string() : input.substr(nul + 1));
    // Files rewritten within one second keep their time: build afresh every time.
    if (ORBOGroupDBRebuild() != 0) return 0;
    ORBOGROUPDB* db = nullptr;
    if (ORBOGroupDBOpenFile(&db, ORBO_GROUP_DB_BASE) < 0) return 0;
    // "ghost" has no passwd line, so if the dump keeps it as a member, CheckGroupFile aborts.
    const char* members[] = {"alice", "ghost", nullptr};
    ORBOGROUP* g = nullptr;
    // Adds the group only when allocation succeeds and a positive free gid was found.
    if (ORBOGroupAlloc2(&g, "fuzzers", ORBOGroupGetFreeGid(db), members) == 0 && g->gid > 0) {
        ORBOGroupDBSet(db, nullptr, 0, g);
    }
    std::free(g);
    // Starts the walk at the first entry; the loop below runs until the cursor call returns
    // non-zero, passing the same pointer each time and freeing it once after.
    ORBOBDbCursorSetType(db->pGRPName, ORBO_BDB_CURSOR_FIRST);
    ORBOGROUP* walked = nullptr;
    while (ORBOGroupDBGetByCursor(db, &walked, ORBO_GROUP_LOCAL | ORBO_GROUP_DOMAIN, 1) == 0) {
    }
    std::free(walked);
    // The dumped file is checked only when the dump reports success.
    if (ORBOGroupDBDump(db) == 0) CheckGroupFile();
    ORBOGroupDBClose(db);
    return 0;
}
