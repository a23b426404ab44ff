// Fuzz target for the key/value reader and writer: any bytes as a settings file. Nothing may
// crash; a key that is set reads back as written; removing a key that is not there leaves the
// file byte for byte as it was; removing the key that was set leaves it unreadable.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_root.h"
#include "oblib_file.h"

using orbo::fuzz::Check;
using orbo::fuzz::ReadAll;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string real = orbo::fuzz::SystemRoot("kv", {"/etc"}) + "/etc/fuzz.conf";
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(real, std::ios::binary | std::ios::trunc);
        out << input;
    }
    // Reading keys taken from the input itself, in both modes and with small buffers.
    char value[64];
    std::string first_key = input.substr(0, input.find_first_of("=\n"));
    first_key.erase(std::find(first_key.begin(), first_key.end(), '\0'), first_key.end());
    for (int flags : {0, OBLIB_KEY_LAST_MATCH}) {
        OBLIBFileGetKeyValue("/etc/fuzz.conf", first_key.c_str(), value, sizeof value, flags);
        OBLIBFileGetKeyValue("/etc/fuzz.conf", first_key.c_str(), value, 3, flags);
        OBLIBFileGetKeyValue("/etc/fuzz.conf", first_key.c_str(), nullptr, 0, flags);
    }
    OBLIBFileKeyValueIs("/etc/fuzz.conf", first_key.c_str(), "yes");

    // A key is a piece of its line, so a name that occurs nowhere in the input is in no line;
    // any fixed name could be an input of its own.
    std::string absent = "fuzz.absent.key";
    while (input.find(absent) != std::string::npos) absent += '~';
    Check(OBLIBFileRemoveKey("/etc/fuzz.conf", absent.c_str()) == 0, "absent key removed");
    Check(ReadAll(real) == input, "file changed by removing an absent key");

    // A value made of the input's bytes (without line ends and NULs) reads back exactly.
    std::string v;
    for (char c : input.substr(0, 40)) {
        if (c != '\n' && c != '\r' && c != '\0') v.push_back(c);
    }
    Check(OBLIBFileSetKeyValue("/etc/fuzz.conf", "fuzzkey", v.c_str(), "%s=\"%s\"\n") == 1,
          "set failed");
    Check(OBLIBFileGetKeyValue("/etc/fuzz.conf", "fuzzkey", value, sizeof value, 0) ==
              static_cast<int>(v.size() + 1),
          "set value not read back");
    Check(v == value, "read back a different value");
    Check(OBLIBFileRemoveKey("/etc/fuzz.conf", "fuzzkey") >= 1, "set key not removed");
    Check(OBLIBFileGetKeyValue("/etc/fuzz.conf", "fuzzkey", value, sizeof value, 0) == 0,
          "removed key still read");
    return 0;
}
