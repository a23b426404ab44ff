// The steps after the flash: the photo share's thumbnail folders (step 8) and the database
// upgrade (step 12: the database service, then steps 9 to 11 and the media index rebuild).
// The exit statuses of these commands are not examined; none of them fails the update.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "context.h"
#include "execute.h"
#include "migration/steps.h"
#include "orbo/platform.h"
#include "orbo/sysroot.h"
#include "orbo/unique_fd.h"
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
constexpr const char* kPhotoShare = "/var/services/photo/";
constexpr const char* kThumbnailFolder = "@eaDir";
constexpr mode_t kOpenMode = 0777;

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

// Step 8: every folder named "@eaDir" under the photo share, and everything inside it, becomes
// readable, writable and searchable by everyone (as "chmod -R 777" leaves an ordinary tree).
// Users write to the share, so the walk never follows a link (a link is neither entered nor
// changed), stays on the share's file system, opens each folder and file it changes without
// following a link and changes it through that descriptor, so nothing swapped in meanwhile is
// reached; a file with more than one name could be any file of the system and keeps its mode.
class ThumbnailFolders {
  public:
    // Walks the tree at `real` (the share as named, its own link followed).
    void Open(const std::string& real) {
        orbo::UniqueFd fd(open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!fd.valid() || fstat(fd.get(), &st) != 0) {
            Logf(kLogErr, "%s(%d): cannot open %s, errno = %d", __func__, __LINE__, kPhotoShare,
                 errno);
            return;
        }
        dev_ = st.st_dev;
        Walk(fd.release(), real, false);
    }

  private:
    // Walks the open folder `fd` (taken over); `inside`: it lies in a thumbnail folder.
    void Walk(int fd, const std::string& path, bool inside) {
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            close(fd);
            Logf(kLogErr, "%s(%d): cannot read %s, errno = %d", __func__, __LINE__, path.c_str(),
                 errno);
            return;
        }
        struct Closer {
            void operator()(DIR* d) const { closedir(d); }
        };
        std::unique_ptr<DIR, Closer> owner(dir);
        while (const struct dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            Entry(dirfd(dir), path + "/" + name, name, inside);
        }
    }

    void Entry(int dir_fd, const std::string& path, const std::string& name, bool inside) {
        struct stat st {};
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            Logf(kLogErr, "%s(%d): cannot look at %s, errno = %d", __func__, __LINE__, path.c_str(),
                 errno);
            return;
        }
        if (S_ISLNK(st.st_mode) || st.st_dev != dev_) return;
        if (S_ISDIR(st.st_mode)) {
            const bool thumbnails = inside || name == kThumbnailFolder;
            orbo::UniqueFd fd(Reopen(dir_fd, path, name, O_DIRECTORY, st));
            if (!fd.valid()) return;
            // As chmod does, a folder keeps its set-user-ID and set-group-ID bits.
            if (thumbnails) Change(fd.get(), path, kOpenMode | (st.st_mode & (S_ISUID | S_ISGID)));
            Walk(fd.release(), path, thumbnails);
            return;
        }
        if (!inside) return;
        if (S_ISREG(st.st_mode)) {
            orbo::UniqueFd fd(Reopen(dir_fd, path, name, O_NONBLOCK | O_NOCTTY, st));
            struct stat now {};
            if (!fd.valid() || fstat(fd.get(), &now) != 0 || ManyNames(path, now)) return;
            Change(fd.get(), path, kOpenMode);
            return;
        }
        if (ManyNames(path, st)) return;
        // A FIFO, socket or device node is not opened: changed by name, never through a link.
        if (fchmodat(dir_fd, name.c_str(), kOpenMode, AT_SYMLINK_NOFOLLOW) != 0) {
            Logf(kLogErr, "%s(%d): chmod %s failed, errno = %d", __func__, __LINE__, path.c_str(),
                 errno);
        }
    }

    // Opens an entry looked at as `st` without following a link; -1 (logged) when it cannot be
    // opened or is no longer that entry.
    static int Reopen(int dir_fd, const std::string& path, const std::string& name, int flags,
                      const struct stat& st) {
        orbo::UniqueFd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags));
        struct stat now {};
        if (!fd.valid() || fstat(fd.get(), &now) != 0) {
            Logf(kLogErr, "%s(%d): cannot open %s, errno = %d", __func__, __LINE__, path.c_str(),
                 errno);
            return -1;
        }
        if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
            Logf(kLogErr, "%s(%d): %s changed while the share was walked, left as it is", __func__,
                 __LINE__, path.c_str());
            return -1;
        }
        return fd.release();
    }

    // Whether a file has more than one name (logged): another name of it may lie anywhere.
    static bool ManyNames(const std::string& path, const struct stat& st) {
        if (st.st_nlink <= 1) return false;
        Logf(kLogErr, "%s(%d): %s has %u names, its mode is left as it is", __func__, __LINE__,
             path.c_str(), static_cast<unsigned>(st.st_nlink));
        return true;
    }

    static void Change(int fd, const std::string& path, mode_t mode) {
        if (fchmod(fd, mode) != 0) {
            Logf(kLogErr, "%s(%d): chmod %s failed, errno = %d", __func__, __LINE__, path.c_str(),
                 errno);
        }
    }

    dev_t dev_ = 0;
};

}  // namespace

int ChmodPhotoEaDir() {
    ThumbnailFolders walk;
    walk.Open(orbo::sysroot::Resolve(kPhotoShare));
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
