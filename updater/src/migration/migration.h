// The configuration migration: the steps that bring the settings, service files and databases
// that the installed firmware left up to what the new firmware expects.
//
// Every step is one row of a table (migration.cc): its number, the flags that make it due, the
// point of the update at which it runs, the operation, the result code with which its failure
// ends the update (before the flash only), and the files it may change (saved into the backup
// set before the first step runs, see config_snapshot.h). The flags come from the installed
// build number (UPDTSetConfigFlags); a row without flags runs on every update.
#pragma once

#include <cstdint>
#include <span>

enum class MigrationPoint {
    kBeforeFlash,   // before any partition is read or written (RedBoot boards)
    kAfterFlash,    // right after the patch, before UPDTUpdateConfig (RedBoot boards)
    kUpdateConfig,  // inside UPDTUpdateConfig (every board)
};

struct MigrationStep {
    int number;
    uint32_t flags;  // MigrationFlag bits: due when any is set; 0: due on every update
    MigrationPoint point;
    // 0, or -1 when the step failed in a way that counts (see stopCode); every other failure
    // is logged by the step itself.
    int (*run)();
    // Before the flash: the result code with which a failure ends the update (0: never ends
    // it). Inside UPDTUpdateConfig a failure makes it return -1 instead.
    int stopCode;
    // The appliance files the step may change (ended by a null pointer), or null.
    const char* const* files;
    // False for a step whose changes cannot be taken back (database commands).
    bool undoable;
};

// The steps in the order in which they run.
std::span<const MigrationStep> UPDTMigrationSteps();

// True when the step is due in this run.
bool UPDTStepDue(const MigrationStep& step);

// Sets the migration flags of UpdateContext from the installed build number (and, for the
// bonded-interface step, from the unit's interfaces and settings). Only sets flags.
void UPDTSetConfigFlags(int build);

// Runs the due steps of one point in table order. Returns 0; before the flash, the stop code
// of the first step that failed with one (the later steps do not run); inside UPDTUpdateConfig,
// -1 when a step failed (the later steps still run).
int UPDTRunMigrationPoint(MigrationPoint point);

// Runs the configuration steps that follow the flash rewrite. 0, or -1 when a step that
// counts failed: the caller then ends with code 17 and rolls the flash back.
int UPDTUpdateConfig();

// Logs, after a rollback, every step that ran after the flash and whose changes a rollback
// cannot take back (database commands, folder modes).
void UPDTLogIrreversibleSteps();
