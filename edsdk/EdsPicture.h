#pragma once
// A developed picture as an image handle holds it, wherever it is kept.

#include "EDSDK.h"
#include "EdsNativeFile.h"
#include <string>

namespace edsdk {

/// A developed picture that can be written as a TIFF any number of times: kept in this
/// process (Development) or in a helper process (DevelopHelper). One thread at a time.
class Picture {
 public:
  virtual ~Picture();
  /// Writes the picture as an RGB TIFF of 16 bits per sample into fd, which is left open
  /// at an unspecified offset; name only labels reports. EDS_ERR_OK when every byte
  /// arrived; EDS_ERR_STREAM_WRITE_ERROR when a write failed; another failure code when
  /// the picture could not be written at all. Either way fd may hold a partial TIFF.
  /// May throw std::bad_alloc.
  [[nodiscard]] virtual EdsError write_tiff(NativeFile fd, const std::string& name) = 0;
};

}  // namespace edsdk
