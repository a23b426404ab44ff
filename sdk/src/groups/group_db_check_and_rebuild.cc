// ORBOGroupDBCheckAndRebuild: makes an open group database current.
#include "base/error.h"
#include "groups/group_db.h"

using namespace orbo::sdk;

extern "C" int ORBOGroupDBCheckAndRebuild(ORBOGROUPDB** ppDb) {
    return Guarded(-1, [&] {
        // Only an open handle supplies the stores paired with /etc/group and /etc/group_desc;
        // otherwise the list is passed empty.
        std::vector<TextFileCheck> texts;
        if (ppDb != nullptr && *ppDb != nullptr)
            texts = {{kGroupFile, (*ppDb)->pGRPName}, {kGroupDescFile, (*ppDb)->pGRPDesc}};
        return CheckAndRebuildCacheDb(kGroupCache, ppDb, texts);
    });
}
