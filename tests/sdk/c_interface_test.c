/* The public headers compile as C and their operations link from C. */
#include "oblib.h"

/* This gives the function a prototype before its definition. */
int orbo_c_interface_compiles(void);

/* Every call's result is summed into the return value, so each operation is referenced from C and
   no result is thrown away. */
int orbo_c_interface_compiles(void) {
    char value[16];
    /* These come first: the test reads the error recorded by the calls below. */
    int g = ORBOGroupNameIsValid("staff") + ORBOShareNameIsValid("public") +
            ORBOShareKindOf("usbshare1") + ORBOGroupDBClose(GroupDbOpenAndCheck()) +
            ORBOBDbClose(ShareDbOpenAndCheck());
    ORBOLOCALUSERINFO* info = 0;
    g += ORBOUserGet(0, 0) + ORBOUserGetSmbPasswd("admin", 0, 32, 0, ORBO_SMB_HEX_SIZE) +
         ORBOLocalUserInfoEnum(0) + ORBOUserSet(0, 0) + ORBOUserSetMulti(0, 0, -1) +
         ORBOUserSetPasswd(0, 0, 0, 0, -1) + ORBOUserTotalNum(0) + ORBOUserGetAvailableNum() +
         ORBOUserModifyGroup(0) + ORBOUserModifySmbConf(0) +
         ORBOUserModifyListConfig(0, 0, 0, 0) + ORBOFTPEnumChrootUser(0) +
         ORBOFTPAddChrootUser(0) + ORBOFTPDeleteChrootUser(0);
    /* `info` is still null here, so this call has to accept a null list. */
    ORBOLocalUserInfoFree(info);
    /* Both the result of reading a missing file and the error it records are added in. */
    int r = OBLIBFileGetKeyValue("/nonexistent", "key", value, (int)sizeof value, 0);
    return r + OBLIBLastErrorGet() + ERR_BAD_PARAMETERS + OBLIB_LOCK_ORBOINFO +
           (int)ORBODiskPartitionGet(0, "hda", 0, 0) + ORBOBDbClose(ORBOBDbOpen("", 0, 0)) +
           ORBOUserDBClose(UserDbOpenAndCheck()) + ORBOUserIsPasswdMD5Encrypt("$1$") +
           ORBO_SMB_HASH_SIZE + ORBOLogSet1(ORBO_LOG_CLASS_SYS, 1, ORBO_LOG_EVENT_USER_ADD, 0, 0, 0, 0) +
           ORBOLogChangeSize(ORBO_LOG_DEFAULT_SIZE, 1) + ORBOLogConfWrite() +
           OBLIBErrorLogSet("/tmp/x", "y") + OBLIBFileEmpty("/tmp/x") + g;
}
