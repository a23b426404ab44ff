// Account creation through the library against the system's own tool, on copies of the same
// account files:
//   the 2,048th account made with ORBOUserSet (locks, cache, dump of the four account files,
//     home folder, follow-up steps) vs. `useradd --prefix <copy root> -m` with a hash made in
//     the same iteration (shadow-utils: passwd, shadow and group files, home folder);
//   a batch of 100 new accounts in one ORBOUserSetMulti vs. 100 useradd runs;
//   the same on a domain member with 65,536 domain accounts besides the 2,047 local ones: one
//     new account vs. `useradd --prefix <copy> -u UID -m`, and a batch of 100 changes (new
//     descriptions and passwords) vs. the one new account.
// Between iterations (untimed) the new accounts are removed again: through the cache and a dump
// for the library, with `userdel --prefix -r` for useradd.
// Run: build/bench/sdk/bench_user_ops [--benchmark_filter=...]. Roots are made under $TMPDIR;
// the library's /tmp (its caches) is a RAM disk (/dev/shm) as on the appliance.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "oblib.h"
#include "orbo/platform.h"
#include "simboard.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// root, daemon, bin, sys, admin, guest and nobody, then generated users: 2,047 accounts.
constexpr int kGenerated = 2040;
// The domain accounts of the domain member at scale.
constexpr int kDomainAtScale = 65536;

struct Roots {
    std::string library;  // the simulated appliance
    std::string useradd;  // a copy of its passwd, shadow and group files for shadow-utils
    std::string ram;
};

// The roots of a unit with only local accounts (domain_users 0), or of a domain member with
// that many domain accounts besides them; each made once.
const Roots& UseRoots(int domain_users = 0) {
    static std::map<int, Roots> made;
    auto it = made.find(domain_users);
    if (it == made.end()) {
        Roots r;
        const char* base = std::getenv("TMPDIR");
        const std::string dir = base && *base ? base : "/tmp";
        std::string tmpl = dir + "/orbo-bench-ops-XXXXXX";
        r.library = mkdtemp(tmpl.data());
        orbo::sim::BoardSpec spec;
        spec.accounts.generated_users = kGenerated;
        if (domain_users != 0) {
            spec.accounts.security = "domain";
            spec.accounts.domain_users = domain_users;
        }
        std::string error;
        if (!orbo::sim::BuildBoard(r.library, spec, &error))
            std::fprintf(stderr, "%s\n", error.c_str());
        char ram[] = "/dev/shm/orbo-bench-ops-XXXXXX";
        if (fs::is_directory("/dev/shm") && mkdtemp(ram) != nullptr) {
            fs::remove_all(r.library + "/tmp");
            fs::create_directory_symlink(ram, r.library + "/tmp");
            r.ram = ram;
        }
        std::string copy = dir + "/orbo-bench-useradd-XXXXXX";
        r.useradd = mkdtemp(copy.data());
        fs::create_directories(r.useradd + "/etc");
        fs::create_directories(r.useradd + "/volume1/homes");
        for (const char* f : {"/etc/passwd", "/etc/shadow", "/etc/group"}) {
            fs::copy_file(r.library + f, r.useradd + f);
        }
        fs::permissions(r.useradd + "/etc/shadow", fs::perms::owner_read | fs::perms::owner_write);
        it = made.emplace(domain_users, r).first;
    }
    setenv("ORBO_SYSROOT", it->second.library.c_str(), 1);
    orbo::platform::ResetForTesting();
    return it->second;
}

void RemoveRoots() {
    for (int domain_users : {0, kDomainAtScale}) {
        const Roots& r = UseRoots(domain_users);
        fs::remove_all(r.library);
        fs::remove_all(r.useradd);
        if (!r.ram.empty()) fs::remove_all(r.ram);
    }
}

// Runs a program quietly and waits; true when it exits 0.
bool Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

std::string Name(int n) {
    return "bench" + std::to_string(n);
}

// The uid of the first new account: the one after the generated users.
constexpr int kFirstUid = 1026 + kGenerated;

// Creates accounts first..first+count-1 with useradd, each with a hash made here.
bool UserAdd(const Roots& r, int first, int count) {
    for (int n = first; n < first + count; ++n) {
        const std::string name = Name(n);
        const char* hash = SzSDKIWrapMD5Encrypt(("pw-" + name).c_str(), "");
        if (hash == nullptr ||
            !Spawn({"useradd", "--prefix", r.useradd, "-u", std::to_string(kFirstUid + n), "-m",
                    "-N", "-g", "100", "-s", "/bin/csh", "-d", "/volume1/homes/" + name, "-p", hash,
                    name})) {
            return false;
        }
    }
    return true;
}

void UserDel(const Roots& r, int first, int count) {
    for (int n = first; n < first + count; ++n) {
        Spawn({"userdel", "--prefix", r.useradd, "-r", Name(n)});
    }
}

// The library's records of accounts first..first+count-1 (free() each).
std::vector<ORBOUSER*> Records(int first, int count) {
    std::vector<ORBOUSER*> users;
    for (int n = first; n < first + count; ++n) {
        ORBOUSER* u = nullptr;
        ORBOUserAlloc(&u, Name(n).c_str(), ("pw-" + Name(n)).c_str(), -1, -1, "", "", "", 0, "",
                      ORBO_USER_LOCAL, 0);
        users.push_back(u);
    }
    return users;
}

// Takes the accounts out again through the cache, dumps, and removes their home folders.
void Remove(const Roots& r, int first, int count) {
    OBLIBFileLock(OBLIB_LOCK_PW | OBLIB_LOCK_EX | OBLIB_LOCK_NB, 10);
    ORBOUSERDB* db = UserDbOpenAndCheck();
    for (int n = first; n < first + count; ++n) {
        std::string upper = Name(n);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        ORBOUserDBDelete(db, upper.c_str());
        fs::remove_all(r.library + "/volume1/homes/" + Name(n));
    }
    ORBOUserDBDump(db);
    ORBOUserDBClose(db);
    OBLIBFileUnlock(OBLIB_LOCK_PW);
}

// One new account through ORBOUserSet on the roots of `domain_users`, taken out again between
// iterations.
void SetOneNew(benchmark::State& state, int domain_users) {
    const Roots& r = UseRoots(domain_users);
    ORBOUserDBClose(UserDbOpenAndCheck());  // warm: the caches exist and match the files
    std::vector<ORBOUSER*> users = Records(0, 1);
    for (auto _ : state) {
        if (ORBOUserSet(nullptr, users[0]) != 0) state.SkipWithError("ORBOUserSet failed");
        state.PauseTiming();
        Remove(r, 0, 1);
        state.ResumeTiming();
    }
    for (ORBOUSER* u : users) std::free(u);
}

void BM_UserSet2048th(benchmark::State& state) {
    SetOneNew(state, 0);
}
BENCHMARK(BM_UserSet2048th)->Unit(benchmark::kMillisecond);

void BM_UserAdd2048th(benchmark::State& state) {
    const Roots& r = UseRoots();
    for (auto _ : state) {
        if (!UserAdd(r, 0, 1)) state.SkipWithError("useradd failed");
        state.PauseTiming();
        UserDel(r, 0, 1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UserAdd2048th)->Unit(benchmark::kMillisecond);

constexpr int kBatch = 100;

void BM_UserSetMultiBatch100(benchmark::State& state) {
    const Roots& r = UseRoots();
    ORBOUserDBClose(UserDbOpenAndCheck());
    std::vector<ORBOUSER*> users = Records(1, kBatch);
    std::vector<const char*> old_names(kBatch, nullptr);
    for (auto _ : state) {
        if (ORBOUserSetMulti(old_names.data(), users.data(), kBatch) != 0) {
            state.SkipWithError("ORBOUserSetMulti failed");
        }
        state.PauseTiming();
        Remove(r, 1, kBatch);
        state.ResumeTiming();
    }
    for (ORBOUSER* u : users) std::free(u);
}
BENCHMARK(BM_UserSetMultiBatch100)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UserAddRuns100(benchmark::State& state) {
    const Roots& r = UseRoots();
    for (auto _ : state) {
        if (!UserAdd(r, 1, kBatch)) state.SkipWithError("useradd failed");
        state.PauseTiming();
        UserDel(r, 1, kBatch);
        state.ResumeTiming();
    }
}
// One iteration a repetition: its 100 useradd runs (and the 100 userdel runs after them) take
// about 20 s.
BENCHMARK(BM_UserAddRuns100)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same on a domain member with 65,536 domain accounts: one new local account through
// ORBOUserSet vs. useradd on a copy of the same files; a batch of 100 through ORBOUserSetMulti
// against the one account.
void BM_UserSetAtScale(benchmark::State& state) {
    SetOneNew(state, kDomainAtScale);
}
BENCHMARK(BM_UserSetAtScale)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_UseraddAtScale(benchmark::State& state) {
    const Roots& r = UseRoots(kDomainAtScale);
    for (auto _ : state) {
        if (!UserAdd(r, 0, 1)) state.SkipWithError("useradd failed");
        state.PauseTiming();
        UserDel(r, 0, 1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UseraddAtScale)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_UserSetMulti100AtScale(benchmark::State& state) {
    UseRoots(kDomainAtScale);
    ORBOUserDBClose(UserDbOpenAndCheck());
    // 100 changes of existing accounts: a new description and password each time. (The uid
    // range holds 2,049 ids: the member's 2,047 local accounts leave room for one new account,
    // not for a hundred.)
    std::vector<std::string> names;
    for (int i = 0; i < kBatch; ++i) names.push_back(orbo::sim::GeneratedUserName(1 + i * 20));
    std::vector<const char*> old_names;
    for (const std::string& n : names) old_names.push_back(n.c_str());
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ORBOUSER*> users;
        for (const std::string& n : names) {
            ORBOUSER* u = nullptr;
            if (ORBOUserGet(n.c_str(), &u) != 0) state.SkipWithError("ORBOUserGet failed");
            const std::string gecos = "Changed " + std::to_string(++round);
            ORBOUSER* changed = nullptr;
            ORBOUserAlloc(&changed, u->szName, ("pw-" + gecos).c_str(), u->uid, u->gid,
                          gecos.c_str(), u->szHome, u->szShell, u->expire, u->szMail, u->userType,
                          u->privilege);
            std::free(u);
            users.push_back(changed);
        }
        state.ResumeTiming();
        if (ORBOUserSetMulti(old_names.data(), users.data(), kBatch) != 0) {
            state.SkipWithError("ORBOUserSetMulti failed");
        }
        for (ORBOUSER* u : users) std::free(u);
    }
}
BENCHMARK(BM_UserSetMulti100AtScale)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveRoots();
    return 0;
}
