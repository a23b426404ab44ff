// Internal: account lookups over the system root's own files.
#include "accounts/account_lookup.h"

#include <grp.h>
#include <pwd.h>
#include <cstring>

#include "base/path.h"
#include "base/unique_fd.h"

namespace orbo::sdk {
namespace {

// Null optional fields become empty strings, since a std::string cannot be built from a null
// pointer.
PasswdEntry FromPasswd(const struct passwd& pw) {
    return {pw.pw_name,
            pw.pw_passwd ? pw.pw_passwd : "",
            pw.pw_uid,
            pw.pw_gid,
            pw.pw_gecos ? pw.pw_gecos : "",
            pw.pw_dir ? pw.pw_dir : "",
            pw.pw_shell ? pw.pw_shell : ""};
}

GroupEntry FromGroup(const struct group& gr) {
    GroupEntry g{gr.gr_name, gr.gr_passwd ? gr.gr_passwd : "", gr.gr_gid, {}};
    // gr_mem is a null-terminated array of member names; a null array leaves members empty.
    for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) g.members.emplace_back(*m);
    return g;
}

}  // namespace

bool EnumPasswd(const std::function<bool(const PasswdEntry&)>& each) {
    // The "e" in the mode makes glibc open the stream close-on-exec.
    UniqueFile f(std::fopen(RealPath("/etc/passwd").c_str(), "re"));
    if (!f) return false;
    // fgetpwent returns null both at end of file and on a read error, so either ends the loop and
    // the call still returns true; each entry is copied by FromPasswd before the next call reuses
    // the library's static struct.
    while (struct passwd* pw = fgetpwent(f.get())) {
        if (!each(FromPasswd(*pw))) break;
    }
    return true;
}

bool EnumGroups(const std::function<bool(const GroupEntry&)>& each) {
    UniqueFile f(std::fopen(RealPath("/etc/group").c_str(), "re"));
    if (!f) return false;
    while (struct group* gr = fgetgrent(f.get())) {
        if (!each(FromGroup(*gr))) break;
    }
    return true;
}

namespace {

// The first entry of an enumeration that matches.
template <typename Entry, typename Match>
bool FindFirst(bool (*enumerate)(const std::function<bool(const Entry&)>&), Match match,
               Entry* out) {
    // found is overwritten for each entry, but the callback returns false on the first match, so
    // the enumeration stops with found true; when nothing matches or the file cannot be opened it
    // stays false and *out is never written.
    bool found = false;
    enumerate([&](const Entry& e) {
        found = match(e);
        if (found) *out = e;
        return !found;
    });
    return found;
}

}  // namespace

bool LookupPasswdByName(const char* name, PasswdEntry* out) {
    // With duplicate names the first in file order wins: for entries root, daemon, root the search
    // stops at the first root.
    return FindFirst(
        EnumPasswd, [name](const PasswdEntry& e) { return e.name == name; }, out);
}

bool LookupPasswdByUid(uid_t uid, PasswdEntry* out) {
    return FindFirst(
        EnumPasswd, [uid](const PasswdEntry& e) { return e.uid == uid; }, out);
}

bool LookupGroupByName(const char* name, GroupEntry* out) {
    return FindFirst(
        EnumGroups, [name](const GroupEntry& e) { return e.name == name; }, out);
}

bool LookupGroupByGid(gid_t gid, GroupEntry* out) {
    return FindFirst(
        EnumGroups, [gid](const GroupEntry& e) { return e.gid == gid; }, out);
}

}  // namespace orbo::sdk
