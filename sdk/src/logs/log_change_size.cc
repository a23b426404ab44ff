// ORBOLogChangeSize: compacts a class's default event log to a new maximum size.
#include "base/error.h"
#include "base/path.h"
#include "logs/internal/event_log.h"
#include "logs/internal/event_log_conf.h"
#include "orbo/platform.h"
#include "orbo_log.h"

#include <sys/stat.h>

extern "C" int ORBOLogChangeSize(int newSize, int logClass) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        namespace ev = orbo::sdk::eventlog;
        // Null for unknown classes, since a size change then has no file to compact.
        const char* file = ev::SizeChangeFile(logClass);
        if (file == nullptr) {
            orbo::platform::Logf(orbo::platform::kLogErr, "logclass error!");
            return -1;
        }
        bool missing = false;
        // The size is clamped first, so a negative or tiny newSize becomes kMinLogSize. A missing
        // file sets `missing` but still yields CompactRing's result, and it is logged only at
        // debug level.
        const int rc =
            ev::CompactRing(orbo::sdk::RealPath(file), ev::ClampLogSize(newSize), &missing);
        if (missing) {
            orbo::platform::Logf(orbo::platform::kLogDebug,
                                 "ORBOLogChangeSize : logfile %s not existed", file);
        }
        return rc;
    });
}
