/* The public headers compile as C and their operations link from C. */
#include <stdlib.h>

#include "oblib.h"

/* Declared before its definition so the C build sees a prototype. CInterface.HeadersWorkFromC
   calls it, ignores the returned sum, and then expects ERR_OPEN_FAILED as the last error. */
int orbo_c_interface_compiles(void);

int orbo_c_interface_compiles(void) {
    /* One 16-byte buffer serves the password and key-value calls, each of which is passed sizeof
       value as its size. */
    char value[16];
    /* These come first: the test reads the error recorded by the calls below. */
    int g = ORBOGroupNameIsValid("staff") + ORBOShareNameIsValid("public") +
            ORBOShareKindOf("usbshare1") + ORBOGroupDBClose(GroupDbOpenAndCheck()) +
            ORBOBDbClose(ShareDbOpenAndCheck());
    /* The schedule starts zero-filled and is handed on through the PORBOSCHEDULE pointer type, so
       the C typedef of the pointer is compiled as well. */
    ORBOSCHEDULE schedule = {0};
    PORBOSCHEDULE pSchedule = &schedule;
    g += ORBOScheduleGet("/nonexistent", pSchedule) + ORBOScheduleSet(pSchedule) +
         ORBOScheduleRemove("/nonexistent") + ORBO_SCHEDULE_EVERY_DAY + ORBO_SCHEDULE_CMD_SIZE;
    /* user_info is never filled in, so ORBOLocalUserInfoFree below receives a null pointer. */
    ORBOLOCALUSERINFO* user_info = 0;
    g += ORBOUserGet(0, 0) + ORBOUserGetSmbPasswd("admin", 0, 32, 0, ORBO_SMB_HEX_SIZE) +
         ORBOLocalUserInfoEnum(0) + ORBOUserSet(0, 0) + ORBOUserSetMulti(0, 0, -1) +
         ORBOUserSetPasswd(0, 0, 0, 0, -1) + ORBOUserTotalNum(0) + ORBOUserGetAvailableNum() +
         ORBOUserModifyGroup(0) + ORBOUserModifySmbConf(0) +
         ORBOUserModifyListConfig(0, 0, 0, 0) + ORBOFTPEnumChrootUser(0) +
         ORBOFTPAddChrootUser(0) + ORBOFTPDeleteChrootUser(0);
    ORBOLocalUserInfoFree(user_info);
    g += NetBackupIsReservedName("rsync") + ORBONetBkpCryptPass("pw", value, (int)sizeof value) +
         ORBONetBackupGetServerPasswd("joe", value, (int)sizeof value) + NetBackupDelSecret("joe") +
         ORBONetBackupSetServerPasswd(0, 0, 0, NETBKP_ACTION_ADD) + ORBOSchedulerSignal(0);
    {
        void* sets = 0;
        ORBONetBkpConf net = {0};
        ORBOLocalBkpConf local = {0};
        ORBOFetchvaneInfo info = {0};
        /* Either allocation may return null, so a field is read only after its pointer is checked.
           Both results are released with plain free(). */
        ORBONetBkpConf* built = ORBONetBkpConfAlloc("set", 0);
        ORBOLocalBkpConf* built_local = ORBOLocalBkpConfAlloc("", 0);
        g += ORBOBackupConfGetAll(&sets, BACKUP_TYPE_NETBKP) + ORBOBackupConfFree(sets, BACKUP_TYPE_NETBKP) +
             ORBOBackupConfSectionCount("/etc/orbolocalbkp.conf") + ORBONetBkpConfSetOne(0, &net) +
             ORBOLocalBkpConfSetOne(0, &local) + ORBOFetchvaneInfoSet(&info) +
             (built != 0 ? built->serverType : 0) + (built_local != 0 ? built_local->destType : 0);
        free(built);
        free(built_local);
    }
    /* Every result and every constant is summed into the return value, so each declaration in the
       headers is used from C. */
    int r = OBLIBFileGetKeyValue("/nonexistent", "key", value, (int)sizeof value, 0);
    return r + OBLIBLastErrorGet() + ERR_BAD_PARAMETERS + OBLIB_LOCK_ORBOINFO +
           (int)ORBODiskPartitionGet(0, "hda", 0, 0) + ORBOBDbClose(ORBOBDbOpen("", 0, 0)) +
           ORBOUserDBClose(UserDbOpenAndCheck()) + ORBOUserIsPasswdMD5Encrypt("$1$") +
           ORBO_SMB_HASH_SIZE + ORBOLogSet1(ORBO_LOG_CLASS_SYS, 1, ORBO_LOG_EVENT_USER_ADD, 0, 0, 0, 0) +
           ORBOLogChangeSize(ORBO_LOG_DEFAULT_SIZE, 1) + ORBOLogConfWrite() +
           OBLIBErrorLogSet("/tmp/x", "y") + OBLIBFileEmpty("/tmp/x") + g;
}
