/*
 * Develops a stream's raw image into a Picture, in this process or through a helper as the build
 * selects, then has that Picture write the TIFF; each save calls finish_save once, with true only
 * after a successful write.
 */
#include "EdsImage.h"
#include "EdsErrors.h"
#include "EdsFileStream.h"
#include "EdsPicture.h"
#if EDSDK_DEVELOP_IN_PROCESS
#include "EdsDevelop.h"
#else
#include "EdsHelper.h"
#endif
#include <memory>

namespace edsdk {

Image::Image(std::unique_ptr<Picture> picture)
    : __EdsObject(ObjectKind::image), m_picture(std::move(picture)) {}

// Defined here because the header only forward-declares Picture, and unique_ptr needs the complete
// type to delete it.
Image::~Image() = default;

EdsError Image::decode(const FileStream& stream, [[maybe_unused]] int sharers, Image** out) {
  *out = nullptr;
#if EDSDK_DEVELOP_IN_PROCESS
  std::unique_ptr<Development> picture;
  EdsError err = Development::develop(stream.descriptor(), stream.name(), &picture);
#else
  std::unique_ptr<DevelopHelper> picture;
  EdsError err = DevelopHelper::start(stream.descriptor(), stream.name(),
                                      DevelopHelper::thread_share(sharers), &picture);
#endif
  // *out is still null here, so a failed decode hands over no image.
  if (err != EDS_ERR_OK) return err;
  *out = new Image(std::move(picture));
  return EDS_ERR_OK;
}

EdsError Image::save_tiff(FileStream& stream) {
  EdsError err = EDS_ERR_STREAM_WRITE_ERROR;
  try {
    err = m_picture->write_tiff(stream.descriptor(), stream.name());
  } catch (...) {
    (void)stream.finish_save(false);   // no partial TIFF survives an exception either
    throw;
  }
  if (err != EDS_ERR_OK) {
    (void)stream.finish_save(false);
    return err;
  }
  // A fully written TIFF still counts as a write error if finish_save returns false.
  return stream.finish_save(true) ? EDS_ERR_OK : EDS_ERR_STREAM_WRITE_ERROR;
}

}  // namespace edsdk
