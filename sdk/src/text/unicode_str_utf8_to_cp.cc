// OBLIBUnicodeStrUTF8ToCp: converts UTF-8 text into the code page of a table converter.
#include <cstdint>
#include <string>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include "base/error.h"
#include "oblib_unicode.h"
#include "text/unicode_text.h"

using namespace orbo::sdk;

namespace {

// Sets the converter to stop at a character its code page cannot represent (instead of
// writing a substitute) for the life of one conversion, then restores what it had.
class StopOnUnmappable {
  public:
    explicit StopOnUnmappable(UConverter* conv) : conv_(conv) {
        UErrorCode err = U_ZERO_ERROR;
        // Saves the converter's previous callback and context for the destructor to restore. If
        // ICU refuses, ok_ stays false and the destructor leaves the converter alone.
        ucnv_setFromUCallBack(conv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, &old_action_,
                              &old_context_, &err);
        ok_ = U_SUCCESS(err);
    }
    ~StopOnUnmappable() {
        if (!ok_) return;
        UErrorCode err = U_ZERO_ERROR;
        UConverterFromUCallback unused_action;
        const void* unused_context;
        // The converter is shared through TableConverter's cache, so other callers must get back
        // the callback it had.
        ucnv_setFromUCallBack(conv_, old_action_, old_context_, &unused_action, &unused_context,
                              &err);
    }
    StopOnUnmappable(const StopOnUnmappable&) = delete;
    StopOnUnmappable& operator=(const StopOnUnmappable&) = delete;
    bool ok() const { return ok_; }

  private:
    UConverter* conv_;
    UConverterFromUCallback old_action_ = nullptr;
    const void* old_context_ = nullptr;
    bool ok_ = false;
};

}  // namespace

// Returns the number of bytes written, without the terminator. With szDst null and cbDst 0 it
// returns the length the conversion needs.
extern "C" int OBLIBUnicodeStrUTF8ToCp(int index, const char* szSrc, char* szDst, int cbDst) {
    return Guarded(-1, [&]() -> int {
        // A null destination is allowed only with a zero size, which is the length query.
        if (szSrc == nullptr || cbDst < 0 || (szDst == nullptr && cbDst > 0)) {
            OBLIB_SET_ERROR(ERR_BAD_PARAMETERS);
            return -1;
        }
        auto fail = [&](int code) {
            // Every failure after validation empties the destination, so the caller never reads
            // partial output.
            if (szDst != nullptr && cbDst > 0) szDst[0] = '\0';
            OBLIB_SET_ERROR(code);
            return -1;
        };
        std::u16string wide;
        // Invalid UTF-8 fails here, before any converter is opened.
        if (int code = Utf8ToUtf16(szSrc, &wide); code != 0) return fail(code);
        int code = 0;
        UConverter* conv = TableConverter(index, &code);
        if (conv == nullptr) return fail(code);

        // A character the code page cannot represent now ends the conversion with an ICU failure,
        // reported as ERR_SYSTEM_FAILED, instead of a substitute byte.
        StopOnUnmappable stop(conv);
        if (!stop.ok()) return fail(ERR_SYSTEM_FAILED);
        UErrorCode err = U_ZERO_ERROR;
        int32_t len = ucnv_fromUChars(conv, szDst, cbDst, wide.data(),
                                      static_cast<int32_t>(wide.size()), &err);
        // With no buffer, ICU reports an overflow and still returns the full length. With a real
        // buffer that is too small, the same overflow is a failure.
        if (szDst == nullptr && err == U_BUFFER_OVERFLOW_ERROR) return len;  // length query
        if (U_FAILURE(err)) {
            return fail(err == U_MEMORY_ALLOCATION_ERROR ? ERR_OUT_OF_MEMORY : ERR_SYSTEM_FAILED);
        }
        return len;
    });
}
