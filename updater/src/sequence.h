// The update sequence: one run of updater, from the first progress record to the exit status.
// The flash phase (from the flash-type test to the removal of the partition backups) is
// RunFlashPhase of flash/flash_phase.h, which owns the partition directory and everything else
// it holds and releases it when it returns.
#pragma once

#include <string>

// Runs updater with its command line and returns the process exit status: the result code,
// or 255 for a command-line error (0 for -h).
int UPDTRunUpdate(int argc, char** argv);

// Step 1's options ("hgv:"), parsed into UpdateContext: -g sets fGroupUpdate, -v the volume.
// kExit with *status for -h (usage printed, 0) and for errors (logged, 255).
enum class CommandLine { kRun, kExit };
CommandLine UPDTParseCommandLine(int argc, char** argv, int* status);

// The -h notice line (kept scrambled in the program) followed by the current year.
std::string UPDTNoticeLine();
