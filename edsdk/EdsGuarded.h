#pragma once
// Where the stand-in's C++ meets C: the six entries, and the develop helper's answers.

#include "EdsErrors.h"
#include <new>

namespace edsdk {

/// The result of body, or the code of the exception that ended it: no exception may
/// cross an extern "C" entry or leave the helper's loop.
template <typename Body>
EdsError guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return EDS_ERR_MEM_ALLOC_FAILED;
  } catch (...) {
    return EDS_ERR_INTERNAL_ERROR;
  }
}

}  // namespace edsdk
