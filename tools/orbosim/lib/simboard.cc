// The simulated appliance's board builder.
#include "simboard.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orbo/board_desc.h"
#include "simconfig.h"
#include "simfiles.h"

namespace fs = std::filesystem;

namespace orbo::sim {
namespace {

// The stand-in for an appliance program: records its call in orbosim/commands.log and exits
// with the status the board description gives it ("[standin]" NAME.exit, default 0). The
// partition tool also prints the listing line of the partition it is asked about, from the
// "[disk]" section. Only shell built-ins are used, so nothing outside the root is reached;
// a command given as "[standin]" NAME.run is run (with the root's programs) after the call is
// recorded.
constexpr const char* kStandinTemplate = R"SH(#!/bin/sh
# Stand-in for the appliance program @NAME@ (made by orbosim board).
ROOT='@ROOT@'
NAME='@NAME@'
DESC="$ROOT/orbosim/board.conf"

# trim TEXT: sets _t to TEXT without leading and trailing blanks (no subshell).
trim() { _t=$1; _t=${_t#"${_t%%[! 	]*}"}; _t=${_t%"${_t##*[! 	]}"}; }

# One pass over the board description, without forking, for the values this program uses:
# its partition line (sfdisk), its side effect and its exit status.
disk_key=""
if [ "$NAME" = sfdisk ]; then
    for a in "$@"; do
        case "$a" in
            -N*) part=${a#-N} ;;
            /dev/*) dev=${a#/dev/} ;;
        esac
    done
    disk_key="$dev$part"
fi
have_geo=""; have_run=""; geo=""; run=""; status=0
if [ -r "$DESC" ]; then
    _sec=""
    while IFS= read -r _l || [ -n "$_l" ]; do
        case "$_l" in
            ''|'#'*|';'*) ;;
            '['*) _s=${_l#\[}; trim "${_s%%]*}"; _sec=$_t ;;
            *=*)
                trim "${_l%%=*}"; _k=$_t
                case "$_sec" in
                    disk) if [ -n "$disk_key" ] && [ "$_k" = "$disk_key" ]; then
                              trim "${_l#*=}"; geo=$_t; have_geo=1
                          fi ;;
                    standin) if [ "$_k" = "$NAME.run" ]; then
                                 trim "${_l#*=}"; run=$_t; have_run=1
                             elif [ "$_k" = "$NAME.exit" ]; then
                                 trim "${_l#*=}"; status=$_t
                             fi ;;
                esac ;;
        esac
    done < "$DESC"
fi

line="$NAME"
for a in "$@"; do line="$line $a"; done
printf '%s\n' "$line" >> "$ROOT/orbosim/commands.log"

if [ "$NAME" = sfdisk ]; then
    [ -n "$have_geo" ] || exit 1
    set -f; set -- $geo; set +f
    [ $# -ge 3 ] || exit 1
    start=$1; size=$2; type=$3
    end=$((start + size - 1))
    printf '/dev/%s %11s %11s %11s  %s  Linux\n' "$disk_key" "$start" "$end" "$size" "$type"
fi

if [ -n "$have_run" ]; then
    sh -c "$run"
fi

exit "$status"
)SH";

// The folders searched, in this order, for a host tool; the first executable match wins, so a tool
// present in both /usr/bin and /bin is taken from /usr/bin.
const char* const kHostToolDirs[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// Replaces every occurrence of `from` in a copy of s; the search resumes just after the inserted
// text, so a replacement that itself contains `from` is not expanded again. Example:
// Replace("@NAME@ @NAME@", "@NAME@", "su") gives "su su".
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
        s.replace(pos, from.size(), to);
    }
    return s;
}

// Writes one `key="value"` line per entry, in the map's sorted key order, so {"buildnumber","842"}
// becomes buildnumber="842" and the file's line order never depends on insertion order.
std::string KvFile(const std::map<std::string, std::string>& kv) {
    std::string out;
    for (const auto& [k, v] : kv) out += k + "=\"" + v + "\"\n";
    return out;
}

// Returns the first candidate that access() reports executable for the calling process, or an
// empty string when none is; BuildBoard treats the empty result as "leave this tool out of the
// root".
std::string HostToolPath(const std::string& name) {
    for (const char* dir : kHostToolDirs) {
        std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// Parses with the platform's ParseInt and narrows to long; on failure *out is left untouched and
// false is returned, so callers decide the error text.
bool ParseLong(const std::string& s, long* out) {
    auto v = orbo::platform::ParseInt(s);
    if (!v) return false;
    *out = static_cast<long>(*v);
    return true;
}

// The options that take their text as it is: option -> the BoardSpec field it sets.
std::string BoardSpec::*TextOption(const std::string& option) {
    // The options that take their value verbatim; each maps to a pointer to a BoardSpec member, so
    // ParseBoardOptions can store the next argument directly through spec->*field. A linear scan
    // is enough for nine entries, and nullptr tells the caller to try the other options.
    static const std::pair<const char*, std::string BoardSpec::*> kOptions[] = {
        {"--model", &BoardSpec::model},
        {"--major", &BoardSpec::major},
        {"--minor", &BoardSpec::minor},
        {"--buildphase", &BoardSpec::buildphase},
        {"--build", &BoardSpec::build},
        {"--serial", &BoardSpec::serial},
        {"--custom-serial", &BoardSpec::custom_serial},
        {"--hw-version", &BoardSpec::hw_version},
        {"--keys", &BoardSpec::keys_dir}};
    for (const auto& [name, field] : kOptions) {
        if (option == name) return field;
    }
    return nullptr;
}

// The unit's keyring, inside the installed firmware.
constexpr const char* kKeyringDir = "/etc.defaults/orbo/keys";

// A key id as the keyring and MANIFEST.sig write it: 16 lower-case hexadecimal digits.
bool IsKeyId(const std::string& id) {
    // Exactly 16 characters, each a digit or a to f: "0123456789abcdef" passes, while
    // "0123456789ABCDEF" and a 15-digit id both fail.
    return id.size() == 16 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Makes the root's keyring afresh from the packagers' public keys: every "*.pub" of
// BoardSpec::keys_dir (in name order) copied in, and the revoked list when ids are revoked.
bool BuildKeyring(const std::string& root, const BoardSpec& spec, std::string* error) {
    // Without --keys the root's keyring is not touched at all, so a keyring made by an earlier run
    // stays as it was.
    if (spec.keys_dir.empty()) return true;
    std::vector<fs::path> keys;
    std::error_code ec;
    // The error_code overloads make a missing or unreadable folder end the loop with ec set
    // instead of throwing; increment(ec) does the same for errors met partway through the listing.
    fs::directory_iterator it(spec.keys_dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".pub" && it->is_regular_file()) keys.push_back(it->path());
    }
    if (ec) {
        *error = spec.keys_dir + ": " + ec.message();
        return false;
    }
    // A keys folder with no *.pub file is rejected rather than producing an empty keyring, which
    // would otherwise look like a unit without keys.
    if (keys.empty()) {
        *error = spec.keys_dir + " holds no public key (*.pub)";
        return false;
    }
    // directory_iterator yields entries in an unspecified order; sorting the paths makes the copy
    // order, and any failure point, the same on every run.
    std::sort(keys.begin(), keys.end());
    const std::string dir = root + kKeyringDir;
    // The old keyring is removed first so that keys and a revoked list left by an earlier run
    // never survive into the new one.
    fs::remove_all(dir, ec);
    // Each key is copied under its own file name; the first read or write failure ends the build
    // with *error set by ReadHostFile or WriteText.
    for (const fs::path& key : keys) {
        std::string pem;
        if (!ReadHostFile(key.string(), &pem, error) ||
            !WriteText(dir + "/" + key.filename().string(), pem, 0644, error)) {
            return false;
        }
    }
    // With no revoked ids no revoked file is written, and since the folder was just cleared, no
    // earlier revoked file remains either.
    if (spec.revoked_keys.empty()) return true;
    std::string revoked;
    // One key id per line, in the order the --revoked options gave them, duplicates included.
    for (const std::string& id : spec.revoked_keys) revoked += id + "\n";
    return WriteText(dir + "/revoked", revoked, 0644, error);
}

}  // namespace

// The rsync daemon's factory configuration: the appliance as a network-backup target, before
// any account may send backups to it (the accounts' "auth users" and "secrets file" lines are
// added by the library).
constexpr const char* kRsyncdConf =
    "# rsync daemon of the appliance (network-backup target)\n"
    "uid = root\n"
    "gid = root\n"
    "use chroot = no\n"
    "strict modes = yes\n"
    "pid file = /var/run/rsyncd.pid\n";

// The host tools linked into ROOT/bin; the function-local static is built once on first use and
// shared by later callers.
const std::vector<std::string>& HostTools() {
    static const std::vector<std::string> tools = {
        "sh",    "dd",    "rm",  "mkdir", "mv", "cp",  "grep", "find",
        "chmod", "touch", "cat", "kill",  "ls", "sed", "echo", "sleep",
        "true",  "false", "tar", "sync",  "ln", "cmp", "env"};
    return tools;
}

const std::vector<std::string>& StandinPrograms() {
    static const std::vector<std::string> programs = {"/usr/orbo/etc/rc.d/S20pgsql.sh",
                                                      "/usr/orbo/etc/rc.d/S84rsyncd.sh",
                                                      "/usr/orbo/pgsql/bin/psql",
                                                      "/usr/orbo/pgsql/bin/pg_dump",
                                                      "/usr/orbo/pgsql/bin/dropdb",
                                                      "/usr/orbo/bin/orbologset1",
                                                      "/usr/orbo/bin/orboindex",
                                                      "/usr/orbo/bin/orbousbbkp",
                                                      "/usr/orbo/bin/orbolocalbkp",
                                                      "/bin/mount",
                                                      "/bin/umount",
                                                      "/bin/su",
                                                      "/sbin/sfdisk"};
    return programs;
}

// Builds in a fixed order: folders, firmware and settings files, legacy config, keyring, accounts,
// the board description, then the root's programs. Any step's failure returns false at once with
// *error set, leaving the earlier steps' files in place.
bool BuildBoard(const std::string& root_in, const BoardSpec& spec, std::string* error) {
    // One error_code serves every filesystem call; the calls that take it reset it on success, so
    // each check below sees only the latest call's outcome.
    std::error_code ec;
    fs::create_directories(root_in, ec);
    // The root is made absolute and normalised, then trailing slashes are dropped: "sim/./r/" run
    // from /home/u becomes "/home/u/sim/r". The loop keeps at least one character, so a root that
    // resolves to "/" stays "/" for the next check.
    std::string root = fs::absolute(root_in).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Every later path is built as root plus an absolute appliance path, so a root of "/" would
    // write straight into the host's own /etc, /bin and /proc.
    if (root == "/") {
        *error = "refusing to build a simulated board over the real root";
        return false;
    }

    // All folders are made before any file is written, so the writes below can assume their parent
    // folders exist.
    for (const char* dir :
         {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/etc", "/etc.defaults", "/tmp", "/var/log",
          "/var/run", "/dev", "/proc/sys/kernel", "/writeable", "/volume1", "/tmpRoot",
          "/usr/orbo/etc/rc.d", "/usr/orbo/bin", "/orbosim"}) {
        fs::create_directories(root + dir, ec);
        if (ec) {
            *error = root + dir + ": " + ec.message();
            return false;
        }
    }
    // Mode 01777 gives /tmp the sticky, world-writable permissions of a real /tmp.
    chmod((root + "/tmp").c_str(), 01777);
    // /initrd exists exactly when spec.initrd is set; removing it otherwise makes a rerun with
    // --no-initrd undo an earlier build.
    if (spec.initrd)
        fs::create_directories(root + "/initrd", ec);
    else
        fs::remove_all(root + "/initrd", ec);

    // Installed firmware and settings.
    std::map<std::string, std::string> version = {{"majorversion", spec.major},
                                                  {"minorversion", spec.minor},
                                                  {"buildphase", spec.buildphase},
                                                  {"buildnumber", spec.build}};
    // Factory defaults, then "unique" only for a non-empty model, so --model "" leaves the key
    // out; spec.defaults is applied last and overrides any of them.
    std::map<std::string, std::string> defaults = {{"supportraid", spec.raid ? "yes" : "no"},
                                                   {"guestsupport", "yes"},
                                                   {"defaultfs", "ext3"},
                                                   {"supportMTU", "yes"}};
    if (!spec.model.empty()) defaults["unique"] = spec.model;
    for (const auto& [k, v] : spec.defaults) defaults[k] = v;
    std::map<std::string, std::string> settings = {
        {"runsamba", "yes"}, {"defaultfs", "ext3"}, {"codepage", "enu"}};
    // atoi gives 0 for a build that is not a number, and AccountsSpec reads a legacy_build of 0 as
    // the current form.
    const int build = std::atoi(spec.build.c_str());
    LegacySettings(build, &settings);
    // The --setting values are applied after LegacySettings, so an explicit setting always wins
    // over a value that the build number chose.
    for (const auto& [k, v] : spec.settings) settings[k] = v;
    // A junior board forces the "-j" suffix: --junior --hw-version M21-2 gives "M21-2-j", while
    // "M21-2-j" is kept as it is. Only versions of at least two characters are checked.
    std::string hw =
        spec.hw_version.empty() ? (spec.junior ? "M20-1-j" : "M20-1") : spec.hw_version;
    if (spec.junior && hw.size() >= 2 && hw.substr(hw.size() - 2) != "-j") hw += "-j";

    // The chain stops at the first failed write; the kernel files get mode 0444 so they are
    // read-only like their real counterparts.
    if (!WriteText(root + "/etc.defaults/VERSION", KvFile(version), 0644, error) ||
        !WriteText(root + "/etc.defaults/orboinfo.conf", KvFile(defaults), 0644, error) ||
        !WriteText(root + "/etc/orboinfo.conf", KvFile(settings), 0644, error) ||
        !WriteText(root + "/proc/sys/kernel/orbo_serial", spec.serial + "\n", 0444, error) ||
        !WriteText(root + "/proc/sys/kernel/orbo_custom_serial", spec.custom_serial + "\n", 0444,
                   error) ||
        !WriteText(root + "/proc/sys/kernel/orbo_hw_version", hw + "\n", 0444, error)) {
        return false;
    }

    // The legacy configuration receives the rsync daemon's factory text along with the build
    // number.
    if (!BuildLegacyConfig(root, build, kRsyncdConf, error)) return false;
    if (!BuildKeyring(root, spec, error)) return false;
    if (!spec.crontab.empty() && !WriteText(root + "/etc/crontab", spec.crontab, 0644, error))
        return false;
    // A copy is made because spec is const; its legacy_build always follows --build, whatever
    // spec.accounts held.
    AccountsSpec accounts = spec.accounts;
    accounts.legacy_build = build;
    if (!BuildAccounts(root, accounts, error)) return false;

    // The board description.
    orbo::platform::BoardDescription desc;
    // An existing board.conf is loaded first so that hand edits in sections not rewritten below
    // survive a rebuild; a missing file starts empty, and a file that fails to load aborts the
    // build.
    std::string desc_path = orbo::platform::BoardDescription::PathInRoot(root);
    if (access(desc_path.c_str(), F_OK) == 0 && !desc.Load(desc_path, error)) return false;
    desc.Set("board", "kind", spec.junior ? "junior" : "standard");
    desc.Set("board", "model", spec.model);
    desc.Set("kernel", "uptime", std::to_string(spec.uptime));
    desc.Set("kernel", "driver_buffer_call", spec.driver_buffer_call);
    desc.Set("kernel", "flash_type_call", spec.flash_type_call);
    desc.Set("flash", "kind", spec.flash_kind);
    // The section is erased before being set, so a negative writeable_free_kb leaves no "fs
    // /writeable" section and the host's own statistics are reported.
    desc.EraseSection("fs /writeable");
    if (spec.writeable_free_kb >= 0) {
        // The total is at least 65536 KiB and never below the free space: free 1000 gives total
        // 65536, while free 200000 gives total 200000.
        desc.Set("fs /writeable", "total_kb",
                 std::to_string(std::max(spec.writeable_free_kb, 65536L)));
        desc.Set("fs /writeable", "free_kb", std::to_string(spec.writeable_free_kb));
    }
    std::map<std::string, DiskPartition> disk = spec.disk;
    if (disk.empty()) {
        // A 250 GB disk with the usual three partitions: system, swap, data.
        disk["hda1"] = {63, 4980087, 0x83};
        // The default partitions are contiguous: 63 + 4980087 = 4980150 is hda2's start, and
        // 4980150 + 1044225 = 6024375 is hda3's start.
        disk["hda2"] = {4980150, 1044225, 0x82};
        disk["hda3"] = {6024375, 482367960, 0x83};
    }
    desc.EraseSection("disk");
    for (const auto& [name, p] : disk) {
        std::ostringstream v;
        v << p.start << ' ' << p.size << ' ' << std::hex << p.type;
        desc.Set("disk", name, v.str());
    }
    desc.EraseSection("standin");
    for (const auto& [name, status] : spec.standin_exit) {
        desc.Set("standin", name + ".exit", std::to_string(status));
    }
    for (const auto& [name, command] : spec.standin_run)
        desc.Set("standin", name + ".run", command);
    // BuildRaid, BuildNet and BuildFlash add their own sections to desc; the file is saved only
    // after all three succeed, so a failure leaves the board.conf on disk unchanged.
    if (!BuildRaid(root, spec.array, spec.raid, &desc, error)) return false;
    if (!BuildNet(root, spec.interfaces, &desc, error)) return false;
    // The flash sections go last: they are long, and the stand-ins read the file from the top.
    if (!BuildFlash(root, spec.flash, spec.junior, spec.flash_kind == "msys", &desc, error)) {
        return false;
    }
    if (!desc.Save(desc_path, error)) return false;

    // The root's programs: links to the host's ordinary tools, stand-ins for the appliance's.
    for (const std::string& tool : HostTools()) {
        // A tool the host lacks is skipped silently and the root simply has no such program.
        std::string host = HostToolPath(tool);
        if (host.empty()) continue;
        std::string link = root + "/bin/" + tool;
        // Any existing link is removed first because create_symlink fails when the link path
        // already exists.
        fs::remove(link, ec);
        fs::create_symlink(host, link, ec);
        if (ec) {
            *error = link + ": " + ec.message();
            return false;
        }
    }
    // The photo step calls find by its /usr/bin path.
    if (std::string host = HostToolPath("find"); !host.empty()) {
        fs::remove(root + "/usr/bin/find", ec);
        fs::create_symlink(host, root + "/usr/bin/find", ec);
    }
    for (const std::string& program : StandinPrograms()) {
        std::string name = program.substr(program.rfind('/') + 1);
        // @ROOT@ is substituted first, then @NAME@; the root lands inside single quotes in the
        // script.
        std::string script = Replace(Replace(kStandinTemplate, "@ROOT@", root), "@NAME@", name);
        std::string path = root + program;
        // Whatever was at this path before, a file or a link, is removed so the new script
        // replaces it rather than being written over it.
        fs::remove(path, ec);
        if (!WriteText(path, script, 0755, error)) return false;
    }
    return true;
}

// Returns the recorded calls in the order they were made, one "name arg ..." string each; with no
// log yet the stream fails to open and the result is empty.
std::vector<std::string> StandinCalls(const std::string& root) {
    std::vector<std::string> calls;
    std::ifstream in(root + "/orbosim/commands.log");
    std::string line;
    while (std::getline(in, line)) calls.push_back(line);
    return calls;
}

bool ParseBoardOptions(const std::vector<std::string>& args, BoardSpec* spec, std::string* error) {
    // Takes the argument after option i and advances i past it, so the loop's ++i moves on to the
    // next option; at the end of args it sets *error and fails.
    auto need = [&](size_t& i, const std::string& opt, std::string* out) {
        if (i + 1 >= args.size()) {
            *error = "option " + opt + " needs a value";
            return false;
        }
        *out = args[++i];
        return true;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        long n = 0;
        if (a == "--junior")
            spec->junior = true;
        else if (a == "--standard")
            spec->junior = false;
        else if (a == "--no-initrd")
            spec->initrd = false;
        else if (a == "--raid")
            spec->raid = true;
        else if (a == "--no-accounts")
            spec->accounts.build = false;
        else if (a == "--ftp-accounts")
            spec->accounts.ftp_accounts = true;
        else if (a == "--users") {
            if (!need(i, a, &v)) return false;
            // The generated-user count is limited to 0 through 2047.
            if (!ParseLong(v, &n) || n < 0 || n > 2047) {
                *error = "--users needs a count from 0 to 2047";
                return false;
            }
            spec->accounts.generated_users = static_cast<int>(n);
        } else if (a == "--groups" || a == "--shares") {
            if (!need(i, a, &v)) return false;
            if (!ParseLong(v, &n) || n < 0 || n > 9999) {
                *error = a + " needs a count from 0 to 9999";
                return false;
            }
            (a == "--groups" ? spec->accounts.generated_groups : spec->accounts.generated_shares) =
                static_cast<int>(n);
        } else if (a == "--domain-users") {
            if (!need(i, a, &v)) return false;
            // The domain-user count is limited to 0 through 1048576.
            if (!ParseLong(v, &n) || n < 0 || n > 1048576) {
                *error = "--domain-users needs a count from 0 to 1048576";
                return false;
            }
            spec->accounts.domain_users = static_cast<int>(n);
        } else if (a == "--security") {
            if (!need(i, a, &v)) return false;
            if (v != "user" && v != "domain" && v != "ads") {
                *error = "--security needs user, domain or ads";
                return false;
            }
            spec->accounts.security = v;
        } else if (std::string BoardSpec::*text = TextOption(a); text != nullptr) {
            if (!need(i, a, &(spec->*text))) return false;
        } else if (a == "--flash") {
            if (!need(i, a, &spec->flash_kind)) return false;
            if (spec->flash_kind != "redboot" && spec->flash_kind != "msys") {
                *error = "--flash takes redboot or msys";
                return false;
            }
        } else if (a == "--uptime") {
            // Negative values are accepted, since -1 means an unreadable uptime. `need` sets its
            // own message when the value is missing, so the fallback text is used only when *error
            // is still empty, which assumes it was empty on entry.
            if (!need(i, a, &v) || !ParseLong(v, &spec->uptime)) {
                if (error->empty()) *error = "--uptime takes a number of seconds";
                return false;
            }
        } else if (a == "--driver-buffer" || a == "--flash-type-call") {
            if (!need(i, a, &v)) return false;
            long e = 0;
            // "absent" is allowed only for --driver-buffer, and an errno must be a positive
            // number; the stored outcome for a number is "errno N", so --flash-type-call 5 is
            // stored as "errno 5".
            bool ok = v == "present" || (a == "--driver-buffer" && v == "absent") ||
                      (ParseLong(v, &e) && e > 0);
            if (!ok) {
                *error = a + " takes present" + (a == "--driver-buffer" ? ", absent" : "") +
                         " or an errno number";
                return false;
            }
            std::string outcome = (v == "present" || v == "absent") ? v : "errno " + v;
            (a == "--driver-buffer" ? spec->driver_buffer_call : spec->flash_type_call) = outcome;
        } else if (a == "--writeable-free-kb") {
            // The free space must be zero or more; the same `error->empty()` fallback as --uptime
            // supplies the message.
            if (!need(i, a, &v) || !ParseLong(v, &n) || n < 0) {
                if (error->empty()) *error = "--writeable-free-kb takes a number";
                return false;
            }
            spec->writeable_free_kb = n;
        } else if (a == "--partition") {
            // NAME=START,SIZE[,TYPE]
            if (!need(i, a, &v)) return false;
            // "hda4=100,2000,fd" gives name hda4, start 100, size 2000 and type 0xfd; without a
            // type the type stays 0x83. The type is read as hex by prefixing "0x", so "82" means
            // 0x82.
            size_t eq = v.find('=');
            DiskPartition p;
            std::string name = v.substr(0, eq);
            std::vector<std::string> parts =
                SplitComma(eq == std::string::npos ? "" : v.substr(eq + 1));
            long start = 0, size = 0, type = 0x83;
            bool ok = !name.empty() && (parts.size() == 2 || parts.size() == 3) &&
                      ParseLong(parts[0], &start) && ParseLong(parts[1], &size) && start >= 0 &&
                      size > 0;
            if (ok && parts.size() == 3) {
                auto t = orbo::platform::ParseInt("0x" + parts[2]);
                ok = t.has_value();
                if (ok) type = static_cast<long>(*t);
            }
            if (!ok) {
                *error = "--partition takes NAME=START,SIZE[,TYPE] (sectors, hexadecimal type)";
                return false;
            }
            p.start = static_cast<uint64_t>(start);
            p.size = static_cast<uint64_t>(size);
            p.type = static_cast<unsigned>(type);
            spec->disk[name] = p;
        } else if (a == "--default" || a == "--setting") {
            if (!need(i, a, &v)) return false;
            // The key must be non-empty, but the value may be: "x=" sets x to the empty string.
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                *error = a + " takes KEY=VALUE";
                return false;
            }
            (a == "--default" ? spec->defaults : spec->settings)[v.substr(0, eq)] =
                v.substr(eq + 1);
        } else if (a == "--standin-exit") {
            if (!need(i, a, &v)) return false;
            size_t eq = v.find('=');
            // The status is limited to 0 through 255, the range a shell exit status can carry.
            if (eq == std::string::npos || eq == 0 || !ParseLong(v.substr(eq + 1), &n) || n < 0 ||
                n > 255) {
                *error = "--standin-exit takes NAME=STATUS (0 to 255)";
                return false;
            }
            spec->standin_exit[v.substr(0, eq)] = static_cast<int>(n);
        } else if (a == "--standin-run") {
            if (!need(i, a, &v)) return false;
            size_t eq = v.find('=');
            // The command must be non-empty and fit on one line, because board.conf is read one
            // line per key and a newline would split it.
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size() ||
                v.find('\n') != std::string::npos) {
                *error = "--standin-run takes NAME=COMMAND (one line)";
                return false;
            }
            spec->standin_run[v.substr(0, eq)] = v.substr(eq + 1);
        } else if (a == "--revoked") {
            if (!need(i, a, &v)) return false;
            std::vector<std::string> ids = SplitComma(v);
            // A trailing comma is rejected explicitly, and every id must pass IsKeyId.
            if (ids.empty() || v.back() == ',' || !std::all_of(ids.begin(), ids.end(), IsKeyId)) {
                *error = "--revoked takes key ids (16 lower-case hex digits) separated by commas";
                return false;
            }
            // Ids are appended, so repeated --revoked options accumulate.
            spec->revoked_keys.insert(spec->revoked_keys.end(), ids.begin(), ids.end());
        } else if (int raid = ParseRaidOption(args, i, &spec->array, error); raid != 0) {
            if (raid < 0) return false;
        } else if (int net = ParseNetOption(args, i, &spec->interfaces, error); net != 0) {
            if (net < 0) return false;
        } else if (int flash = ParseFlashOption(args, i, &spec->flash, error); flash != 0) {
            if (flash < 0) return false;
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    // This check comes after the loop so that --keys and --revoked may be given in either order.
    if (!spec->revoked_keys.empty() && spec->keys_dir.empty()) {
        *error = "--revoked needs --keys: it belongs to the keyring that --keys installs";
        return false;
    }
    return true;
}

// The help text is built once, on first call, into a function-local static, so the returned
// pointer stays valid for the rest of the program.
const char* BoardHelp() {
    static const std::string help = R"(usage: orbosim board ROOT [options]

Makes (or refreshes) a simulated appliance in the folder ROOT. Run the library and updater
against it with ORBO_SYSROOT=ROOT: every absolute appliance path then lies inside ROOT, and
the platform layer answers kernel calls from ROOT/orbosim/board.conf.

Installed firmware
  --model ID            model identifier ("unique" in /etc.defaults/orboinfo.conf)
                        (default korvanta_powerpc_2hd; "" leaves the key out)
  --major N             majorversion of /etc.defaults/VERSION (default 2)
  --minor N             minorversion (default 0)
  --buildphase TEXT     buildphase (default 0)
  --build N             buildnumber (default 842); the settings and service files are those
                        firmware of build N leaves (code pages, MTU key, FTP ports, rsync
                        files, crontab, obsolete files, photo thumbnail folders, the
                        USB backup keys and schedule, old-form network backup sets, the
                        "smmsp" group and home folders of the account files)
Board
  --standard            a standard board (the default)
  --junior              a junior board: the hardware version ends in "-j"
  --hw-version TEXT     /proc/sys/kernel/orbo_hw_version (default M20-1, junior M20-1-j)
  --serial TEXT         /proc/sys/kernel/orbo_serial (default 1130LMN00042)
  --custom-serial TEXT  /proc/sys/kernel/orbo_custom_serial (default CS-00042)
  --no-initrd           no /initrd folder (the unit runs from its system partition)
  --raid                "supportraid" is yes (default no)
  --default KEY=VALUE   an extra key of /etc.defaults/orboinfo.conf
  --setting KEY=VALUE   an extra key of /etc/orboinfo.conf
Accounts
  --users N             N generated users "user0001"... (uids from 1026, passwords
                        "pw-user0001!"...) besides root, the system accounts, "admin" (1024,
                        privilege 31, password "admin") and "guest" (1025)
  --groups N            N groups "group0001"... (gids from 65536, with descriptions and
                        members) besides the system groups, "users" and "smmsp"
  --shares N            N local shares "share0001"... besides public, homes, photo,
                        usbshare1, usbbackup and satashare
  --security MODE       smb.conf's security: user (default), domain or ads; domain and
                        ads make the board a domain member with domain accounts and groups
  --domain-users N      a member's domain accounts: EXAMPLE\\alice, EXAMPLE\\bob, then
                        EXAMPLE\\duser00003... (default 2), N in all
  --ftp-accounts        user accounts "anonymous" and "ftp" and a group "ftp" made on the
                        unit (uids after the generated users, gid after the groups)
  --no-accounts         leave the account files as they are
Kernel
  --uptime SECONDS      seconds since boot (default 60; -1: the uptime cannot be read)
  --driver-buffer present|absent|ERRNO
                        the MTD driver-buffer call (405): works, is missing (ENOSYS),
                        or fails with errno ERRNO
  --flash-type-call present|ERRNO
                        the flash-type call (401): works, or fails with errno ERRNO
  --flash redboot|msys  the kind of flash the flash-type call reports (default redboot)
Storage
  --writeable-free-kb N free space of /writeable in KiB (default: the host's own)
  --partition NAME=START,SIZE[,TYPE]
                        a disk partition for the partition tool, in sectors, type in hex
                        (default hda1=63,4980087 hda2=4980150,1044225,82 hda3=6024375,482367960)
Stand-ins
  --standin-exit NAME=STATUS
                        exit status of a stand-in program (default 0)
  --standin-run NAME=COMMAND
                        a shell command the stand-in runs after recording its call
Keyring (the unit checks signed packages against it; without one it is a unit without keys)
  --keys KEYDIR         makes /etc.defaults/orbo/keys afresh with a copy of every *.pub file
                        of KEYDIR (public keys as orbosign keygen writes them)
  --revoked ID,...      key ids (16 lower-case hex digits) written to
                        /etc.defaults/orbo/keys/revoked: their signatures are not trusted

What the root holds
  /etc.defaults/VERSION, /etc.defaults/orboinfo.conf, /etc/orboinfo.conf, /etc/crontab
  /etc.defaults/orbo/keys/*.pub, /etc.defaults/orbo/keys/revoked (with --keys)
  /etc/passwd, /etc/shadow, /etc/orbouser.conf, /etc/group, /etc/rsyncd.conf,
  /usr/orbo/etc/private/smbpasswd, /usr/orbo/etc/smb.conf ("global" section)
  /usr/orbo/etc/ftpchroot.conf, /usr/orbo/etc/afpd.conf, /volume1/homes/NAME
  /proc/sys/kernel/orbo_serial, orbo_custom_serial, orbo_hw_version
  /bin: links to the host's dd, rm, mkdir, mv, cp, grep, find, chmod, touch, cat, kill, sh ...
  stand-ins that record each call in ROOT/orbosim/commands.log ("name arg arg ..."):
    /usr/orbo/etc/rc.d/S20pgsql.sh, S84rsyncd.sh, /usr/orbo/pgsql/bin/psql, pg_dump, dropdb,
    /usr/orbo/bin/orbologset1, orboindex, orbousbbkp, orbolocalbkp, /bin/mount, /bin/umount,
    /bin/su, /sbin/sfdisk (prints the partition line of the [disk] section)
  ROOT/orbosim/board.conf   the board description (below)
  ROOT/orbosim/calls.log    kernel calls the simulator received ("syscall 405 1 -> 0")
  ROOT/var/log/messages     the system log ("err updater[pid]: text")

Board description (ROOT/orbosim/board.conf)
  Plain text: "[section]" lines, "key = value" lines, "#" comments. Edit it by hand freely.
  [board]    kind = standard|junior, model = ID            (informational)
  [kernel]   uptime = SECONDS (-1: unreadable)
             driver_buffer_call = present | absent | errno N
             flash_type_call = present | errno N
  [flash]    kind = redboot | msys
  [fs PATH]  total_kb = N, free_kb = N   statistics of the file system at appliance PATH
             (without such a section the host's statistics of ROOT/PATH are reported)
  [disk]     NAME = START SIZE TYPE      partitions for the partition tool (sectors, hex type)
  [standin]  NAME.exit = STATUS          exit status of a stand-in program
             NAME.run = COMMAND          a command the stand-in runs after recording its call

)" + std::string(FlashHelp()) + RaidHelp() +
                                    NetHelp();
    return help.c_str();
}

}  // namespace orbo::sim
