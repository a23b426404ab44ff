// The check of a signed 16 MiB package (VERSION, three images and hda1.tgz: MANIFEST.sig, the
// Ed25519 signature, the listing, and SHA-256 of every file read from the folder) against
// hashing the same files:
//   BM_PackageCheck      ORBOPackageCheck on a keyed unit,
//   BM_OpensslDgst       the command `openssl dgst -sha256` over the same files, run in the loop
//                        (the baseline: its time includes starting the program),
//   BM_EvpSha256Floor    the same files read and hashed through EVP in this process, with no
//                        check at all (the floor: what reading and hashing cost by themselves).
// The files stay in the page cache after the first iteration, so all three measure hashing.
// Run: build/bench/sdk/bench_package. The root is a temporary folder under $TMPDIR (default
// /tmp).
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "orbo/platform.h"
#include "orbo_package.h"
#include "package_signing.h"

namespace {

std::string g_root;
std::string g_pkg;
std::vector<std::string> g_files;  // real paths of the package's files
int64_t g_bytes = 0;

void WriteFile(const std::string& path, size_t size, unsigned seed) {
    std::string content(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : content) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// A 16 MiB package signed by a key of the unit's keyring.
bool MakePackage() {
    g_pkg = g_root + "/volume1/upd@te";
    std::filesystem::create_directories(g_pkg);
    std::filesystem::create_directories(g_root + "/etc.defaults/orbo/keys");
    FILE* v = std::fopen((g_pkg + "/VERSION").c_str(), "w");
    std::fputs("majorversion=\"2\"\nbuildnumber=\"1234\"\nunique=\"orbo_x86_DS107\"\n", v);
    std::fclose(v);
    const std::pair<const char*, size_t> images[] = {{"zImage", 2u << 20},
                                                     {"rd.gz", 5u << 20},
                                                     {"RedBoot Config", 64u << 10},
                                                     {"hda1.tgz", (9u << 20) - (64u << 10)}};
    unsigned seed = 1;
    for (const auto& [name, size] : images) WriteFile(g_pkg + "/" + name, size, seed++);
    std::string id, error;
    const std::string key = g_root + "/release";
    if (!orbo::sign::GenerateKey(key, &id, &error) ||
        !orbo::sign::SignPackage(g_pkg, key, false, &id, &error)) {
        std::fprintf(stderr, "bench_package: %s\n", error.c_str());
        return false;
    }
    std::filesystem::copy_file(key + ".pub", g_root + "/etc.defaults/orbo/keys/release.pub");
    for (const auto& e : std::filesystem::directory_iterator(g_pkg)) {
        const std::string name = e.path().filename().string();
        if (name == "MANIFEST" || name == "MANIFEST.sig") continue;
        g_files.push_back(e.path().string());
        g_bytes += static_cast<int64_t>(e.file_size());
    }
    return true;
}

void BM_PackageCheck(benchmark::State& state) {
    for (auto _ : state) {
        ORBOPACKAGE* p = nullptr;
        if (ORBOPackageCheck(g_pkg.c_str(), &p) != ORBO_PACKAGE_OK) state.SkipWithError("refused");
        ORBOPackageFree(p);
    }
    state.SetBytesProcessed(state.iterations() * g_bytes);
}
BENCHMARK(BM_PackageCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslDgst(benchmark::State& state) {
    std::string command = "openssl dgst -sha256";
    for (const std::string& f : g_files) command += " '" + f + "'";
    command += " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("openssl dgst failed");
    }
    state.SetBytesProcessed(state.iterations() * g_bytes);
}
BENCHMARK(BM_OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EvpSha256Floor(benchmark::State& state) {
    std::vector<unsigned char> buf(256 * 1024);
    for (auto _ : state) {
        for (const std::string& f : g_files) {
            const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
            for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0;) {
                EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
            }
            unsigned char digest[32];
            EVP_DigestFinal_ex(ctx, digest, nullptr);
            benchmark::DoNotOptimize(digest);
            EVP_MD_CTX_free(ctx);
            close(fd);
        }
    }
    state.SetBytesProcessed(state.iterations() * g_bytes);
}
BENCHMARK(BM_EvpSha256Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orbo-bench-package-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    g_root = tmpl;
    setenv("ORBO_SYSROOT", g_root.c_str(), 1);
    orbo::platform::ResetForTesting();
    int rc = 1;
    if (MakePackage()) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rc = 0;
    }
    std::filesystem::remove_all(g_root);
    return rc;
}
