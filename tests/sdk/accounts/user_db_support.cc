// Test support for the user database.
#include "user_db_support.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace orbo::test {

// Builds a simulated board in the root from a default spec, with only the number of generated
// users set. ASSERT_TRUE inside a void helper returns from this helper only, so the calling test
// goes on after a failed build unless it checks for a fatal failure itself.
void BuildAccountBoard(const TempRoot& root, int users) {
    orbo::sim::BoardSpec spec;
    spec.accounts.generated_users = users;
    std::string error;
    ASSERT_TRUE(orbo::sim::BuildBoard(root.dir(), spec, &error)) << error;
}

// A final newline adds no empty element, a blank line in the middle does, and a last line without
// a newline is kept: "a\n\nb\n" gives {"a", "", "b"}, since start goes 0, 2, 3, 5 and stops at the
// size.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

std::vector<std::string> PwckProblems(const std::string& passwd, const std::string& shadow) {
    std::vector<std::string> problems;
    // pwck runs read-only on the two given paths, with its error output merged into what is read.
    // The exit status from pclose is ignored, so the result rests only on the printed lines.
    const std::string cmd = "pwck -r '" + passwd + "' '" + shadow + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {"pwck cannot be started"};
    char line[1024];
    // Each kept entry still ends in its newline. A line longer than the buffer arrives in pieces,
    // and each piece is judged and stored on its own.
    while (std::fgets(line, sizeof line, p) != nullptr) {
        const std::string s(line);
        if (s.find("directory") != std::string::npos || s.find("program") != std::string::npos ||
            s.find("no changes") != std::string::npos) {
            continue;
        }
        problems.push_back(s);
    }
    pclose(p);
    return problems;
}

// The output of a shell command.
std::string Run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The shares testparm reports: section -> key -> value. Empty when testparm rejects the file.
std::map<std::string, std::map<std::string, std::string>> Testparm(const std::string& conf) {
    std::map<std::string, std::map<std::string, std::string>> out;
    // Appending the exit status makes it part of the text. Any "rc=0" in the output counts as
    // acceptance, and testparm's error output is discarded.
    const std::string text = Run("testparm -s '" + conf + "' 2>/dev/null; echo \"rc=$?\"");
    if (text.find("rc=0") == std::string::npos) return out;
    std::string section;
    for (const std::string& raw : Lines(text)) {
        std::string line = raw;
        // Indentation is stripped, and a line of only blanks becomes empty. Parameters are then
        // split at the first " = ".
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.size() > 2 && line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            // Creating the entry keeps a section that has no parameters in the map. Text before
            // the first header is dropped, because section is still empty.
            out[section];
            continue;
        }
        const size_t eq = line.find(" = ");
        if (!section.empty() && eq != std::string::npos) {
            out[section][line.substr(0, eq)] = line.substr(eq + 3);
        }
    }
    return out;
}

// Problems grpck -r finds in a dumped group file, checked against the passwd file of the same
// root, leaving out the counter line and the missing gshadow file, which the appliance does not
// use.
std::vector<std::string> GrpckProblems(const TempRoot& root) {
    // grpck works on a scratch root under the root's /tmp. It is removed after the run, so the
    // helper can be called again.
    const std::string dir = root.Path("/tmp/grpck");
    std::string body;
    for (const std::string& line : Lines(root.Read("/etc/group"))) {
        if (!line.empty() && line[0] != '#') body += line + "\n";
    }
    WriteFile(dir + "/etc/group", body);
    WriteFile(dir + "/etc/gshadow", "");
    WriteFile(dir + "/etc/passwd", root.Read("/etc/passwd"));
    std::vector<std::string> problems;
    for (const std::string& line : Lines(Run("grpck -r -R '" + dir + "' 2>&1"))) {
        if (line.empty() || line.find("gshadow") != std::string::npos ||
            line.find("no changes") != std::string::npos) {
            continue;
        }
        problems.push_back(line);
    }
    Run("rm -rf '" + dir + "'");
    return problems;
}

bool DbVerified(const std::string& path) {
    // Only the exit status of system() is used. Any nonzero value, including a shell that could
    // not run, reads as not verified.
    const std::string cmd = "db5.3_verify -q '" + path + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

ORBOUSER* MakeUser(const char* name, const char* password, int uid, const char* gecos,
                   const char* home, const char* shell, const char* mail, int privilege) {
    // The group id is fixed at 100 and the type at ORBO_USER_LOCAL. A failed allocation is only
    // recorded, and u is still returned, null unless the call set it.
    ORBOUSER* u = nullptr;
    EXPECT_EQ(ORBOUserAlloc(&u, name, password, uid, 100, gecos, home, shell, 0, mail,
                            ORBO_USER_LOCAL, privilege),
              0);
    return u;
}

}  // namespace orbo::test
