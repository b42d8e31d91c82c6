#pragma once
// A raw picture decoded by LibRaw and developed in this process, and the TIFF written
// from it: the one implementation that both the develop helper and an in-process build
// run.

#include "EdsPicture.h"
#include <memory>
#include <string>

namespace edsdk {

class RawDeveloper;
class RawSource;

/// The picture of a raw file developed the way `dcraw_emu -T -6 -w` develops it (camera
/// white balance, AHD, sRGB, 16 bits): by the own develop (EdsOwnDevelop.h) where it
/// covers the picture, else by LibRaw's dcraw_process in LibRaw's own buffers.
class Development final : public Picture {
 public:
  /// Decodes and develops the raw file behind fd (read at offsets of its own, see
  /// native_file::read_at; it is not needed any more afterwards: close it when you
  /// like). name is only for LibRaw's reports, which go nowhere.
  /// EDS_ERR_FILE_FORMAT_UNRECOGNIZED for content LibRaw does not know,
  /// EDS_ERR_FILE_DATA_CORRUPT for a known kind whose data is truncated or damaged
  /// (any data error LibRaw reports counts: the picture would be wrong),
  /// EDS_ERR_STREAM_READ_ERROR when reading the file failed,
  /// EDS_ERR_MEM_ALLOC_FAILED, EDS_ERR_NOT_SUPPORTED for a result that is not RGB.
  /// On success *out holds the picture. May throw std::bad_alloc.
  [[nodiscard]] static EdsError develop(NativeFile fd, const std::string& name,
                                        std::unique_ptr<Development>* out);
  ~Development() override;

  /// Whether the picture came from the own develop (EdsOwnDevelop.h) rather than from
  /// LibRaw's dcraw_process.
  [[nodiscard]] bool own_develop_used() const;

  /// The pixels are those `dcraw_emu -T -6 -w` writes, strip by strip straight from the
  /// own develop's picture or LibRaw's buffer, with the ICC profile of those samples
  /// (sRGB's primaries, the develop's curve) and an EXIF directory of the exposure
  /// LibRaw read from the raw file. A write failure answers
  /// EDS_ERR_STREAM_WRITE_ERROR; EDS_ERR_INTERNAL_ERROR when LibRaw would not hand out
  /// its picture as this expects.
  [[nodiscard]] EdsError write_tiff(NativeFile fd, const std::string& name) override;

 private:
  Development(std::unique_ptr<RawSource> source, std::unique_ptr<RawDeveloper> developer);

  // Declared first, so destroyed last: LibRaw keeps a pointer to its input.
  std::unique_ptr<RawSource> m_source;
  std::unique_ptr<RawDeveloper> m_developer;
};

}  // namespace edsdk
