// The user database against what a program does without it, and against its I/O floor:
//   a lookup by name as callers make it (shared lock, open and check, ORBOUserDBGet, close) on
//     a warm cache, vs. a scan of the same /etc/passwd with fgetpwent, at 256 and 2,048 accounts;
//   the dump of 2,048 accounts vs. writing the same four files with temp file + fsync + rename;
//   a full rebuild of the caches from 2,048 accounts vs. the Berkeley DB work inside it alone
//     (the same records put into five fresh B-tree files), which gives its share.
// Run: build/bench/sdk/bench_user_db [--benchmark_filter=...]; the dump and its floor share the
// disk with everything else on the machine, so compare them interleaved:
//   --benchmark_filter=Dump --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// Roots are made under $TMPDIR;
// their /tmp (where the caches live) is a RAM disk (/dev/shm) as on the appliance.
#include <db_185.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "oblib.h"
#include "orbo/platform.h"
#include "simboard.h"

namespace {

namespace fs = std::filesystem;

std::map<int, std::string> g_roots;
std::vector<std::string> g_ram_dirs;

// A simulated appliance with `users` generated accounts, made once, chosen as the root.
const std::string& UseRoot(int users) {
    auto it = g_roots.find(users);
    if (it == g_roots.end()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orbo-bench-users-XXXXXX";
        std::string root = mkdtemp(tmpl.data());
        orbo::sim::BoardSpec spec;
        spec.accounts.generated_users = users;
        std::string error;
        if (!orbo::sim::BuildBoard(root, spec, &error)) std::fprintf(stderr, "%s\n", error.c_str());
        char ram[] = "/dev/shm/orbo-bench-tmp-XXXXXX";
        if (fs::is_directory("/dev/shm") && mkdtemp(ram) != nullptr) {
            fs::remove_all(root + "/tmp");
            fs::create_directory_symlink(ram, root + "/tmp");
            g_ram_dirs.push_back(ram);
        }
        it = g_roots.emplace(users, root).first;
    }
    setenv("ORBO_SYSROOT", it->second.c_str(), 1);
    orbo::platform::ResetForTesting();
    return it->second;
}

std::string UpperName(int n) {
    std::string s = orbo::sim::GeneratedUserName(n);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void BM_LookupByName(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    UseRoot(users);
    ORBOUserDBClose(UserDbOpenAndCheck());  // warm: the caches exist and match the files
    const std::string upper = UpperName(users / 2);
    ORBOUSER* user = nullptr;
    for (auto _ : state) {
        OBLIBFileLock(OBLIB_LOCK_PW | OBLIB_LOCK_SH | OBLIB_LOCK_NB, 10);
        ORBOUSERDB* db = UserDbOpenAndCheck();
        if (db == nullptr || ORBOUserDBGet(db, upper.c_str(), &user) != 0) {
            state.SkipWithError("lookup failed");
        }
        ORBOUserDBClose(db);
        OBLIBFileUnlock(OBLIB_LOCK_PW);
    }
    std::free(user);
}
BENCHMARK(BM_LookupByName)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);

// What a program does without the cache: read /etc/passwd until the name turns up.
void BM_ScanPasswd(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    const std::string passwd = UseRoot(users) + "/etc/passwd";
    const std::string name = orbo::sim::GeneratedUserName(users / 2);
    for (auto _ : state) {
        FILE* f = std::fopen(passwd.c_str(), "re");
        bool found = false;
        while (struct passwd* pw = fgetpwent(f)) {
            if (std::strcmp(pw->pw_name, name.c_str()) == 0) {
                found = true;
                break;
            }
        }
        std::fclose(f);
        if (!found) state.SkipWithError("not found");
    }
}
BENCHMARK(BM_ScanPasswd)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_Dump(benchmark::State& state) {
    UseRoot(2048);
    ORBOUserDBClose(UserDbOpenAndCheck());
    for (auto _ : state) {
        OBLIBFileLock(OBLIB_LOCK_PW | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 10);
        ORBOUSERDB* db = UserDbOpenAndCheck();
        if (db == nullptr || ORBOUserDBDump(db) != 0) state.SkipWithError("dump failed");
        ORBOUserDBClose(db);
        OBLIBFileUnlock(OBLIB_LOCK_PW);
    }
}
BENCHMARK(BM_Dump)->Unit(benchmark::kMillisecond);

// The floor of the dump: the same four files written with temp file + fsync + rename.
void BM_DumpFloor(benchmark::State& state) {
    const std::string root = UseRoot(2048);
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* f :
         {"/etc/passwd", "/etc/shadow", "/etc/orbouser.conf", "/usr/orbo/etc/private/smbpasswd"}) {
        std::ifstream in(root + f, std::ios::binary);
        files.emplace_back(root + f, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    for (auto _ : state) {
        for (const auto& [path, text] : files) {
            const std::string tmp = path + ".floor";
            const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 ||
                write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
                fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
                state.SkipWithError("write failed");
            }
        }
    }
}
BENCHMARK(BM_DumpFloor)->Unit(benchmark::kMillisecond);

void BM_Rebuild(benchmark::State& state) {
    UseRoot(2048);
    for (auto _ : state) {
        if (ORBOUserDBRebuild() != 0) state.SkipWithError("rebuild failed");
    }
}
BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond);

// The Berkeley DB part of a rebuild: every record of the five live caches put into five fresh
// B-tree files, which are then closed.
void BM_RebuildBdbOnly(benchmark::State& state) {
    const std::string root = UseRoot(2048);
    ORBOUserDBClose(UserDbOpenAndCheck());
    const char* suffixes[] = {".name.0844", ".misc.0844", ".shadow.0844", ".smb.0844", ".uid.0844"};
    std::vector<std::vector<std::pair<std::string, std::string>>> records(5);
    for (int i = 0; i < 5; ++i) {
        const std::string path = root + "/tmp/.db.user" + suffixes[i];
        DB* db = dbopen(path.c_str(), O_RDONLY, 0, DB_BTREE, nullptr);
        DBT k{}, v{};
        for (unsigned flag = R_FIRST; db && db->seq(db, &k, &v, flag) == 0; flag = R_NEXT) {
            records[i].emplace_back(std::string(static_cast<char*>(k.data), k.size),
                                    std::string(static_cast<char*>(v.data), v.size));
        }
        if (db) db->close(db);
    }
    const std::string dir = root + "/tmp/bdb-only";
    fs::create_directories(dir);
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            const std::string path = dir + suffixes[i];
            unlink(path.c_str());
            BTREEINFO info{};
            info.flags = R_DUP;
            DB* db =
                dbopen(path.c_str(), O_RDWR | O_CREAT, 0644, DB_BTREE, i == 4 ? &info : nullptr);
            for (auto& [key, value] : records[i]) {
                DBT k{key.data(), key.size()};
                DBT v{value.data(), value.size()};
                db->put(db, &k, &v, 0);
            }
            db->close(db);
        }
    }
}
BENCHMARK(BM_RebuildBdbOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [n, root] : g_roots) fs::remove_all(root);
    for (const std::string& dir : g_ram_dirs) fs::remove_all(dir);
    return 0;
}
