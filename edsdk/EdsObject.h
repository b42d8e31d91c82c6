#pragma once
// The object behind every handle of the SDK stand-in, and the check that a handle is one.

#include "EDSDK.h"
#include <cstdint>

namespace edsdk {

enum class ObjectKind : uint32_t { stream = 1, image = 2 };

}  // namespace edsdk

/// The header of every SDK object: streams and images derive from it, and a handle is
/// the address of this header. The seal ties the kind to the object's own address, so a
/// copy of a header, memory whose object was released (the seal is wiped first) or a
/// pointer into unrelated data does not pass for an object. Not copyable.
struct __EdsObject {
  explicit __EdsObject(edsdk::ObjectKind kind);
  ~__EdsObject();
  __EdsObject(const __EdsObject&) = delete;
  __EdsObject& operator=(const __EdsObject&) = delete;

  uint64_t m_seal;
  edsdk::ObjectKind m_kind;
};

namespace edsdk {

/// EDS_ERR_OK when handle is a live object of the given kind; EDS_ERR_INVALID_HANDLE
/// for null or anything that is not a live object of this SDK (the header is read
/// through the kernel, so an unmapped or misaligned address answers instead of
/// faulting; on Windows the address is looked up in a table of the live objects and
/// never read); EDS_ERR_HANDLE_KIND_MISMATCH for a live object of the other kind.
/// A handle that was released and whose memory now holds a new object passes: a stale
/// handle is the caller's fault and cannot be told apart from the new one.
[[nodiscard]] EdsError check_handle(EdsBaseRef handle, ObjectKind kind);

/// As check_handle, for a live object of either kind.
[[nodiscard]] EdsError check_any_handle(EdsBaseRef handle);

}  // namespace edsdk
