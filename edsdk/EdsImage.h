#pragma once
// A decoded and developed raw image of the SDK stand-in, and its TIFF encoding.

#include "EdsObject.h"
#include <memory>

namespace edsdk {

class Picture;
class FileStream;

/// The object behind an image handle: a raw image decoded from a stream's descriptor
/// and developed the way `dcraw_emu -T -6 -w` develops it (camera white balance, AHD,
/// sRGB, 16 bits). LibRaw develops it in a helper process, which keeps the picture until
/// the image is released and writes the TIFF itself, so that LibRaw's failures (some of
/// which no code can catch) end that process and not the host; a build for fuzzing
/// develops in this process instead. It needs nothing of the stream it came from. One
/// thread at a time per image; any number of images may be decoded and saved on
/// different threads at once.
class Image : public __EdsObject {
 public:
  /// Decodes and develops the raw image behind stream, which must be able to decode;
  /// sharers is the number of developments in progress in this process, this one
  /// included, which share the machine's threads.
  /// EDS_ERR_FILE_FORMAT_UNRECOGNIZED for content LibRaw does not know,
  /// EDS_ERR_FILE_DATA_CORRUPT for a known kind whose data is truncated or damaged
  /// (any data error LibRaw reports counts: the picture would be wrong),
  /// EDS_ERR_STREAM_READ_ERROR when reading the descriptor failed,
  /// EDS_ERR_MEM_ALLOC_FAILED, EDS_ERR_NOT_SUPPORTED for a result that is not RGB,
  /// EDS_ERR_INTERNAL_ERROR when the helper could not be started or ended without an
  /// answer (it crashed, or ran out of memory where LibRaw cannot report it).
  /// LibRaw's messages, and anything else the helper prints, go nowhere. On success
  /// *out holds a new image.
  [[nodiscard]] static EdsError decode(const FileStream& stream, int sharers, Image** out);
  ~Image();

  /// Writes the image as an RGB TIFF of 16 bits per sample into stream's temporary file
  /// and renames it onto the target; stream must be able to save. The pixels are those
  /// `dcraw_emu -T -6 -w` writes. EDS_ERR_STREAM_WRITE_ERROR when anything of the
  /// writing, closing or renaming failed; EDS_ERR_INTERNAL_ERROR when the helper ended
  /// before it finished (later saves of the image fail the same way). Whatever the
  /// failure, the target is left as it was and the temporary file is gone. The stream is
  /// spent afterwards, whatever the result.
  [[nodiscard]] EdsError save_tiff(FileStream& stream);

 private:
  explicit Image(std::unique_ptr<Picture> picture);

  std::unique_ptr<Picture> m_picture;
};

}  // namespace edsdk
