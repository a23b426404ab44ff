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

// Rewrites the list through one file rewrite: names equal to one of `remove` ignoring case are
// left out, and the names of `add` not among those that stay are appended (a missing file is
// created when there is one to add), so a rename is never seen half done. 0, or -1 with the
// code recorded; a failure leaves the file as it was. `op` names the operation in log lines.
int RewriteChrootList(const std::vector<std::string>& remove, const std::vector<std::string>& add,
                      const char* op);

}  // namespace orbo::sdk
