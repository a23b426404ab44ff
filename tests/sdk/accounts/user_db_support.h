// Test support for the user database: a simulated appliance with accounts, and the oracles.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "orbo_user.h"
#include "simboard.h"
#include "temp_root.h"

namespace orbo::test {

// A board with accounts (root, system accounts, admin, guest, `users` generated users).
void BuildAccountBoard(const TempRoot& root, int users);

// The lines of a file (without their line ends).
std::vector<std::string> Lines(const std::string& text);

// Problems `pwck -r` finds in a passwd and shadow file, leaving out its notes about home
// folders and shells (which a simulated root does not have). Empty when the files pass.
std::vector<std::string> PwckProblems(const std::string& passwd, const std::string& shadow);

// The output of a shell command.
std::string Run(const std::string& cmd);

// The shares testparm reports: section -> key -> value. Empty when testparm rejects the file.
std::map<std::string, std::map<std::string, std::string>> Testparm(const std::string& conf);

// Problems grpck -r finds in the root's dumped group file, checked against its passwd file,
// leaving out the counter line and the missing gshadow file, which the appliance does not use.
std::vector<std::string> GrpckProblems(const TempRoot& root);

// True when db5.3_verify accepts the file.
bool DbVerified(const std::string& path);

// An account record for a write; free() it.
ORBOUSER* MakeUser(const char* name, const char* password, int uid, const char* gecos = "",
                   const char* home = nullptr, const char* shell = nullptr,
                   const char* mail = nullptr, int privilege = 0);

}  // namespace orbo::test
