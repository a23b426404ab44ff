/* The text core's headers used from C: lists, hashes, helpers and a line operation. */
#include <string.h>

#include "oblib_error.h"
#include "oblib_file_line.h"
#include "oblib_string.h"
#include "oblib_unicode.h"

/* Returns 0 when every step behaves, else the number of the failing step. */
int TextCoreFromC(void) {
    OBLIBSzList* list = PslOBLIBSzListAlloc(100);
    OBLIBSzHash* hash = OBLIBSzHashAlloc(0);
    char upper[16];
    int step = 0;
    if (list == NULL || hash == NULL) step = 1;
    if (step == 0 && (list->cbAlloc != 512 || list->cbFree != 488)) step = 2;
    if (step == 0) list->sortMode = OBLIB_SZLIST_SORT_CASE;
    if (step == 0 && (OBLIBSzListPush(&list, "b") < 0 || OBLIBSzListPush(&list, "A") != 0)) step = 3;
    if (step == 0 && OBLIBSzListCaseFind(list, "B") != 1) step = 4;
    if (step == 0 && OBLIBSzHashSetValue(&hash, "key", "value") < 0) step = 5;
    if (step == 0 && strcmp(SzOBLIBSzHashGetValue(hash, "key"), "value") != 0) step = 6;
    if (step == 0 && OBLIBUnicodeUTF8StrUpper("abc", upper, (int)sizeof upper) != 3) step = 7;
    if (step == 0 && OBLIBFileKeyValueFormatCheck("%s=%s\n") != 1) step = 8;
    if (step == 0 && strcmp(SzBase64EncodeOneLine("foo", 3), "Zm9v") != 0) step = 9;
    OBLIBSzListFree(list);
    OBLIBSzHashFree(hash);
    return step;
}
