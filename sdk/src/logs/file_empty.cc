// OBLIBFileEmpty: empties a file.
#include <unistd.h>
#include <cstdio>

#include "base/error.h"
#include "base/path.h"
#include "orbo_log.h"

// Truncates the file by opening it for writing; a null path or failed open returns 0, otherwise
// fclose's result.
extern "C" int OBLIBFileEmpty(const char* szPath) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (szPath == nullptr) return 0;
        FILE* f = std::fopen(orbo::sdk::RealPath(szPath).c_str(), "we");
        if (f == nullptr) return 0;
        std::fflush(f);
        fsync(fileno(f));
        return std::fclose(f);
    });
}
