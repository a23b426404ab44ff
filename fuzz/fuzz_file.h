// Fuzz support: one scratch file in a private temporary folder, written and read whole.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace orbo::fuzz {

class ScratchFile {
  public:
    ScratchFile() {
        // Paths are taken inside the system root; the fuzzers work under the real root.
        unsetenv("ORBO_SYSROOT");
        char tmpl[] = "/tmp/orbo-fuzz-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        dir_ = tmpl;
        path_ = dir_ + "/file.conf";
    }
    ~ScratchFile() {
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const char* path() const { return path_.c_str(); }
    void Write(std::string_view content) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    std::string Read() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    std::string dir_;
    std::string path_;
};

// Takes bytes up to the next "\n" (or all) off the front of `data`.
inline std::string_view TakeField(std::string_view* data) {
    const size_t nl = data->find('\n');
    std::string_view field = data->substr(0, nl);
    data->remove_prefix(nl == std::string_view::npos ? data->size() : nl + 1);
    return field;
}

// A C string of a field (cut at its first zero byte, as the C interface sees it).
inline std::string CString(std::string_view field) {
    return std::string(field.substr(0, field.find('\0')));
}

// Fails the run loudly (a crash the fuzzer and the replay driver both report).
#define FUZZ_CHECK(cond)                                                                 \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "%s:%d check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

}  // namespace orbo::fuzz
