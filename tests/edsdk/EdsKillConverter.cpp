// One conversion through libedsdk.so for EdsKillTest: raw file in, TIFF out. It writes
// 'd' on standard output once the picture is decoded and the output stream is open, right
// before the save, and 's' when the save has returned, so that the test can time its
// kills against the save. Exit status 0 when the TIFF was saved.

#include "EDSDK.h"
#include <unistd.h>

namespace {

void say(char what) { (void)!write(1, &what, 1); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (EdsInitializeSDK() != EDS_ERR_OK) return 3;
  EdsStreamRef input = nullptr;
  EdsImageRef image = nullptr;
  EdsStreamRef output = nullptr;
  EdsError err = EdsCreateFileStream(argv[1], kEdsFileCreateDisposition_OpenExisting,
                                     kEdsAccess_ReadWrite, &input);
  if (err == EDS_ERR_OK) err = EdsCreateImageRef(input, &image);
  if (err == EDS_ERR_OK)
    err = EdsCreateFileStream(argv[2], kEdsFileCreateDisposition_CreateAlways, kEdsAccess_Write,
                              &output);
  if (err == EDS_ERR_OK) {
    say('d');
    err = EdsSaveImage(image, kEdsTargetImageType_TIFF16, EdsSaveImageSetting{}, output);
    say('s');
  }
  if (output) EdsRelease(output);
  if (image) EdsRelease(image);
  if (input) EdsRelease(input);
  EdsTerminateSDK();
  return err == EDS_ERR_OK ? 0 : 4;
}
