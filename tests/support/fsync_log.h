// Test support: a stand-in for fsync(2), linked into the test binaries that check what gets
// synced. It syncs as the real call does and notes every folder it was asked to sync.
#pragma once

#include <string>
#include <vector>

namespace orbo::test {

// The folders (canonical paths) synced since the previous call, in order; forgets them.
std::vector<std::string> TakeSyncedFolders();

}  // namespace orbo::test
