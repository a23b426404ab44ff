// Test support: temporary system roots.
#include "temp_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orbo/platform.h"

namespace fs = std::filesystem;

namespace orbo::test {

// Reads in binary mode so bytes come back unchanged; a file that cannot be opened gives "", just
// as an empty file does.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The parent folders are made first so a write deep inside a fresh root works, and trunc drops any
// earlier content.
void WriteFile(const std::string& path, std::string_view content, int mode) {
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    // The inner scope closes the stream before chmod runs. chmod applies the mode exactly as
    // given, because umask does not affect it.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

TempRoot::TempRoot() {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and not empty. mkdtemp fills in the six X's in place,
    // giving something like /tmp/orbo-root-ab12Cd.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orbo-root-XXXXXX";
    char* made = mkdtemp(tmpl.data());
    // On failure dir_ stays empty, so the test is marked failed, ORBO_SYSROOT is not pointed
    // anywhere, and the destructor has no tree to remove.
    if (made == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    dir_ = made;
    // The folders every appliance has.
    for (const char* d : {"/etc", "/tmp", "/var/log"}) fs::create_directories(dir_ + d);
    // The earlier value is kept so that the destructor can restore it rather than unset it.
    if (const char* old = std::getenv("ORBO_SYSROOT")) {
        had_root_ = true;
        saved_root_ = old;
    }
    setenv("ORBO_SYSROOT", dir_.c_str(), 1);
    platform::ResetForTesting();
}

// The steps run in reverse: first the previous ORBO_SYSROOT (or none), then a platform reset so
// later code stops using this root, then removal. The error_code form of remove_all keeps a failed
// removal from throwing out of a destructor.
TempRoot::~TempRoot() {
    if (had_root_) setenv("ORBO_SYSROOT", saved_root_.c_str(), 1);
    else unsetenv("ORBO_SYSROOT");
    platform::ResetForTesting();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// This is plain concatenation, so appliance paths are expected to start with '/'. For example,
// "/tmp/orbo-root-x" and "/etc/VERSION" give "/tmp/orbo-root-x/etc/VERSION".
std::string TempRoot::Path(std::string_view appliance_path) const {
    return dir_ + std::string(appliance_path);
}

void TempRoot::Write(std::string_view appliance_path, std::string_view content, int mode) const {
    WriteFile(Path(appliance_path), content, mode);
}

std::string TempRoot::Read(std::string_view appliance_path) const {
    return ReadFile(Path(appliance_path));
}

bool TempRoot::Exists(std::string_view appliance_path) const {
    // symlink_status does not follow links, so a dangling symlink still counts as existing.
    return fs::exists(fs::symlink_status(Path(appliance_path)));
}

}  // namespace orbo::test
