// The library's last-error record: code, place, and the call stack at the time of recording.
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>

#include "base/error.h"
#include "oblib_error.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"

namespace {

constexpr int kMaxFrames = 64;

struct LastError {
    int code = 0;
    const char* file = nullptr;
    int line = 0;
    void* frames[kMaxFrames] = {};
    int frame_count = 0;
    char** frame_text = nullptr;
};

LastError g_last;

void Record(int code, const char* file, int line) {
    g_last.file = file;
    g_last.line = line;
    g_last.code = code & 0xFFFF;
    if (g_last.frame_text != nullptr) {
        std::free(g_last.frame_text);
        g_last.frame_text = nullptr;
    }
    int n = backtrace(g_last.frames, kMaxFrames);
    g_last.frame_count = n < 0 ? 0 : n;
    if (g_last.frame_count > 0) {
        g_last.frame_text = backtrace_symbols(g_last.frames, g_last.frame_count);
    }
}

}  // namespace

// Recording and reading the record allocate nothing (the stack text comes from malloc inside
// backtrace_symbols, and its failure leaves the text null), so only the dump needs the guard.
extern "C" {

void OBLIBLastErrorSet(int code, const char* file, int line) { Record(code, file, line); }

void OBLIBLastErrorSetCode(int code) { Record(code, nullptr, 0); }

int OBLIBLastErrorGet(void) { return g_last.code; }

const char* OBLIBLastErrorFile(void) { return g_last.file; }

int OBLIBLastErrorLine(void) { return g_last.line; }

int OBLIBLastErrorFrameCount(void) { return g_last.frame_count; }

void OBLIBLastErrorBacktraceDump(void) {
    orbo::sdk::Guarded([&] {
        if (g_last.frame_text == nullptr) return;
        std::string console = orbo::sysroot::Resolve("/dev/console");
        if (FILE* f = std::fopen(console.c_str(), "w")) {
            for (int i = 0; i < g_last.frame_count; ++i) {
                std::fprintf(f, "%s\n", g_last.frame_text[i]);
            }
            std::fclose(f);
        }
        for (int i = 0; i < g_last.frame_count; ++i) {
            orbo::platform::Logf(orbo::platform::kLogErr, "%s\n", g_last.frame_text[i]);
        }
    });
}

void OBLIBLastErrorBacktracePrint(void) {
    if (g_last.frame_text == nullptr) return;
    for (int i = 0; i < g_last.frame_count; ++i) std::printf("%s\n", g_last.frame_text[i]);
}

void OBLIBLastErrorBacktraceFree(void) {
    std::free(g_last.frame_text);
    g_last.frame_text = nullptr;
}

}  // extern "C"
