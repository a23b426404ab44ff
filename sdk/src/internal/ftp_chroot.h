// Internal: the FTP chroot list ("/usr/orbo/etc/ftpchroot.conf"), one account name per line;
// empty lines and lines beginning with "#" are passed over and not carried into a rewrite.
#pragma once

#include <string>
#include <vector>

#include "oblib_string.h"

namespace orbo::sdk {

// RewriteChrootList with the names of a caller's list, each checked first: not empty, no line
// end, not beginning with "#" (it could not be read back as written; 0x0D00). 0, or -1.
int ChangeChrootList(const OBLIBSzList* list, bool add, const char* op);

// Rewrites the list through a file rewrite: names equal to one of `names` ignoring case are
// left out (`add` false), or `names` not yet on it are appended (`add` true; a missing file is
// created). A missing file is no change when removing. 0, or -1 with the code recorded; a
// failure leaves the file as it was. `op` names the operation in log lines.
int RewriteChrootList(const std::vector<std::string>& names, bool add, const char* op);

}  // namespace orbo::sdk
