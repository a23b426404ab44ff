// The RAID part of the simulated board builder.
#include "simraid.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace orbo::sim {
namespace {

// The board description section, also used as the device's directory name under /sys/block.
constexpr const char* kSection = "md0";
constexpr const char* kSysDir = "/sys/block/md0/md";

// A failed open and a failed write both show up in the stream state checked after close.
bool WriteLine(const std::string& path, const std::string& text, std::string* error) {
    std::ofstream out(path, std::ios::trunc);
    out << text << '\n';
    out.close();
    if (!out) {
        *error = path + ": cannot write";
        return false;
    }
    return true;
}

// A member name is one path component without blanks.
bool ValidMemberName(const std::string& name) {
    // Besides '/', blanks and tabs, the names "." and ".." are refused.
    return !name.empty() && name.find_first_of("/ \t") == std::string::npos && name != "." &&
           name != "..";
}

}  // namespace

bool BuildRaid(const std::string& root, const MdArraySpec& md, bool raid_supported,
               orbo::platform::BoardDescription* desc, std::string* error) {
    std::error_code ec;
    // The old section and sysfs tree are cleared first. A rebuild therefore never keeps members of
    // an earlier array, and a board without an array ends up with neither.
    desc->EraseSection(kSection);
    fs::remove_all(root + "/sys/block/md0", ec);
    // When present is unset, the array follows raid_supported. --no-md forces it absent, and every
    // other --md option forces it present.
    if (!md.present.value_or(raid_supported)) return true;

    desc->Set(kSection, "state", md.active ? "active" : "inactive");
    desc->Set(kSection, "level", std::to_string(md.level));
    desc->Set(kSection, "raid_disks", std::to_string(md.slots));
    desc->Set(kSection, "size_kb", std::to_string(md.size_kb));
    desc->Set(kSection, "sync", md.sync);

    // Default members fill every slot: with 2 slots they are sda1 and sdb1, both in_sync. The cap
    // of 26 keeps the letter within 'a'..'z'.
    std::vector<MdMember> members = md.members;
    if (members.empty()) {
        for (int i = 0; i < md.slots && i < 26; ++i) {
            members.push_back({std::string("sd") + static_cast<char>('a' + i) + "1", "in_sync", ""});
        }
    }
    std::string dir = root + kSysDir;
    fs::create_directories(dir, ec);
    if (ec) {
        *error = dir + ": " + ec.message();
        return false;
    }
    for (size_t i = 0; i < members.size(); ++i) {
        const MdMember& m = members[i];
        std::string member = dir + "/dev-" + m.name;
        fs::create_directories(member, ec);
        if (ec) {
            *error = member + ": " + ec.message();
            return false;
        }
        // An empty slot becomes the member's position, so the third member gets "2". Given text
        // such as "none" is written as it stands.
        std::string slot = m.slot.empty() ? std::to_string(i) : m.slot;
        // Members are written in list order; an error stops the loop and leaves the files already
        // written in place.
        if (!WriteLine(member + "/state", m.state, error) ||
            !WriteLine(member + "/slot", slot, error)) {
            return false;
        }
    }
    return true;
}

int ParseRaidOption(const std::vector<std::string>& args, size_t& i, MdArraySpec* md,
                    std::string* error) {
    const std::string& a = args[i];
    // These two options take no value, so they are handled before the check for a following
    // argument.
    if (a == "--no-md") {
        md->present = false;
        return 1;
    }
    if (a == "--md-inactive") {
        md->present = true;
        md->active = false;
        return 1;
    }
    static const char* const kWithValue[] = {"--md-level", "--md-slots", "--md-size-kb",
                                             "--md-member", "--md-sync"};
    if (std::find(std::begin(kWithValue), std::end(kWithValue), a) == std::end(kWithValue)) {
        return 0;
    }
    if (i + 1 >= args.size()) {
        *error = "option " + a + " needs a value";
        return -1;
    }
    const std::string& v = args[++i];
    // Set before the value is checked, so even a refused value leaves the array marked present.
    md->present = true;
    if (a == "--md-level" || a == "--md-slots" || a == "--md-size-kb") {
        auto n = orbo::platform::ParseInt(v);
        // The level may be -4 to 10, the other two must be positive. Slots are also capped at 26,
        // the same bound as the default member letters. The && keeps *n from being read when
        // parsing failed.
        bool ok = n.has_value() && (a == "--md-level" ? *n >= -4 && *n <= 10 : *n > 0);
        if (a == "--md-slots") ok = ok && *n <= 26;
        if (!ok) {
            *error = a + (a == "--md-level" ? " takes an md level (-1 linear, 0, 1, 5, 6 ...)"
                                            : " takes a positive number");
            return -1;
        }
        if (a == "--md-level") md->level = static_cast<int>(*n);
        else if (a == "--md-slots") md->slots = static_cast<int>(*n);
        else md->size_kb = static_cast<uint64_t>(*n);
        return 1;
    }
    if (a == "--md-member") {
        // NAME=STATE[:SLOT]
        size_t eq = v.find('=');
        MdMember m;
        m.name = v.substr(0, eq);
        std::string rest = eq == std::string::npos ? "" : v.substr(eq + 1);
        size_t colon = rest.find(':');
        m.state = rest.substr(0, colon);
        if (colon != std::string::npos) m.slot = rest.substr(colon + 1);
        if (eq == std::string::npos || !ValidMemberName(m.name) || m.state.empty() ||
            (colon != std::string::npos && m.slot.empty())) {
            *error = "--md-member takes NAME=STATE[:SLOT] (STATE as in the state file, e.g. "
                     "in_sync, faulty, spare; SLOT a number or none)";
            return -1;
        }
        md->members.push_back(m);
        return 1;
    }
    // --md-sync
    std::string sync = v;
    // "30/100" becomes "30 100", the form the [md0] section stores. Both halves must parse as
    // integers; "none", "running" and "unsupported" pass unchanged.
    std::replace(sync.begin(), sync.end(), '/', ' ');
    auto space = sync.find(' ');
    bool ok = sync == "none" || sync == "running" || sync == "unsupported" ||
              (space != std::string::npos && orbo::platform::ParseInt(sync.substr(0, space)) &&
               orbo::platform::ParseInt(sync.substr(space + 1)));
    if (!ok) {
        *error = "--md-sync takes none, running, DONE/TOTAL or unsupported";
        return -1;
    }
    md->sync = sync;
    return 1;
}

// Help text only; it must be kept in step with the options parsed above by hand.
const char* RaidHelp() {
    return R"(RAID (the system partition's md array /dev/md0; present by default with --raid)
  --no-md               no /dev/md0 at all
  --md-inactive         /dev/md0 exists but holds no assembled array
  --md-level N          md level: 0, 1, 5, 6, -1 for linear ... (default 1)
  --md-slots N          member slots of the array (default 2)
  --md-size-kb N        array size in KiB as the driver reports it (default 2490043)
  --md-member NAME=STATE[:SLOT]
                        a member disk (repeatable; replaces the default members, one in
                        sync per slot: sda1, sdb1 ...). STATE is the text of its state file
                        (in_sync, faulty, spare, write_error ...), SLOT of its slot file
                        (default its position; "none" for a spare without a slot)
  --md-sync none|running|DONE/TOTAL|unsupported
                        the driver's rebuild report (unsupported: no such request)
  Each --md option makes /dev/md0 present even without --raid.

  [md0]      state = active|inactive, level = N, raid_disks = N, size_kb = N,
             device_bytes = N (default size_kb * 1024), sync = none|running|DONE TOTAL|unsupported
  ROOT/sys/block/md0/md/dev-NAME/state and slot   the member directories

)";
}

}  // namespace orbo::sim
