// ORBOLogConfWrite: writes the default event-log configuration.
#include "base/error.h"
#include "base/path.h"
#include "files/file_rewrite.h"
#include "logs/internal/event_log_conf.h"
#include "orbo_log.h"

extern "C" int ORBOLogConfWrite(void) {
    return orbo::sdk::Guarded(-1, [&]() -> int {
        // Replaced as a whole, so a reader never sees half of the defaults.
        orbo::sdk::FileRewrite rw(orbo::sdk::RealPath(ORBO_LOG_CONF));
        int code = rw.OpenSource();
        if (code == 0)
            code = rw.CreateTemp();
        else
            code = rw.CreateTempForNewFile();
        if (code == 0) code = rw.Write(orbo::sdk::eventlog::DefaultConf());
        if (code == 0) code = rw.Commit();
        if (code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return 0;
    });
}
