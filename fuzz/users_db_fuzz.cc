// Fuzz target for building the user caches from arbitrary account files: the input is split at
// NUL bytes into "/etc/passwd", "/etc/shadow", "/etc/orbouser.conf" and the SMB password file.
// Nothing may crash or hang; when the build succeeds, a change and a dump follow, and every
// line the dump writes has the field count and form of its file.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "oblib.h"

using orbo::fuzz::ReadAll;

namespace {

// The fuzz root, made with the settings and SMB configuration the user database reads.
const std::string& Root() {
    static const std::string& root = [] () -> const std::string& {
        const std::string& r = orbo::fuzz::SystemRoot(
            "user", {"/etc", "/etc.defaults", "/tmp", "/usr/orbo/etc/private"});
        std::ofstream(r + "/etc/orboinfo.conf") << "codepage=\"enu\"\nrunsamba=\"yes\"\n";
        std::ofstream(r + "/usr/orbo/etc/smb.conf") << "[global]\nworkgroup=W\nsecurity=user\n";
        return r;
    }();
    return root;
}

void Check(bool ok, const char* what, const std::string& line) {
    if (!ok) {
        std::fprintf(stderr, "users_db_fuzz: %s: [%s]\n", what, line.c_str());
        std::abort();
    }
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == ':')
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

bool Number(const std::string& s) {
    size_t i = !s.empty() && s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// Every line of a dumped file: whole (ends with its line end) and of its file's form.
void CheckFile(const char* path, size_t fields, size_t header_lines) {
    const std::string text = ReadAll(Root() + path);
    Check(text.empty() || text.back() == '\n', "last line without its end", path);
    size_t start = 0;
    for (size_t n = 0; start < text.size(); ++n) {
        const size_t nl = text.find('\n', start);
        const std::string line = text.substr(start, nl - start);
        start = nl + 1;
        if (n < header_lines) continue;
        const auto f = Fields(line);
        Check(f.size() == fields, "wrong field count", line);
        Check(!f[0].empty(), "empty name", line);
        if (fields == 7 && std::string(path) == "/etc/passwd") {
            Check(Number(f[2]) && Number(f[3]), "uid or gid not a number", line);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Root();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const char* files[4] = {"/etc/passwd", "/etc/shadow", "/etc/orbouser.conf",
                            "/usr/orbo/etc/private/smbpasswd"};
    size_t start = 0;
    for (const char* f : files) {
        const size_t nul = input.find('\0', start);
        std::ofstream(Root() + f, std::ios::binary | std::ios::trunc)
            << input.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
        start = nul == std::string::npos ? input.size() : nul + 1;
    }
    // Files rewritten within one second keep their time: build afresh every time.
    if (ORBOUserDBRebuild() != 0) return 0;
    ORBOUSERDB* db = nullptr;
    if (ORBOUserDBOpenFile(&db, ORBO_USER_DB_BASE) < 0) return 0;
    ORBOUSER* u = nullptr;
    ORBOUserAlloc(&u, "fuzzer", "pw", 2000, 100, "a: b", "", "", 0, "", ORBO_USER_LOCAL, 1);
    ORBOUserDBSet(db, nullptr, 0, u);
    std::free(u);
    OBLIBSzList* list = PslOBLIBSzListAlloc(0);
    ORBOUserGetFreeUid(db);
    if (ORBOUserDBDump(db) == 0) {
        CheckFile("/etc/passwd", 7, 0);
        CheckFile("/etc/shadow", 9, 0);
        CheckFile("/etc/orbouser.conf", 3, 2);
        CheckFile("/usr/orbo/etc/private/smbpasswd", 7, 0);
    }
    OBLIBSzListFree(list);
    ORBOUserDBClose(db);
    return 0;
}
