// The simulated appliance's accounts.
#include "simaccounts.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "orbo_passwd.h"
#include "simfiles.h"

namespace fs = std::filesystem;

namespace orbo::sim {
namespace {

// One line in each account file that the code below writes. `privilege` is written only to the
// misc file, and only for uids 1024 to 65533.
struct Account {
    std::string name;
    int uid;
    int gid;
    std::string gecos;
    std::string home;
    std::string shell;
    std::string password;  // plain; empty: locked ("*" in shadow, no SMB record)
    int privilege;
};

// Samba's mark for an absent LM hash: the builder stores NT hashes only.
constexpr const char kNoLmHash[] = "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX";

// Sixteen bytes as 32 upper-case hex digits, the form of the NT hash field in smbpasswd.
std::string Hex(const unsigned char* h) {
    std::string s;
    char b[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(b, sizeof b, "%02X", h[i]);
        s += b;
    }
    return s;
}

// A salt of eight crypt characters from a number, so a board is the same every time.
std::string Salt(unsigned n) {
    // Scrambles the number, then steps a linear congruential sequence. Each character comes from
    // bits 16 to 21 of the state, which is six bits for the 64-character alphabet. The callers
    // seed it with the uid, so each account keeps the same salt across builds.
    static constexpr char kAlphabet[] =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string s;
    n = n * 2654435761u + 12345u;
    for (int i = 0; i < 8; ++i, n = n * 1103515245u + 12345u) s += kAlphabet[(n >> 16) & 63];
    return s;
}

}  // namespace

// Numbers 1 and 2 get fixed names. Other numbers are zero-padded to five digits; for example, 3
// gives "EXAMPLE\duser00003".
std::string GeneratedDomainUserName(int n) {
    if (n == 1) return "EXAMPLE\\alice";
    if (n == 2) return "EXAMPLE\\bob";
    char b[32];
    std::snprintf(b, sizeof b, "EXAMPLE\\duser%05d", n);
    return b;
}

// For example, 7 gives "user0007"; numbers from 10000 up simply get more digits.
std::string GeneratedUserName(int n) {
    char b[32];
    std::snprintf(b, sizeof b, "user%04d", n);
    return b;
}

std::string GeneratedGroupName(int n) {
    char b[32];
    std::snprintf(b, sizeof b, "group%04d", n);
    return b;
}

std::string GeneratedShareName(int n) {
    char b[32];
    std::snprintf(b, sizeof b, "share%04d", n);
    return b;
}

// For example, user 7's password is "pw-user0007!".
std::string GeneratedUserPassword(int n) {
    return "pw-" + GeneratedUserName(n) + "!";
}

// Builds every file's text in memory, then writes the files in a fixed order. The first failed
// write stops the chain and sets `error`, and files written before it remain. When `spec.build` is
// false nothing is written.
bool BuildAccounts(const std::string& root, const AccountsSpec& spec, std::string* error) {
    if (!spec.build) return true;
    // The fixed system accounts. Of these, only admin has a password, and its privilege is 31.
    std::vector<Account> accounts = {
        {"root", 0, 0, "root", "/root", "/bin/sh", "", 0},
        {"daemon", 1, 1, "daemon", "/usr/sbin", "/bin/false", "", 0},
        {"bin", 2, 2, "bin", "/bin", "/bin/false", "", 0},
        {"sys", 3, 3, "sys", "/dev", "/bin/false", "", 0},
        {"admin", 1024, 101, "System default admin", "/var/services/homes/admin", "/bin/sh",
         "admin", 31},
        {"guest", 1025, 100, "Guest", "/nonexist", "/bin/false", "", 0},
        {"nobody", 65534, 65534, "nobody", "/nonexist", "/bin/false", "", 0},
    };
    for (int n = 1; n <= spec.generated_users; ++n) {
        const std::string name = GeneratedUserName(n);
        // Generated users get uid 1025+n, so the first is 1026, just after guest. They get gid
        // 100, and every fourth one (n divisible by 4) gets privilege 1.
        accounts.push_back({name, 1025 + n, 100, "Generated user " + std::to_string(n),
                            "/var/services/homes/" + name, "/bin/sh", GeneratedUserPassword(n),
                            n % 4 == 0 ? 1 : 0});
    }
    // The FTP accounts take the next uids. For example, with 10 generated users, anonymous gets
    // 1036 and ftp 1037. `last_uid` ends at the highest uid and is recorded in the misc file's
    // index line.
    int last_uid = 1025 + spec.generated_users;
    if (spec.ftp_accounts) {
        for (const char* name : {"anonymous", "ftp"}) {
            ++last_uid;
            accounts.push_back({name, last_uid, 100, std::string("Made on the unit, ") + name,
                                std::string("/var/services/homes/") + name, "/bin/sh",
                                std::string("pw-") + name + "!", 0});
        }
    }
    // Builds 1 to 770 put homes under /volume1/homes; a legacy_build of 0 keeps the current paths.
    const bool old_homes = spec.legacy_build > 0 && spec.legacy_build <= 770;
    for (Account& a : accounts) {
        const std::string prefix = "/var/services/homes/";
        if (old_homes && a.home.rfind(prefix, 0) == 0)
            a.home = "/volume1/homes/" + a.home.substr(prefix.size());
    }
    // Days since the epoch, used as the shadow "last changed" field.
    const long today = static_cast<long>(std::time(nullptr) / 86400);
    const unsigned now = static_cast<unsigned>(std::time(nullptr));
    std::string passwd;
    std::string shadow;
    std::string smb;
    std::string misc = "#$_@UID__INDEX@_$" + std::to_string(last_uid) +
                       "$\n# record user misc, format \"user_name:user_privilege:user_mail\"\n";
    for (const Account& a : accounts) {
        const std::string ids = std::to_string(a.uid) + ":" + std::to_string(a.gid);
        passwd += a.name + ":x:" + ids + ":" + a.gecos + ":" + a.home + ":" + a.shell + "\n";
        // Accounts with no password get "*" in shadow and no crypt call.
        std::string hash = "*";
        if (!a.password.empty()) {
            const char* h = SzSDKIWrapMD5Encrypt(a.password.c_str(),
                                                 Salt(static_cast<unsigned>(a.uid)).c_str());
            // A null result from the crypt call ends the build, naming the account it failed on.
            if (h == nullptr) {
                *error = "crypt failed for " + a.name;
                return false;
            }
            hash = h;
        }
        // The shadow fields after the date are minimum age 0, maximum age 99999 and warning 7
        // days.
        shadow += a.name + ":" + hash + ":" + std::to_string(today) + ":0:99999:7:::\n";
        // Covers admin, guest, generated users and FTP accounts, and excludes the system accounts
        // and nobody. Guest is in range, so it gets a misc line and an smbpasswd line with the NT
        // hash of its empty password.
        if (a.uid >= 1024 && a.uid < 65534) {
            misc += a.name + ":" + std::to_string(a.privilege) + ":\n";
            unsigned char nt[16];
            ORBOEncodingSmbMd4Hash(a.password.c_str(), nt, sizeof nt);
            char tail[64];
            // LCT- followed by the current time as eight upper-case hex digits.
            std::snprintf(tail, sizeof tail, ":[U          ]:LCT-%08X:\n", now);
            smb += a.name + ":" + std::to_string(a.uid) + ":" + kNoLmHash + ":" + Hex(nt) + tail;
        }
    }
    // Users' groups: every generated user is in the groups of its number's residues.
    const int last_gid = 65535 + spec.generated_groups + (spec.ftp_accounts ? 1 : 0);
    // Builds below 556 list smmsp's members as "nobody,nobody".
    const bool old_smmsp = spec.legacy_build > 0 && spec.legacy_build < 556;
    // The index line holds the highest gid. Generated group g has gid 65535+g, and the ftp group
    // takes one more. For example, 5 groups with FTP accounts gives 65541.
    std::string group = "#$_@GID__INDEX@_$" + std::to_string(last_gid) +
                        "$\nroot:x:0:\ndaemon:x:1:\nbin:x:2:\nsys:x:3:\n" +
                        (old_smmsp ? "smmsp:x:25:nobody,nobody\n" : "smmsp:x:25:smmsp\n") +
                        "users:x:100:\nadministrators:x:101:admin\n";
    if (spec.ftp_accounts) group += "ftp:x:" + std::to_string(last_gid) + ":nobody,ftp,nobody\n";
    std::string group_desc;
    for (int g = 1; g <= spec.generated_groups; ++g) {
        std::string members;
        // Group g lists users g, g+7, g+14 and so on. For example, group 3 with 20 users has
        // user0003, user0010 and user0017. Adding stops once the list reaches 4000 characters, so
        // it can go a little past that.
        for (int n = g; n <= spec.generated_users && members.size() < 4000; n += 7) {
            members += "," + GeneratedUserName(n);
        }
        group += GeneratedGroupName(g) + ":x:" + std::to_string(65535 + g) + ":nobody" + members +
                 ",nobody\n";
        group_desc += GeneratedGroupName(g) + ":Group number " + std::to_string(g) + "\n";
    }
    group += "nogroup:x:65534:\n";
    // The domain user and group files are written only for "domain" or "ads" security, and for no
    // other security value.
    const bool domain = spec.security == "domain" || spec.security == "ads";
    std::string domain_users;
    for (int n = 1; domain && n <= spec.domain_users; ++n)
        domain_users += GeneratedDomainUserName(n) + ":" + std::to_string(n) + "\n";
    std::string smb_conf = "[global]\n\tworkgroup = WORKGROUP\n\tsecurity = " + spec.security +
                           "\n\tpassdb backend = smbpasswd\n\tserver string = ORBO NAS\n"
                           "\tdos charset = CP437\n\tunix charset = UTF8\n"
                           "\tmax protocol = SMB3\n";
    if (spec.security == "ads") smb_conf += "\trealm = EXAMPLE.LAN\n";
    // `write_list` goes into both valid users and write list. When it is empty both contain only
    // the nobody entries, and the read list is always nobody,nobody.
    auto share = [&smb_conf](const std::string& name, const std::string& path,
                             const std::string& comment, const std::string& write_list,
                             const std::string& guest, const std::string& writeable) {
        smb_conf += "[" + name + "]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody," +
                    (write_list.empty() ? "" : write_list + ",") + "nobody\n\tcomment=\"" +
                    comment + "\"\n\tpath=" + path + "\n\tguest ok=" + guest +
                    "\n\tbrowseable=yes\n\tftp write only=no\n\tread list=nobody,nobody\n"
                    "\twrite list=nobody," +
                    (write_list.empty() ? "" : write_list + ",") +
                    "nobody\n\twriteable=" + writeable + "\n";
    };
    share("public", "/volume1/public", "System default shared folder", "@users", "yes", "yes");
    share("homes", "/volume1/homes", "User home folders", "admin", "no", "no");
    share("photo", "/volume1/photo", "Photo station", "@administrators", "yes", "no");
    share("usbshare1", "/volumeUSB1/usbshare", "USB disk 1", "@users", "yes", "yes");
    share("usbbackup", "/volumeUSB1/usbbackup", "USB backup", "admin", "no", "no");
    share("satashare", "/volumeSATA/satashare", "eSATA disk", "@users", "yes", "yes");
    for (int n = 1; n <= spec.generated_shares; ++n) {
        // Shares take groups in turn: share n uses group 1 + (n-1) mod G, so with G = 3 share 4
        // uses group0001. With no generated groups, admin is used.
        const std::string g = spec.generated_groups > 0
                                  ? "@" + GeneratedGroupName(1 + (n - 1) % spec.generated_groups)
                                  : "admin";
        share(GeneratedShareName(n), "/volume1/" + GeneratedShareName(n),
              "Shared folder " + std::to_string(n), g, "no", "no");
    }
    // Errors creating directories go into `ec` and do not stop the build; only the file writes can
    // fail it.
    std::error_code ec;
    // Home folders inside the "homes" share for the accounts that have a password.
    for (const Account& a : accounts) {
        // Guest has no password, so it gets no home folder even though it is in the uid range.
        if (a.uid < 1024 || a.uid >= 65534 || a.password.empty()) continue;
        fs::create_directories(root + "/volume1/homes/" + a.name, ec);
    }
    // The FTP chroot list names admin and every third generated user.
    std::string chroot = "admin\n";
    // Every third generated user: user0003, user0006, user0009 and so on.
    for (int n = 3; n <= spec.generated_users; n += 3) chroot += GeneratedUserName(n) + "\n";
    fs::create_directories(root + "/usr/orbo/etc/private", ec);
    // The private folder is made owner-only before the domain files and smbpasswd are written into
    // it.
    chmod((root + "/usr/orbo/etc/private").c_str(), 0700);
    return WriteText(root + "/etc/passwd", passwd, 0644, error) &&
           WriteText(root + "/etc/shadow", shadow, 0600, error) &&
           WriteText(root + "/etc/orbouser.conf", misc, 0644, error) &&
           WriteText(root + "/etc/group", group, 0644, error) &&
           WriteText(root + "/etc/group_desc", group_desc, 0644, error) &&
           (!domain ||
            (WriteText(root + "/usr/orbo/etc/private/domain_user", domain_users, 0644, error) &&
             WriteText(root + "/usr/orbo/etc/private/domain_group",
                       "EXAMPLE\\domain users:1\nEXAMPLE\\staff:2\n", 0644, error))) &&
           WriteText(root + "/usr/orbo/etc/private/smbpasswd", smb, 0600, error) &&
           WriteText(root + "/usr/orbo/etc/smb.conf", smb_conf, 0644, error) &&
           WriteText(root + "/usr/orbo/etc/ftpchroot.conf", chroot, 0644, error) &&
           // The AppleTalk service: guest has no password, so the guest module is on.
           WriteText(root + "/usr/orbo/etc/afpd.conf",
                     "# AppleTalk file service\n- -tcp -noddp -uamlist uams_dhx.so,uams_guest.so "
                     "-nosavepassword\n",
                     0644, error);
}

}  // namespace orbo::sim
