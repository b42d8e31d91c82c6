#include "EdsObject.h"
#include "EdsErrors.h"
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

const uint64_t k_seal_key = 0x5EA1ED0B1EC7ED5Dull;

uint64_t seal_for(const void* address, edsdk::ObjectKind kind) {
  return (reinterpret_cast<uintptr_t>(address) ^ k_seal_key) + static_cast<uint64_t>(kind);
}

struct Header {
  uint64_t m_seal;
  uint32_t m_kind;
};
static_assert(offsetof(__EdsObject, m_seal) == offsetof(Header, m_seal) &&
                  offsetof(__EdsObject, m_kind) == offsetof(Header, m_kind),
              "the probe reads the header as laid out in __EdsObject");

// Where the kernel refuses process_vm_readv (a seccomp profile may), a pipe does the
// same job: write() answers EFAULT for memory that cannot be read.
bool read_through_pipe(const void* address, Header* out) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  bool ok = write(ends[1], address, sizeof *out) == static_cast<ssize_t>(sizeof *out) &&
            read(ends[0], out, sizeof *out) == static_cast<ssize_t>(sizeof *out);
  close(ends[0]);
  close(ends[1]);
  return ok;
}

// Copies the would-be header at address without touching it from user space, so a
// wild pointer makes the copy fail rather than the host crash.
bool read_header(const void* address, Header* out) {
  if (reinterpret_cast<uintptr_t>(address) % alignof(__EdsObject) != 0) return false;
  iovec local{out, sizeof *out};
  iovec remote{const_cast<void*>(address), sizeof *out};
  ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  if (n == static_cast<ssize_t>(sizeof *out)) return true;
  if (n < 0 && (errno == ENOSYS || errno == EPERM)) return read_through_pipe(address, out);
  return false;
}

}  // namespace

__EdsObject::__EdsObject(edsdk::ObjectKind kind) : m_seal(seal_for(this, kind)), m_kind(kind) {}

__EdsObject::~__EdsObject() {
  // The memory is freed right after this; a plain store there counts as dead and may
  // be dropped, and then a second release would still find a valid seal.
  *static_cast<volatile uint64_t*>(&m_seal) = 0;
}

namespace edsdk {

EdsError check_any_handle(EdsBaseRef handle) {
  Header header;
  if (!handle || !read_header(handle, &header)) return EDS_ERR_INVALID_HANDLE;
  for (ObjectKind kind : {ObjectKind::stream, ObjectKind::image}) {
    if (header.m_kind == static_cast<uint32_t>(kind) && header.m_seal == seal_for(handle, kind))
      return EDS_ERR_OK;
  }
  return EDS_ERR_INVALID_HANDLE;
}

EdsError check_handle(EdsBaseRef handle, ObjectKind kind) {
  EdsError err = check_any_handle(handle);
  if (err != EDS_ERR_OK) return err;
  return handle->m_kind == kind ? EDS_ERR_OK : EDS_ERR_HANDLE_KIND_MISMATCH;
}

}  // namespace edsdk
