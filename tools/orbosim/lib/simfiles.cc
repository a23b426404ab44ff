// The board builder's file writer.
#include "simfiles.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orbo::sim {

// Creates the parent folders first and ignores any error there, because a folder that cannot be
// made shows up as the open failing below. The trunc flag replaces an existing file's contents.
// The chmod runs after the write, so an existing file ends with `mode` whatever mode it had
// before.
bool WriteText(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    out << text;
    out.close();
    if (!out || chmod(path.c_str(), mode) != 0) {
        *error = path + ": cannot write";
        return false;
    }
    return true;
}

// Each getline stops at a comma, so "a,b,,c" gives "a", "b", "" and "c". A trailing comma adds no
// empty last item: "a," gives one item.
std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream ss(text);
    for (std::string item; std::getline(ss, item, ',');) items.push_back(item);
    return items;
}

}  // namespace orbo::sim
