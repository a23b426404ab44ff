// ORBOUserDBCheckAndRebuild: makes an open user database current.
#include "base/error.h"
#include "users/user_db.h"

using namespace orbo::sdk;

extern "C" int ORBOUserDBCheckAndRebuild(ORBOUSERDB** ppDb) {
    return Guarded(-1, [&] {
        std::vector<TextFileCheck> texts;
        // A null pointer or database leaves the list empty; otherwise each user text file is
        // paired with the store it fills, read through a member pointer.
        if (ppDb != nullptr && *ppDb != nullptr) {
            for (const UserTextFile& f : kUserTextFiles)
                texts.push_back({f.path, (*ppDb)->*f.store});
        }
        return CheckAndRebuildCacheDb(kUserCache, ppDb, texts);
    });
}
