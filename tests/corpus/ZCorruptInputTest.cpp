// Broken Canon raw files through the whole conversion, as a host runs it: the generated
// CR2 and CRW fixtures and the real photo, truncated, with bits flipped in their
// headers and in their image data, and with zeroed or oversized counts, offsets and
// sizes in their TIFF and CIFF structures. Whatever the damage, convert_raw_to_tiff
// answers 11, or 0 where the damage spared the image. It never crashes or leaks a
// descriptor (the sanitized build also catches leaked memory), the temporary directory
// is empty after every call, and an answer of 11 leaves nothing at the TIFF's place.
// A hang shows as the test's timeout.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "ZFileLocation.h"
#include "ZMBString.h"
#include "ZRaw.h"
#include "ZRawFixtures.h"
#include "ZScratchFolder.h"
#include "ZTestPhoto.h"
#include "ZTiffPicture.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

using ztest::k_photo;

/// One damaged file: what was done to it, its bytes and the extension it goes by.
struct Variant {
  std::string m_label;
  Bytes m_bytes;
  const char* m_extension;
  bool m_hopeless = false;  // nothing of the image is left: only 11 will do
};

/// A field of a file's structure that holds a count, an offset or a size.
struct Field {
  std::string m_label;
  size_t m_at;
  int m_width;  // 2 or 4 bytes, little-endian as both fixtures and the photo store them
};

uint32_t get(const Bytes& b, size_t at, int width) {
  if (at + width > b.size()) return 0;
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

void put(Bytes& b, size_t at, int width, uint32_t v) {
  for (int i = 0; i < width && at + i < b.size(); ++i)
    b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string hex(uint32_t v) {
  static const char k_digits[] = "0123456789ABCDEF";
  std::string out;
  for (int shift = 12; shift >= 0; shift -= 4) out += k_digits[(v >> shift) & 0xF];
  return out;
}

Bytes read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The count of every IFD, the count and value of every entry (the value is an offset
// or a size for most tags) and the link to the next IFD, over the IFD chain, the EXIF
// IFD and, in a CR2, the raw IFD of its header.
std::vector<Field> tiff_fields(const Bytes& b) {
  std::vector<Field> fields = {{"IFD0 offset", 4, 4}};
  std::vector<std::pair<std::string, uint32_t>> pending = {{"IFD0", get(b, 4, 4)}};
  if (get(b, 8, 2) == 0x5243) fields.push_back({"raw IFD offset", 12, 4});  // "CR"
  std::set<uint32_t> seen;
  int chain = 0;
  while (!pending.empty()) {
    auto [name, at] = pending.front();
    pending.erase(pending.begin());
    if (at == 0 || at + 2 > b.size() || !seen.insert(at).second) continue;
    const uint32_t n = get(b, at, 2);
    fields.push_back({name + " entry count", at, 2});
    for (uint32_t i = 0; i < n && at + 2 + 12 * (i + 1) <= b.size(); ++i) {
      const size_t e = at + 2 + 12 * i;
      const std::string tag = name + " tag " + hex(get(b, e, 2));
      fields.push_back({tag + " count", e + 4, 4});
      fields.push_back({tag + " value", e + 8, 4});
      if (get(b, e, 2) == 0x8769) pending.push_back({"EXIF", get(b, e + 8, 4)});
    }
    const size_t next = at + 2 + 12 * n;
    if (next + 4 > b.size()) continue;
    fields.push_back({name + " next IFD", next, 4});
    if (name.rfind("IFD", 0) == 0)
      pending.push_back({"IFD" + std::to_string(++chain), get(b, next, 4)});
  }
  return fields;
}

// A CIFF heap ends in the offset of its directory; the directory holds a count and
// records of a tag, a size and an offset, some of them heaps of their own.
void ciff_heap(const Bytes& b, size_t start, size_t end, const std::string& name, int depth,
               std::vector<Field>& fields) {
  if (depth > 4 || end > b.size() || end < start + 4) return;
  fields.push_back({name + " directory offset", end - 4, 4});
  const size_t dir = start + get(b, end - 4, 4);
  if (dir + 2 > end) return;
  const uint32_t n = get(b, dir, 2);
  fields.push_back({name + " entry count", dir, 2});
  for (uint32_t i = 0; i < n && dir + 2 + 10 * (i + 1) <= end; ++i) {
    const size_t e = dir + 2 + 10 * i;
    const uint32_t tag = get(b, e, 2);
    if ((tag & 0xC000) != 0) continue;  // the value sits in the record: no size or offset
    const std::string label = name + " tag " + hex(tag);
    fields.push_back({label + " size", e + 2, 4});
    fields.push_back({label + " offset", e + 6, 4});
    const uint32_t kind = tag & 0x3800;
    if (kind == 0x2800 || kind == 0x3000) {
      const size_t sub = start + get(b, e + 6, 4);
      ciff_heap(b, sub, sub + get(b, e + 2, 4), label, depth + 1, fields);
    }
  }
}

std::vector<Field> ciff_fields(const Bytes& b) {
  std::vector<Field> fields = {{"header length", 2, 4}};
  ciff_heap(b, get(b, 2, 4), b.size(), "root heap", 0, fields);
  return fields;
}

Variant variant(std::string label, Bytes bytes, const char* extension, bool hopeless = false) {
  return Variant{std::move(label), std::move(bytes), extension, hopeless};
}

std::vector<Variant> truncations(const Bytes& b, const std::string& name, const char* ext) {
  std::set<size_t> lengths = {0, 1, 2, 4, 7, 8, 12, 15, 16, b.size() - 1};
  for (size_t k = 1; k < 48; ++k) lengths.insert(b.size() * k / 48);
  std::vector<Variant> out;
  for (size_t n : lengths)
    out.push_back(variant(name + " cut to " + std::to_string(n) + " bytes",
                          Bytes(b.begin(), b.begin() + static_cast<long>(n)), ext, n < 16));
  return out;
}

// One bit in every step-th byte of [from, to), the bit moving from byte to byte.
std::vector<Variant> flips(const Bytes& b, const std::string& name, const char* ext, size_t from,
                           size_t to, size_t step) {
  std::vector<Variant> out;
  for (size_t at = from; at < to && at < b.size(); at += step) {
    Bytes d = b;
    const int bit = static_cast<int>(at % 8);
    d[at] ^= static_cast<unsigned char>(1 << bit);
    out.push_back(variant(
        name + " bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped",
        std::move(d), ext));
  }
  return out;
}

// Bits flipped and runs overwritten inside the image data.
std::vector<Variant> data_damage(const Bytes& b, const std::string& name, const char* ext,
                                 size_t from, size_t to) {
  std::vector<Variant> out = flips(b, name + " data", ext, from + 7, to, (to - from) / 24 + 1);
  for (unsigned char fill : {0x00, 0xFF}) {
    for (size_t at : {from, (from + to) / 2, to - 64}) {
      Bytes d = b;
      for (size_t i = at; i < at + 64 && i < d.size(); ++i) d[i] = fill;
      out.push_back(
          variant(name + " data bytes " + std::to_string(at) + "+64 set to " + std::to_string(fill),
                  std::move(d), ext));
    }
  }
  return out;
}

std::vector<Variant> length_damage(const Bytes& b, const std::vector<Field>& fields,
                                   const std::string& name, const char* ext) {
  std::vector<Variant> out;
  for (const Field& f : fields) {
    const uint32_t max = f.m_width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    std::vector<std::pair<const char*, uint32_t>> values = {{"zeroed", 0}, {"all ones", max}};
    if (f.m_width == 4)
      values.push_back({"just past the end", static_cast<uint32_t>(b.size()) + 1});
    else
      values.push_back({"doubled", get(b, f.m_at, 2) * 2 + 1});
    for (const auto& [what, value] : values) {
      if (get(b, f.m_at, f.m_width) == value) continue;
      Bytes d = b;
      put(d, f.m_at, f.m_width, value);
      out.push_back(variant(name + " " + f.m_label + " " + what, std::move(d), ext));
    }
  }
  return out;
}

// The data range of the raw image of a TIFF: the strip of the IFD the CR2 header names.
std::pair<size_t, size_t> raw_strip(const Bytes& b) {
  const uint32_t ifd = get(b, 12, 4);
  size_t offset = 0, length = 0;
  for (uint32_t i = 0, n = get(b, ifd, 2); i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    if (get(b, e, 2) == 0x0111) offset = get(b, e + 8, 4);
    if (get(b, e, 2) == 0x0117) length = get(b, e + 8, 4);
  }
  return {offset, offset + length};
}

int entries(const fs::path& dir) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

std::string listing(const fs::path& dir) {
  std::error_code ec;
  std::string out;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it)
    out += " " + it->path().filename().string();
  return out;
}

// Every row of a TIFF that the converter called written can be read back.
bool complete_tiff(const fs::path& path, std::string& why) {
  ztest::ZTiffPicture picture;
  if (!ztest::read_tiff(path.string(), picture, &why)) return false;
  if (picture.m_width > 0 && picture.m_height > 0 && picture.m_samples == 3) return true;
  why = "not RGB: " + std::to_string(picture.m_samples) + " samples";
  return false;
}

ZFileLocation location(const fs::path& path) { return ZFileLocation(from_mb(path.c_str()), false); }

class ZCorruptInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmpdir = std::getenv("TMPDIR");
    m_had_tmpdir = tmpdir != nullptr;
    if (tmpdir) m_old_tmpdir = tmpdir;
    ASSERT_FALSE(m_scratch.path().empty());
    m_root = m_scratch.path();
    // Damaged files make libtiff talk; the verdict is the converter's answer.
    m_tiff_warning = TIFFSetWarningHandler(nullptr);
    m_tiff_error = TIFFSetErrorHandler(nullptr);
  }

  void TearDown() override {
    TIFFSetWarningHandler(m_tiff_warning);
    TIFFSetErrorHandler(m_tiff_error);
    if (m_had_tmpdir)
      setenv("TMPDIR", m_old_tmpdir.c_str(), 1);
    else
      unsetenv("TMPDIR");
    RecordProperty("converted", m_answers[0]);
    RecordProperty("refused", m_answers[11]);
  }

  static int open_descriptors() { return entries("/proc/self/fd"); }

  /// Converts the variant in a folder of its own, with the temporary directory in a
  /// fresh folder too, and checks everything the call leaves.
  void convert(const Variant& v) {
    SCOPED_TRACE(v.m_label);
    const fs::path dir = m_root / std::to_string(++m_calls);
    const fs::path in = dir / "in", out = dir / "out", tmp = dir / "tmp";
    for (const fs::path& p : {dir, in, out, tmp}) ASSERT_TRUE(fs::create_directory(p));
    ASSERT_EQ(setenv("TMPDIR", tmp.c_str(), 1), 0);
    const fs::path raw = in / (std::string("photo") + v.m_extension);
    const fs::path tiff = out / "photo.tiff";
    {
      std::ofstream file(raw, std::ios::binary);
      file.write(reinterpret_cast<const char*>(v.m_bytes.data()),
                 static_cast<std::streamsize>(v.m_bytes.size()));
      ASSERT_TRUE(file.good());
    }

    const int descriptors = open_descriptors();
    const int result = convert_raw_to_tiff(location(raw), location(tiff));
    ++m_answers[result];
    EXPECT_TRUE(result == 0 || result == 11) << "answered " << result;
    if (v.m_hopeless) {
      EXPECT_EQ(result, 11) << "nothing of the image is left";
    }
    EXPECT_EQ(open_descriptors(), descriptors) << "descriptors left open";
    EXPECT_EQ(entries(tmp), 0) << "left in the temporary directory:" << listing(tmp);
    if (result == 0) {
      std::string why;
      EXPECT_EQ(entries(out), 1) << "output folder:" << listing(out);
      EXPECT_TRUE(complete_tiff(tiff, why)) << "answered 0, but the TIFF: " << why;
    } else {
      EXPECT_EQ(entries(out), 0) << "answered " << result << ", output folder:" << listing(out);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  void convert_all(const std::vector<Variant>& variants) {
    for (const Variant& v : variants) {
      convert(v);
      if (HasFatalFailure()) return;
    }
  }

  static const Bytes& cr2() {
    static const Bytes bytes = make_cr2_fixture();
    return bytes;
  }
  static const Bytes& crw() {
    static const Bytes bytes = make_crw_fixture(0);
    return bytes;
  }
  // The CRW's raw data is the first record of its root heap, right after the header.
  static std::pair<size_t, size_t> crw_data() {
    const Bytes& b = crw();
    const size_t start = get(b, 2, 4);
    const size_t dir = start + get(b, b.size() - 4, 4);
    for (uint32_t i = 0, n = get(b, dir, 2); i < n; ++i) {
      const size_t e = dir + 2 + 10 * i;
      if (get(b, e, 2) == 0x2005)
        return {start + get(b, e + 6, 4), start + get(b, e + 6, 4) + get(b, e + 2, 4)};
    }
    return {start, b.size()};
  }

  ztest::ZScratchFolder m_scratch{"zraw-corrupt"};
  fs::path m_root;
  int m_calls = 0;
  std::map<int, int> m_answers;
  bool m_had_tmpdir = false;
  std::string m_old_tmpdir;
  TIFFErrorHandler m_tiff_warning = nullptr;
  TIFFErrorHandler m_tiff_error = nullptr;
};

// The baseline: undamaged, every input converts, so the variants below test damage and
// not a converter that refuses everything.
TEST_F(ZCorruptInputTest, IntactInputsConvert) {
  std::vector<Variant> intact = {variant("CR2 fixture", cr2(), ".cr2"),
                                 variant("CRW fixture, table 0", crw(), ".crw"),
                                 variant("CRW fixture, table 1", make_crw_fixture(1), ".CRW"),
                                 variant("CRW fixture, table 2", make_crw_fixture(2), ".crw")};
  if (fs::exists(k_photo)) intact.push_back(variant("real photo", read_file(k_photo), ".CR2"));
  convert_all(intact);
  EXPECT_EQ(m_answers[0], static_cast<int>(intact.size()));
}

TEST_F(ZCorruptInputTest, TruncatedFilesAreRefusedOrConverted) {
  convert_all(truncations(cr2(), "CR2", ".cr2"));
  convert_all(truncations(crw(), "CRW", ".crw"));
}

TEST_F(ZCorruptInputTest, FlippedHeaderBitsAreRefusedOrConverted) {
  // The CR2's header and IFDs come before its first data block, the preview.
  size_t first_data = cr2().size();
  for (const Field& f : tiff_fields(cr2()))
    if (f.m_label.find("value") != std::string::npos && get(cr2(), f.m_at, 4) > 16 &&
        get(cr2(), f.m_at, 4) < first_data)
      first_data = get(cr2(), f.m_at, 4);
  convert_all(flips(cr2(), "CR2 header", ".cr2", 0, 16, 1));
  convert_all(flips(cr2(), "CR2 IFDs", ".cr2", 16, first_data, 5));
  // The CRW's header comes first and its directories last.
  const size_t heap = get(crw(), 2, 4);
  convert_all(flips(crw(), "CRW header", ".crw", 0, heap, 1));
  convert_all(flips(crw(), "CRW directories", ".crw", crw_data().second, crw().size(), 3));
}

TEST_F(ZCorruptInputTest, DamagedImageDataIsRefusedOrConverted) {
  const auto [cr2_from, cr2_to] = raw_strip(cr2());
  ASSERT_LT(cr2_from, cr2_to);
  convert_all(data_damage(cr2(), "CR2", ".cr2", cr2_from, cr2_to));
  const auto [crw_from, crw_to] = crw_data();
  ASSERT_LT(crw_from, crw_to);
  convert_all(data_damage(crw(), "CRW", ".crw", crw_from, crw_to));
}

TEST_F(ZCorruptInputTest, DamagedLengthFieldsAreRefusedOrConverted) {
  convert_all(length_damage(cr2(), tiff_fields(cr2()), "CR2", ".cr2"));
  convert_all(length_damage(crw(), ciff_fields(crw()), "CRW", ".crw"));
}

TEST_F(ZCorruptInputTest, HopelessFilesAreRefused) {
  // The raw data's Huffman tables under an identifier no decoder takes: nothing of the
  // image can be decoded, though every header around it is sound.
  Bytes no_tables = cr2();
  const unsigned char sos[] = {0xff, 0xda}, dht[] = {0xff, 0xc4};
  const auto scan = std::find_end(no_tables.begin(), no_tables.end(), std::begin(sos), std::end(sos));
  const auto tables = std::find_end(no_tables.begin(), scan, std::begin(dht), std::end(dht));
  ASSERT_NE(tables, scan);
  tables[4] = 0x20;
  convert_all({variant("CR2 whose raw data has no Huffman table", no_tables, ".cr2", true)});
  convert_all({variant("empty CR2", {}, ".cr2", true), variant("empty CRW", {}, ".crw", true),
               variant("CR2 of zero bytes", Bytes(cr2().size(), 0), ".cr2", true),
               variant("CRW of zero bytes", Bytes(crw().size(), 0), ".crw", true),
               variant("CR2 of text", Bytes(4096, 'x'), ".cr2", true)});
}

// The real photo takes seconds per conversion: a few kinds of damage only.
TEST_F(ZCorruptInputTest, DamagedRealPhotoIsRefusedOrConverted) {
  if (!fs::exists(k_photo)) GTEST_SKIP() << k_photo << " is not installed";
  const Bytes photo = read_file(k_photo);
  ASSERT_GT(photo.size(), 4096u);
  const auto [from, to] = raw_strip(photo);
  ASSERT_LT(from, to);
  ASSERT_LE(to, photo.size());

  std::vector<Variant> variants;
  variants.push_back(
      variant("photo cut in half",
              Bytes(photo.begin(), photo.begin() + static_cast<long>(photo.size() / 2)), ".CR2"));
  variants.push_back(variant(
      "photo cut inside its last raw rows",
      Bytes(photo.begin(), photo.begin() + static_cast<long>(to - (to - from) / 50)), ".CR2"));
  Bytes d = photo;
  d[0] = d[1] = 0;
  variants.push_back(variant("photo without its byte order mark", d, ".CR2"));
  for (const Field& f : tiff_fields(photo)) {
    // The date text is not part of the image: damage there spares it.
    if (f.m_label == "IFD0 tag 0132 value") {
      d = photo;
      for (size_t i = get(photo, f.m_at, 4), n = 0; n < 19 && i < d.size(); ++i, ++n) d[i] = 0xFF;
      variants.push_back(variant("photo with its date text overwritten", d, ".CR2"));
    }
  }
  d = photo;
  d[(from + to) / 2] ^= 0x10;
  variants.push_back(variant("photo with a bit flipped in its raw data", d, ".CR2"));
  for (const Field& f : tiff_fields(photo)) {
    if (f.m_label.rfind("IFD3 tag 0117", 0) == 0 || f.m_label.rfind("IFD3 tag 0111", 0) == 0) {
      for (uint32_t value : {0u, 0xFFFFFFFFu}) {
        if (f.m_label.find("value") == std::string::npos) continue;
        d = photo;
        put(d, f.m_at, 4, value);
        variants.push_back(
            variant("photo " + f.m_label + " set to " + std::to_string(value), d, ".CR2"));
      }
    }
  }
  convert_all(variants);
}

}  // namespace
