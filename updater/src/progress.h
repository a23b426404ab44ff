// What a run leaves for the web manager and the user: the progress file it rewrites in place,
// the "extramsg" of the message file, the update log, and the result codes with their keys.
#pragma once

#include <string>

// The result codes of a run (its exit status). Each names a message key (UPDTResultKey).
enum UpdateResult : int {
    kUpdtSuccess = 0,
    kUpdtErrOpenStartDir = 1,      // the starting directory cannot be opened
    kUpdtErrReturnStartDir = 2,    // returning to the starting directory failed at the end
    kUpdtErrWorkDir = 3,           // changing into the work directory failed
    kUpdtErrReadVersion = 6,       // installed version unreadable
    kUpdtErrReadPatchVersion = 7,  // package VERSION file or one of its keys unusable
    kUpdtErrReadModel = 8,         // installed model identifier missing
    kUpdtErrReadPatchModel = 9,    // package model identifier missing
    kUpdtErrVersion = 10,          // package build not newer than the installed one
    kUpdtErrCompany = 12,          // model identifiers empty or different
    kUpdtErrPatch = 13,            // a major version below 2
    kUpdtErrBackup = 15,           // backing up the partitions failed
    kUpdtErrSpace = 16,            // no memory for the directory; too little space
    kUpdtErrConfig = 17,           // the configuration migration failed
    kUpdtErrPartitionInfo = 18,    // the partition directory cannot be read
    kUpdtErrPatchPlan = 19,        // the patch plan cannot be made
    kUpdtErrPatchWrite = 20,       // writing the partitions or the directory recovery failed
    kUpdtErrFtpPortRange = 21,     // the FTP port range migration failed
    kUpdtErrDefaultFs = 22,        // the default file system setting cannot be stored
    kUpdtErrDriverBuffer = 23,     // the MTD driver buffer cannot be reserved
    kUpdtErrReboot = 24,           // the appliance must be rebooted first
    kUpdtErrPackageSignature = 25, // the package is not the signed one the unit trusts
};
inline constexpr int kUpdtMaxResult = 25;

// The message key of a result code 0 to 25 ("upgrade_success", "error_dirop", ...); null for
// any other number.
const char* UPDTResultKey(int code);

// Appliance paths of the three outputs.
inline constexpr const char* kProgressFile = "/tmp/update.progress";
inline constexpr const char* kMessageFile = "/tmp/update.message";
inline constexpr const char* kUpdateLogFile = "/var/log/orboupdate.log";

// The phase letters of progress records.
inline constexpr char kPhaseAnalysis = 'A';
inline constexpr char kPhasePartitions = 'P';
inline constexpr char kPhaseConfiguration = 'C';
inline constexpr char kPhaseResult = 'R';

// The progress record for a phase letter and value: "%c:%d:" and six spaces.
std::string UPDTProgressRecord(char phase, int value);

// Writes one progress record to /tmp/update.progress (waiting for its lock). Never fails
// visibly: a record that cannot be written is dropped.
void UPDTSetProgress(char phase, int value);

// The locked in-place writer: opens `path` (an appliance path, in a folder others may write to)
// for update without truncation, never through a link: a regular file of root's (or of the
// running user) with one name is opened as it is, a missing one is created exclusively with
// mode 0644, and anything else is replaced by such a file (logged); takes an exclusive flock
// without blocking - once, or with `wait` 21 times in all, 337 microseconds apart; writes `text`
// from the first byte. Returns 0, -1 when the file can be neither opened nor created, -2 when the
// lock was not obtained, -3 when the write failed.
inline constexpr int kLockAttempts = 21;
inline constexpr unsigned kLockRetryMicroseconds = 337;
int UPDTWriteLockedFile(const char* path, const char* text, int wait);

// Appends "stamp<TAB>text" as one line to the update log, synced to disk. The stamp is local
// time as "%Y/%m/%d %H:%M:%S" (empty when the time cannot be converted). A null text does
// nothing; failures are ignored.
void UPDTLog(const char* text);

// Empties the update log when it is larger than 10000 bytes. A missing log stays missing.
inline constexpr long long kUpdateLogTrimSize = 10000;
void UPDTTrimLog();

// Sets "extramsg" in /tmp/update.message (replacing an earlier one, keeping other keys,
// creating the file). The file is taken as the progress file is: a link, a hard link or another
// user's file there is replaced by a new file of the updater's own first (its keys are not
// kept). Returns 0, or -1 (logged) - the caller's result does not change.
int UPDTSetExtraMessage(const char* text);

// The three "extramsg" texts.
inline constexpr const char* kExtraMsgDriverBuffer =
    "Please reboot the system and upgrade immediately.";
inline constexpr const char* kExtraMsgReboot =
    "To perform upgrade task, you have to REBOOT your Vaultbox first.";
inline constexpr const char* kExtraMsgSystemVolume =
    "System volume is insufficient to extract upgrade patch, please backup all files and "
    "restore to factory default.";
