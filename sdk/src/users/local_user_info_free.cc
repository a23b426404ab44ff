// ORBOLocalUserInfoFree: frees a list of local accounts.
#include <cstdlib>

#include "base/error.h"
#include "orbo_user.h"

using namespace orbo::sdk;

extern "C" void ORBOLocalUserInfoFree(ORBOLOCALUSERINFO* pHead) {
    Guarded([&] {
        // Each node's next pointer is read before the node is freed; a null head frees nothing.
        while (pHead != nullptr) {
            ORBOLOCALUSERINFO* next = pHead->pNext;
            std::free(pHead->szName);
            std::free(pHead);
            pHead = next;
        }
    });
}
