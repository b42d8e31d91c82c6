#pragma once
// The six operations of the camera SDK that the converter drives, and the types it
// passes them. The SDK is a shared library of its own (libedsdk.so); on this platform
// it is our stand-in in edsdk/, and the tests link a scripted fake in its place.

#include <cstdint>

extern "C" {

typedef uint32_t EdsError;
typedef uint32_t EdsUInt32;

/// An SDK object: a stream or an image. Opaque; every handle is freed with EdsRelease.
struct __EdsObject;
typedef __EdsObject* EdsBaseRef;
typedef EdsBaseRef EdsStreamRef;
typedef EdsBaseRef EdsImageRef;

enum EdsFileCreateDisposition : uint32_t {
  kEdsFileCreateDisposition_CreateAlways = 1,   // create, replacing a file that exists
  kEdsFileCreateDisposition_OpenExisting = 2,
};

enum EdsAccess : uint32_t {
  kEdsAccess_Write = 1,
  kEdsAccess_ReadWrite = 2,
};

enum EdsTargetImageType : uint32_t {
  kEdsTargetImageType_TIFF16 = 8,   // RGB, 16 bits per sample
};

/// The save settings, passed by value; the converter sends all twelve bytes zero.
struct tagEdsSaveImageSetting {
  EdsUInt32 m_jpeg_quality;
  EdsUInt32 m_icc_profile_stream;
  EdsUInt32 m_reserved;
};
typedef tagEdsSaveImageSetting EdsSaveImageSetting;
static_assert(sizeof(tagEdsSaveImageSetting) == 12, "the SDK takes three 32-bit words");

enum : EdsError {
  EDS_ERR_OK = 0,
  EDS_ERR_FILE_OPEN_ERROR = 34,   // the named file could not be opened
};

EdsError EdsInitializeSDK();
EdsError EdsTerminateSDK();
/// name is NUL-terminated UTF-8. On success *stream holds a new handle.
EdsError EdsCreateFileStream(const char* name, EdsFileCreateDisposition disposition,
                             EdsAccess access, EdsStreamRef* stream);
/// Decodes the raw image behind stream; the image outlives the stream.
EdsError EdsCreateImageRef(EdsStreamRef stream, EdsImageRef* image);
EdsError EdsSaveImage(EdsImageRef image, EdsTargetImageType type,
                      EdsSaveImageSetting setting, EdsStreamRef stream);
EdsError EdsRelease(EdsBaseRef object);

}  // extern "C"
