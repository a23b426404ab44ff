// The configuration snapshot: before the first migration step changes anything, every file
// that the due steps may change is saved into the backup set's folder ("config" in the updater's
// own folder, flash/state_dir.h), so that a run that ends in a rollback, or fails after a step
// changed something, can put the configuration back as it found it.
//
// Each file is copied, with its owner, group and mode, into a file named by its index; a file
// that did not exist is recorded as absent. The manifest "config/manifest" is written last
// (synced and renamed into place):
//
//     orbo config snapshot 1
//     0 file 212 /etc/orboinfo.conf
//     1 absent 0 /etc/profile
//
// It is the snapshot's own completeness marker: before it exists no step has run. The backup
// set's marker (flash/backup_set.h) then covers it as well, so a sealed set of a run that was
// cut short brings back the configuration of the unit before that run. Restoring writes each
// copy beside its file and renames it over the file durably, and removes the files recorded as
// absent; the copies stay until the backup set is removed. Only the files of the due steps'
// tables are ever written back, each with the owner and mode it has then (those it was saved
// with when it is gone); a manifest that names any other file is refused whole.
#pragma once

enum class ConfigSnapshot {
    kNone,     // no manifest
    kWhole,    // the manifest and every copy it names, each of its recorded length
    kDamaged,  // a manifest whose copies are not whole, or an unreadable manifest
};

// Completes a change of the account files by the library that was killed between its renames
// (its record is still there), so that the snapshot and the steps see one state of the
// accounts: opening the account database completes it. Nothing is done when there is none.
void UPDTCompleteAccountChanges();

// Looks for a snapshot in the backup set's folder.
ConfigSnapshot UPDTFindConfigSnapshot();

// Saves the files of every due step. A whole snapshot that an interrupted earlier run left is
// kept (the files may already be migrated); otherwise the backup folder is emptied first. 0, or
// -1 (logged) with nothing changed by any step.
int UPDTSnapshotConfig();

// Puts every saved file back. 0, or -1 when a file could not be restored (each logged; the
// others are still restored) or the manifest names a file no due step changes (nothing is
// restored).
int UPDTRestoreConfig();

// Removes the snapshot (not the rest of the backup set; the backup folder only when nothing
// else is in it).
void UPDTDropConfigSnapshot();
