// Internal: the FTP chroot list ("/usr/orbo/etc/ftpchroot.conf"), one account name per line;
// empty lines and lines beginning with "#" are passed over and not carried into a rewrite.
#pragma once

#include <string>
#include <vector>

#include "oblib_string.h"

namespace orbo::sdk {

// The names of a caller's list, each checked: not empty, no line end, not beginning with "#"
// (it could not be read back as written). 0, or ERR_BAD_PARAMETERS.
int ChrootNamesOf(const OBLIBSzList* list, std::vector<std::string>* names);

// Rewrites the list through a file rewrite: names equal to one of `names` ignoring case are
// left out (`add` false), or `names` not yet on it are appended (`add` true; a missing file is
// created). A missing file is no change when removing. 0, or -1 with the code recorded; a
// failure leaves the file as it was. `op` names the operation in log lines.
int RewriteChrootList(const std::vector<std::string>& names, bool add, const char* op);

}  // namespace orbo::sdk
