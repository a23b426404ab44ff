// The update sequence: one run of updater, from the first progress record to the exit status.
//
// The flash phase (from the flash-type test to the removal of the partition backups) is
// provided by updater/src/flash/flash_phase.h, which declares
//
//     // Runs the flash phase with the context's board tables, flags and work directory; the
//     // process is in the work directory. Moves `phase` on ('P', 'C', 'R') as the phase goes
//     // and returns the run's result code (0 when the update completed).
//     int RunFlashPhase(char& phase);
//     // Releases what the flash phase still holds (the partition directory buffer). Called
//     // once by the closing steps of every run, also when the flash phase never ran.
//     void ReleaseFlashPhase();
//
// Until that header exists the sequence stops where the flash phase begins: the closing steps
// run with the result the run has at that point.
#pragma once

#include <string>

// Runs updater with its command line and returns the process exit status: the result code,
// or 255 for a command-line error (0 for -h).
int UPDTRunUpdate(int argc, char** argv);

// The -h notice line (kept scrambled in the program) followed by the current year.
std::string UPDTNoticeLine();
