// Internal: the share cache's record format, the smb.conf reader, and what the share
// operations share.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "orbo_group.h"
#include "orbo_share.h"
#include "orbo_user.h"

namespace orbo::sdk {

inline constexpr int kShareKeyLimit = 492;
inline constexpr size_t kSectionNameMax = 494;

// Whether a section name is reserved ("global", "home", "printers", any case).
bool ReservedSection(std::string_view name);

// The record of a share: a 32-bit zero word, then the block with each text pointer replaced by
// its offset from the block's start.
std::string PackShare(const ORBOSHARE* share);
// A new block from a record (free()), or null (0x4000 malformed, 0x0200).
ORBOSHARE* UnpackShare(const void* data, size_t len);

// One section of smb.conf as read.
struct ConfSection {
    std::string name;
    bool reserved = false;
    bool valid = true;
    std::vector<std::string> lines;           // a reserved section's lines, trimmed
    std::map<std::string, std::string> keys;  // a share's keys (lower case) and values
};

// Reads smb.conf text section by section (lines before the first header are ignored); calls
// `each` for every section at its end.
void ReadConf(std::string_view text, const std::function<void(const ConfSection&)>& each);

// The share record of a share section, its user lists reduced to existing accounts and groups
// (through the handles given) before the access value is read from them. 0 or the code.
int ShareFromSection(const ConfSection& section, ORBOGROUPDB* groups,
                     ORBOUSERDB* users, ORBOSHARE** out);

// Builds a fresh cache from smb.conf in a private folder and renames it over the live one;
// `old` (may be null), a handle on the replaced file, gets the deprecated marker. 0 or the code.
int ShareDbRebuild(ORBOBDB* old);

// Every share name of an open cache (records that are not markers or reserved sections).
int ShareNames(ORBOBDB* db, std::vector<std::string>* names);

}  // namespace orbo::sdk
