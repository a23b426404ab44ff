// ORBOFTPAddChrootUser: adds names to the FTP chroot list.
#include "internal/error.h"
#include "internal/ftp_chroot.h"
#include "orbo_user.h"

using namespace orbo::sdk;

extern "C" int ORBOFTPAddChrootUser(const OBLIBSzList* pList) {
    return Guarded(-1, [&] { return ChangeChrootList(pList, true, "ORBOFTPAddChrootUser"); });
}
