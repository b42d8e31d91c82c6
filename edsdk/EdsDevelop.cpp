#include "EdsDevelop.h"
#include "EdsErrors.h"
#include "EdsRawSource.h"
#include "libraw.h"
#include "tiffio.h"
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace edsdk {

/// LibRaw set up as `dcraw_emu -T -6 -w` sets it up, with its messages caught on this
/// object instead of printed, and with the two protected steps of LibRaw's own TIFF
/// writer made reachable: the image is then written strip by strip straight from
/// LibRaw's buffer, as that writer does, with no developed copy of the whole picture.
class RawDeveloper : public LibRaw {
 public:
  RawDeveloper() : LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK) {
    set_memerror_handler(&RawDeveloper::on_memory_error, this);
    set_dataerror_handler(&RawDeveloper::on_data_error, this);
    // Only what the three options change; every other parameter keeps LibRaw's
    // default, as in dcraw_emu: user_qual -1 (AHD for every camera but Fuji's rotated
    // sensors), sRGB, the camera's matrix, auto-brightness, BT.709 gamma, the camera's
    // orientation.
    imgdata.params.output_tiff = 1;      // -T
    imgdata.params.output_bps = 16;      // -6
    imgdata.params.use_camera_wb = 1;    // -w
  }

  using LibRaw::flip_index;
  using LibRaw::gamma_curve;

  bool m_memory_error = false;
  int m_data_errors = 0;

 private:
  static void on_memory_error(void* self, const char*, const char*) {
    static_cast<RawDeveloper*>(self)->m_memory_error = true;
  }
  static void on_data_error(void* self, const char*, const int) {
    ++static_cast<RawDeveloper*>(self)->m_data_errors;
  }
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
EdsError libraw_failure(int code, bool identified, const RawDeveloper& developer,
                        const RawSource& source) {
  if (code == LIBRAW_UNSUFFICIENT_MEMORY || developer.m_memory_error)
    return EDS_ERR_MEM_ALLOC_FAILED;
  if (source.read_failed()) return EDS_ERR_STREAM_READ_ERROR;
  return identified ? EDS_ERR_FILE_DATA_CORRUPT : EDS_ERR_FILE_FORMAT_UNRECOGNIZED;
}

// LibRaw's lossless-JPEG loader divides by the slice widths of a CR2 (tag 0xC640)
// without looking at them first: a damaged file with a zero width would end the host
// with SIGFPE, so such a file is refused before anything is unpacked.
bool slices_are_sound(RawDeveloper& developer) {
  const ushort* slice = developer.get_internal_data_pointer()->unpacker_data.cr2_slice;
  return slice[0] == 0 ||
         (slice[1] != 0 && slice[2] != 0 && developer.imgdata.sizes.raw_height != 0);
}

// A damaged header can claim any image size, and LibRaw allocates what it claims (8
// bytes a pixel, gigabytes for a 94-byte file) before it finds the data missing. No
// Canon sensor comes near the pixel bound, and no raw encoding packs 64 pixels into a
// byte, so a size beyond either is refused before anything is allocated.
const unsigned long long k_max_pixels = 150000000ull;
const unsigned long long k_max_pixels_per_byte = 64;

bool size_is_plausible(RawDeveloper& developer, RawSource& source) {
  const libraw_image_sizes_t& sizes = developer.imgdata.sizes;
  const unsigned long long raw_pixels =
      static_cast<unsigned long long>(sizes.raw_width) * sizes.raw_height;
  const unsigned long long pixels = static_cast<unsigned long long>(sizes.width) * sizes.height;
  const long long file_size = source.size();
  return raw_pixels <= k_max_pixels && pixels <= k_max_pixels && file_size > 0 &&
         raw_pixels <= k_max_pixels_per_byte * static_cast<unsigned long long>(file_size);
}

// dcraw_emu writes a picture whatever data errors LibRaw met on the way; here any of
// them fails the decode, since a truncated or damaged raw file would give a wrong TIFF.
EdsError develop(RawDeveloper& developer, RawSource& source) {
  int code = developer.open_datastream(&source);
  if (code != LIBRAW_SUCCESS) return libraw_failure(code, false, developer, source);
  if (!slices_are_sound(developer) || !size_is_plausible(developer, source))
    return EDS_ERR_FILE_DATA_CORRUPT;
  code = developer.unpack();
  if (code == LIBRAW_SUCCESS && developer.m_data_errors == 0 && !source.read_failed())
    code = developer.dcraw_process();
  if (code != LIBRAW_SUCCESS) return libraw_failure(code, true, developer, source);
  if (developer.m_memory_error) return EDS_ERR_MEM_ALLOC_FAILED;
  if (source.read_failed()) return EDS_ERR_STREAM_READ_ERROR;
  if (developer.m_data_errors > 0 || developer.error_count() > 0)
    return EDS_ERR_FILE_DATA_CORRUPT;
  const libraw_data_t& data = developer.imgdata;
  if (!data.image || data.idata.colors != k_samples || data.sizes.width == 0 ||
      data.sizes.height == 0 || !developer.get_internal_data_pointer()->output_data.histogram)
    return EDS_ERR_NOT_SUPPORTED;
  return EDS_ERR_OK;
}

// ---- TIFF output over the stream's descriptor ------------------------------------
// libtiff is handed the descriptor through client procedures, so the file written is
// the temporary file the stream created, every write is checked, and the descriptor
// stays the stream's to close. Its reports go to this object, never to the handlers
// the host may have installed for the whole process.

struct TiffTarget {
  int m_fd;
  bool m_failed = false;
};

tmsize_t tiff_read(thandle_t handle, void* data, tmsize_t n) {
  TiffTarget* target = static_cast<TiffTarget*>(handle);
  ssize_t got;
  do {
    got = ::read(target->m_fd, data, static_cast<size_t>(n));
  } while (got < 0 && errno == EINTR);
  return got;
}

tmsize_t tiff_write(thandle_t handle, void* data, tmsize_t n) {
  TiffTarget* target = static_cast<TiffTarget*>(handle);
  const char* p = static_cast<const char*>(data);
  tmsize_t left = n;
  while (left > 0) {
    ssize_t done = ::write(target->m_fd, p, static_cast<size_t>(left));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      target->m_failed = true;
      return -1;
    }
    p += done;
    left -= done;
  }
  return n;
}

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  off_t at = lseek(static_cast<TiffTarget*>(handle)->m_fd, static_cast<off_t>(offset), whence);
  return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int tiff_close(thandle_t) { return 0; }

toff_t tiff_size(thandle_t handle) {
  struct stat st;
  if (fstat(static_cast<TiffTarget*>(handle)->m_fd, &st) != 0) return 0;
  return static_cast<toff_t>(st.st_size);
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

// The camera's time as the camera wrote it: LibRaw read it as local time. A raw file
// without one gets the time of the conversion.
std::string tiff_date_time(time_t stamp) {
  if (stamp <= 0) stamp = time(nullptr);
  tm parts{};
  localtime_r(&stamp, &parts);
  int year = parts.tm_year + 1900;
  if (year < 0) year = 0;
  if (year > 9999) year = 9999;
  char text[32];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", year, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// LibRaw keeps the ICC profile of the output colour space big-endian, size first.
uint32_t profile_size(const unsigned* profile) {
  if (!profile) return 0;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(profile);
  uint32_t size = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
  return size >= 128 && size <= (1u << 20) ? size : 0;
}

// The brightness curve exactly as LibRaw's own TIFF writer computes it: the white point
// from the histogram of the developed image, then the gamma curve up to it.
void prepare_curve(RawDeveloper& developer) {
  libraw_data_t& data = developer.imgdata;
  int (*histogram)[LIBRAW_HISTOGRAM_SIZE] =
      developer.get_internal_data_pointer()->output_data.histogram;
  int perc = static_cast<int>(
      static_cast<float>(int64_t{data.sizes.width} * data.sizes.height) *
      data.params.auto_bright_thr);
  if (developer.is_fuji_rotated()) perc /= 2;
  int t_white = 0x2000;
  if (!((data.params.highlight & ~2) || data.params.no_auto_bright)) {
    t_white = 0;
    for (int c = 0; c < data.idata.colors; c++) {
      int val = 0x2000;
      int total = 0;
      while (--val > 32) {
        if ((total += histogram[c][val]) > perc) break;
      }
      if (t_white < val) t_white = val;
    }
  }
  developer.gamma_curve(data.params.gamm[0], data.params.gamm[1], 2,
                        static_cast<int>((t_white << 3) / data.params.bright));
}

// LibRaw's flip_index reads the interpolation size; its writer sets it to the full
// size for the duration, and so does this, putting it back afterwards.
struct FullSize {
  explicit FullSize(libraw_image_sizes_t& sizes)
      : m_sizes(sizes), m_iheight(sizes.iheight), m_iwidth(sizes.iwidth) {
    sizes.iheight = sizes.height;
    sizes.iwidth = sizes.width;
  }
  ~FullSize() {
    m_sizes.iheight = m_iheight;
    m_sizes.iwidth = m_iwidth;
  }
  libraw_image_sizes_t& m_sizes;
  ushort m_iheight, m_iwidth;
};

bool write_tiff(RawDeveloper& developer, int fd, const std::string& name) {
  libraw_data_t& data = developer.imgdata;
  prepare_curve(developer);
  FullSize full_size(data.sizes);
  const bool turned = (data.sizes.flip & 4) != 0;
  const uint32_t width = turned ? data.sizes.height : data.sizes.width;
  const uint32_t height = turned ? data.sizes.width : data.sizes.height;

  TiffTarget target{fd};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &tiff_error, &target);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &tiff_warning, &target);
  TIFF* tiff = TIFFClientOpenExt(name.c_str(), "w", &target, &tiff_read, &tiff_write,
                                 &tiff_seek, &tiff_close, &tiff_size, &tiff_map,
                                 &tiff_unmap, options.get());
  if (!tiff) return false;
  TiffCloser closer{tiff};

  const size_t row_samples = size_t{width} * k_samples;
  const size_t row_bytes = row_samples * sizeof(uint16_t);
  const uint32_t rows_per_strip =
      row_bytes >= k_strip_bytes ? 1 : static_cast<uint32_t>(k_strip_bytes / row_bytes);
  const std::string software = std::string("libedsdk (LibRaw ") + LibRaw::version() + ")";
  const std::string date_time = tiff_date_time(data.other.timestamp);
  const unsigned* profile = developer.get_internal_data_pointer()->output_data.oprof;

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
            TIFFSetField(tiff, TIFFTAG_DATETIME, date_time.c_str());
  if (ok && profile_size(profile) > 0)
    ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, profile_size(profile), profile);
  if (!ok) return false;

  // The loop of LibRaw's writer: the flip walks LibRaw's buffer in output order.
  const unsigned short* curve = data.color.curve;
  const ushort(*image)[4] = data.image;
  int soff = developer.flip_index(0, 0);
  const int cstep = developer.flip_index(0, 1) - soff;
  const int rstep = developer.flip_index(1, 0) - developer.flip_index(0, static_cast<int>(width));

  std::vector<uint16_t> strip(row_samples * rows_per_strip);
  uint32_t strip_index = 0;
  for (uint32_t first = 0; first < height; first += rows_per_strip, ++strip_index) {
    const uint32_t rows = height - first < rows_per_strip ? height - first : rows_per_strip;
    uint16_t* out = strip.data();
    for (uint32_t row = 0; row < rows; ++row, soff += rstep) {
      for (uint32_t col = 0; col < width; ++col, soff += cstep, out += k_samples) {
        const ushort* pixel = image[soff];
        out[0] = curve[pixel[0]];
        out[1] = curve[pixel[1]];
        out[2] = curve[pixel[2]];
      }
    }
    const tmsize_t bytes = static_cast<tmsize_t>(rows * row_bytes);
    if (TIFFWriteEncodedStrip(tiff, strip_index, strip.data(), bytes) != bytes) return false;
  }
  return TIFFFlush(tiff) == 1 && !target.m_failed;
}

}  // namespace

namespace edsdk {

Development::Development(std::unique_ptr<RawSource> source,
                         std::unique_ptr<RawDeveloper> developer)
    : m_source(std::move(source)), m_developer(std::move(developer)) {}

Development::~Development() = default;

EdsError Development::develop(int fd, const std::string& name,
                              std::unique_ptr<Development>* out) {
  out->reset();
  // LibRaw is far too large for a host's stack.
  std::unique_ptr<RawSource> source(new RawSource(fd, name));
  std::unique_ptr<RawDeveloper> developer(new RawDeveloper());
  EdsError err = ::develop(*developer, *source);
  // Everything is read: the picture must not reach for the descriptor after its owner
  // has closed it.
  source->detach();
  if (err != EDS_ERR_OK) return err;
  out->reset(new Development(std::move(source), std::move(developer)));
  return EDS_ERR_OK;
}

EdsError Development::write_tiff(int fd, const std::string& name) {
  return ::write_tiff(*m_developer, fd, name) ? EDS_ERR_OK : EDS_ERR_STREAM_WRITE_ERROR;
}

}  // namespace edsdk
