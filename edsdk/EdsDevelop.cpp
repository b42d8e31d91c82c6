#include "EdsDevelop.h"
#include "EdsColourTables.h"
#include "EdsErrors.h"
#include "EdsLibRawInternals.h"
#include "EdsNativeFile.h"
#include "EdsOwnDevelop.h"
#include "EdsOwnLoader.h"
#include "EdsRawSource.h"
#include "EdsSliceTables.h"
#include "lcms2.h"
#include "libraw.h"
#include "tiffio.h"
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace edsdk {

/// LibRaw set up as `dcraw_emu -T -6 -w` sets it up, with its data-error reports counted
/// here instead of printed. Beyond LibRaw's public interface it reaches only through
/// EdsLibRawInternals.h (our loader in LibRaw's place, what that loader reads), and only
/// on the releases listed there; any other takes LibRaw's own loader and dcraw_process,
/// so that the stand-in builds and converts on every LibRaw from 0.20 on.
class RawDeveloper {
 public:
  RawDeveloper() {
    m_raw.set_dataerror_handler(&DataErrorCounter<data_callback>::count, &m_data_errors);
    // Only what the three options change; every other parameter keeps LibRaw's
    // default, as in dcraw_emu: user_qual -1 (AHD for every camera but Fuji's rotated
    // sensors), sRGB, the camera's matrix, auto-brightness, BT.709 gamma, the camera's
    // orientation.
    m_raw.imgdata.params.output_tiff = 1;      // -T
    m_raw.imgdata.params.output_bps = 16;      // -6
    m_raw.imgdata.params.use_camera_wb = 1;    // -w
  }

  OwnLoadingRaw m_raw;
  int m_data_errors = 0;
  // The picture of the own develop; empty when LibRaw's dcraw_process developed it.
  OwnPicture m_own;

 private:
  // The report's offset is an int before LibRaw 0.22 and an INT64 from then on.
  template <typename Callback>
  struct DataErrorCounter;
  template <typename Offset>
  struct DataErrorCounter<void (*)(void*, const char*, Offset)> {
    static void count(void* counter, const char*, Offset) { ++*static_cast<int*>(counter); }
  };
};

}  // namespace edsdk

namespace {

using edsdk::RawDeveloper;
using edsdk::RawSource;

// Strips of about a megabyte: few writes, and little memory beside LibRaw's buffers.
const size_t k_strip_bytes = 1 << 20;
const int k_samples = 3;

// What LibRaw's answer means for the caller. A file it cannot even identify (it answers
// an I/O error for content too short for any header) is not a raw image it knows; one
// that fails later is a known kind with truncated or damaged data.
EdsError libraw_failure(int code, bool identified, const RawSource& source) {
  if (code == LIBRAW_UNSUFFICIENT_MEMORY) return EDS_ERR_MEM_ALLOC_FAILED;
  if (source.read_failed()) return EDS_ERR_STREAM_READ_ERROR;
  return identified ? EDS_ERR_FILE_DATA_CORRUPT : EDS_ERR_FILE_FORMAT_UNRECOGNIZED;
}

// LibRaw's lossless-JPEG loader divides by the first slice width of a CR2 (tag 0xC640)
// times the raw height at its first sample, without looking at them first: a damaged
// file with a zero there would end the process with SIGFPE, so such a file is refused
// before anything is unpacked. What depends on the frame's size as well (a last width
// of 0 that the frame reaches, samples beyond the picture) the own loader refuses once
// it has read the frame (EdsOwnLoader.cpp). Every table of the file is looked at, as
// any of them may be the one LibRaw keeps.
bool slices_are_sound(const LibRaw& raw, RawSource& source) {
  const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
  for (const edsdk::SliceTable& slice : edsdk::cr2_slice_tables(source)) {
    if (edsdk::slices_fault(slice, sizes.raw_width, sizes.raw_height, 1)) return false;
  }
  return true;
}

// A damaged header can claim any image size, and LibRaw allocates what it claims (8
// bytes a pixel, gigabytes for a 94-byte file) before it finds the data missing. No
// Canon sensor comes near the pixel bound, and no raw encoding packs 64 pixels into a
// byte, so a size beyond either is refused before anything is allocated.
const unsigned long long k_max_pixels = 150000000ull;
const unsigned long long k_max_pixels_per_byte = 64;

bool size_is_plausible(const LibRaw& raw, RawSource& source) {
  const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
  const unsigned long long raw_pixels =
      static_cast<unsigned long long>(sizes.raw_width) * sizes.raw_height;
  const unsigned long long pixels = static_cast<unsigned long long>(sizes.width) * sizes.height;
  const long long file_size = source.size();
  return raw_pixels <= k_max_pixels && pixels <= k_max_pixels && file_size > 0 &&
         raw_pixels <= k_max_pixels_per_byte * static_cast<unsigned long long>(file_size);
}

// The developed picture as LibRaw hands it out: its size after the camera's orientation
// is applied, three colours of 16 bits.
struct OutputFormat {
  int m_width = 0;
  int m_height = 0;
  int m_colors = 0;
  int m_bits = 0;
};

OutputFormat output_format(const LibRaw& raw) {
  OutputFormat format;
  raw.get_mem_image_format(&format.m_width, &format.m_height, &format.m_colors,
                           &format.m_bits);
  return format;
}

// dcraw_emu writes a picture whatever data errors LibRaw met on the way; here any of
// them fails the decode, since a truncated or damaged raw file would give a wrong TIFF.
EdsError develop(RawDeveloper& developer, RawSource& source) {
  LibRaw& raw = developer.m_raw;
  int code = raw.open_datastream(&source);
  if (code != LIBRAW_SUCCESS) return libraw_failure(code, false, source);
  if (!slices_are_sound(raw, source) || !size_is_plausible(raw, source))
    return EDS_ERR_FILE_DATA_CORRUPT;
  const bool own_stages = edsdk::own_stages_enabled();
  code = own_stages ? developer.m_raw.unpack_with_own_loader(edsdk::own_develop_threads())
                    : raw.unpack();
  // What the own develop covers it develops, the rest goes through LibRaw's. Short of
  // memory, LibRaw's may still manage (it needs less), or answers as it always has.
  if (code == LIBRAW_SUCCESS && developer.m_data_errors == 0 && !source.read_failed()) {
    edsdk::OwnDevelopCover cover = edsdk::OwnDevelopCover::unusual_options;
    try {
      if (own_stages)
        cover = edsdk::own_develop(raw, edsdk::own_develop_threads(), &developer.m_own);
    } catch (const std::bad_alloc&) {
      developer.m_own = edsdk::OwnPicture();
    }
    if (cover != edsdk::OwnDevelopCover::covered) code = raw.dcraw_process();
  }
  if (code != LIBRAW_SUCCESS) return libraw_failure(code, true, source);
  if (source.read_failed()) return EDS_ERR_STREAM_READ_ERROR;
  if (developer.m_data_errors > 0 || raw.error_count() > 0) return EDS_ERR_FILE_DATA_CORRUPT;
  if (developer.m_own.m_samples) return EDS_ERR_OK;
  const OutputFormat format = output_format(raw);
  const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
  const bool turned = (sizes.flip & 4) != 0;
  // The writer walks LibRaw's buffer itself, which has the unturned size.
  if (!raw.imgdata.image || format.m_colors != k_samples || format.m_bits != 16 ||
      format.m_width <= 0 || format.m_height <= 0 ||
      format.m_width != (turned ? sizes.height : sizes.width) ||
      format.m_height != (turned ? sizes.width : sizes.height))
    return EDS_ERR_NOT_SUPPORTED;
  return EDS_ERR_OK;
}

// ---- TIFF output over the stream's open file ------------------------------------
// libtiff is handed the open file through client procedures, so the file written is
// the temporary file the stream created, every write is checked, and the file stays
// the stream's to close. Its reports go to this object, never to the handlers
// the host may have installed for the whole process.

struct TiffTarget {
  edsdk::NativeFile m_fd;
  bool m_failed = false;
};

tmsize_t tiff_read(thandle_t handle, void* data, tmsize_t n) {
  return edsdk::native_file::read(static_cast<TiffTarget*>(handle)->m_fd, data,
                                  static_cast<size_t>(n));
}

tmsize_t tiff_write(thandle_t handle, void* data, tmsize_t n) {
  TiffTarget* target = static_cast<TiffTarget*>(handle);
  if (!edsdk::native_file::write_all(target->m_fd, data, static_cast<size_t>(n))) {
    target->m_failed = true;
    return -1;
  }
  return n;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  const int64_t at = edsdk::native_file::seek(static_cast<TiffTarget*>(handle)->m_fd,
                                              static_cast<int64_t>(offset), whence);
  return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int tiff_close(thandle_t) { return 0; }

toff_t tiff_size(thandle_t handle) {
  const int64_t size = edsdk::native_file::size(static_cast<TiffTarget*>(handle)->m_fd);
  return size < 0 ? 0 : static_cast<toff_t>(size);
}

int tiff_map(thandle_t, void**, toff_t*) { return 0; }

void tiff_unmap(thandle_t, void*, toff_t) {}

int tiff_error(TIFF*, void* user_data, const char*, const char*, va_list) {
  static_cast<TiffTarget*>(user_data)->m_failed = true;
  return 1;   // handled: the process-wide handlers are not called
}

int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  TIFF* m_tiff;
  ~TiffCloser() { TIFFClose(m_tiff); }
};

struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// A time as TIFF and EXIF write it. LibRaw read the camera's clock as local time, so it
// is written back as local time: the digits the camera wrote.
std::string tiff_time(time_t stamp) {
  tm parts{};
  (void)edsdk::native_file::local_time(stamp, &parts);
  int year = parts.tm_year + 1900;
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  char text[32];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", year, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// The date LittleCMS stamps into a profile's header (bytes 24 to 35) is the moment it
// made the profile, and the platform (bytes 40 to 43) the system it was built for:
// fixed ones (a date, and zero for no platform) keep the TIFF a function of the raw file
// alone, the same on every system. The profile carries no checksum (its ID is zero), so
// nothing else changes with them.
const size_t k_icc_date_at = 24;
const unsigned char k_icc_date[12] = {0x07, 0xCF, 0, 10, 0, 18, 0, 0, 0, 0, 0, 0};  // 1999-10-18
const size_t k_icc_platform_at = 40;
const size_t k_icc_platform_size = 4;

// LittleCMS answered a call that makes the output profile with nothing. Not a
// bad_alloc: LittleCMS gives no reason, and a profile that cannot be made is a save
// that failed (guarded answers EDS_ERR_INTERNAL_ERROR), not memory that ran out.
struct ProfileFailure : std::runtime_error {
  ProfileFailure() : std::runtime_error("LittleCMS could not make the output profile") {}
};

// The samples' colour space as an ICC profile: sRGB's primaries and D65 white, as
// LittleCMS's own sRGB profile has them (adapted to the D50 of the connection space),
// but with the samples' own curve, which is not sRGB's: the develop's gamma_curve of
// power 0.45 and toe slope 4.5 (EdsColourTables.h) maps light r to 4.5 r below its knee
// r = g[3], and to (1 + g[4]) r^0.45 - g[4] above it. Its inverse is LittleCMS's
// parametric curve 4, Y = (aX + b)^g from X = d on and Y = cX below.
std::vector<unsigned char> make_output_profile() {
  const double* toe = edsdk::k_bt709_toe;   // g[2], g[3], g[4]
  const double inverse[5] = {1 / 0.45, 1 / (1 + toe[2]), toe[2] / (1 + toe[2]), 1 / 4.5,
                             toe[0]};
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE bt709 = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0},
                                 {0.1500, 0.0600, 1.0}};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, inverse);
  if (!curve) throw ProfileFailure();
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&d65, &bt709, curves);
  cmsFreeToneCurve(curve);
  if (!profile) throw ProfileFailure();
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  bool ok = description && cmsMLUsetASCII(description, "en", "US",
                                          "sRGB primaries, gamma 0.45 toe 4.5") &&
            cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  if (description) cmsMLUfree(description);
  cmsUInt32Number size = 0;
  std::vector<unsigned char> bytes;
  ok = ok && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0;
  if (ok) {
    bytes.resize(size);
    ok = cmsSaveProfileToMem(profile, bytes.data(), &size) && size == bytes.size();
  }
  cmsCloseProfile(profile);
  if (!ok || bytes.size() < k_icc_platform_at + k_icc_platform_size) throw ProfileFailure();
  std::copy(std::begin(k_icc_date), std::end(k_icc_date), bytes.begin() + k_icc_date_at);
  std::fill_n(bytes.begin() + k_icc_platform_at, k_icc_platform_size, 0);
  return bytes;
}

// Made once per process, as every picture carries the same bytes. A failure throws, so
// that the next picture tries again.
const std::vector<unsigned char>& output_profile() {
  static const std::vector<unsigned char> profile = make_output_profile();
  return profile;
}

// What the photo's EXIF directory says, from LibRaw's reading of the raw file's own;
// a value LibRaw did not find (0) is left out rather than written as 0. libtiff 4.5
// keeps these fractions as floats, as LibRaw does: 1/400 s is written as the fraction
// that is exactly LibRaw's float, 5368709/2^31, which readers show as 1/400.
bool has_exif(const libraw_imgother_t& other) {
  return other.shutter > 0 || other.aperture > 0 || other.iso_speed > 0 ||
         other.focal_len > 0 || other.timestamp > 0;
}

bool write_exif(TIFF* tiff, const libraw_imgother_t& other, uint64_t* offset) {
  if (TIFFCreateEXIFDirectory(tiff) != 0) return false;
  // The three that EXIF requires of every directory. The colour space is not sRGB (the
  // curve differs) but the profile's: uncalibrated, 0xFFFF, in EXIF's terms.
  bool ok = TIFFSetField(tiff, EXIFTAG_EXIFVERSION, "0230") &&
            TIFFSetField(tiff, EXIFTAG_FLASHPIXVERSION, "0100") &&
            TIFFSetField(tiff, EXIFTAG_COLORSPACE, uint16_t{0xFFFF});
  if (ok && other.shutter > 0) ok = TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, double{other.shutter});
  if (ok && other.aperture > 0) ok = TIFFSetField(tiff, EXIFTAG_FNUMBER, double{other.aperture});
  if (ok && other.iso_speed > 0) {
    const float iso = other.iso_speed + 0.5f;
    const uint16_t rating = iso >= 65535.0f ? uint16_t{65535} : static_cast<uint16_t>(iso);
    ok = TIFFSetField(tiff, EXIFTAG_ISOSPEEDRATINGS, uint16_t{1}, &rating);
  }
  if (ok && other.focal_len > 0)
    ok = TIFFSetField(tiff, EXIFTAG_FOCALLENGTH, double{other.focal_len});
  if (ok && other.timestamp > 0)
    ok = TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, tiff_time(other.timestamp).c_str());
  return ok && TIFFWriteCustomDirectory(tiff, offset);
}

// Where LibRaw's buffer holds the pixel at (row, col) of the output: LibRaw's own
// flip_index, which is linear in both, so a row is a start and a step.
class OutputWalk {
 public:
  explicit OutputWalk(const libraw_image_sizes_t& sizes)
      : m_flip(sizes.flip), m_height(sizes.height), m_width(sizes.width) {
    m_origin = index(0, 0);
    m_row_step = index(1, 0) - m_origin;
    m_col_step = index(0, 1) - m_origin;
  }
  [[nodiscard]] long row_start(uint32_t row) const { return m_origin + long(row) * m_row_step; }
  [[nodiscard]] long col_step() const { return m_col_step; }

 private:
  [[nodiscard]] long index(long row, long col) const {
    if (m_flip & 4) std::swap(row, col);
    if (m_flip & 2) row = m_height - 1 - row;
    if (m_flip & 1) col = m_width - 1 - col;
    return row * m_width + col;
  }

  int m_flip;
  long m_height, m_width;
  long m_origin = 0, m_row_step = 0, m_col_step = 0;
};

// One output row through the brightness curve, as LibRaw's copy of the image writes it.
void develop_row(const LibRaw& raw, const OutputWalk& walk, uint32_t row, uint32_t width,
                 uint16_t* out) {
  const unsigned short* curve = raw.imgdata.color.curve;
  const ushort(*image)[4] = raw.imgdata.image;
  long at = walk.row_start(row);
  const long step = walk.col_step();
  for (uint32_t col = 0; col < width; ++col, at += step, out += k_samples) {
    const ushort* pixel = image[at];
    out[0] = curve[pixel[0]];
    out[1] = curve[pixel[1]];
    out[2] = curve[pixel[2]];
  }
}

// LibRaw sets the brightness curve (white point from the histogram of the developed
// image, then the gamma curve up to it) only while it copies the whole picture out.
// Copied with a stride of 0, every row lands on the same row of memory, so the curve
// costs one pass over the picture and no second picture in memory; the last row, which
// is what stays there, then proves this walk over LibRaw's buffer the same as LibRaw's.
EdsError prepare_curve(LibRaw& raw, const OutputWalk& walk, uint32_t width, uint32_t height) {
  std::vector<uint16_t> libraw_row(size_t{width} * k_samples);
  std::vector<uint16_t> own_row(libraw_row.size());
  if (raw.copy_mem_image(libraw_row.data(), 0, 0) != LIBRAW_SUCCESS) return EDS_ERR_INTERNAL_ERROR;
  develop_row(raw, walk, height - 1, width, own_row.data());
  return own_row == libraw_row ? EDS_ERR_OK : EDS_ERR_INTERNAL_ERROR;
}

EdsError write_tiff(RawDeveloper& developer, edsdk::NativeFile fd, const std::string& name) {
  LibRaw& raw = developer.m_raw;
  const libraw_data_t& data = raw.imgdata;
  edsdk::OwnPicture& own = developer.m_own;
  const bool own_develop = own.m_samples != nullptr;
  const OutputFormat format = own_develop ? OutputFormat{own.m_width, own.m_height, k_samples, 16}
                                          : output_format(raw);
  const uint32_t width = static_cast<uint32_t>(format.m_width);
  const uint32_t height = static_cast<uint32_t>(format.m_height);
  const OutputWalk walk(data.sizes);
  if (!own_develop) {
    const EdsError curve = prepare_curve(raw, walk, width, height);
    if (curve != EDS_ERR_OK) return curve;
  }
  const std::vector<unsigned char>& profile = output_profile();

  TiffTarget target{fd};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &tiff_error, &target);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &tiff_warning, &target);
  TIFF* tiff = TIFFClientOpenExt(name.c_str(), "w", &target, &tiff_read, &tiff_write,
                                 &tiff_seek, &tiff_close, &tiff_size, &tiff_map,
                                 &tiff_unmap, options.get());
  if (!tiff) return EDS_ERR_STREAM_WRITE_ERROR;
  TiffCloser closer{tiff};

  const size_t row_samples = size_t{width} * k_samples;
  const size_t row_bytes = row_samples * sizeof(uint16_t);
  const uint32_t rows_per_strip =
      row_bytes >= k_strip_bytes ? 1 : static_cast<uint32_t>(k_strip_bytes / row_bytes);
  const std::string software = std::string("libedsdk (LibRaw ") + LibRaw::version() + ")";
  // A raw file without the camera's time gets the time of the conversion.
  const std::string date_time =
      tiff_time(data.other.timestamp > 0 ? data.other.timestamp : time(nullptr));
  const bool exif = has_exif(data.other);

  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, k_samples) &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16) &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows_per_strip) &&
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0) &&
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 300.0) &&
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
            TIFFSetField(tiff, TIFFTAG_MAKE, data.idata.make) &&
            TIFFSetField(tiff, TIFFTAG_MODEL, data.idata.model) &&
            TIFFSetField(tiff, TIFFTAG_SOFTWARE, software.c_str()) &&
            TIFFSetField(tiff, TIFFTAG_DATETIME, date_time.c_str()) &&
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(profile.size()),
                         profile.data());
  if (!ok) return EDS_ERR_STREAM_WRITE_ERROR;

  std::vector<uint16_t> strip(own_develop ? 0 : row_samples * rows_per_strip);
  uint32_t strip_index = 0;
  for (uint32_t first = 0; first < height; first += rows_per_strip, ++strip_index) {
    const uint32_t rows = height - first < rows_per_strip ? height - first : rows_per_strip;
    uint16_t* samples = strip.data();
    if (own_develop) {
      // The own develop's picture is final already: its rows are written as they are.
      samples = own.m_samples.get() + size_t{first} * row_samples;
    } else {
      for (uint32_t row = 0; row < rows; ++row)
        develop_row(raw, walk, first + row, width, strip.data() + row * row_samples);
    }
    const tmsize_t bytes = static_cast<tmsize_t>(rows * row_bytes);
    if (TIFFWriteEncodedStrip(tiff, strip_index, samples, bytes) != bytes)
      return EDS_ERR_STREAM_WRITE_ERROR;
  }
  // libtiff writes an EXIF directory only as a directory of its own: the picture's goes
  // first, then the EXIF one, then the picture's again with the EXIF one's offset. That
  // last one goes to the end of the file: libtiff 4.5 rewrites a directory in place even
  // when it has grown, over whatever follows it.
  ok = TIFFWriteDirectory(tiff) == 1;
  if (ok && exif) {
    uint64_t exif_offset = 0;
    ok = write_exif(tiff, data.other, &exif_offset) && TIFFSetDirectory(tiff, 0) == 1 &&
         TIFFSetField(tiff, TIFFTAG_EXIFIFD, exif_offset) && TIFFRewriteDirectory(tiff) == 1;
  }
  return ok && TIFFFlush(tiff) == 1 && !target.m_failed ? EDS_ERR_OK
                                                        : EDS_ERR_STREAM_WRITE_ERROR;
}

}  // namespace

namespace edsdk {

Development::Development(std::unique_ptr<RawSource> source,
                         std::unique_ptr<RawDeveloper> developer)
    : m_source(std::move(source)), m_developer(std::move(developer)) {}

Development::~Development() = default;

EdsError Development::develop(NativeFile fd, const std::string& name,
                              std::unique_ptr<Development>* out) {
  out->reset();
  // LibRaw is far too large for a host's stack.
  std::unique_ptr<RawSource> source(new RawSource(fd, name));
  std::unique_ptr<RawDeveloper> developer(new RawDeveloper());
  EdsError err = ::develop(*developer, *source);
  // Everything is read: the picture must not reach for the file after its owner
  // has closed it.
  source->detach();
  if (err != EDS_ERR_OK) return err;
  out->reset(new Development(std::move(source), std::move(developer)));
  return EDS_ERR_OK;
}

bool Development::own_develop_used() const { return m_developer->m_own.m_samples != nullptr; }

EdsError Development::write_tiff(NativeFile fd, const std::string& name) {
  return ::write_tiff(*m_developer, fd, name);
}

}  // namespace edsdk
