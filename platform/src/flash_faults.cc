// The simulated flash's fault plan: one syntax for the board builder and the simulator.
#include "orbo/flash_faults.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "orbo/board_desc.h"

namespace orbo::platform {
namespace {

// The only operations a fault rule may name; ValidFlashFault rejects any other.
constexpr const char* kOps[] = {"open",   "read",     "write", "erase",  "lock",     "unlock",
                                "resize", "direntry", "query", "format", "partition"};
// The largest call number a rule may give for its first or last call.
constexpr long kMaxCall = 1000000;

// An empty mode or "cut" fits every operation. Write also accepts fail, corrupt or short; read
// accepts only short; every other operation accepts only fail.
bool ModeFits(const std::string& op, const std::string& mode) {
    if (mode.empty() || mode == "cut") return true;
    if (op == "write") return mode == "fail" || mode == "corrupt" || mode == "short";
    if (op == "read") return mode == "short";
    return mode == "fail";
}

}  // namespace

// An empty mode stands for the default: "short" for read and "fail" for every other operation.
std::string FlashFaultMode(const FlashFault& f) {
    if (!f.mode.empty()) return f.mode;
    return f.op == "read" ? "short" : "fail";
}

// The device must be "/dev/mtd" followed by one or more digits and nothing else: "/dev/mtd3"
// passes, "/dev/mtd" and "/dev/mtd3a" do not. The rule covers calls nth through last, and last 0
// means nth only. On failure *error shows the rule in file form and names the first check that
// failed.
bool ValidFlashFault(const FlashFault& f, std::string* error) {
    const bool op_ok = std::find_if(std::begin(kOps), std::end(kOps), [&](const char* o) {
                           return f.op == o;
                       }) != std::end(kOps);
    const bool dev_ok = f.device.rfind("/dev/mtd", 0) == 0 && f.device.size() > 8 &&
                        f.device.find_first_not_of("0123456789", 8) == std::string::npos;
    const bool range_ok = f.nth >= 1 && f.nth <= kMaxCall && (f.last == 0 || f.last >= f.nth) &&
                          f.last <= kMaxCall;
    if (op_ok && dev_ok && range_ok && ModeFits(f.op, f.mode)) return true;
    *error = "bad flash fault: " + FlashFaultKey(f) + " = " + FormatFlashFault(f);
    if (!op_ok) *error += " (unknown operation)";
    else if (!dev_ok) *error += " (not a /dev/mtdN device)";
    else if (!range_ok) *error += " (calls are counted from 1)";
    else *error += " (" + f.op + " cannot meet " + f.mode + ")";
    return false;
}

std::string FlashFaultKey(const FlashFault& f) { return f.op + " " + f.device; }

// Produces the value that ParseFlashFault reads. For example, nth 3, last 5, mode "corrupt" and
// always give "3-5 corrupt always". A single call leaves out the range end.
std::string FormatFlashFault(const FlashFault& f) {
    std::string v = std::to_string(f.nth);
    if (f.last > f.nth) v += "-" + std::to_string(f.last);
    if (!f.mode.empty()) v += " " + f.mode;
    v += f.always ? " always" : " once";
    return v;
}

// The key is "OP DEVICE", split at the first space. The value is "N[-M] [MODE] [once|always]":
// mode and timing may come in either order, each at most once. For example, "write /dev/mtd2" = "4
// short" gives nth 4, last 0 and mode short. *f is written only when the rule both parses and
// validates.
bool ParseFlashFault(const std::string& key, const std::string& value, FlashFault* f,
                     std::string* error) {
    FlashFault rule;
    size_t space = key.find(' ');
    rule.op = key.substr(0, space);
    rule.device = space == std::string::npos ? "" : key.substr(space + 1);
    std::istringstream words(value);
    std::string range, w;
    words >> range;
    // The search starts at 1 so that a leading minus sign is not taken for the range dash; "-3"
    // then fails the n >= 1 test.
    size_t dash = range.find('-', 1);
    auto n = ParseInt(range.substr(0, dash));
    auto last = dash == std::string::npos ? n : ParseInt(range.substr(dash + 1));
    bool ok = n && last && *n >= 1 && *last >= *n && *last <= kMaxCall;
    if (ok) {
        rule.nth = static_cast<long>(*n);
        // A one-call range such as "4-4" is stored as last 0, the same as "4".
        rule.last = *last > *n ? static_cast<long>(*last) : 0;
    }
    bool timing_given = false;
    while (ok && words >> w) {
        if ((w == "always" || w == "once") && !timing_given) {
            rule.always = w == "always";
            timing_given = true;
        } else if (rule.mode.empty() && w != "always" && w != "once") {
            rule.mode = w;
        } else {
            ok = false;
        }
    }
    if (!ok) {
        *error = "bad flash fault: " + key + " = " + value + " (N[-M] [MODE] [once|always])";
        return false;
    }
    if (!ValidFlashFault(rule, error)) return false;
    *f = rule;
    return true;
}

}  // namespace orbo::platform
