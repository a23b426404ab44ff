// Group and share databases: building the caches from "/etc/group", "/etc/group_desc" and
// smb.conf, the group operations through the C interface, and the dumps, checked by the real
// tools (grpck -r, testparm -s, db5.3_verify).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "oblib.h"
#include "simboard.h"
#include "temp_root.h"
#include "user_db_support.h"

namespace {

using namespace orbo::test;

// Tests for the group and share stores: each test builds a simulated board under a fresh temporary
// root, reads and changes groups and shares through the library's C calls, and checks both the
// text files written and the database caches built from them. The Groups fixture can rebuild the
// board with chosen numbers of groups and shares, and its Set and Get wrap allocation, storing and
// freeing so that each yields an error code or a record. ExpectFilesPass runs the external
// checkers over every file. Shares and DomainMember reuse this fixture, the latter on a board set
// to domain security.
std::vector<std::string> Members(const ORBOGROUP* g) {
    std::vector<std::string> out;
    for (char** m = g->members; *m != nullptr; ++m) out.emplace_back(*m);
    return out;
}

// members is taken by value so the null end marker can be pushed onto this copy; whatever the
// allocation left in g is returned for the caller to free.
ORBOGROUP* MakeGroup(const char* name, int gid, std::vector<const char*> members = {}) {
    members.push_back(nullptr);
    ORBOGROUP* g = nullptr;
    EXPECT_EQ(ORBOGroupAlloc2(&g, name, gid, members.data()), 0);
    return g;
}

class Groups : public ::testing::Test {
  protected:
    // Every test starts from a board with no generated groups or shares; a test that needs some
    // calls Board again.
    void SetUp() override { Board(0, 0); }
    void Board(int groups, int shares, const char* security = "user") {
        orbo::sim::BoardSpec spec;
        spec.accounts.generated_users = 8;
        spec.accounts.generated_groups = groups;
        spec.accounts.generated_shares = shares;
        spec.accounts.security = security;
        std::string error;
        ASSERT_TRUE(orbo::sim::BuildBoard(root_.dir(), spec, &error)) << error;
    }
    // Creates, updates or renames a group; the error code, 0 on success.
    int Set(const char* old_name, const char* name, int gid,
            std::vector<const char*> members = {}) {
        ORBOGROUP* g = MakeGroup(name, gid, std::move(members));
        const int rc = ORBOGroupSet(old_name, g);
        std::free(g);
        // On failure the last error code is returned instead of ORBOGroupSet's own result, so
        // tests compare directly with ERR_ constants.
        return rc == 0 ? 0 : OBLIBLastErrorGet();
    }
    ORBOGROUP* Get(const char* name) {
        ORBOGROUP* g = nullptr;
        if (ORBOGroupGet(name, &g) != 0) {
            // A failed lookup may still have set g, so it is freed before returning null.
            std::free(g);
            return nullptr;
        }
        return g;
    }
    void ExpectFilesPass() {
        // grpck must report no problems, each of the three group caches must verify, the share
        // cache is verified only if some step built it, and smb.conf must parse to a non-empty
        // result.
        EXPECT_EQ(GrpckProblems(root_), std::vector<std::string>{});
        for (const char* suffix : {".name.0844", ".id.0844", ".desc.0844"}) {
            EXPECT_TRUE(DbVerified(root_.Path("/tmp/.db.group") + suffix)) << suffix;
        }
        if (root_.Exists("/tmp/.db.orboshare.0844")) {
            EXPECT_TRUE(DbVerified(root_.Path("/tmp/.db.orboshare.0844")));
        }
        EXPECT_FALSE(Testparm(root_.Path("/usr/orbo/etc/smb.conf")).empty());
    }

    TempRoot root_;
};

TEST_F(Groups, BuildKeepsOnlyExistingAccountsAsMembers) {
    root_.Write("/etc/group",
                root_.Read("/etc/group") + "team:x:70000:user0001,nobody,ghost,USER0002\n");
    ORBOGROUP* g = Get("TEAM");
    ASSERT_NE(g, nullptr) << std::hex << OBLIBLastErrorGet();
    EXPECT_STREQ(g->szName, "team");
    EXPECT_EQ(g->gid, 70000);
    // The lookup by TEAM found the group, and only existing accounts remain as members, user0002
    // in its stored lower-case form.
    EXPECT_EQ(Members(g), (std::vector<std::string>{"user0001", "user0002"}));
    std::free(g);
}

TEST_F(Groups, FirstMadeGroupGetsTheFirstGidAndNobodyAtBothEnds) {
    ASSERT_EQ(Set(nullptr, "first", -1), 0);
    ASSERT_EQ(Set(nullptr, "second", -1, {"user0003", "ghost"}), 0);
    const std::string group = root_.Read("/etc/group");
    EXPECT_EQ(Lines(group)[0], "#$_@GID__INDEX@_$65537$");
    // With no generated groups the first made group gets 65536 and the next 65537; written member
    // lists carry nobody at both ends, even when empty, and the unknown ghost is never written.
    EXPECT_NE(group.find("\nfirst:x:65536:nobody,nobody\n"), std::string::npos) << group;
    EXPECT_NE(group.find("\nsecond:x:65537:nobody,user0003,nobody\n"), std::string::npos);
    // Names clash without regard to case.
    EXPECT_EQ(Set(nullptr, "FIRST", -1), ERR_GROUP_EXISTS);
    ORBOGROUP* g = Get("Second");
    ASSERT_NE(g, nullptr);
    // Reading back strips the nobody entries.
    EXPECT_EQ(Members(g), std::vector<std::string>{"user0003"});
    std::free(g);
    ExpectFilesPass();
}

TEST_F(Groups, SystemGroupsAreProtected) {
    ORBOGROUPDB* db = GroupDbOpenAndCheck();
    ASSERT_NE(db, nullptr);
    // Deleting a system group through the database handle is refused; 5 is the length of the name.
    EXPECT_EQ(ORBOGroupDBDelete(db, "USERS", 5), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_GROUP_PROTECTED);
    ORBOGroupDBClose(db);
    // A system group may change its members under its own name, never its name.
    EXPECT_EQ(Set("administrators", "administrators", 101, {"admin", "user0001"}), 0);
    EXPECT_NE(root_.Read("/etc/group").find("\nadministrators:x:101:admin,user0001\n"),
              std::string::npos);
    EXPECT_EQ(Set("administrators", "admins", 101), ERR_GROUP_PROTECTED);
    // Unlike administrators, users is refused even when only its members change.
    EXPECT_EQ(Set("users", "users", 100, {"admin"}), ERR_GROUP_PROTECTED);
    EXPECT_EQ(Set("nosuch", "nosuch", 70000), ERR_GROUP_NOT_FOUND);
    ExpectFilesPass();
}

TEST_F(Groups, NamesOutsideTheRuleAreRefused) {
    const struct {
        const char* name;
        int valid;
    } cases[] = {
        {"fifteen-chars-x", 1},
        {"sixteen-chars-xx", 0},
        {"", 0},
        {"-dash", 0},
        {" lead", 0},
        {"trail ", 0},
        {"a:b", 0},
        {"a\nb", 0},
        {"grüppe", 1},
        {"#hash", 0},
        {"a]b", 0},
        {"dots.and_x", 1},
    };
    // Valid names run up to fifteen characters and may hold non-ASCII letters, dots and
    // underscores, but may not start with a dash, a blank or "#", end with a blank, or contain a
    // colon, a line end or "]".
    for (const auto& c : cases) {
        EXPECT_EQ(ORBOGroupNameIsValid(c.name), c.valid) << c.name;
        if (c.valid == 0) {
            // An empty name has no key at all.
            EXPECT_EQ(Set(nullptr, c.name, -1), c.name[0] ? ERR_BAD_GROUP : ERR_BAD_PARAMETERS)
                << c.name;
        }
    }
    // A member that would add a line is refused before anything is stored.
    const std::string before = root_.Read("/etc/group");
    EXPECT_EQ(Set(nullptr, "inject", -1, {"user0001\nroot:x:0:"}), ERR_BAD_PARAMETERS);
    EXPECT_EQ(root_.Read("/etc/group"), before);
}

TEST_F(Groups, ReplaceGroupInListTouchesWholeEntriesOnly) {
    const struct {
        const char* list;
        const char* result;  // null: unchanged
    } cases[] = {
        {"@team", "@crew"},
        {"alice,@team,bob", "alice,@crew,bob"},
        {"@teamwork,@team", "@teamwork,@crew"},
        {"@teamwork", nullptr},
        {"@TEAM", nullptr},
        {"x@team", nullptr},
        {"", nullptr},
    };
    // Only a whole "@team" entry between commas is replaced, matching case exactly; "@teamwork",
    // "@TEAM" and "x@team" stay as they are.
    for (const auto& c : cases) {
        char* out = nullptr;
        const int rc = ReplaceGrpInString(c.list, &out, "team", "crew");
        if (c.result == nullptr) {
            EXPECT_EQ(rc, 0) << c.list;
            // An unchanged list comes back as the very input pointer, so nothing is freed for it.
            EXPECT_EQ(out, c.list);
        } else {
            ASSERT_EQ(rc, 1) << c.list;
            EXPECT_STREQ(out, c.result);
            std::free(out);
        }
    }
}

TEST_F(Groups, RenameIsCarriedIntoTheShareLists) {
    ASSERT_EQ(Set(nullptr, "team", -1, {"user0001"}), 0);
    // teamwork shares team's prefix, so the rename below must leave its entry alone.
    ASSERT_EQ(Set(nullptr, "teamwork", -1), 0);
    ORBOBDB* shares = ShareDbOpenAndCheck();
    ASSERT_NE(shares, nullptr) << std::hex << OBLIBLastErrorGet();
    ORBOSHARE* s = nullptr;
    ASSERT_EQ(ORBOShareAlloc(&s, "projects", "Team work", "/volume1/projects", "",
                             "@team,@teamwork", "user0002", ORBO_SHARE_NO_ACCESS, 1, 0),
              0);
    ASSERT_EQ(ORBOShareDBSet(shares, nullptr, s), 0);
    ASSERT_EQ(ORBOShareDBDump(shares), 0);
    ORBOBDbClose(shares);
    std::free(s);

    // Keeping gid 65536 while giving a new name makes this a rename of team.
    ASSERT_EQ(Set("team", "crew", 65536, {"user0001"}), 0);
    s = nullptr;
    // Share names are looked up without regard to case.
    ASSERT_EQ(ORBOShareGet("PROJECTS", &s), 0);
    EXPECT_STREQ(s->szWriteList, "@crew,@teamwork");
    std::free(s);
    const auto conf = Testparm(root_.Path("/usr/orbo/etc/smb.conf"));
    ASSERT_TRUE(conf.count("projects")) << root_.Read("/usr/orbo/etc/smb.conf");
    // testparm prints list entries separated by blanks; the written list carries nobody at both
    // ends around the renamed entry.
    EXPECT_EQ(conf.at("projects").at("write list"), "nobody @crew @teamwork nobody");
    const std::string group = root_.Read("/etc/group");
    // No line for the old name remains.
    EXPECT_EQ(group.find("\nteam:"), std::string::npos);
    EXPECT_NE(group.find("\ncrew:x:65536:nobody,user0001,nobody\n"), std::string::npos) << group;
    ExpectFilesPass();
}

// smb.conf changed by hand since the share cache was last built (or with no cache at all):
// the rename still finds the group in the hand-written list and writes its new name there.
struct HandEditCase {
    const char* name;
    bool drop_cache;  // no share cache at all, else one older than smb.conf
};
// Gives gtest the case's name when it prints a parameter, instead of the struct's raw bytes.
void PrintTo(const HandEditCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupRenameAfterHandEdit : public Groups, public testing::WithParamInterface<HandEditCase> {};

TEST_P(GroupRenameAfterHandEdit, KeepsTheGroupsRightsOnTheShare) {
    // Opening and closing the share cache builds it from the current smb.conf, so it exists before
    // the hand edit below.
    ASSERT_EQ(Set(nullptr, "staff", -1, {"user0001"}), 0);
    ORBOBDB* shares = ShareDbOpenAndCheck();
    ASSERT_NE(shares, nullptr) << std::hex << OBLIBLastErrorGet();
    ORBOBDbClose(shares);
    // The added section writes its list with commas and nobody at both ends, the same form the
    // library writes.
    root_.Write("/usr/orbo/etc/smb.conf",
                root_.Read("/usr/orbo/etc/smb.conf") +
                    "[projects]\n\tpath=/volume1/projects\n\tguest ok=no\n\twriteable=no\n"
                    "\twrite list=nobody,@staff,nobody\n");
    // Later than anything the cache was stamped with, whatever the file clock's step.
    struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root_.Path("/usr/orbo/etc/smb.conf").c_str(), later, 0), 0);
    // NoCache removes the share cache file, so the rename has only smb.conf to work from.
    if (GetParam().drop_cache) {
        ASSERT_EQ(unlink(root_.Path("/tmp/.db.orboshare.0844").c_str()), 0);
    }

    ASSERT_EQ(Set("staff", "crew", 65536, {"user0001"}), 0);
    ORBOSHARE* s = nullptr;
    ASSERT_EQ(ORBOShareGet("projects", &s), 0) << std::hex << OBLIBLastErrorGet();
    // The share as read keeps the renamed group and none of the nobody entries.
    EXPECT_STREQ(s->szWriteList, "@crew");
    std::free(s);
    const auto conf = Testparm(root_.Path("/usr/orbo/etc/smb.conf"));
    ASSERT_TRUE(conf.count("projects")) << root_.Read("/usr/orbo/etc/smb.conf");
    EXPECT_EQ(conf.at("projects").at("write list"), "nobody @crew nobody");
    ExpectFilesPass();
}

INSTANTIATE_TEST_SUITE_P(Caches, GroupRenameAfterHandEdit,
                         testing::Values(HandEditCase{"StaleCache", false},
                                         HandEditCase{"NoCache", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Groups, SystemFormIsTheRecordsOwnPartsWithPasswordX) {
    ORBOGROUP* g = MakeGroup("team", 70000, {"user0001", "user0002"});
    ASSERT_NE(g, nullptr);
    struct group unix_form {};
    ASSERT_EQ(ORBOGroupToUnixGroup(g, &unix_form), 0);
    EXPECT_EQ(unix_form.gr_name, g->szName);  // not copied: the record's own
    EXPECT_STREQ(unix_form.gr_passwd, "x");
    EXPECT_EQ(unix_form.gr_gid, 70000u);
    // The member array is the record's own as well, not a copy.
    EXPECT_EQ(unix_form.gr_mem, g->members);
    // The group store's line is made from this form.
    char* line = nullptr;
    int cap = 0;
    // The packing call allocates the line and records its capacity in cap; the packed member list
    // gains nobody at both ends.
    ASSERT_GT(ORBOGroupDBPackFromUnix(&unix_form, &line, &cap), 0);
    EXPECT_STREQ(line, "team:x:70000:nobody,user0001,user0002,nobody");
    std::free(line);

    OBLIBLastErrorSetCode(0);
    // Either null argument is refused with ERR_BAD_PARAMETERS.
    EXPECT_EQ(ORBOGroupToUnixGroup(nullptr, &unix_form), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    OBLIBLastErrorSetCode(0);
    EXPECT_EQ(ORBOGroupToUnixGroup(g, nullptr), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
    std::free(g);
}

TEST_F(Groups, MailGroupFollowsAccountRenamesInAnyCase) {
    ASSERT_EQ(ORBOSmmspGroupSet(nullptr, "user0001", ORBO_SMMSP_ADD), 0)
        << std::hex << OBLIBLastErrorGet();
    ASSERT_EQ(ORBOSmmspGroupSet(nullptr, "USER0002", ORBO_SMMSP_ADD), 0);
    // The rename and the removal below find their accounts whatever the case of the name given,
    // leaving user0003 as the only member.
    ASSERT_EQ(ORBOSmmspGroupSet("User0001", "user0003", ORBO_SMMSP_RENAME), 0);
    ASSERT_EQ(ORBOSmmspGroupSet("user0002", nullptr, ORBO_SMMSP_REMOVE), 0);
    ORBOGROUP* g = Get("smmsp");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->gid, ORBO_SMMSP_GID);
    EXPECT_EQ(Members(g), std::vector<std::string>{"user0003"});
    std::free(g);
    // A rename with no new name is refused.
    EXPECT_EQ(ORBOSmmspGroupSet("a", nullptr, ORBO_SMMSP_RENAME), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_BAD_PARAMETERS);
}

TEST_F(Groups, MissingDescriptionFileFailsEveryBuild) {
    // Without the description file every lookup fails, and opening a separate cache file fails
    // with ERR_OPEN_FAILED.
    unlink(root_.Path("/etc/group_desc").c_str());
    EXPECT_EQ(Get("users"), nullptr);
    ORBOGROUPDB* db = nullptr;
    EXPECT_EQ(ORBOGroupDBOpenFile(&db, "/tmp/private.group"), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_OPEN_FAILED);
}

TEST_F(Groups, DumpKeepsDescriptionsAndGidOrder) {
    // The board is rebuilt with five generated groups before group0003 is renamed.
    Board(5, 0);
    ASSERT_EQ(Set("group0003", "renamed", 65538, {"user0002"}), 0);
    const auto lines = Lines(root_.Read("/etc/group"));
    std::vector<int> gids;
    // The first line is the index line, so gids are read from the second line on, each as the
    // third colon field.
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t a = lines[i].find(':', lines[i].find(':') + 1);
        gids.push_back(std::atoi(lines[i].c_str() + a + 1));
    }
    EXPECT_TRUE(std::is_sorted(gids.begin(), gids.end()));
    const std::string desc = root_.Read("/etc/group_desc");
    // The description follows the new name and no line keeps the old one.
    EXPECT_NE(desc.find("renamed:Group number 3\n"), std::string::npos) << desc;
    EXPECT_EQ(desc.find("group0003:"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(root_.Path("/etc/group").c_str(), &st), 0);
    // The rewritten group file keeps mode 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ExpectFilesPass();
}

TEST_F(Groups, FreeGidWrapsAndProbesUpward) {
    ORBOGROUPDB* db = GroupDbOpenAndCheck();
    ASSERT_NE(db, nullptr);
    ORBOGROUP* g = MakeGroup("a", 65536);
    ASSERT_EQ(ORBOGroupDBSet(db, nullptr, 0, g), 0);
    std::free(g);
    const int last = ORBO_GID_LAST;
    // The stored current gid is set to the top of the range; 12 is the length of its key.
    ASSERT_EQ(ORBOBDbSet(db->pGRPGID, "#CURRENT_GID", 12, &last, sizeof last), 0);
    // From ORBO_GID_LAST the search wraps to the bottom of the range, finds 65536 taken by a and
    // probes up to 65537.
    EXPECT_EQ(ORBOGroupGetFreeGid(db), 65537);
    ORBOGroupDBClose(db);
}

TEST_F(Groups, WalkPassesOverSystemGroupsButUsers) {
    Board(2, 0);
    ORBOGROUPDB* db = GroupDbOpenAndCheck();
    ASSERT_NE(db, nullptr);
    const struct {
        int include_system;
        std::vector<std::string> names;
    } cases[] = {
        {0, {"group0001", "group0002", "users"}},
        {1,
         {"administrators", "bin", "daemon", "group0001", "group0002", "nogroup", "root", "smmsp",
          "sys", "users"}},
    };
    for (const auto& c : cases) {
        // The cursor is reset to the first record before each walk.
        ORBOBDbCursorSetType(db->pGRPName, ORBO_BDB_CURSOR_FIRST);
        ORBOGROUP* g = nullptr;
        std::vector<std::string> names;
        // Without system groups only users stays among them; with them, all ten groups are listed.
        while (ORBOGroupDBGetByCursor(db, &g, ORBO_GROUP_LOCAL, c.include_system) == 0) {
            names.emplace_back(g->szName);
        }
        std::free(g);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
    }
    ORBOGroupDBClose(db);
}

// ---- shares ------------------------------------------------------------------------------

class Shares : public Groups {};

TEST_F(Shares, BoardSharesReadWithTheirAccessAndKinds) {
    const struct {
        const char* name;
        int type;
        const char* write_list;
    } cases[] = {
        {"public", ORBO_SHARE_READ_WRITE, "@users"},
        {"homes", ORBO_SHARE_NO_ACCESS, "admin"},
        {"photo", ORBO_SHARE_READ_ONLY, "@administrators"},
    };
    for (const auto& c : cases) {
        ORBOSHARE* s = nullptr;
        ASSERT_EQ(ORBOShareGet(c.name, &s), 0) << c.name << std::hex << OBLIBLastErrorGet();
        EXPECT_EQ(s->fType, c.type) << c.name;
        EXPECT_STREQ(s->szWriteList, c.write_list);
        std::free(s);
    }
    ORBOSHARE* s = nullptr;
    // global is a section of smb.conf but not a share.
    EXPECT_EQ(ORBOShareGet("global", &s), -1);
    EXPECT_EQ(OBLIBLastErrorGet(), ERR_SHARE_NOT_FOUND);
    const struct {
        int kinds;
        std::vector<std::string> names;
    } kinds[] = {
        {ORBO_SHARE_KIND_USB, {"usbbackup", "usbshare1"}},
        {ORBO_SHARE_KIND_SATA, {"satashare"}},
        {ORBO_SHARE_KIND_LOCAL, {"homes", "photo", "public"}},
    };
    for (const auto& k : kinds) {
        OBLIBSzList* list = PslOBLIBSzListAlloc(0);
        // The return value is the number of names put into the list for the given kind bits.
        ASSERT_EQ(ORBOShareEnum(&list, k.kinds), static_cast<int>(k.names.size()));
        std::vector<std::string> got;
        for (int i = 0; i < list->nItem; ++i) got.emplace_back(SzOBLIBSzListGet(list, i));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, k.names);
        OBLIBSzListFree(list);
    }
    // usbshareA is local although usbshare1 is a USB share, so the kind depends on more than the
    // name's prefix.
    EXPECT_EQ(ORBOShareKindOf("usbshareA"), ORBO_SHARE_KIND_LOCAL);
    OBLIBSzList* list = PslOBLIBSzListAlloc(0);
    // Enumerating with mask 8 fails.
    EXPECT_EQ(ORBOShareEnum(&list, 8), -1);
    OBLIBSzListFree(list);
}

TEST_F(Shares, HandWrittenConfigurationSurvivesDumpAndRebuild) {
    root_.Write("/usr/orbo/etc/smb.conf",
                "; made by hand\n"
                "[Global]\n"
                "   workgroup   =  WORKGROUP\n"
                "\tsecurity = user\n"
                "\n"
                "# a comment in global\n"
                "[docs]\n"
                "  comment = Documents\n"
                "  path=/volume1/docs\n"
                "  # who may write\n"
                "  write list = user0001 , @users\n"
                "  read list = user0002,user0001,ghost\n"
                "  guest ok = no\n"
                "  writeable = no\n"
                "  browseable = no\n"
                "[broken]\n"
                "  path = /volume1/broken\n"
                "  this line has no equals sign\n"
                "[closed]\n"
                "  path = /volume1/closed\n"
                "  guest ok = no\n"
                "  writeable = no\n"
                "  ftp write only = yes\n");
    // Enumerates with mask 7 and packs each share's fields into one "|"-separated string keyed by
    // name, so two whole reads compare as two maps.
    auto read_all = [] {
        std::map<std::string, std::string> out;
        OBLIBSzList* list = PslOBLIBSzListAlloc(0);
        EXPECT_GE(ORBOShareEnum(&list, 7), 0);
        for (int i = 0; i < list->nItem; ++i) {
            ORBOSHARE* s = nullptr;
            EXPECT_EQ(ORBOShareGet(SzOBLIBSzListGet(list, i), &s), 0);
            char buf[1024];
            std::snprintf(buf, sizeof buf, "%s|%s|%s|%s|%s|%d|%d|%d", s->szComment, s->szPath,
                          s->szInvalidUsers, s->szWriteList, s->szReadList, s->fType, s->browseable,
                          s->ftpWriteOnly);
            out[s->szName] = buf;
            std::free(s);
        }
        OBLIBSzListFree(list);
        return out;
    };
    const auto first = read_all();
    // broken has a line without "=" and is not read as a share, and Global is no share, leaving
    // docs and closed.
    EXPECT_EQ(first.size(), 2u);
    // The write list loses the blanks around its comma and the read list drops ghost.
    EXPECT_EQ(first.at("docs"), "Documents|/volume1/docs||user0001,@users|user0002,user0001|2|0|0");
    EXPECT_EQ(first.at("closed"), "|/volume1/closed||||4|1|1");

    ORBOBDB* db = ShareDbOpenAndCheck();
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(ORBOShareDBDump(db), 0);
    ORBOBDbClose(db);
    const std::string conf = root_.Read("/usr/orbo/etc/smb.conf");
    // The dump keeps the Global section's lines as written, blank line and comment included, each
    // now starting with a tab.
    EXPECT_NE(conf.find("[Global]\n\tworkgroup   =  WORKGROUP\n\tsecurity = user\n\t\n"
                        "\t# a comment in global\n"),
              std::string::npos)
        << conf;
    // docs gains a valid users line joining its read and write lists, with nobody at both ends.
    EXPECT_NE(conf.find("\tvalid users=nobody,user0002,user0001,@users,nobody\n"),
              std::string::npos)
        << conf;
    const auto parsed = Testparm(root_.Path("/usr/orbo/etc/smb.conf"));
    ASSERT_TRUE(parsed.count("docs")) << conf;
    EXPECT_EQ(parsed.at("docs").at("path"), "/volume1/docs");
    EXPECT_EQ(parsed.at("docs").at("read list"), "nobody user0002 user0001 nobody");
    EXPECT_EQ(parsed.at("closed").count("guest ok"), 0u);  // "no" is the default
    // Rebuilt from the file just written: the same records.
    unlink(root_.Path("/tmp/.db.orboshare.0844").c_str());
    EXPECT_EQ(read_all(), first);
}

TEST_F(Shares, RecordsThatWouldInjectLinesAreRefused) {
    const struct {
        const char* name;
        const char* comment;
        const char* path;
        const char* list;
        int code;
    } cases[] = {
        {"ok", "fine", "/volume1/ok", "admin", 0},
        {"inj", "a\n[evil]", "/volume1/x", "", ERR_BAD_PARAMETERS},
        {"inj", "", "/volume1/x\npath=/", "", ERR_BAD_PARAMETERS},
        {"inj", "", "/volume1/x", "admin\r\nforce user=root", ERR_BAD_PARAMETERS},
        {"a]b", "", "/volume1/x", "", ERR_BAD_SHARE_NAME},
        {"rel", "", "volume1/x", "", ERR_BAD_RAID_MEMBER},
        {"thirty-three-characters-long-xxxx", "", "/v", "", ERR_BAD_SHARE_NAME},
    };
    for (const auto& c : cases) {
        ORBOSHARE* s = nullptr;
        const int rc = ORBOShareAlloc(&s, c.name, c.comment, c.path, "", c.list, "",
                                      ORBO_SHARE_READ_ONLY, 1, 0);
        EXPECT_EQ(rc == 0 ? 0 : OBLIBLastErrorGet(), c.code) << c.name << " " << c.comment;
        std::free(s);
    }
}

TEST_F(Shares, SmallCacheIsRebuilt) {
    ORBOSHARE* s = nullptr;
    ASSERT_EQ(ORBOShareGet("public", &s), 0);
    // A cache overwritten with 100 bytes is not a database; the next lookup rebuilds it, and the
    // rebuilt file must verify.
    root_.Write("/tmp/.db.orboshare.0844", std::string(100, 'x'));
    ASSERT_EQ(ORBOShareGet("public", &s), 0);
    EXPECT_STREQ(s->szPath, "/volume1/public");
    std::free(s);
    EXPECT_TRUE(DbVerified(root_.Path("/tmp/.db.orboshare.0844")));
}

// A writer killed after changing the cache but before its dump leaves a cache that does not
// match smb.conf: the next lookup rebuilds it from the file instead of trusting the change.
TEST_F(Shares, ChangesThatWereNeverDumpedAreNotTrustedByTheNextOpen) {
    ORBOBDB* db = ShareDbOpenAndCheck();
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(ORBOShareDBDelete(db, "photo"), 0);
    ORBOBDbClose(db);  // no dump: smb.conf is as before
    ORBOSHARE* s = nullptr;
    ASSERT_EQ(ORBOShareGet("photo", &s), 0) << std::hex << OBLIBLastErrorGet();
    EXPECT_STREQ(s->szName, "photo");
    std::free(s);
}

// Lookups keep their cache handle open between calls while the cache files stay unchanged.
// Every change must still show: a write into the cache file in place (which the kept handle's
// own pages would hide), and an edit of a text file (which rebuilds the cache).
TEST_F(Shares, KeptHandleSeesEveryChange) {
    const struct {
        const char* name;
        bool in_place;
    } cases[] = {{"in place", true}, {"text file", false}, {"in place again", true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ORBOSHARE* s = nullptr;
        ASSERT_EQ(ORBOShareGet("photo", &s), 0);  // the cache is current
        sleep(2);  // and settles, so that the next lookup keeps its handle
        ASSERT_EQ(ORBOShareGet("photo", &s), 0);
        ASSERT_EQ(ORBOShareGet("photo", &s), 0);
        const std::string comment = "changed " + std::to_string(++n);
        if (c.in_place) {
            ORBOSHARE* changed = nullptr;
            // The new record copies every field of the one just read except the comment.
            ASSERT_EQ(ORBOShareAlloc(&changed, "photo", comment.c_str(), s->szPath,
                                     s->szInvalidUsers, s->szWriteList, s->szReadList, s->fType,
                                     s->browseable, s->ftpWriteOnly),
                      0);
            // A change of the cache file alone, stamped as matching smb.conf (a change is
            // otherwise unstamped until its dump, and the next check rebuilds).
            ORBOBDB* db = ShareDbOpenAndCheck();
            ASSERT_NE(db, nullptr);
            int stamp = 0;
            ASSERT_EQ(ORBOBDbConfSyncTimeGet(db, &stamp), 0);
            EXPECT_EQ(ORBOShareDBSet(db, "photo", changed), 0);
            ASSERT_EQ(ORBOBDbConfSyncTimeSet(db, stamp), 0);
            ORBOBDbClose(db);
            std::free(changed);
        } else {
            std::string conf = root_.Read("/usr/orbo/etc/smb.conf");
            const size_t at = conf.find("comment=\"Photo station\"");
            ASSERT_NE(at, std::string::npos);
            // Editing the comment in smb.conf changes the text file the cache was built from.
            conf.replace(at, std::strlen("comment=\"Photo station\""),
                         "comment=\"" + comment + "\"");
            root_.Write("/usr/orbo/etc/smb.conf", conf);
        }
        ASSERT_EQ(ORBOShareGet("photo", &s), 0);
        // The comment read back is the one just written, by whichever route.
        EXPECT_EQ(std::string(s->szComment), comment);
        std::free(s);
    }
}

TEST_F(Groups, KeptHandleSeesEveryChange) {
    Board(3, 0);
    const struct {
        const char* name;
        bool in_place;
    } cases[] = {{"in place", true}, {"text file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ORBOGROUP* g = Get("group0002");  // the cache is current
        ASSERT_NE(g, nullptr);
        std::free(g);
        sleep(2);  // and settles, so that the next lookup keeps its handle
        g = Get("group0002");
        ASSERT_NE(g, nullptr);
        std::free(g);
        g = Get("group0002");
        ASSERT_NE(g, nullptr);
        std::free(g);
        const char* member = c.in_place ? "user0001" : "user0005";
        if (c.in_place) {
            // A change of the cache files alone, stamped as matching the text files (a change
            // is otherwise unstamped until its dump, and the next check rebuilds).
            ORBOGROUPDB* db = GroupDbOpenAndCheck();
            ASSERT_NE(db, nullptr);
            // Each of the three stores keeps its own stamp, read before the change and written
            // back after it.
            ORBOBDB* const stores[] = {db->pGRPName, db->pGRPGID, db->pGRPDesc};
            int stamps[3] = {};
            for (int i = 0; i < 3; ++i) ASSERT_EQ(ORBOBDbConfSyncTimeGet(stores[i], &stamps[i]), 0);
            ORBOGROUP* changed = MakeGroup("group0002", 65537, {member});
            // The old name is given upper-case with its length 9, so the store finds the record
            // without regard to case.
            EXPECT_EQ(ORBOGroupDBSet(db, "GROUP0002", 9, changed), 0);
            std::free(changed);
            for (int i = 0; i < 3; ++i) ASSERT_EQ(ORBOBDbConfSyncTimeSet(stores[i], stamps[i]), 0);
            ORBOGroupDBClose(db);
        } else {
            std::string group = root_.Read("/etc/group");
            const size_t at = group.find("group0002:x:65537:");
            ASSERT_NE(at, std::string::npos);
            const size_t end = group.find('\n', at);
            // The line's member field is replaced by the single member, up to the line's own
            // newline.
            group.replace(at, end - at, std::string("group0002:x:65537:") + member);
            root_.Write("/etc/group", group);
        }
        g = Get("group0002");
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(Members(g), std::vector<std::string>{member});
        std::free(g);
    }
}

// ---- domain members ---------------------------------------------------------------------

// The live user and group handles, and the name-list validation through them.
struct AccountHandles {
    // Both handles open in the member initializers and close in the destructor in reverse order;
    // ok reports whether either open failed.
    ORBOUSERDB* users = UserDbOpenAndCheck();
    ORBOGROUPDB* groups = GroupDbOpenAndCheck();
    ~AccountHandles() {
        ORBOGroupDBClose(groups);
        ORBOUserDBClose(users);
    }
    bool ok() const { return users != nullptr && groups != nullptr; }
    // The validated list, or "(failed)".
    std::string Valid(const char* in) {
        char* out = nullptr;
        int cap = 0;
        // The list is checked against both handles; out is allocated by the call and freed here
        // once copied.
        const int rc = ORBOUserGetValidUserList2(in, &out, &cap, groups, users);
        std::string result = rc == 0 ? out : "(failed)";
        std::free(out);
        return result;
    }
};

// A board that is a domain member: its domain accounts are EXAMPLE\alice and EXAMPLE\bob, its
// domain groups EXAMPLE\domain users and EXAMPLE\staff; the local group "mixed" holds admin and
// EXAMPLE\bob.
class DomainMember : public Groups {
  protected:
    void SetUp() override {
        Board(0, 0, "domain");
        ASSERT_EQ(Set(nullptr, "mixed", -1, {"admin", "EXAMPLE\\bob"}), 0);
    }
    // Puts a share whose lists are the given texts straight into the share database.
    void AddShare(const char* name, const char* invalid, const char* write, const char* read) {
        ORBOSHARE* share = nullptr;
        ASSERT_EQ(ORBOShareAlloc(&share, name, "", "/volume1/x", invalid, write, read,
                                 ORBO_SHARE_READ_WRITE, 1, 0),
                  0);
        ORBOBDB* db = ShareDbOpenAndCheck();
        ASSERT_NE(db, nullptr);
        ORBOShareDBDelete(db, name);  // the previous case's
        EXPECT_EQ(ORBOShareDBSet(db, nullptr, share), 0);
        EXPECT_EQ(ORBOShareDBDump(db), 0);
        ORBOBDbClose(db);
        std::free(share);
    }
    // Returns the listed names sorted, after checking that the enumeration's return equals their
    // number.
    std::vector<std::string> Enum(int mask) {
        OBLIBSzList* list = PslOBLIBSzListAlloc(0);
        const int n = ORBOUserEnum(&list, mask);
        std::vector<std::string> out;
        for (int i = 0; i < list->nItem; ++i) out.emplace_back(SzOBLIBSzListGet(list, i));
        OBLIBSzListFree(list);
        EXPECT_EQ(n, static_cast<int>(out.size()));
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(DomainMember, MixedGroupKeepsItsDomainMember) {
    ORBOGROUP* g = Get("mixed");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(Members(g), (std::vector<std::string>{"admin", "EXAMPLE\\bob"}));
    std::free(g);
}

// The domain accounts named in share lists (enumeration bit 4): plain entries with a backslash,
// the members of listed groups, every domain account for a domain's "domain users", each once.
TEST_F(DomainMember, EnumerationOfDomainAccountsInShareLists) {
    // An account met in two lists is listed once, in the form met first, and "domain users"
    // expands to every domain account in any case. The domain staff group, a local group and a
    // local account add nothing, and an unknown group is skipped while an account of an unknown
    // domain is kept as written.
    const struct {
        const char* invalid;
        const char* write;
        const char* read;
        std::vector<std::string> want;
    } cases[] = {
        {"", "", "", {}},
        {"", "EXAMPLE\\alice", "", {"EXAMPLE\\alice"}},
        {"example\\ALICE", "EXAMPLE\\alice", "", {"example\\ALICE"}},
        {"", "@mixed", "", {"EXAMPLE\\bob"}},
        {"", "", "@EXAMPLE\\domain users", {"EXAMPLE\\alice", "EXAMPLE\\bob"}},
        {"EXAMPLE\\bob", "", "@example\\DOMAIN USERS", {"EXAMPLE\\alice", "EXAMPLE\\bob"}},
        {"", "@EXAMPLE\\staff,@users,admin", "", {}},
        {"@nosuch", "OTHER\\carol", "", {"OTHER\\carol"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.invalid) + "|" + c.write + "|" + c.read);
        AddShare("dom", c.invalid, c.write, c.read);
        EXPECT_EQ(Enum(ORBO_USER_ENUM_SHARE_DOMAIN), c.want);
        // The other bits still list the accounts themselves, the share lists' names first.
        std::vector<std::string> both = Enum(ORBO_USER_ENUM_SHARE_DOMAIN | ORBO_USER_ENUM_DOMAIN);
        std::vector<std::string> want = c.want;
        want.push_back("EXAMPLE\\alice");
        want.push_back("EXAMPLE\\bob");
        std::sort(want.begin(), want.end());
        EXPECT_EQ(both, want);
    }
}

// Name lists on a domain member: "@" entries keep the group's stored name (local or domain),
// domain accounts their stored name; unknown names and repeats are dropped.
TEST_F(DomainMember, NameListValidationWithGroupsAndDomainNames) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"@MIXED,@mixed", "@mixed"},
        {"@example\\STAFF", "@EXAMPLE\\staff"},
        {"@EXAMPLE\\domain users,@nosuch,@EXAMPLE\\nosuch", "@EXAMPLE\\domain users"},
        {"example\\ALICE,EXAMPLE\\alice,EXAMPLE\\ghost", "EXAMPLE\\alice"},
        {"admin,@users,nobody,EXAMPLE\\bob", "admin,@users,EXAMPLE\\bob"},
        {"@", ""},
    };
    AccountHandles h;
    ASSERT_TRUE(h.ok());
    // Group entries take the stored name's case and repeats are dropped; unknown groups and
    // accounts, nobody, and a bare "@" are dropped as well.
    for (const auto& c : cases) EXPECT_EQ(h.Valid(c.in), c.out) << c.in;
    // While a domain list is due for refresh, its names are kept as given, unchecked.
    const std::string marker = ORBO_BDB_EXPIRE_TIME_KEY;
    const int len = static_cast<int>(marker.size());
    // With the group store's marker gone, domain group names pass unchecked while EXAMPLE\ghost is
    // still dropped; once the user store's marker is gone too, ghost is kept.
    ASSERT_EQ(ORBOBDbDelete(h.groups->pGRPName, marker.data(), len), 0);
    EXPECT_EQ(h.Valid("@example\\NOSUCH,@MIXED,EXAMPLE\\ghost"), "@example\\NOSUCH,@mixed");
    ASSERT_EQ(ORBOBDbDelete(h.users->pPWDName, marker.data(), len), 0);
    EXPECT_EQ(h.Valid("EXAMPLE\\ghost,@mixed"), "EXAMPLE\\ghost,@mixed");
}

// Off a domain, the same lists keep no domain name.
TEST_F(Groups, NameListValidationOffADomainDropsDomainNames) {
    AccountHandles h;
    ASSERT_TRUE(h.ok());
    // On a board that is not a domain member both domain names are dropped, and @USERS takes its
    // stored lower-case name.
    EXPECT_EQ(h.Valid("EXAMPLE\\alice,@EXAMPLE\\staff,admin,@USERS"), "admin,@users");
}

}  // namespace
