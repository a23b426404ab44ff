// The updater's own folder on a data volume, "<volume>/@orboupdate": the partition backups,
// their completeness marker and the configuration snapshot live there, never in the package
// folder, which others write (a share, an upload) and which is only ever input. Share names
// cannot begin with "@", so no share can occupy it.
//
// The folder is root's, mode 0700. One that is a link, not a folder, another user's or open
// to others is never trusted: it is moved aside to a fresh name (logged) and a new one is made.
// A sealed set (its marker present) may be the only copy of the firmware an interrupted run was
// replacing; every data volume ("/volume*") is searched for one, so a rerun with another -v
// still finds it.
#pragma once

#include <string>

inline constexpr const char* kStateFolder = "@orboupdate";

// The appliance path of this run's state folder: the one on the volume that holds a sealed
// set, else "<szVolume>/@orboupdate".
std::string UPDTStateDir();

// Searches every data volume's state folder for a sealed set and makes the folder of the volume
// that holds it this run's. 0; or 15 (logged) when two volumes hold sealed sets, or a marker
// cannot be looked at for another reason than its absence, and nothing is changed.
[[nodiscard]] int UPDTSelectStateDir();

// Makes sure this run's state folder is a folder of root's with mode 0700 (an untrusted one is
// moved aside first). 0, or -1 (logged).
[[nodiscard]] int UPDTMakeStateDir();

// Removes everything in this run's state folder (not the folder). 0, or -1 (logged).
[[nodiscard]] int UPDTEmptyStateDir();

// Whether `real` (a real path) is a folder this process may trust as its state folder: a
// folder, not a link, owned by this process's user, mode 0700.
bool UPDTStateDirTrusted(const std::string& real);
