// ORBOUserDBUnpackShadow: splits a shadow line into its nine fields.
#include "internal/error.h"
#include "internal/record_split.h"
#include "orbo_user.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBUnpackShadow(char* szLine, char* apszField[9]) {
    return Guarded(-1, [&] { return SplitRecordInPlace(szLine, apszField, 9); });
}
