// The steps after the flash: the photo share's thumbnail folders (step 8) and the database
// upgrade (step 12: the database service, then steps 9 to 11 and the media index rebuild).
// The exit statuses of these commands are not examined; none of them fails the update.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "context.h"
#include "execute.h"
#include "migration/steps.h"
#include "orbo/durable.h"
#include "orbo/platform.h"
#include "orbo/shell.h"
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
constexpr const char* kDatabaseAccount = "admin";
constexpr const char* kDumpFolder = "@pgsql_upgrade";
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

// Step 11: the dumps of "photo" and "download" into the volume's "@pgsql_upgrade" folder, which
// the database service (run as "admin") reads back under the new firmware. Others may write to
// the volume, so the folder is made private to "admin" (0700), anything else found at its name
// (a link, a file, another user's folder) is moved aside, and each dump goes to a fresh
// temporary file (0600, "admin"), made without following a link and renamed over the old dump,
// so nothing is written through a name planted there. The tool's command line is as before; its
// output comes through a pipe instead of a shell redirect.
class DatabaseDumps {
  public:
    // Makes the folder; false (logged) when there is no private folder to dump into.
    bool OpenFolder() {
        if (!UPDTUserIds(kDatabaseAccount, &uid_, &gid_)) {
            Logf(kLogErr, "%s(%d): no account %s, the databases are not dumped", __func__, __LINE__,
                 kDatabaseAccount);
            return false;
        }
        folder_ = std::string(gUpdateContext.szVolume) + "/" + kDumpFolder;
        const std::string real = orbo::sysroot::Resolve(folder_);
        for (int round = 0; round < kRounds; ++round) {
            orbo::UniqueFd fd(open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.valid() && errno == ENOENT) {
                if (mkdir(real.c_str(), 0700) != 0 && errno != EEXIST) break;
                continue;  // looked at again: made here, or by another process
            }
            struct stat st {};
            if (fd.valid() && fstat(fd.get(), &st) == 0 &&
                (st.st_uid == uid_ || st.st_uid == geteuid())) {
                if (fchown(fd.get(), uid_, gid_) != 0 || fchmod(fd.get(), 0700) != 0) break;
                dir_ = std::move(fd);
                return true;
            }
            std::string aside;
            if (orbo::platform::MoveAside(real, &aside) != 0) break;
            Logf(kLogErr, "%s(%d): %s is no folder of %s, moved aside to %s", __func__, __LINE__,
                 folder_.c_str(), kDatabaseAccount, aside.c_str());
        }
        Logf(kLogErr, "%s(%d): cannot make %s, errno = %d", __func__, __LINE__, folder_.c_str(),
             errno);
        return false;
    }

    // Dumps one database into "<db>.sql" (failures logged; the old dump then stays).
    void Dump(const char* db) {
        const std::string target = std::string(db) + ".sql";
        std::string temp;
        orbo::UniqueFd out(CreateTemp(target, &temp));
        if (!out.valid()) {
            Logf(kLogErr, "%s(%d): cannot make a file for %s in %s, errno = %d", __func__, __LINE__,
                 target.c_str(), folder_.c_str(), errno);
            return;
        }
        const std::string cmd = UPDTShellPath("/usr/orbo/pgsql/bin/pg_dump") + " -C -o -U " +
                                kDatabaseAccount + " " + db;
        Logf(kLogDebug, "%s(%d): szCmd=[%s]", __func__, __LINE__, cmd.c_str());
        if (!CopyOutput(cmd, out.get()) || fsync(out.get()) != 0 ||
            renameat(dir_.get(), temp.c_str(), dir_.get(), target.c_str()) != 0) {
            Logf(kLogErr, "%s(%d): dump into %s/%s failed, errno = %d", __func__, __LINE__,
                 folder_.c_str(), target.c_str(), errno);
            unlinkat(dir_.get(), temp.c_str(), 0);
            return;
        }
        if (fsync(dir_.get()) != 0) {
            Logf(kLogErr, "%s(%d): fail to sync %s, errno = %d", __func__, __LINE__,
                 folder_.c_str(), errno);
        }
    }

  private:
    // "<target>.XXXXXX" in the folder, made exclusively without following a link, private to
    // the database account. The descriptor (its name in *temp), or -1.
    int CreateTemp(const std::string& target, std::string* temp) {
        for (int i = 0; i < kTempTries; ++i) {
            std::string suffix;
            if (!orbo::platform::FreshSuffix(&suffix)) return -1;
            *temp = target + "." + suffix;
            orbo::UniqueFd fd(openat(dir_.get(), temp->c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd.valid() && errno == EEXIST) continue;
            if (!fd.valid()) return -1;
            if (fchown(fd.get(), uid_, gid_) != 0 || fchmod(fd.get(), 0600) != 0) {
                unlinkat(dir_.get(), temp->c_str(), 0);
                return -1;
            }
            return fd.release();
        }
        errno = EEXIST;
        return -1;
    }

    // Runs `cmd` and copies its standard output to `fd`. Its exit status is not examined, as a
    // redirect's was not; false when the command cannot be started or the copy fails.
    static bool CopyOutput(const std::string& cmd, int fd) {
        orbo::shell::Pipe pipe;
        if (!pipe.Open(cmd)) return false;
        char buf[65536];
        bool ok = true;
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe.Stream())) > 0) {
            for (size_t done = 0; ok && done < n;) {
                const ssize_t w = write(fd, buf + done, n - done);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0)
                    ok = false;
                else
                    done += static_cast<size_t>(w);
            }
        }
        if (std::ferror(pipe.Stream())) ok = false;
        pipe.Close();
        return ok;
    }

    static constexpr int kRounds = 4;
    static constexpr int kTempTries = 100;
    std::string folder_;
    orbo::UniqueFd dir_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

void DumpDatabases() {
    DatabaseDumps dumps;
    if (!dumps.OpenFolder()) return;
    for (const char* db : {"photo", "download"}) dumps.Dump(db);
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
