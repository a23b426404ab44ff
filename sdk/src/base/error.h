// Internal: recording the last error from library code, and the guard every C entry point runs
// its body in.
#pragma once

#include <new>
#include <type_traits>

#include "oblib_error.h"

// Records `code` with this source file's name and line.
#define OBLIB_SET_ERROR(code) OBLIBLastErrorSet((code), __FILE_NAME__, __LINE__)

namespace orbo::sdk {

// Runs the body of a C entry point. No exception may leave an `extern "C"` function: an
// allocation failure anywhere inside `body` records ERR_OUT_OF_MEMORY and makes the entry
// return `fail` (-1, a null pointer, ...). Use it as
//     extern "C" int OBLIBFoo(...) { return Guarded(-1, [&] { ...; return n; }); }
template <typename R, typename Body>
R Guarded(R fail, Body&& body) noexcept {
    try {
        return static_cast<R>(body());
    } catch (const std::bad_alloc&) {
        OBLIBLastErrorSet(ERR_OUT_OF_MEMORY, __FILE_NAME__, __LINE__);
        return fail;
    }
}

// The same for entry points that return nothing: an allocation failure records
// ERR_OUT_OF_MEMORY and the entry returns.
template <typename Body>
void Guarded(Body&& body) noexcept {
    try {
        body();
    } catch (const std::bad_alloc&) {
        OBLIBLastErrorSet(ERR_OUT_OF_MEMORY, __FILE_NAME__, __LINE__);
    }
}

}  // namespace orbo::sdk
