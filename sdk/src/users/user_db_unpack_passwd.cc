// ORBOUserDBUnpackPasswd: splits a passwd line into its seven fields.
#include "base/error.h"
#include "orbo_user.h"
#include "users/internal/record_split.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBUnpackPasswd(char* szLine, char* apszField[7]) {
    return Guarded(-1, [&] { return SplitRecordInPlace(szLine, apszField, 7); });
}
