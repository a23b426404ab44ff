// Internal: what the record store's operations share: the Berkeley DB handle, the mapping of
// system errors to library codes, copying results into caller buffers, the 4-byte integer
// markers, and an owner for open handles.
#pragma once

#include <sys/types.h>
#include <memory>
#include <string_view>

#include "orbo_bdb.h"

namespace orbo::sdk {

// The Berkeley DB operation that failed, for the error mapping and its log line.
enum class BdbOp { kGet, kPut, kDel, kSeq, kClose };

// The library code for a failed Berkeley DB call (errno `err`) and logs the failure at error
// priority ("errno=%d/%m, db->get failed." and so on).
int BdbFailure(BdbOp op, int err, const char* file, int line);

// Opens a B-tree file giving a newly created file `mode` (and, run as root, setting that mode
// on the file). Refuses a path that is a symbolic link or not a regular file, and a file that
// changed between the check and the open (0x0900). Returns 0 or the library code; *out is the
// handle.
int BdbOpenStore(const char* path, int flags, bool duplicates, mode_t mode, ORBOBDB** out);

// Copies `len` bytes into a caller buffer (enlarging it); *cap becomes len. 0 or the code.
int BdbCopyOut(const void* data, size_t len, char** buf, int* cap);

// Reads / writes a 4-byte native integer marker under a key of exact length.
int BdbGetInt(ORBOBDB* db, const char* key, int key_len, int* value);
int BdbSetInt(ORBOBDB* db, const char* key, int key_len, int value);

struct BdbCloser {
    void operator()(ORBOBDB* db) const { ORBOBDbClose(db); }
};
using UniqueBdb = std::unique_ptr<ORBOBDB, BdbCloser>;

}  // namespace orbo::sdk
