// The converter end to end: zrawconv loads libzraw.so, which drives the real SDK
// stand-in, on the real Canon photo and on damaged inputs.

#include "ZRawFixtures.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const k_photo = "/usr/share/doc/rawtran/IMG_5952.CR2";

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Outcome {
  int m_status = -1;
  std::string m_stderr;
};

struct Image {
  uint32_t m_width = 0, m_height = 0;
  uint16_t m_bits = 0, m_samples = 0;
  std::string m_make;
  std::vector<uint16_t> m_pixels;
};

bool read_tiff(const fs::path& path, Image& image) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  if (!tiff) return false;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &image.m_width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &image.m_height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &image.m_bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &image.m_samples);
  char* make = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_MAKE, &make) && make) image.m_make = make;
  const tmsize_t row_bytes = TIFFScanlineSize(tiff);
  std::vector<uint16_t> row(size_t(row_bytes) / 2 + 1);
  bool ok = image.m_bits == 16;
  for (uint32_t y = 0; ok && y < image.m_height; ++y) {
    ok = TIFFReadScanline(tiff, row.data(), y, 0) == 1;
    image.m_pixels.insert(image.m_pixels.end(), row.begin(), row.begin() + row_bytes / 2);
  }
  TIFFClose(tiff);
  return ok;
}

struct ZrawconvTest : ::testing::Test {
  fs::path m_root, m_tmp;

  void SetUp() override {
    char pattern[] = "/tmp/zrawconv-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_tmp = m_root / "tmp";
    fs::create_directory(m_tmp);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto& entry : fs::recursive_directory_iterator(m_root, ignored))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_root, ignored);
  }

  // Runs zrawconv with TMPDIR pointed at a folder of the test's own.
  Outcome run(const std::string& args, const std::string& prefix = std::string()) {
    const fs::path err = m_root / "stderr.txt";
    const std::string command = prefix + "env TMPDIR=" + quoted(m_tmp.string()) + " " +
                                quoted(ZRAWCONV_PATH) + " " + args + " 2>" +
                                quoted(err.string()) + " >/dev/null";
    Outcome result;
    const int raw_status = std::system(command.c_str());
    result.m_status = WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : -1;
    std::ifstream in(err);
    result.m_stderr.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
  }

  fs::path copy_photo(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(k_photo, to);
    return to;
  }

  fs::path write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  std::string photo_bytes(size_t limit = std::string::npos) {
    std::ifstream in(k_photo, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.substr(0, limit);
  }

  bool tmp_is_empty() const { return fs::is_empty(m_tmp); }
};

TEST_F(ZrawconvTest, ConvertsTheRealPhotoToTheReferencePixels) {
  // Spaces and non-ASCII characters in both folder and name.
  const fs::path raw = copy_photo(m_root / "Fotos mit Umlaut \u00C4" / "Bild 5952 \u00E9.CR2");
  const fs::path tiff = m_root / "Ausgabe \u00DF.tiff";
  const Outcome run_result = run(quoted(raw.string()) + " " + quoted(tiff.string()));
  ASSERT_EQ(run_result.m_status, 0) << run_result.m_stderr;
  EXPECT_EQ(run_result.m_stderr, "");
  EXPECT_TRUE(tmp_is_empty());

  const fs::path reference_raw = copy_photo(m_root / "reference" / "IMG_5952.CR2");
  const std::string reference_command =
      "dcraw_emu -T -6 -w " + quoted(reference_raw.string()) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(reference_command.c_str()), 0) << "dcraw_emu (libraw-bin) is needed";

  Image ours, reference;
  ASSERT_TRUE(read_tiff(tiff, ours));
  ASSERT_TRUE(read_tiff(reference_raw.string() + ".tiff", reference));
  EXPECT_EQ(ours.m_bits, 16);
  EXPECT_EQ(ours.m_samples, 3);
  EXPECT_EQ(ours.m_make, "Canon");
  EXPECT_EQ(ours.m_width, reference.m_width);
  EXPECT_EQ(ours.m_height, reference.m_height);
  EXPECT_TRUE(ours.m_pixels == reference.m_pixels) << "pixels differ from dcraw_emu -T -6 -w";
}

TEST_F(ZrawconvTest, DefaultOutputIsBesideTheInput) {
  const fs::path raw = copy_photo(m_root / "in" / "IMG_5952.CR2");
  ASSERT_EQ(run(quoted(raw.string())).m_status, 0);
  EXPECT_TRUE(fs::is_regular_file(m_root / "in" / "IMG_5952.tiff"));
}

struct BadInput {
  const char* label;
  const char* name;          // the raw file handed over, under the test's root
  int content;               // 0: none (missing), 1: empty, 2: text, 3: truncated photo,
                             // 4: flipped bits in the photo's data, 5: a directory
  int status;
  const char* reason;
};

const BadInput k_bad_inputs[] = {
    {"missing file", "gone.CR2", 0, 10, "raw file not found"},
    {"missing file with another extension", "gone.txt", 0, 10, "raw file not found"},
    {"wrong extension", "notes.txt", 2, 11, "not a Canon raw file, or it could not be converted"},
    {"no extension", "IMG_5952", 3, 11, "not a Canon raw file, or it could not be converted"},
    {"empty file", "empty.CR2", 1, 11, "not a Canon raw file, or it could not be converted"},
    {"text named like a raw file", "text.CRW", 2, 11,
     "not a Canon raw file, or it could not be converted"},
    {"truncated photo", "cut.CR2", 3, 11, "not a Canon raw file, or it could not be converted"},
    {"directory named like a raw file", "folder.CR2", 5, 11,
     "not a Canon raw file, or it could not be converted"},
};

TEST_F(ZrawconvTest, BadInputGivesOneClearLineAndLeavesNothing) {
  for (const BadInput& c : k_bad_inputs) {
    SCOPED_TRACE(c.label);
    const fs::path raw = m_root / "bad" / c.name;
    fs::create_directories(raw.parent_path());
    if (c.content == 1) write_file(raw, "");
    if (c.content == 2) write_file(raw, "not a photo\n");
    if (c.content == 3) write_file(raw, photo_bytes(100000));
    if (c.content == 5) fs::create_directory(raw);
    const fs::path tiff = m_root / "out" / (std::string(c.name) + ".tiff");
    fs::create_directories(tiff.parent_path());

    const Outcome r = run(quoted(raw.string()) + " " + quoted(tiff.string()));
    EXPECT_EQ(r.m_status, c.status);
    EXPECT_EQ(r.m_stderr, "zrawconv: " + raw.string() + ": " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(tiff));
    EXPECT_TRUE(fs::is_empty(m_root / "out"));
    EXPECT_TRUE(tmp_is_empty());
  }
}

TEST_F(ZrawconvTest, UnwritableOutputFolderFailsAndCreatesNothing) {
  const fs::path raw = copy_photo(m_root / "IMG_5952.CR2");
  const Outcome r = run(quoted(raw.string()) + " " + quoted((m_root / "no such dir" / "x.tiff").string()));
  EXPECT_EQ(r.m_status, 11);
  EXPECT_FALSE(fs::exists(m_root / "no such dir"));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ZrawconvTest, AFailedConversionKeepsTheTiffThatStoodThere) {
  const fs::path raw = write_file(m_root / "cut.CR2", photo_bytes(50000));
  const fs::path tiff = write_file(m_root / "keep.tiff", "an earlier conversion");
  EXPECT_EQ(run(quoted(raw.string()) + " " + quoted(tiff.string())).m_status, 11);
  std::ifstream in(tiff);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "an earlier conversion");
  EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 4)
      << "only tmp, stderr.txt, the raw file and the kept TIFF";
}

TEST_F(ZrawconvTest, BatchConvertsWhatItCanAndReportsTheRest) {
  const fs::path good = copy_photo(m_root / "in" / "IMG_5952.CR2");
  const fs::path also_good = copy_photo(m_root / "in" / "second.cr2");
  const fs::path missing = m_root / "in" / "gone.CR2";
  const fs::path out = m_root / "out";
  fs::create_directory(out);

  const Outcome r = run("-j 3 -o " + quoted(out.string()) + " " + quoted(good.string()) + " " +
                    quoted(missing.string()) + " " + quoted(also_good.string()));
  EXPECT_EQ(r.m_status, 1);
  // No progress line: standard error is not a terminal here.
  EXPECT_EQ(r.m_stderr, "zrawconv: " + missing.string() + ": raw file not found\n");
  EXPECT_TRUE(fs::is_regular_file(out / "IMG_5952.tiff"));
  EXPECT_TRUE(fs::is_regular_file(out / "second.tiff"));
  EXPECT_FALSE(fs::exists(out / "gone.tiff"));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ZrawconvTest, RefusesToOverwriteItsOwnInputs) {
  const fs::path raw = copy_photo(m_root / "IMG_5952.CR2");
  const auto size = fs::file_size(raw);
  EXPECT_EQ(run(quoted(raw.string()) + " " + quoted(raw.string())).m_status, 11);
  EXPECT_EQ(fs::file_size(raw), size);

  const fs::path other = write_file(m_root / "IMG_5952.CRW", "x");
  const fs::path out = m_root / "out";
  fs::create_directory(out);
  const Outcome r = run("-o " + quoted(out.string()) + " " + quoted(raw.string()) + " " +
                    quoted(other.string()));
  EXPECT_EQ(r.m_status, 1);
  EXPECT_NE(r.m_stderr.find("another input already writes"), std::string::npos);
}

TEST_F(ZrawconvTest, UsageErrors) {
  EXPECT_EQ(run("").m_status, 2);
  EXPECT_EQ(run("-j 0 a.CR2").m_status, 2);
  EXPECT_EQ(run("--bogus a.CR2").m_status, 2);
  EXPECT_EQ(run("a.CR2 b.CR2 c.CR2").m_status, 2);
  EXPECT_EQ(run("--help").m_status, 0);
}

TEST_F(ZrawconvTest, ReadOnlyPhotoConvertsThroughATemporaryCopy) {
  // As root every file is writable, so the photo is converted by an unprivileged user.
  std::string prefix;
  if (geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (chown(m_root.c_str(), 65534, 65534) != 0 || chown(m_tmp.c_str(), 65534, 65534) != 0)
      GTEST_SKIP() << "cannot hand the test folder to an unprivileged user";
  }
  const fs::path folder = m_root / "read only";
  const fs::path raw = copy_photo(folder / "IMG_5952.CR2");
  fs::permissions(raw, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  const fs::path tiff = m_root / "IMG_5952.tiff";
  const Outcome r = run(quoted(raw.string()) + " " + quoted(tiff.string()), prefix);
  EXPECT_EQ(r.m_status, 0) << r.m_stderr;
  EXPECT_TRUE(fs::is_regular_file(tiff));
  EXPECT_TRUE(tmp_is_empty());
}

fs::path write_fixture(const fs::path& path, std::vector<unsigned char> bytes) {
  fs::create_directories(path.parent_path());
  EXPECT_TRUE(write_fixture_file(bytes, path.c_str()));
  return path;
}

void expect_fixture_pattern(const fs::path& tiff) {
  Image image;
  ASSERT_TRUE(read_tiff(tiff, image)) << tiff;
  ASSERT_EQ(image.m_samples, 3);
  std::string why;
  EXPECT_TRUE(check_fixture_pattern(image.m_pixels.data(), int(image.m_width),
                                    int(image.m_height), &why))
      << tiff << ": " << why;
}

TEST_F(ZrawconvTest, ConvertsBothRawTypesOnFourThreads) {
  const fs::path out = m_root / "out";
  fs::create_directory(out);
  std::string args = "-j 4 -o " + quoted(out.string());
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    const bool cr2 = i % 2 == 0;
    const std::string name = "fixture " + std::to_string(i) + (cr2 ? ".CR2" : ".crw");
    write_fixture(m_root / "in" / name, cr2 ? make_cr2_fixture() : make_crw_fixture(i % 3));
    args += " " + quoted((m_root / "in" / name).string());
    names.push_back("fixture " + std::to_string(i) + ".tiff");
  }
  const Outcome r = run(args);
  ASSERT_EQ(r.m_status, 0) << r.m_stderr;
  EXPECT_EQ(r.m_stderr, "");
  for (const std::string& name : names) expect_fixture_pattern(out / name);
  EXPECT_TRUE(tmp_is_empty());
}

// Damage that leaves no image behind: cut short, or with its signature bits flipped.
TEST_F(ZrawconvTest, DamagedFixturesAreNotConverted) {
  struct Damage {
    const char* label;
    bool cr2;
    size_t keep;        // bytes kept; 0 keeps all
    size_t flip_at;     // byte whose bits are all flipped
  };
  const Damage k_damage[] = {
      {"CR2 cut after its header", true, 16, size_t(-1)},
      {"CR2 cut in its raw data", true, 12000, size_t(-1)},
      {"CR2 byte order flipped", true, 0, 0},
      {"CRW cut after its header", false, 20, size_t(-1)},
      {"CRW cut in its raw data", false, 2000, size_t(-1)},
      {"CRW heap signature flipped", false, 0, 6},
  };
  for (const Damage& d : k_damage) {
    SCOPED_TRACE(d.label);
    std::vector<unsigned char> bytes = d.cr2 ? make_cr2_fixture() : make_crw_fixture();
    if (d.keep) bytes.resize(d.keep);
    if (d.flip_at < bytes.size()) bytes[d.flip_at] ^= 0xFF;
    const fs::path raw = write_fixture(m_root / "bad" / (d.cr2 ? "x.CR2" : "x.CRW"), bytes);
    const fs::path tiff = m_root / "x.tiff";
    const Outcome r = run(quoted(raw.string()) + " " + quoted(tiff.string()));
    EXPECT_EQ(r.m_status, 11) << r.m_stderr;
    EXPECT_FALSE(fs::exists(tiff));
    EXPECT_TRUE(tmp_is_empty());
  }
}

}  // namespace
