// ORBOFTPAddChrootUser: adds names to the FTP chroot list.
#include "base/error.h"
#include "orbo_user.h"
#include "users/internal/ftp_chroot.h"

using namespace orbo::sdk;

extern "C" int ORBOFTPAddChrootUser(const OBLIBSzList* pList) {
    return Guarded(-1, [&] { return ChangeChrootList(pList, true, "ORBOFTPAddChrootUser"); });
}
