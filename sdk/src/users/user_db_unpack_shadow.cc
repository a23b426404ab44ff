// ORBOUserDBUnpackShadow: splits a shadow line into its nine fields.
#include "base/error.h"
#include "orbo_user.h"
#include "users/internal/record_split.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBUnpackShadow(char* szLine, char* apszField[9]) {
    return Guarded(-1, [&] { return SplitRecordInPlace(szLine, apszField, 9); });
}
