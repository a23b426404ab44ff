// The configuration part of the simulated board builder: the settings keys and service files
// that the firmware of an installed build leaves on a unit - code pages as numbers, the old
// jumbo-frame key, a wide passive FTP port range, the rsync daemon's files in their old form,
// database-maintenance lines in the crontab, the obsolete files of old releases and a photo
// share with thumbnail folders - so that an update from that build has them to migrate.
#pragma once

#include <map>
#include <string>

namespace orbo::sim {

// Adds the settings keys (/etc/orboinfo.conf) that firmware of `build` leaves.
void LegacySettings(int build, std::map<std::string, std::string>* settings);

// Writes the configuration files that firmware of `build` leaves in the root (replacing those
// of an earlier build, and removing the obsolete ones a newer build no longer has). False with
// a message in *error. Units after build 552 get `factory_rsyncd_conf` as their rsync daemon's
// configuration, with no secrets yet.
bool BuildLegacyConfig(const std::string& root, int build, const char* factory_rsyncd_conf,
                       std::string* error);

}  // namespace orbo::sim
