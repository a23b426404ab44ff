// Allocation failure at every point of a library call: the call returns its failure value with
// out of memory recorded, the process goes on, and a rewritten file is old or new.
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "failing_new.h"
#include "oblib_error.h"
#include "oblib_file.h"
#include "oblib_file_line.h"
#include "oblib_string.h"
#include "oblib_unicode.h"
#include "orbo_backup.h"
#include "orbo_board.h"
#include "orbo_fetchvane.h"
#include "orbo_package.h"
#include "orbo_schedule.h"
#include "signed_package.h"
#include "temp_root.h"

namespace {

using orbo::test::TempRoot;

// This path and the others are resolved inside each Env's TempRoot, so every case works on its own
// copy of the files.
constexpr char kFile[] = "/etc/test.conf";
// The settings mix plain and non-ASCII UTF-8 text, a [share] section and a mixed-case key. Between
// them, the case-ignoring, section and Unicode paths all have input.
constexpr char kSettings[] =
    "# settings\n"
    "name=\"a value long enough to need the heap\"\n"
    "Other=\"Gr\xC3\xBC\xC3\x9F"
    "e aus einer l\xC3\xA4ngeren Zeile\"\n"
    "[share]\n"
    "path=/volume1/public/with/a/long/path\n"
    "comment=old words that are replaced here\n";
// The crontab fields are tab-separated. ScheduleGet looks up the orbologrotate command, and
// ScheduleSet rewrites the orbousbbkp entry.
constexpr char kCrontab[] =
    "SHELL=/bin/sh\n"
    "0\t0-23/6\t*\t*\t*\troot\t/usr/orbo/bin/orbologrotate --keep 7\n"
    "30\t2\t*\t*\t1,5\troot\t/usr/orbo/bin/orbousbbkp\n";
// The file holds two backup sets, nightly and weekly. BackupSetReplace rewrites nightly, so the
// old-or-new check covers a file with more than one section.
constexpr char kNetSets[] = "/etc/orbonetbkp.conf";
constexpr char kLongText[] = "alpha,beta,gamma,delta,epsilon,zeta,eta,theta,iota,kappa,lambda";

// What a call works on; made before allocations start failing, so the call itself is all that
// allocates while they fail.
struct Env {
    TempRoot root;
    // The list and hash are allocated in member initializers, which run before
    // FailAllocationsAfter is called.
    OBLIBSzList* list = PslOBLIBSzListAlloc(0);
    OBLIBSzHash* hash = OBLIBSzHashAlloc(0);
    char buf[512] = {};
    char* joined = nullptr;
    int joined_size = 0;

    // The constructor writes the same starting files each time, so every iteration of the loop
    // below begins from identical content.
    Env() {
        root.Write(kFile, kSettings);
        root.Write("/etc/orboinfo.conf", kSettings);
        root.Write("/etc/crontab", kCrontab);
        root.Write(kNetSets,
                   "[nightly]\n\tbkp_server=\"nas\"\n\tvendor=\"kept\"\n[weekly]\n\tssh=\"1\"\n");
        // The sort mode is set before the inserts, so the list is ordered ignoring case when the
        // list cases run on it.
        list->sortMode = OBLIB_SZLIST_SORT_CASE;
        for (const char* s : {"\xC3\x84pfel", "birne", "Kirsche", "zwetschge"}) {
            OBLIBSzListInsert(&list, 0, s);
        }
        OBLIBSzHashSetValue(&hash, "path", "/volume2/a/new/and/longer/share/path");
        OBLIBSzHashSetValue(&hash, "comment", "new words put in the place of the old");
    }
    ~Env() {
        OBLIBSzListFree(list);
        OBLIBSzHashFree(hash);
        std::free(joined);
    }
};

// Each entry describes one library call and what counts as its failure.
struct OomCase {
    const char* name;
    // The call's return value is compared with this. While the two are equal, the loop keeps
    // raising the allocation budget.
    long long fail;        // the entry's failure value
    const char* rewrites;  // the file the call replaces, or null
    long long (*call)(Env&);
    // This runs on each fresh Env before allocations are made to fail, so its own allocations are
    // never counted against the call.
    void (*prepare)(Env&) = nullptr;  // more to work on, made before allocations fail
};

// A package signed by a key of the unit's keyring, in /volume1/pkg.
void SignedPackage(Env& env) {
    // The key is made under the root directory, and its keyring is installed into the same
    // TempRoot, so ORBOPackageCheck finds it there.
    const orbo::test::TestKey key = orbo::test::MakeKey(env.root.dir() + "/keys", "k");
    orbo::test::WritePackageFiles(env.root.Path("/volume1/pkg"), orbo::test::SmallImages(1));
    orbo::test::SignPackage(env.root.Path("/volume1/pkg"), key);
    orbo::test::InstallKeyring(env.root, {key});
}

// Each row becomes one parameterized test, named by its first field.
const OomCase kCases[] = {
    {"SetKeyValue", -1, kFile,
     [](Env&) -> long long {
         return OBLIBFileSetKeyValue(kFile, "name", "another value, long as well", nullptr);
     }},
    {"GetKeyValueLastMatch", -1, nullptr,
     [](Env& e) -> long long {
         return OBLIBFileGetKeyValue(kFile, "name", e.buf, sizeof e.buf, OBLIB_KEY_LAST_MATCH);
     }},
    {"RemoveKey", -1, kFile, [](Env&) -> long long { return OBLIBFileRemoveKey(kFile, "Other"); }},
    {"SettingsSetUnderLock", -1, "/etc/orboinfo.conf",
     [](Env&) -> long long { return ORBOINFOSetKeyValue("name", "set under the settings lock"); }},
    {"SetLineIgnoringCase", -1, kFile,
     [](Env&) -> long long {
         return OBLIBFileSetLine(kFile, "OTHER=", "other=\"replaced line\"", OP_IGNORE_CASE);
     }},
    {"AddLineAfter", -1, kFile,
     [](Env&) -> long long {
         return OBLIBFileAddLine(kFile, "name=", "added=\"after the name line\"", OP_ADD_AFTER);
     }},
    {"ReplaceSubStr", -1, kFile,
     [](Env&) -> long long { return OBLIBFileReplaceSubStr(kFile, "old words", "new words"); }},
    {"SetSection", -1, kFile,
     [](Env& e) -> long long {
         return ErrOBLIBFileSetSection(kFile, "share", nullptr, e.hash, nullptr);
     }},
    {"GetSection", -1, nullptr,
     [](Env& e) -> long long { return OBLIBFileGetSection(kFile, "share", &e.hash); }},
    {"ListInsertSortedIgnoringCase", -1, nullptr,
     [](Env& e) -> long long { return OBLIBSzListInsert(&e.list, 0, "\xC3\xA4rger"); }},
    {"ListSetSortedIgnoringCase", -1, nullptr,
     [](Env& e) -> long long { return OBLIBSzListSet(&e.list, 1, "Aprikose"); }},
    {"ListCaseFind", -1, nullptr,
     [](Env& e) -> long long { return OBLIBSzListCaseFind(e.list, "\xC3\x84PFEL"); }},
    {"StrSep", -1, nullptr,
     [](Env& e) -> long long { return OBLIBStrSep(kLongText, ",", &e.list); }},
    {"StrSepPair", -1, nullptr,
     [](Env& e) -> long long {
         return OBLIBStrSepPair("  a key of some length = and its value  ", &e.list);
     }},
    {"StrReplace", -1, nullptr,
     [](Env& e) -> long long {
         return OBLIBStrReplace(const_cast<char*>(kLongText), "gamma", "GAMMA", e.buf,
                                sizeof e.buf);
     }},
    {"Utf8Upper", -1, nullptr,
     [](Env& e) -> long long { return OBLIBUnicodeUTF8StrUpper(kLongText, e.buf, sizeof e.buf); }},
    {"Utf8CaseCompare", -2, nullptr,
     [](Env&) -> long long {
         // This row's failure value is -2, not -1.
         return OBLIBUnicodeUTF8StrCaseCmp(
             "Stra\xC3\x9F"
             "e",
             "STRASSE und mehr");
     }},
    {"Utf8ToCodePage", -1, nullptr,
     [](Env& e) -> long long {
         return OBLIBUnicodeStrUTF8ToCp(0,
                                        "Gr\xC3\xBC\xC3\x9F"
                                        "e",
                                        e.buf, sizeof e.buf);
     }},
    {"ScheduleGet", -1, nullptr,
     [](Env&) -> long long {
         ORBOSCHEDULE s{};
         return ORBOScheduleGet("/usr/orbo/bin/orbologrotate --keep 7", &s);
     }},
    {"ScheduleSet", -1, "/etc/crontab",
     [](Env&) -> long long {
         ORBOSCHEDULE s{};
         s.wday = 0x3E;
         s.hourStart = 1;
         s.hourEnd = 1;
         std::snprintf(s.szCmd, sizeof s.szCmd, "%s", "/usr/orbo/bin/orbousbbkp");
         return ORBOScheduleSet(&s);
     }},
    {"BackupSetsGetAll", -1, nullptr,
     [](Env&) -> long long {
         void* sets = nullptr;
         const int n = ORBOBackupConfGetAll(&sets, BACKUP_TYPE_NETBKP);
         ORBOBackupConfFree(sets, BACKUP_TYPE_NETBKP);
         return n;
     }},
    {"BackupSetReplace", -1, kNetSets,
     [](Env&) -> long long {
         ORBONetBkpConf set{};
         set.szSetName = const_cast<char*>("nightly");
         set.szServer = const_cast<char*>("another server with a longer name");
         set.lastBkpStatus = -1;
         // The set keeps the name nightly, so the call replaces an existing section rather than
         // adding one.
         return ORBONetBkpConfSetOne("nightly", &set);
     }},
    {"FetchvaneInfoSet", -1, "/etc/orboinfo.conf",
     [](Env&) -> long long {
         ORBOFetchvaneInfo info{};
         info.fEnabled = 1;
         return ORBOFetchvaneInfoSet(&info);
     }},
    {"ProcExec", -1, nullptr,
     [](Env&) -> long long {
         return OBLIBProcExec("/bin/true", "an argument", nullptr, nullptr, nullptr);
     }},
    {"PackageCheck", -1, nullptr,
     [](Env&) -> long long {
         ORBOPACKAGE* p = nullptr;
         const int rc = ORBOPackageCheck("/volume1/pkg", &p);
         ORBOPackageFree(p);
         return rc;
     },
     SignedPackage},
};

// Test names show the case name, not the bytes of the record.
void PrintTo(const OomCase& c, std::ostream* os) {
    *os << c.name;
}

class OutOfMemory : public testing::TestWithParam<OomCase> {};

// A reference run first records the rewritten file before and after one unhindered call. The loop
// then allows 0, 1, 2, … allocations until the call succeeds. Each earlier attempt must return the
// failure value, record ERR_OUT_OF_MEMORY, and leave the file as either the old or the new
// content.
TEST_P(OutOfMemory, EveryFailingAllocationGivesTheFailureValue) {
    const OomCase& c = GetParam();
    std::string old_content;
    std::string new_content;
    if (c.rewrites != nullptr) {
        // The reference Env runs with no failures. The asserts require the call to succeed and to
        // change the file; otherwise the old-or-new check below would pass trivially.
        Env reference;
        if (c.prepare != nullptr) c.prepare(reference);
        old_content = reference.root.Read(c.rewrites);
        ASSERT_NE(c.call(reference), c.fail);
        new_content = reference.root.Read(c.rewrites);
        ASSERT_NE(new_content, old_content);
    }
    long n = 0;
    for (;; ++n) {
        // A new Env each pass means earlier partial writes never carry over. It is built before
        // arming and destroyed after disarming.
        Env env;
        if (c.prepare != nullptr) c.prepare(env);
        // The last error is cleared, so the ERR_OUT_OF_MEMORY check can only pass if this call
        // recorded it.
        OBLIBLastErrorSetCode(0);
        orbo::test::FailAllocationsAfter(n);
        const long long r = c.call(env);
        // Failures are switched off before the file is read and before any assertion, since
        // reading the file and the test framework's reporting both allocate.
        orbo::test::StopFailingAllocations();
        if (c.rewrites != nullptr) {
            const std::string content = env.root.Read(c.rewrites);
            EXPECT_TRUE(content == old_content || content == new_content)
                << "after " << n << " allocations:\n"
                << content;
        }
        // The first budget under which the call succeeds ends the loop. All smaller budgets have
        // been checked by then.
        if (r != c.fail) break;
        ASSERT_EQ(OBLIBLastErrorGet(), ERR_OUT_OF_MEMORY) << "after " << n << " allocations";
        // This bound stops a call that fails under every budget from looping forever.
        ASSERT_LT(n, 100000) << "the call never succeeds";
    }
    // If n is still 0, the call succeeded with no allocations allowed, so no failure point was
    // exercised.
    EXPECT_GT(n, 0) << "the call allocates nothing, so no failure was tried";
}

// The name generator uses the row's name field, as PrintTo does for the value.
INSTANTIATE_TEST_SUITE_P(Entries, OutOfMemory, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OomCase>& i) { return i.param.name; });

}  // namespace
