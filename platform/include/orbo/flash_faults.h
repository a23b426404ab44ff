// The simulated flash's fault plan: the rules of the board description's "[flash faults]"
// section, written by the board builder and read by the simulator through this one parser, so
// a rule the one refuses the other refuses too.
//
// A rule is one line "OPERATION DEVICE = N[-M] [MODE] [once|always]". Every call of that
// operation on that device is counted (across processes, until the board is built again); the
// N-th call meets the fault (once), or the N-th to the M-th, or, with "always", the N-th (M-th)
// and every later one.
//
// Operations: open, read, write, erase, lock, unlock, resize, direntry, query, format,
// partition. Modes:
//   fail     the call fails with EIO (the default of every operation but read)
//   short    a read returns half of what was asked (the default of read); a write stores half
//   corrupt  a write stores its bytes with one bit wrong, and reports success
//   cut      the power fails during the call: a write stores half of its bytes, an erase erases
//            half of the partition, any other call does nothing, and the process is killed
//            there (SIGKILL), as a power cut ends it
#pragma once

#include <string>

namespace orbo::platform {

struct FlashFault {
    std::string op;      // the operation
    std::string device;  // "/dev/mtdN"
    long nth = 1;        // the first call that meets the fault (from 1)
    long last = 0;       // the last one of a range; 0: nth only
    std::string mode;    // "" for the operation's default
    bool always = false;
};

// The mode a rule takes effect with: its own, or the operation's default.
std::string FlashFaultMode(const FlashFault& f);

// True when the rule names a known operation, a /dev/mtdN device, a mode that operation can
// meet and a sensible range; otherwise false with a message in *error.
bool ValidFlashFault(const FlashFault& f, std::string* error);

// The rule as the board description holds it: its key ("OPERATION DEVICE") and its value.
std::string FlashFaultKey(const FlashFault& f);
std::string FormatFlashFault(const FlashFault& f);

// Reads one rule from its key and value. False with a message in *error for a rule that
// ValidFlashFault refuses or that does not parse.
bool ParseFlashFault(const std::string& key, const std::string& value, FlashFault* f,
                     std::string* error);

}  // namespace orbo::platform
