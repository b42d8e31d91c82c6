// Handles checked against a table of the objects alive in this library. Windows has no
// call that copies memory at an address that may be unmapped without touching it
// (ReadProcessMemory on the own process would do, but any address it reads may still be
// a freed object's), and the table answers for any address without reading it.
#include "EdsObject.h"
#include "EdsErrors.h"
#include <mutex>
#include <unordered_map>

namespace {

const uint64_t k_seal_key = 0x5EA1ED0B1EC7ED5Dull;

uint64_t seal_for(const void* address, edsdk::ObjectKind kind) {
  return (reinterpret_cast<uintptr_t>(address) ^ k_seal_key) + static_cast<uint64_t>(kind);
}

struct LiveObjects {
  std::mutex m_lock;
  std::unordered_map<const __EdsObject*, edsdk::ObjectKind> m_kinds;
};

// Never destroyed: a host may release a handle from a static destructor of its own,
// after this library's statics would have gone.
LiveObjects& live_objects() {
  static LiveObjects* objects = new LiveObjects();
  return *objects;
}

}  // namespace

__EdsObject::__EdsObject(edsdk::ObjectKind kind) : m_seal(seal_for(this, kind)), m_kind(kind) {
  // May throw std::bad_alloc: the new object is then not made, and the entry that
  // failed answers for it.
  LiveObjects& objects = live_objects();
  const std::lock_guard<std::mutex> hold(objects.m_lock);
  objects.m_kinds.emplace(this, kind);
}

__EdsObject::~__EdsObject() {
  LiveObjects& objects = live_objects();
  {
    const std::lock_guard<std::mutex> hold(objects.m_lock);
    objects.m_kinds.erase(this);
  }
  *static_cast<volatile uint64_t*>(&m_seal) = 0;
}

namespace edsdk {

EdsError check_any_handle(EdsBaseRef handle) {
  if (!handle) return EDS_ERR_INVALID_HANDLE;
  LiveObjects& objects = live_objects();
  const std::lock_guard<std::mutex> hold(objects.m_lock);
  return objects.m_kinds.count(handle) != 0 ? EDS_ERR_OK : EDS_ERR_INVALID_HANDLE;
}

EdsError check_handle(EdsBaseRef handle, ObjectKind kind) {
  if (!handle) return EDS_ERR_INVALID_HANDLE;
  LiveObjects& objects = live_objects();
  const std::lock_guard<std::mutex> hold(objects.m_lock);
  const auto found = objects.m_kinds.find(handle);
  if (found == objects.m_kinds.end()) return EDS_ERR_INVALID_HANDLE;
  return found->second == kind ? EDS_ERR_OK : EDS_ERR_HANDLE_KIND_MISMATCH;
}

}  // namespace edsdk
