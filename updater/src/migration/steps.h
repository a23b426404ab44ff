// The operations of the migration steps (the rows of the table in migration.cc). Each logs
// its own failures; the result is 0, or -1 where the step's failure counts.
#pragma once

#include <sys/types.h>

// Before the flash.
int UpdateFTPPassivePortRange();    // step 1
int UpdateRsyncdConf();             // step 2
int CheckAndUpdateRsyncdSecrets();  // step 3
int UpdateSmmspGroup();             // step 4 (CheckAndUpdateSmmspGroup)
int MigrateUsbBackup();             // step 5
int MigrateNetBackupSets();         // step 6
int UpdateCodepageKeys();           // step 7

// After the flash.
int ChmodPhotoEaDir();   // step 8
int UpgradeDatabases();  // step 12 (runs steps 9 to 11)

// Inside UPDTUpdateConfig.
int RemoveAtalkRc();         // step 13
int RemovePapdConf();        // step 14
int AddFtpSystemAccounts();  // step 15
int RemoveProfile();         // step 16
int RemoveJumboFrameRc();    // step 17
int RemoveManutilConf();     // step 18
int SaveWriteableConfig();   // step 19
int RemovePhpIni();          // step 20
int CleanCrontab();          // step 21
int FixMtuValue();           // step 22
int MoveMtuToEth0();         // step 23
int RewritePasswdHome();     // step 24
int CreateUserConf();        // step 25
int AddMailAccounts();       // step 26
int FixLanguageKeys();       // step 27
int CopyBond0Mtu();          // step 28

// Adds "admin" to the members of the "smmsp" group (failures logged).
void CheckAndUpdateSmmspGroup();
// Moves a user account of that name made on the appliance aside: a copy under the first free
// name "<name>N" with the same passwords (the account itself stays). 0 when there was nothing
// to do or the copy was made, -1 on failure.
int RenameConflictingUser(const char* name);

// The uid and primary gid of the account `name` in the system root's own "/etc/passwd" (as
// getpwnam reads it on the appliance). False when there is no such account.
bool UPDTUserIds(const char* name, uid_t* uid, gid_t* gid);

// The language code of a numeric Windows code page ("enu" for any other value).
const char* UPDTCodepageLanguage(int codepage);
