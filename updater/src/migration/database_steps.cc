// The steps after the flash: the photo share's thumbnail folders (step 8) and the database
// upgrade (step 12: the database service, then steps 9 to 11 and the media index rebuild).
// The exit statuses of these commands are not examined; none of them fails the update.
#include <string>

#include "context.h"
#include "execute.h"
#include "migration/steps.h"
#include "orbo/platform.h"
#include "orbo_board.h"

namespace {

using orbo::platform::kLogDebug;
using orbo::platform::kLogErr;
using orbo::platform::Logf;

// The photo-database commands of step 9, run as the "admin" account.
constexpr const char* kAlterColumns[] = {
    "su -l admin -c \"/usr/orbo/pgsql/bin/psql photo -c 'ALTER TABLE photo_image ALTER "
    "timetaken TYPE varchar(64)'\"",
    "su -l admin -c \"/usr/orbo/pgsql/bin/psql photo -c 'ALTER TABLE photo_user ADD COLUMN "
    "admin bool DEFAULT false'\"",
};
constexpr const char* kVideoTables[] = {
    "su -l admin -c \"/usr/orbo/pgsql/bin/psql photo -c 'CREATE TABLE video_comment(id serial "
    "NOT NULL,path text NOT NULL,name varchar(100),email varchar(128),\"comment\" text,date "
    "timestamp,updated char(1),CONSTRAINT video_comment_pkey PRIMARY KEY (id)) WITH OIDS;ALTER "
    "TABLE video_comment OWNER TO admin;'\"",
    "su -l admin -c \"/usr/orbo/pgsql/bin/psql photo -c 'CREATE TABLE video_desc(id serial NOT "
    "NULL,path text NOT NULL, title text, description text,updated char(1),CONSTRAINT video_pkey "
    "PRIMARY KEY (id),CONSTRAINT video_path_key UNIQUE (path)) WITH OIDS;ALTER TABLE video_desc "
    "OWNER TO admin;'\"",
};
constexpr const char* kDropMediaServer =
    "su -l admin -c \"/usr/orbo/pgsql/bin/dropdb mediaserver\"";

// Runs one database command; its status is not looked at (UPDTExecute logs a failure).
void RunDatabaseCommand(const std::string& cmd) {
    Logf(kLogDebug, "%s(%d): szCmd=[%s]", __func__, __LINE__, cmd.c_str());
    (void)UPDTExecute(cmd.c_str());
}

// Step 11: the dumps of "photo" and "download" into the volume's "@pgsql_upgrade" folder. The
// volume reaches the shell only as a quoted word.
void DumpDatabases() {
    const std::string folder = std::string(gUpdateContext.szVolume) + "/@pgsql_upgrade";
    RunDatabaseCommand("mkdir " + UPDTShellPath(folder));
    for (const char* db : {"photo", "download"}) {
        RunDatabaseCommand(UPDTShellPath("/usr/orbo/pgsql/bin/pg_dump") + " -C -o -U admin " + db +
                           " > " + UPDTShellPath(folder + "/" + db + ".sql"));
    }
}

}  // namespace

// find hands each folder to chmod as one argument of its own, so "{}" is left unquoted: quotes
// around it would reach chmod as part of the name and no folder would ever change.
int ChmodPhotoEaDir() {
    RunDatabaseCommand(UPDTShellPath("/usr/bin/find") + " " + UPDTShellPath("/var/services/photo") +
                       "/ -type d -name @eaDir -exec " + UPDTShellPath("/bin/chmod") +
                       " -R 777 {} \\;");
    return 0;
}

int UpgradeDatabases() {
    const UpdateContext& ctx = gUpdateContext;
    if (OBLIBProcExec("/usr/orbo/etc/rc.d/S20pgsql.sh", "start", nullptr, nullptr, nullptr) != 0) {
        Logf(kLogErr, "%s: %d: failed to start postgre database.", __FILE_NAME__, __LINE__);
    }
    if (ctx.HasFlag(kFlagPhotoDbAlterColumns)) {
        for (const char* cmd : kAlterColumns) RunDatabaseCommand(cmd);
    }
    if (ctx.HasFlag(kFlagPhotoDbVideoTables)) {
        Logf(kLogDebug, "Update photo db to add video tables");
        for (const char* cmd : kVideoTables) RunDatabaseCommand(cmd);
    }
    if (ctx.HasFlag(kFlagDropMediaServerDb)) RunDatabaseCommand(kDropMediaServer);
    if (ctx.HasFlag(kFlagDumpPgsqlDb)) DumpDatabases();
    RunDatabaseCommand(UPDTShellPath("/usr/orbo/bin/orboindex") + " -R all");
    return 0;
}
