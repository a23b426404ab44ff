// The user database against what a program does without it, and against its I/O floor
// (bench/run holds the targets):
//   a lookup by name through ORBOUserGet on a warm cache (the handle kept between calls) vs. a
//     scan of the same /etc/passwd with fgetpwent, at 256 and 2,048 accounts, with the system
//     calls of one lookup as the counter "syscalls";
//   the same lookup of local and of domain names on a domain member with 2,047 local and
//     65,536 domain accounts, against the lookup at 256 accounts (flat: the same cost);
//   the dump of 2,048 accounts vs. writing the same four files with temp file + fsync + rename;
//   a full rebuild of the caches of that domain member vs. the Berkeley DB work inside it alone
//     (the same records put into five fresh B-tree files).
// Run: build/bench/sdk/bench_users_db [--benchmark_filter=...]; compare interleaved:
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// Roots are made under $TMPDIR; their /tmp (where the caches live) is a RAM disk (/dev/shm) as
// on the appliance.
#include <db_185.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/syscall.h>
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

// Local accounts of the roots at scale: root, the system accounts, admin and guest, then
// generated users: 2,047 in all.
constexpr int kLocalAtScale = 2040;
constexpr int kDomainAtScale = 65536;

std::map<std::pair<int, int>, std::string> g_roots;
std::vector<std::string> g_ram_dirs;

// A simulated appliance with `users` generated accounts (and, when `domain_users` is not 0, a
// domain member with that many domain accounts), made once, chosen as the root.
const std::string& UseRoot(int users, int domain_users = 0) {
    auto it = g_roots.find({users, domain_users});
    if (it == g_roots.end()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orbo-bench-users-XXXXXX";
        std::string root = mkdtemp(tmpl.data());
        orbo::sim::BoardSpec spec;
        spec.accounts.generated_users = users;
        if (domain_users != 0) {
            spec.accounts.security = "domain";
            spec.accounts.domain_users = domain_users;
        }
        std::string error;
        if (!orbo::sim::BuildBoard(root, spec, &error)) std::fprintf(stderr, "%s\n", error.c_str());
        char ram[] = "/dev/shm/orbo-bench-tmp-XXXXXX";
        if (fs::is_directory("/dev/shm") && mkdtemp(ram) != nullptr) {
            fs::remove_all(root + "/tmp");
            fs::create_directory_symlink(ram, root + "/tmp");
            g_ram_dirs.push_back(ram);
        }
        it = g_roots.emplace(std::make_pair(users, domain_users), root).first;
    }
    setenv("ORBO_SYSROOT", it->second.c_str(), 1);
    orbo::platform::ResetForTesting();
    return it->second;
}

// Counts this thread's system calls through the kernel's raw_syscalls:sys_enter tracepoint
// (needs tracefs and the right to trace: root here). ok() is false where that is not given.
class SyscallCount {
  public:
    SyscallCount() {
        const char* const dirs[] = {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"};
        std::string id_path = std::string(dirs[0]) + "/events/raw_syscalls/sys_enter/id";
        if (access(id_path.c_str(), R_OK) != 0 && geteuid() == 0) {
            mount("nodev", dirs[0], "tracefs", 0, nullptr);  // as perf does
        }
        long id = -1;
        for (const char* dir : dirs) {
            std::ifstream in(std::string(dir) + "/events/raw_syscalls/sys_enter/id");
            if (in >> id) break;
        }
        if (id < 0) return;
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof attr;
        attr.config = static_cast<unsigned long long>(id);
        attr.disabled = 1;
        attr.exclude_kernel = 0;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~SyscallCount() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // The system calls `work` makes (without the counter's own).
    template <class Work>
    long long Of(Work work) {
        ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
        ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
        work();
        ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
        long long n = 0;
        if (read(fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) return -1;
        return n - 1;  // the disabling ioctl
    }

  private:
    int fd_ = -1;
};

// Lookups through ORBOUserGet, one name after another of `names`, on a warm cache: looked up
// once, then (the cache files having been still for a second, so that the handle is kept)
// again. The system calls of one lookup go into the counter "syscalls".
void LookUp(benchmark::State& state, const std::vector<std::string>& names) {
    ORBOUSER* user = nullptr;
    auto get = [&](const std::string& name) {
        if (ORBOUserGet(name.c_str(), &user) != 0) state.SkipWithError("lookup failed");
    };
    for (const std::string& name : names) get(name);
    sleep(1);
    usleep(100000);
    for (const std::string& name : names) get(name);
    {
        // Gone before the timed loop: while the tracepoint's event exists, every system call of
        // the thread takes the kernel's slower traced path.
        SyscallCount count;
        if (count.ok()) {
            const long long calls = count.Of([&] {
                for (const std::string& name : names) get(name);
            });
            state.counters["syscalls"] =
                static_cast<double>(calls) / static_cast<double>(names.size());
        }
    }
    size_t i = 0;
    for (auto _ : state) {
        get(names[i]);
        if (++i == names.size()) i = 0;
    }
    std::free(user);
}

// 64 names spread over the generated ones.
std::vector<std::string> Spread(int count, std::string (*name)(int), int first = 1) {
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i) names.push_back(name(first + (i * 7919) % count));
    return names;
}

void BM_UserGet(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    UseRoot(users);
    LookUp(state, Spread(users, orbo::sim::GeneratedUserName));
}
BENCHMARK(BM_UserGet)->Arg(256)->Arg(2048)->Unit(benchmark::kMicrosecond);

// The same lookups on a domain member at scale: local names, or domain names.
void BM_UserGetAtScale(benchmark::State& state, bool domain) {
    UseRoot(kLocalAtScale, kDomainAtScale);
    LookUp(state, domain ? Spread(kDomainAtScale - 2, orbo::sim::GeneratedDomainUserName, 3)
                         : Spread(kLocalAtScale, orbo::sim::GeneratedUserName));
}
BENCHMARK_CAPTURE(BM_UserGetAtScale, local, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UserGetAtScale, domain, true)->Unit(benchmark::kMicrosecond);

// What a program does without the cache: read /etc/passwd until the name turns up.
void BM_ScanPasswd(benchmark::State& state) {
    const int users = static_cast<int>(state.range(0));
    const std::string passwd = UseRoot(users) + "/etc/passwd";
    const std::vector<std::string> names = Spread(users, orbo::sim::GeneratedUserName);
    size_t i = 0;
    for (auto _ : state) {
        const std::string& name = names[i];
        if (++i == names.size()) i = 0;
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

void BM_RebuildAtScale(benchmark::State& state) {
    UseRoot(kLocalAtScale, kDomainAtScale);
    for (auto _ : state) {
        if (ORBOUserDBRebuild() != 0) state.SkipWithError("rebuild failed");
    }
}
BENCHMARK(BM_RebuildAtScale)->Unit(benchmark::kMillisecond);

// The Berkeley DB part of a rebuild: every record of the five live caches of the current root
// put into five fresh B-tree files, which are then closed.
void RebuildBdbOnly(benchmark::State& state, const std::string& root) {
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

void BM_RebuildBdbOnly(benchmark::State& state) {
    RebuildBdbOnly(state, UseRoot(2048));
}
BENCHMARK(BM_RebuildBdbOnly)->Unit(benchmark::kMillisecond);

void BM_RebuildBdbOnlyAtScale(benchmark::State& state) {
    RebuildBdbOnly(state, UseRoot(kLocalAtScale, kDomainAtScale));
}
BENCHMARK(BM_RebuildBdbOnlyAtScale)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [n, root] : g_roots) fs::remove_all(root);
    for (const std::string& dir : g_ram_dirs) fs::remove_all(dir);
    return 0;
}
