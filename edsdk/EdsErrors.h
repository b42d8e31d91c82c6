#pragma once
// The result codes of the SDK stand-in besides the two that raw/EDSDK.h names. The
// values are this library's own; the only fixed promises are that success is 0 and that
// 34 means, and only means, "the named file could not be opened". Every other failure
// answers one of the codes below, never 34, so a caller never mistakes it for a file it
// may retry through a copy.

#include "EDSDK.h"

extern "C" {

enum : EdsError {
  /// Something unexpected inside the SDK: an exception stopped at the C boundary.
  EDS_ERR_INTERNAL_ERROR = 0x02,
  /// Memory ran out while decoding or encoding.
  EDS_ERR_MEM_ALLOC_FAILED = 0x03,
  /// A target type other than 8, or a developed image that is not three-colour RGB.
  EDS_ERR_NOT_SUPPORTED = 0x07,
  /// A stream, image or save before EdsInitializeSDK, or a terminate without one.
  EDS_ERR_NOT_INITIALIZED = 0x08,
  /// The stream's content is not a raw image the decoder knows.
  EDS_ERR_FILE_FORMAT_UNRECOGNIZED = 0x29,
  /// A raw image of a known kind whose data is truncated or damaged.
  EDS_ERR_FILE_DATA_CORRUPT = 0x2A,
  /// A disposition or an access other than 1 and 2.
  EDS_ERR_INVALID_PARAMETER = 0x60,
  /// A null handle, or one that is not (or no longer) an object of this SDK.
  EDS_ERR_INVALID_HANDLE = 0x61,
  /// A null name, or a null place for the new handle.
  EDS_ERR_INVALID_POINTER = 0x62,
  /// A live handle of the other kind: an image where a stream belongs, or the reverse.
  EDS_ERR_HANDLE_KIND_MISMATCH = 0x63,
  /// An output stream that was already saved into, or whose save failed.
  EDS_ERR_STREAM_NOT_OPEN = 0xA1,
  /// Reading the raw file through its descriptor failed (not its end).
  EDS_ERR_STREAM_READ_ERROR = 0xA7,
  /// Writing, closing or renaming the TIFF failed; nothing of it is left behind.
  EDS_ERR_STREAM_WRITE_ERROR = 0xA8,
  /// The stream cannot do what was asked: decoding needs a stream on an existing file
  /// opened with read access (disposition 2, access 2); saving needs a stream that
  /// creates its file (disposition 1).
  EDS_ERR_STREAM_PERMISSION_ERROR = 0xA9,
};

}  // extern "C"

static_assert(EDS_ERR_INTERNAL_ERROR != EDS_ERR_FILE_OPEN_ERROR &&
                  EDS_ERR_FILE_FORMAT_UNRECOGNIZED != EDS_ERR_FILE_OPEN_ERROR &&
                  EDS_ERR_FILE_DATA_CORRUPT != EDS_ERR_FILE_OPEN_ERROR,
              "34 is reserved for a file that could not be opened");
