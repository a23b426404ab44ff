// The appliance's settings files the updater reads and writes (appliance paths).
#pragma once

// Factory defaults of the installed firmware, and its live settings.
inline constexpr const char* kDefaultsFile = "/etc.defaults/orboinfo.conf";
inline constexpr const char* kSettingsFile = "/etc/orboinfo.conf";
// The installed firmware's version.
inline constexpr const char* kInstalledVersionFile = "/etc.defaults/VERSION";
