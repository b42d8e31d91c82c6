#pragma once
// The result codes of the SDK stand-in besides the two that raw/EDSDK.h names. The
// values are this library's own; the only fixed promises are that success is 0 and that
// 34 means, and only means, "the named file could not be opened". Every other failure
// answers one of the codes below, never 34, so a caller never mistakes it for a file it
// may retry through a copy.

#include "EDSDK.h"

/// Something unexpected inside the SDK: an exception stopped at the C boundary, or a
/// develop helper that could not be started or ended without answering (it crashed,
/// was killed, or LibRaw exhausted memory where it cannot report it).
constexpr EdsError EDS_ERR_INTERNAL_ERROR = 0x02;
/// Memory ran out while decoding or encoding.
constexpr EdsError EDS_ERR_MEM_ALLOC_FAILED = 0x03;
/// A target type other than 8, or a developed image that is not three-colour RGB.
constexpr EdsError EDS_ERR_NOT_SUPPORTED = 0x07;
/// A stream, image or save before EdsInitializeSDK, or a terminate without one.
constexpr EdsError EDS_ERR_NOT_INITIALIZED = 0x08;
/// The stream's content is not a raw image the decoder knows.
constexpr EdsError EDS_ERR_FILE_FORMAT_UNRECOGNIZED = 0x29;
/// A raw image of a known kind whose data is truncated or damaged.
constexpr EdsError EDS_ERR_FILE_DATA_CORRUPT = 0x2A;
/// A disposition or an access other than 1 and 2.
constexpr EdsError EDS_ERR_INVALID_PARAMETER = 0x60;
/// A null handle, or one that is not (or no longer) an object of this SDK.
constexpr EdsError EDS_ERR_INVALID_HANDLE = 0x61;
/// A null name, or a null place for the new handle.
constexpr EdsError EDS_ERR_INVALID_POINTER = 0x62;
/// A live handle of the other kind: an image where a stream belongs, or the reverse.
constexpr EdsError EDS_ERR_HANDLE_KIND_MISMATCH = 0x63;
/// An output stream that was already saved into, or whose save failed.
constexpr EdsError EDS_ERR_STREAM_NOT_OPEN = 0xA1;
/// Reading the raw file through its descriptor failed (not its end).
constexpr EdsError EDS_ERR_STREAM_READ_ERROR = 0xA7;
/// Writing, closing or renaming the TIFF failed; nothing of it is left behind.
constexpr EdsError EDS_ERR_STREAM_WRITE_ERROR = 0xA8;
/// The stream cannot do what was asked: decoding needs a stream on an existing file
/// opened with read access (disposition 2, access 2); saving needs a stream that
/// creates its file (disposition 1).
constexpr EdsError EDS_ERR_STREAM_PERMISSION_ERROR = 0xA9;

namespace edsdk {

constexpr EdsError k_error_codes[] = {
    EDS_ERR_INTERNAL_ERROR,          EDS_ERR_MEM_ALLOC_FAILED,  EDS_ERR_NOT_SUPPORTED,
    EDS_ERR_NOT_INITIALIZED,         EDS_ERR_FILE_FORMAT_UNRECOGNIZED,
    EDS_ERR_FILE_DATA_CORRUPT,       EDS_ERR_INVALID_PARAMETER, EDS_ERR_INVALID_HANDLE,
    EDS_ERR_INVALID_POINTER,         EDS_ERR_HANDLE_KIND_MISMATCH, EDS_ERR_STREAM_NOT_OPEN,
    EDS_ERR_STREAM_READ_ERROR,       EDS_ERR_STREAM_WRITE_ERROR,
    EDS_ERR_STREAM_PERMISSION_ERROR,
};

constexpr bool codes_are_failures_but_not_34() {
  for (EdsError code : k_error_codes) {
    if (code == EdsError{EDS_ERR_OK} || code == EdsError{EDS_ERR_FILE_OPEN_ERROR}) return false;
  }
  return true;
}
static_assert(codes_are_failures_but_not_34(),
              "0 is success and 34 only ever means a file that could not be opened");

}  // namespace edsdk
