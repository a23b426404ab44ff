// Internal: the backup-set files - the two record kinds as tables of fields, and the reader,
// builder and writer both kinds share.
#pragma once

#include <cstddef>
#include <span>

#include "oblib_string.h"

namespace orbo::sdk {

// An integer field: its key, its place in the record and its value when the key is missing.
// A destination-type field is written and read as a word.
struct BkpIntField {
    const char* key;
    size_t offset;
    int missing;
    bool dest_type = false;
};

// A text field (a char* in the record).
struct BkpTextField {
    const char* key;
    size_t offset;
};

struct BkpKind {
    int type;                 // BACKUP_TYPE_...
    const char* file;         // appliance path of the kind's file
    const char* log_name;     // the alloc operation's name, for the reader's log line
    size_t record_size;
    size_t name_offset;       // the set name (a char*)
    std::span<const BkpIntField> ints;
    std::span<const BkpTextField> texts;
    std::span<const char* const> written_order;  // every key, in the order it is written
};

const BkpKind& NetBkpKind();
const BkpKind& LocalBkpKind();
// The kind of a BACKUP_TYPE_ value, or null.
const BkpKind* BkpKindOf(int type);

// The operations behind the public ones; they record their own failures.
void* BkpConfAlloc(const BkpKind& kind, const char* name, const OBLIBSzHash* hash);
int BkpConfSetOne(const BkpKind& kind, const char* old_name, const void* record);
int BkpConfGetAll(const BkpKind& kind, void** list);
void BkpConfFree(void** list);

}  // namespace orbo::sdk
