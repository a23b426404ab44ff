// Test support for the user database.
#include "user_db_support.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace orbo::test {

void BuildAccountBoard(const TempRoot& root, int users) {
    orbo::sim::BoardSpec spec;
    spec.accounts.generated_users = users;
    std::string error;
    // An ASSERT inside a void helper returns only from this helper, so the calling test keeps
    // running after a failed build.
    ASSERT_TRUE(orbo::sim::BuildBoard(root.dir(), spec, &error)) << error;
}

// Text is split on '\n'; a trailing newline adds no empty last element, an empty line in the
// middle does, and empty text gives an empty vector.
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
    // pwck runs in read-only mode on the two given files, with its error output merged into what
    // is read.
    const std::string cmd = "pwck -r '" + passwd + "' '" + shadow + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    // A failed start comes back as one problem, so callers that check empty() still see the
    // failure.
    if (p == nullptr) return {"pwck cannot be started"};
    char line[1024];
    // Lines longer than 1023 characters arrive in pieces; each kept line keeps its newline.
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

bool DbVerified(const std::string& path) {
    const std::string cmd = "db5.3_verify -q '" + path + "' >/dev/null 2>&1";
    // True only when db5.3_verify exits with status 0; its output is discarded.
    return std::system(cmd.c_str()) == 0;
}

ORBOUSER* MakeUser(const char* name, const char* password, int uid, const char* gecos,
                   const char* home, const char* shell, const char* mail, int privilege) {
    ORBOUSER* u = nullptr;
    // A failed allocation is recorded as a test failure, but the caller still gets whatever u
    // holds.
    EXPECT_EQ(ORBOUserAlloc(&u, name, password, uid, 100, gecos, home, shell, 0, mail,
                            ORBO_USER_LOCAL, privilege),
              0);
    return u;
}

}  // namespace orbo::test
