// ORBODiskPartitionGet: one disk partition's start, size and type, as the partition tool
// lists them.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error.h"
#include "orbo/shell.h"
#include "orbo/sysroot.h"
#include "orbo_board.h"

extern "C" long long ORBODiskPartitionGet(int partNo, const char* szDisk,
                                          unsigned long long* pullStart, unsigned int* puType) {
    return orbo::sdk::Guarded<long long>(-1, [&]() -> long long {
        if (partNo < 1 || szDisk == nullptr) return -1;
        if (std::strncmp(szDisk, "/dev/", 5) == 0) szDisk += 5;
        std::string command = orbo::sysroot::Resolve("/sbin/sfdisk") + " -l -uS -N" +
                              std::to_string(partNo) + " /dev/" + orbo::sysroot::ShellQuote(szDisk);
        orbo::shell::Pipe pipe;
        if (!pipe.Open(command)) return -1;
        char line[64];
        if (std::fgets(line, sizeof line, pipe.Stream()) == nullptr) return -1;

        // Fields are separated by runs of blanks and tabs; the first five must each be followed
        // by one: device, start, end, size in sectors, type (hexadecimal).
        const char* fields[5];
        const char* p = line;
        for (int i = 0; i < 5; ++i) {
            while (*p == ' ' || *p == '\t') ++p;
            if (*p == '\0' || *p == '\n') return -1;
            fields[i] = p;
            while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
            if (*p != ' ' && *p != '\t') return -1;
        }
        unsigned long long start = std::strtoull(fields[1], nullptr, 10);
        long long size = std::strtoll(fields[3], nullptr, 10);
        unsigned long type = std::strtoul(fields[4], nullptr, 16);
        if (pullStart != nullptr) *pullStart = start;
        if (puType != nullptr) *puType = static_cast<unsigned int>(type);
        return size;
    });
}
