// The configuration that the firmware of an installed build leaves on a unit.
#include "simconfig.h"
#include "simfiles.h"

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

namespace fs = std::filesystem;

namespace orbo::sim {
namespace {

// The rsync daemon's group (the secrets are root's, readable by that group).
constexpr gid_t kRsyncGroup = 25;

std::string RsyncdConf(int build) {
    std::string text =
        "uid = root\n"
        "gid = root\n"
        "pid file = /var/run/rsyncd.pid\n"
        "lock file = /var/run/rsyncd.lock\n";
    if (build >= 484) text += "use chroot = no\n";
    text +=
        "log file = /var/log/rsyncd.log\n"
        "secrets file = /etc/rsyncd.secrets\n"
        "\n"
        "[NetBackup]\n"
        "path = /volume1/NetBackup\n"
        "auth users = backup\n"
        "read only = no\n";
    return text;
}

// Builds up to 552 keep the backup secrets as they were typed (later ones write them in
// Base64, and the secrets of later units are made by the library as accounts are added).
constexpr const char* kPlainRsyncdSecrets =
    "backup:$1$Fq7n$Lr0pQ2mz|Secret-42\nmirror:$1$k2Pa$7cVx9Ww1|s3cr3tpw!\n";

// The system crontab: the shell and path settings, a comment naming the columns, and the
// appliance's usual jobs in the library's line format (log rotation every six hours, the USB
// backup on Monday and Thursday up to build 681, the database vacuum and the web log cleaning up to
// build 842, the local backup and the clock synchronisation).
std::string Crontab(int build) {
    std::string text =
        "MAILTO=\"\"\n"
        "SHELL=/bin/sh\n"
        "PATH=/sbin:/bin:/usr/sbin:/usr/bin\n"
        "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
        "0\t0-23/6\t*\t*\t*\troot\t/usr/orbo/bin/orbologrotate\n";
    if (build <= 842) {
        text +=
            "# vacuumdb keeps the media databases small\n"
            "0\t3\t*\t*\t*\troot\t/usr/orbo/pgsql/bin/vacuumdb -a -z\n"
            "0\t0\t*\t*\t0\troot\t/bin/rm -f /var/log/*.html\n";
    }
    text +=
        "30\t2\t*\t*\t*\troot\t/usr/orbo/bin/orbolocalbkp -s 1\n"
        "15\t3\t*\t*\t*\troot\t/usr/orbo/bin/orbontpsync -q\n";
    // The USB backup job of builds up to 681, Monday and Thursday at 01:45.
    if (build <= 681) text += "45\t1\t*\t*\t1,4\troot\t/usr/orbo/bin/orbousbbkp\n";
    return text;
}

struct ObsoleteFile {
    const char* path;
    int lastBuild;  // the last build that leaves it
    const char* text;
    mode_t mode;
};

constexpr ObsoleteFile kObsolete[] = {
    {"/usr/orbo/etc/rc.atalk", 107, "#!/bin/sh\n/usr/sbin/atalkd\n", 0755},
    {"/usr/orbo/etc/papd.conf", 210, "lp:pr=|/usr/bin/lpr:\n", 0644},
    {"/etc/profile", 250, "PATH=/bin:/sbin:/usr/bin\nexport PATH\n", 0644},
    {"/usr/orbo/etc/rc.d/S78JumboFrame.sh", 251, "#!/bin/sh\nifconfig eth0 mtu 9000\n", 0755},
    {"/etc/rc", 261, "#!/bin/sh\nmount -a\n", 0755},
    {"/etc/fstab", 261, "/dev/hda1 / ext3 defaults 0 0\n", 0644},
    {"/usr/orbo/etc/manutil.conf", 842, "manutil=\"on\"\n", 0644},
    {"/usr/orbo/etc/php.ini", 842, "[PHP]\nsafe_mode = Off\n", 0644},
};

// Network backup sets as builds up to 770 wrote them: keys in another order, some missing, the
// share list holding shares.
constexpr const char kOldNetBackupSets[] =
    "[public]\n"
    "bkp_shares=\"public,photo\"\n"
    "bkp_server=\"backup.example.lan\"\n"
    "bkp_ip=\"192.168.1.20\"\n"
    "bkp_auth_user=\"backup\"\n"
    "bkp_module=\"NetBackup\"\n"
    "last_bkp_time=\"2008/05/01 02:00\"\n"
    "[offsite]\n"
    "bkp_ip=\"10.0.0.7\"\n"
    "bkp_shares=\"music\"\n"
    "ssh=\"1\"\n";

}  // namespace

void LegacySettings(int build, std::map<std::string, std::string>* settings) {
    auto& s = *settings;
    s["ftplowport"] = "55536";
    s["ftphighport"] = build < 660 ? "56535" : "55663";
    if (build < 808) {
        s["codepage"] = "932";
        s["codepage_mediaservice"] = "936";
        s["codepage_apple"] = "10001";
        s["language"] = "jpn";
        s["maillang"] = "jpn";
    } else if (build <= 826) {
        s["codepage"] = "jpn";
        s["codepage_mediaservice"] = "chs";
        s["language"] = "jpn";
        s["maillang"] = "enu";
    }
    if (build <= 681) {
        s["usbbkpshares"] = "public,photo";
        s["usbbkpid"] = "20071203221500-0001";
        s["usbbkpresult"] = "success";
    }
    if (build <= 308)
        s["MTUValue"] = "9000";
    else if (build < 548)
        s["MTUValue"] = "4000";
    else
        s["eth0_mtu"] = "1500";
}

bool BuildLegacyConfig(const std::string& root, int build, const char* factory_rsyncd_conf,
                       std::string* error) {
    std::error_code ec;
    if (!WriteText(root + "/etc/crontab", Crontab(build), 0644, error)) return false;
    // Units up to build 552 were made rsync targets with accounts typed in as plain secrets;
    // later units start from the factory configuration, and the library adds the accounts.
    const std::string secrets = root + "/etc/rsyncd.secrets";
    if (build > 552) {
        fs::remove(secrets, ec);
        if (!WriteText(root + "/etc/rsyncd.conf", factory_rsyncd_conf, 0644, error)) return false;
    } else {
        if (!WriteText(root + "/etc/rsyncd.conf", RsyncdConf(build), 0644, error) ||
            !WriteText(secrets, kPlainRsyncdSecrets, 0600, error)) {
            return false;
        }
        // Group 25 where the builder may give it (it runs as root in the tests).
        if (chown(secrets.c_str(), getuid(), kRsyncGroup) == 0) chmod(secrets.c_str(), 0640);
    }
    for (const ObsoleteFile& f : kObsolete) {
        const std::string path = root + f.path;
        if (build > f.lastBuild) {
            fs::remove(path, ec);
        } else if (!WriteText(path, f.text, f.mode, error)) {
            return false;
        }
    }
    // The old writable configuration and logs that step 19 saves (builds up to 261).
    if (build <= 261) {
        if (!WriteText(root + "/writeable/configs/orboinfo.conf", "defaultfs=\"ext3\"\n", 0644,
                       error) ||
            !WriteText(root + "/writeable/logs/messages", "boot\n", 0644, error)) {
            return false;
        }
    }
    // Old-form network backup sets, each destination with its configuration backup.
    fs::remove(root + "/etc/orbonetbkp.conf", ec);
    fs::remove_all(root + "/var/services/NetBackup", ec);
    if (build <= 770) {
        if (!WriteText(root + "/etc/orbonetbkp.conf", kOldNetBackupSets, 0600, error)) return false;
        for (const char* set : {"public", "offsite"}) {
            const std::string dir = root + "/var/services/NetBackup/" + set;
            if (!WriteText(dir + "/configbackup.dss", std::string("config of ") + set + "\n", 0600,
                           error)) {
                return false;
            }
        }
        fs::create_directories(root + "/var/services/NetBackup/offsite/@app", ec);
        if (!WriteText(root + "/var/services/NetBackup/empty/data.bin", "x", 0644, error)) return false;
    }
    // The photo share with thumbnail folders that builds up to 702 made private.
    const std::string photo = root + "/var/services/photo";
    fs::remove_all(photo, ec);
    if (build <= 702) {
        for (const char* dir : {"/album/@eaDir", "/album/trip/@eaDir"}) {
            fs::create_directories(photo + dir, ec);
            if (ec || chmod((photo + dir).c_str(), 0700) != 0) {
                *error = photo + dir + ": cannot make";
                return false;
            }
        }
        if (!WriteText(photo + "/album/@eaDir/thumb.jpg", "jpg", 0600, error)) return false;
    }
    return true;
}

}  // namespace orbo::sim
