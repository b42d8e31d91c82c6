// The six SDK operations, as C functions. Every one catches everything: LibRaw and the
// standard library throw, and no exception may reach a host through extern "C".

#include "EDSDK.h"
#include "EdsErrors.h"
#include "EdsFileStream.h"
#include "EdsGuarded.h"
#include "EdsImage.h"
#include "EdsObject.h"
#include <atomic>
#include <new>

namespace {

using edsdk::guarded;

// The only state shared between calls. Each conversion initialises and terminates on
// its own, so with several threads at once the count only tells whether some user is
// inside; nothing else is shared, and no lock is needed.
std::atomic<int> g_init_count{0};
// Developments in progress, which share the machine's threads. Only the develop step
// runs on several threads, so an image that is held or being saved does not count.
std::atomic<int> g_developing{0};

// One development, counted for as long as it runs.
class Developing {
 public:
  Developing() : m_sharers(g_developing.fetch_add(1, std::memory_order_acq_rel) + 1) {}
  ~Developing() { g_developing.fetch_sub(1, std::memory_order_acq_rel); }
  Developing(const Developing&) = delete;
  Developing& operator=(const Developing&) = delete;
  [[nodiscard]] int sharers() const { return m_sharers; }

 private:
  int m_sharers;
};

bool initialised() { return g_init_count.load(std::memory_order_acquire) > 0; }

bool valid_choice(EdsUInt32 value) { return value == 1 || value == 2; }

}  // namespace

extern "C" {

EdsError EdsInitializeSDK() {
  g_init_count.fetch_add(1, std::memory_order_acq_rel);
  return EDS_ERR_OK;
}

EdsError EdsTerminateSDK() {
  int count = g_init_count.load(std::memory_order_acquire);
  while (count > 0 &&
         !g_init_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
  }
  return count > 0 ? EDS_ERR_OK : EDS_ERR_NOT_INITIALIZED;
}

EdsError EdsCreateFileStream(const char* name, EdsFileCreateDisposition disposition,
                             EdsAccess access, EdsStreamRef* stream) {
  return guarded([&]() -> EdsError {
    if (!stream) return EDS_ERR_INVALID_POINTER;
    *stream = nullptr;
    if (!name) return EDS_ERR_INVALID_POINTER;
    if (!valid_choice(disposition) || !valid_choice(access)) return EDS_ERR_INVALID_PARAMETER;
    if (!initialised()) return EDS_ERR_NOT_INITIALIZED;
    edsdk::FileStream* opened = nullptr;
    EdsError err = edsdk::FileStream::open(name, disposition, access, &opened);
    if (err == EDS_ERR_OK) *stream = opened;
    return err;
  });
}

EdsError EdsCreateImageRef(EdsStreamRef stream, EdsImageRef* image) {
  return guarded([&]() -> EdsError {
    if (!image) return EDS_ERR_INVALID_POINTER;
    *image = nullptr;
    EdsError err = edsdk::check_handle(stream, edsdk::ObjectKind::stream);
    if (err != EDS_ERR_OK) return err;
    if (!initialised()) return EDS_ERR_NOT_INITIALIZED;
    const edsdk::FileStream& source = *static_cast<edsdk::FileStream*>(stream);
    if (!source.can_decode()) return EDS_ERR_STREAM_PERMISSION_ERROR;
    edsdk::Image* decoded = nullptr;
    const Developing developing;
    err = edsdk::Image::decode(source, developing.sharers(), &decoded);
    if (err == EDS_ERR_OK) *image = decoded;
    return err;
  });
}

EdsError EdsSaveImage(EdsImageRef image, EdsTargetImageType type, EdsSaveImageSetting,
                      EdsStreamRef stream) {
  // The settings are those of other target types (JPEG quality, a profile stream);
  // a 16-bit TIFF has none of them, so they are not looked at.
  return guarded([&]() -> EdsError {
    EdsError err = edsdk::check_handle(image, edsdk::ObjectKind::image);
    if (err == EDS_ERR_OK) err = edsdk::check_handle(stream, edsdk::ObjectKind::stream);
    if (err != EDS_ERR_OK) return err;
    if (!initialised()) return EDS_ERR_NOT_INITIALIZED;
    if (type != kEdsTargetImageType_TIFF16) return EDS_ERR_NOT_SUPPORTED;
    edsdk::FileStream& target = *static_cast<edsdk::FileStream*>(stream);
    if (!target.creates()) return EDS_ERR_STREAM_PERMISSION_ERROR;
    if (!target.can_save()) return EDS_ERR_STREAM_NOT_OPEN;
    return static_cast<edsdk::Image*>(image)->save_tiff(target);
  });
}

EdsError EdsRelease(EdsBaseRef object) {
  return guarded([&]() -> EdsError {
    EdsError err = edsdk::check_any_handle(object);
    if (err != EDS_ERR_OK) return err;
    if (object->m_kind == edsdk::ObjectKind::stream)
      delete static_cast<edsdk::FileStream*>(object);
    else
      delete static_cast<edsdk::Image*>(object);
    return EDS_ERR_OK;
  });
}

}  // extern "C"
