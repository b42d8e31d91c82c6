#include "ZRaw.h"
#include "ZCanonImageConvertor.h"
#include "ZFile.h"
#include "ZFileLocation.h"
#include "ZUString.h"

extern "C" int convert_raw_to_tiff(const ZFileLocation& raw_path,
                                   const ZFileLocation& tiff_path) {
  // Existence comes first, so a missing file is reported as missing whatever its name.
  // Missing means the system said so: a file it could not be asked about (a path longer
  // than it takes, a folder on the way this user may not search) may well be there, and
  // cannot be converted.
  switch (ZFile::inq_existence(raw_path)) {
    case ZFile::existence_missing:
      return zrawerr_raw_missing;
    case ZFile::existence_unknown:
      return zrawerr_not_converted;
    case ZFile::existence_present:
      break;
  }
  const ZUString extension = raw_path.inq_extension();
  if (extension.compare_no_case(ZUString(u".cr2")) != 0 &&
      extension.compare_no_case(ZUString(u".crw")) != 0)
    return zrawerr_not_converted;
  // The TIFF would replace the photo it is made from (the same file under another name,
  // or a hard link): nothing is written.
  if (ZFile::inq_same_file(raw_path, tiff_path)) return zrawerr_not_converted;
  if (ZFile::inq_size(raw_path) > ZCanonImageConvertor::k_largest_raw)
    return zrawerr_not_converted;
  return ZCanonImageConvertor::convert(raw_path, tiff_path);
}
