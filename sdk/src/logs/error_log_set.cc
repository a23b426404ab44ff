// OBLIBErrorLogSet: appends one line of text to a text log.
#include <unistd.h>
#include <cstdio>
#include <string>

#include "base/error.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "orbo_log.h"

extern "C" int OBLIBErrorLogSet(const char* szPath, const char* szText) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        if (szPath == nullptr || szText == nullptr) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        orbo::sdk::UniqueFile f(std::fopen(orbo::sdk::RealPath(szPath).c_str(), "ae"));
        if (!f) {
            OBLIB_SET_ERROR(ERR_OPEN_FAILED);
            return -1;
        }
        // The line goes out in one write, so concurrent appenders never interleave inside it.
        std::string line(szText);
        line += '\n';
        std::setvbuf(f.get(), nullptr, _IOFBF, line.size());
        bool ok = std::fwrite(line.data(), 1, line.size(), f.get()) == line.size() &&
                  std::fflush(f.get()) == 0 && fsync(fileno(f.get())) == 0;
        if (!f.close()) ok = false;
        if (!ok) {
            OBLIB_SET_ERROR(ERR_WRITE_FAILED);
            return -1;
        }
        return 0;
    });
}
