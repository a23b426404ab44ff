// Internal: the event-log classes and their configuration keys and defaults.
#pragma once

#include <cstdint>
#include <string>

namespace orbo::sdk::eventlog {

struct ClassRow {
    int log_class;
    const char* file_key;
    const char* size_key;
    const char* default_file;
    uint32_t missing_size;  // the maximum size when the size key is missing
};

// The row of a class that the writer writes, or null (class 4 and unknown classes).
const ClassRow* FindClass(int log_class);
// The default file a size change of `log_class` compacts, or null for an unknown class.
const char* SizeChangeFile(int log_class);

// The default content of the configuration file, line by line.
std::string DefaultConf();

}  // namespace orbo::sdk::eventlog
