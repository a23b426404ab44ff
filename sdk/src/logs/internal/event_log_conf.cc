// Internal: the event-log classes and the default configuration.
#include "logs/internal/event_log_conf.h"

#include <string_view>

#include "orbo_log.h"

namespace orbo::sdk::eventlog {
namespace {

// One row per class the writer serves: SYS and MAN share the same keys, file and missing-size
// default, and no row has class 4, so FindClass gives null for it.
constexpr ClassRow kClasses[] = {
    {ORBO_LOG_CLASS_SYS, "syslogfile", "syslogfilesize_MAX", "/var/log/orbosys.log",
     ORBO_LOG_SYS_DEFAULT_SIZE},
    {ORBO_LOG_CLASS_MAN, "syslogfile", "syslogfilesize_MAX", "/var/log/orbosys.log",
     ORBO_LOG_SYS_DEFAULT_SIZE},
    {ORBO_LOG_CLASS_CONN, "connlogfile", "connlogfilesize_MAX", "/var/log/orboconn.log",
     ORBO_LOG_DEFAULT_SIZE},
    {ORBO_LOG_CLASS_BKP, "bkplogfile", "bkplogfilesize_MAX", "/var/log/orbobackup.log",
     ORBO_LOG_DEFAULT_SIZE},
    {ORBO_LOG_CLASS_COPY, "copylogfile", "copylogfilesize_MAX", "/var/log/orbocopy.log",
     ORBO_LOG_DEFAULT_SIZE},
    {ORBO_LOG_CLASS_NETBKP, "netbkplogfile", "netbkplogfilesize_MAX", "/var/log/orbonetbkp.log",
     ORBO_LOG_DEFAULT_SIZE},
    {ORBO_LOG_CLASS_SUR, "surlogfile", "surlogfilesize_MAX", "/var/log/orbosur.log",
     ORBO_LOG_DEFAULT_SIZE},
};

// The configuration file's keys in their order.
constexpr std::string_view kConfFiles[][2] = {
    {"syslog", "/var/log/orbosys.log"},   {"manlog", "/var/log/orboman1.log"},
    {"connlog", "/var/log/orboconn.log"}, {"bkplog", "/var/log/orbobackup.log"},
    {"copylog", "/var/log/orbocopy.log"}, {"netbkplog", "/var/log/orbonetbkp.log"},
    {"surlog", "/var/log/orbosur.log"},
};

}  // namespace

const ClassRow* FindClass(int log_class) {
    // Linear search over the static table; the pointer returned stays valid for the program's
    // life, and the first matching row wins.
    for (const auto& row : kClasses)
        if (row.log_class == log_class) return &row;
    return nullptr;
}

const char* SizeChangeFile(int log_class) {
    // The MAN class's size change targets orboman1.log, not the orbosys.log its row writes; every
    // other known class gets its row's default file.
    if (log_class == ORBO_LOG_CLASS_MAN) return "/var/log/orboman1.log";
    const ClassRow* row = FindClass(log_class);
    return row != nullptr ? row->default_file : nullptr;
}

std::string DefaultConf() {
    std::string out;
    // Each prefix gives two lines; for example, "syslog" yields
    // syslogfile\t=\t"/var/log/orbosys.log" and syslogfilesize_MAX\t=\t"<size>". Every size is
    // ORBO_LOG_DEFAULT_SIZE, including syslog's, whose row uses ORBO_LOG_SYS_DEFAULT_SIZE only
    // when the key is missing.
    for (const auto& [prefix, file] : kConfFiles) {
        out.append(prefix).append("file\t=\t\"").append(file).append("\"\n");
        out.append(prefix).append("filesize_MAX\t=\t\"");
        out.append(std::to_string(ORBO_LOG_DEFAULT_SIZE)).append("\"\n");
    }
    return out;
}

}  // namespace orbo::sdk::eventlog
