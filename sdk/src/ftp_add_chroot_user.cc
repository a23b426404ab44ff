// ORBOFTPAddChrootUser: adds names to the FTP chroot list.
#include <string>
#include <vector>

#include "internal/error.h"
#include "internal/ftp_chroot.h"
#include "orbo_user.h"

using namespace orbo::sdk;

extern "C" int ORBOFTPAddChrootUser(const OBLIBSzList* pList) {
    return Guarded(-1, [&] {
        std::vector<std::string> names;
        if (const int code = ChrootNamesOf(pList, &names); code != 0) {
            OBLIB_SET_ERROR(code);
            return -1;
        }
        return RewriteChrootList(names, true, "ORBOFTPAddChrootUser");
    });
}
