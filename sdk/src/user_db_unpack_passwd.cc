// ORBOUserDBUnpackPasswd: splits a passwd line into its seven fields.
#include "internal/error.h"
#include "internal/record_split.h"
#include "orbo_user.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBUnpackPasswd(char* szLine, char* apszField[7]) {
    return Guarded(-1, [&] { return SplitRecordInPlace(szLine, apszField, 7); });
}
